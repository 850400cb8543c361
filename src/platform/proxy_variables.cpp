#include "platform/proxy_variables.hpp"

namespace hxd::platform {

std::string firstProxyVariable(const EnvironmentLookup& lookup, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    if (auto value = lookup(name); value && !value->empty()) return *value;
  }
  return "";
}

}  // namespace hxd::platform
