#pragma once
// Starting a child process with exactly the standard handles it is given.
#include <string>
#include <vector>

#include "platform/windows/wide.hpp"

namespace hxd::platform::win {

struct StdHandles {
  HANDLE in = nullptr;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
};

struct Child {
  Handle process;
  DWORD pid = 0;
  bool inJob = false;  // put in the job it was started with
};

// Starts `executable` (a path; nothing is searched) with `args` after the program
// name. The child inherits the three standard handles, which must be inheritable, and
// no other handle of this process: sockets of the settings service or of the DevTools
// connection must not outlive us in a browser. The child inherits the environment and
// the working directory. With a `job`, the child is in it before it runs its first
// instruction, so that nothing it starts escapes the job; a system that refuses to put
// it there (a Windows before 8, inside a job of its own) starts it outside.
util::Result<Child> spawnProcess(const std::string& executable, const std::vector<std::string>& args,
                                 const StdHandles& handles, DWORD creationFlags, HANDLE job = nullptr);

// The null device, opened so that a child can inherit it.
Handle openNullDevice(bool forWriting);

// An anonymous pipe whose write end a child can inherit; the read end stays ours.
util::Status makeInheritablePipe(Handle& readEnd, Handle& writeEnd);

}  // namespace hxd::platform::win
