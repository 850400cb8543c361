#pragma once
// The console the client writes to, and the start-up failure dialog.
#include <string_view>

#include "util/error.hpp"

namespace hxd::platform {

// Attaches to the console of the process that started the client, when there is one,
// and makes it standard output, error and input (the Windows GUI build). Everywhere, a
// closed or broken output makes writes fail instead of ending the process.
void attachParentConsole();

// Shows the start-up failure to a user who has no console to read it in.
void fatalDialog(const util::Error& error);

// UTF-8 text to standard output / standard error, written whole and flushed. A write
// that fails (a closed console, a pipe nobody reads) is given up silently.
void writeOut(std::string_view text);
void writeErr(std::string_view text);

}  // namespace hxd::platform
