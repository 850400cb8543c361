#pragma once
// The console the client writes to, and the start-up failure dialog.
#include <string_view>

#include "util/error.hpp"

namespace hxd::platform {

// Attaches to the console of the process that started the client, when there is one,
// and makes it standard output, error and input. Only the Windows GUI build has
// anything to do here.
void attachParentConsole();

// Shows the start-up failure to a user who has no console to read it in.
void fatalDialog(const util::Error& error);

// UTF-8 text to standard output / standard error, written whole and flushed.
void writeOut(std::string_view text);
void writeErr(std::string_view text);

}  // namespace hxd::platform
