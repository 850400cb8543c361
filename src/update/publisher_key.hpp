#pragma once
// The publisher's public key built into this program, chosen when it is built.
#include <string_view>

namespace hxd::update {

// A "PUBLIC KEY" PEM block of a P-256 key; empty in a build made without one.
extern const std::string_view builtinPublisherKey;

}  // namespace hxd::update
