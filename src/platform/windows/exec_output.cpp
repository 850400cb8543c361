#include "platform/exec_output.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/system.hpp"
#include "platform/threads.hpp"
#include "platform/windows/spawn.hpp"
#include "util/format.hpp"

namespace hxd::platform {
namespace {

// What the reader thread collects. Shared, because a command that hands its output to
// a process of its own may keep the pipe open past our time limit, and the reader
// then outlives this call.
struct Collected {
  std::mutex mu;
  std::condition_variable done;
  std::string out;
  bool ended = false;
};

bool hasDirectory(std::string_view program) { return program.find_first_of("\\/:") != std::string_view::npos; }

}  // namespace

CommandOutput execOutput(std::string_view program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit) {
  CommandOutput result;
  std::string path(program);
  if (!hasDirectory(path)) {
    auto found = lookPath(path, envOrEmpty("PATH"));
    if (!found) {
      result.status = util::fail("exec: \"" + path + "\": executable file not found in %PATH%");
      return result;
    }
    path = *found;
  }

  win::Handle nulIn = win::openNullDevice(false);
  win::Handle nulOut = win::openNullDevice(true);
  win::Handle outRead;
  win::Handle outWrite;
  if (!nulIn || !nulOut) {
    result.status = util::fail(win::sysError("open", "NUL", ::GetLastError()));
    return result;
  }
  if (auto piped = win::makeInheritablePipe(outRead, outWrite); !piped) {
    result.status = piped;
    return result;
  }
  // No console window flashes up for a console tool started by a windowed program.
  auto child = win::spawnProcess(path, args, {nulIn.get(), outWrite.get(), nulOut.get()}, CREATE_NO_WINDOW);
  outWrite.reset();
  if (!child) {
    result.status = util::fail(child.error());
    return result;
  }

  auto collected = std::make_shared<Collected>();
  startThread("hxd-child-out", [pipe = std::make_shared<win::Handle>(std::move(outRead)), collected] {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(pipe->get(), buf, sizeof buf, &n, nullptr) && n > 0) {
      std::lock_guard lock(collected->mu);
      collected->out.append(buf, n);
    }
    std::lock_guard lock(collected->mu);
    collected->ended = true;
    collected->done.notify_all();
  }).detach();

  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(std::max<long long>(ms.count(), 0));
  };
  DWORD waited = ::WaitForSingleObject(child->process.get(), left());
  bool inTime = waited == WAIT_OBJECT_0;
  if (inTime) {
    std::unique_lock lock(collected->mu);
    inTime = collected->done.wait_until(lock, deadline, [&] { return collected->ended; });
  }
  {
    std::lock_guard lock(collected->mu);
    result.out = collected->out;
  }
  if (waited == WAIT_FAILED) {
    result.status = util::fail(win::sysError("wait", "", ::GetLastError()));
    return result;
  }
  if (!inTime) {
    ::TerminateProcess(child->process.get(), 1);
    result.status = util::fail(path + ": no answer within " + util::durationText(limit));
    return result;
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(child->process.get(), &code)) {
    result.status = util::fail(win::sysError("wait", "", ::GetLastError()));
  } else if (code != 0) {
    result.status = util::fail("exit status " + std::to_string(code));
  }
  return result;
}

}  // namespace hxd::platform
