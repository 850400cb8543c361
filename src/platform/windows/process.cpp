#include "platform/process.hpp"

#include <mutex>
#include <thread>

#include "platform/threads.hpp"
#include "platform/windows/spawn.hpp"

namespace hxd::platform {
namespace {

// A job that ends every process in it when its last handle closes. Its handle is not
// inheritable: a child holding one would keep its own job alive.
win::Handle endingJob() {
  win::Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    job.reset();
  }
  return job;
}

class WindowsProcess final : public Process {
 public:
  WindowsProcess(win::Child child, win::Handle job) : child_(std::move(child)), job_(std::move(job)) {}
  ~WindowsProcess() override {
    // Closing the job's handle would end the child with it: the handle goes only with
    // this process, which the child must not outlive either way.
    (void)job_.release();
  }

  int pid() const override { return static_cast<int>(child_.pid); }

  util::Status wait() override {
    // The handle stays open until this object goes, so the process id cannot be
    // reused under `kill` meanwhile.
    if (::WaitForSingleObject(child_.process.get(), INFINITE) != WAIT_OBJECT_0) {
      return util::fail(win::sysError("wait", "", ::GetLastError()));
    }
    DWORD code = 0;
    BOOL known = ::GetExitCodeProcess(child_.process.get(), &code);
    {
      std::lock_guard lock(mu_);
      waited_ = true;
    }
    if (!known) return util::fail(win::sysError("wait", "", ::GetLastError()));
    if (code == 0) return {};
    return util::fail("exit status " + std::to_string(code));
  }

  void kill() override {
    std::lock_guard lock(mu_);
    if (waited_) return;
    // With a job, everything the child started goes with it, as a POSIX process group
    // would; without, only the main process, whose helpers a browser ends itself.
    if (job_ && ::TerminateJobObject(job_.get(), 1)) return;
    ::TerminateProcess(child_.process.get(), 1);
  }

 private:
  win::Child child_;
  win::Handle job_;  // empty when the child runs in no job of ours
  std::mutex mu_;
  bool waited_ = false;
};

}  // namespace

util::Result<std::shared_ptr<Process>> startProcess(const ProcessSpec& launch) {
  win::Handle nulIn = win::openNullDevice(false);
  win::Handle nulOut = win::openNullDevice(true);
  if (!nulIn || !nulOut) return util::fail(win::sysError("open", "NUL", ::GetLastError()));

  win::Handle errRead;
  win::Handle errWrite;
  if (launch.stderrSink) {
    HXD_TRY(win::makeInheritablePipe(errRead, errWrite));
  }
  // Without a job the child simply runs unbound, as it did before jobs were asked for.
  win::Handle job = launch.endWithThisProcess ? endingJob() : win::Handle();
  auto child =
      win::spawnProcess(launch.executable, launch.args,
                        {nulIn.get(), nulOut.get(), launch.stderrSink ? errWrite.get() : nulOut.get()}, 0, job.get());
  // Our copy of the write end must go, or the pipe would never report its end.
  errWrite.reset();
  if (!child) return util::fail(child.error());
  if (!child->inJob) job.reset();

  if (launch.stderrSink) {
    // Not joined: the browser's helpers may keep the pipe open after the main process
    // ended, and nobody must wait for them.
    startThread("hxd-child-err", [pipe = std::make_shared<win::Handle>(std::move(errRead)), sink = launch.stderrSink] {
      char buf[4096];
      DWORD n = 0;
      while (::ReadFile(pipe->get(), buf, sizeof buf, &n, nullptr) && n > 0) sink(std::string_view(buf, n));
    }).detach();
  }
  return std::make_shared<WindowsProcess>(std::move(*child), std::move(job));
}

}  // namespace hxd::platform
