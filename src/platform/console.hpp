#pragma once
// The console the client writes to, and the start-up failure dialog.
#include <functional>
#include <string_view>

#include "util/error.hpp"

namespace hxd::platform {

// Attaches to the console of the process that started the client, when there is one,
// and makes it standard output, error and input (the Windows GUI build). Everywhere, a
// closed or broken output makes writes fail instead of ending the process.
void attachParentConsole();

// Shows the start-up failure to a user who has no console to read it in.
void fatalDialog(const util::Error& error);

// Shows `text` in a message box with the error icon and an OK button, and returns when
// the user closes it; nothing when a console is attached, whose user reads standard
// error, nor on POSIX, where a failure is read there.
void errorDialog(std::string_view text);

// Where message boxes go instead of the screen from now on: a test's record of what
// the user would have been shown. Null shows them again.
using DialogSink = std::function<void(std::string_view caption, std::string_view text)>;
void replaceDialogs(DialogSink sink);

// UTF-8 text to standard output / standard error, written whole and flushed. A write
// that fails (a closed console, a pipe nobody reads) is given up silently.
void writeOut(std::string_view text);
void writeErr(std::string_view text);

}  // namespace hxd::platform
