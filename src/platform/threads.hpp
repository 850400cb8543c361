#pragma once
// How the client starts its long-lived and detached threads: each one named, so that a
// debugger or a process listing shows which task is which, and none of them ends on an
// exception without a word.
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace hxd::platform {

// Names the calling thread as debuggers and process listings show it. Best effort: a
// name the system cannot take (too long on Linux, no support on old Windows) is cut or
// left out.
void nameThisThread(std::string_view name);

// Reports the exception being handled on standard error under `name`. Call only from
// inside a catch block.
void reportEscaped(std::string_view name);

// Runs `body`; what escapes it is reported under `name` and goes no further. False when
// something escaped.
template <typename Body>
bool runReporting(std::string_view name, Body&& body) {
  try {
    body();
    return true;
  } catch (...) {
    reportEscaped(name);
    return false;
  }
}

// Starts `body` on a new thread named `name` and run through `runReporting`. The caller
// detaches or joins it, or hands it to a util::TaskGroup that does.
std::thread startThread(std::string name, std::move_only_function<void()> body);

}  // namespace hxd::platform
