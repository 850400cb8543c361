/*
 * Starts child processes whose inherited handles are limited to an explicit list, and makes the
 * null devices and pipes that serve as their standard streams. The three standard handles become
 * an attribute list, which CreateProcessW receives through the extended startup structure. When a
 * job is given, the child is created suspended, assigned to the job and only then resumed.
 */
#include "platform/windows/spawn.hpp"

#include <algorithm>
#include <memory>

#include "platform/windows/command_line.hpp"

namespace hxd::platform::win {
namespace {

// A process-thread attribute list naming the handles a child may inherit.
class HandleList {
 public:
  explicit HandleList(const StdHandles& std) {
    // A handle used for two streams is listed once: with the null device as both output and error,
    // three streams give two entries.
    for (HANDLE h : {std.in, std.out, std.err}) {
      if (h && h != INVALID_HANDLE_VALUE && std::find(handles_.begin(), handles_.end(), h) == handles_.end()) {
        handles_.push_back(h);
      }
    }
    // This first call is expected to fail; it serves to fill in the size of the buffer to
    // allocate.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<unsigned char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      error_ = ::GetLastError();
      // Null tells the destructor that there is no initialised list to delete.
      list_ = nullptr;
      return;
    }
    // The attribute keeps a pointer to the array rather than a copy, so handles_ must stay
    // unchanged and alive until the process is created.
    if (!handles_.empty() && !::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                                          handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      error_ = ::GetLastError();
    }
  }
  ~HandleList() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }
  DWORD error() const { return error_; }
  bool empty() const { return handles_.empty(); }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<unsigned char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = 0;
};

}  // namespace

util::Result<Child> spawnProcess(const std::string& executable, const std::vector<std::string>& args,
                                 const StdHandles& handles, DWORD creationFlags, HANDLE job) {
  const std::string where = "fork/exec " + executable;
  auto application = widenTerminated(executable);
  auto commandLine = widenTerminated(buildCommandLine(executable, args));
  // Windows would end the string at an embedded zero and run something other than what was asked
  // for, so such input is refused.
  if (!application || !commandLine) return util::fail(where + ": invalid argument (zero character)");

  HandleList inherit(handles);
  if (inherit.error() != 0) return util::fail(sysError("fork/exec", executable, inherit.error()));

  STARTUPINFOEXW startup{};
  // The size must be that of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT, or the
  // attribute list would not be accepted.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.in;
  startup.StartupInfo.hStdOutput = handles.out;
  startup.StartupInfo.hStdError = handles.err;
  startup.lpAttributeList = inherit.get();

  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets its own buffer.
  const DWORD suspended = job ? CREATE_SUSPENDED : 0;
  // The handle list takes effect only with inheritance switched on; with no handles to list,
  // inheritance is off altogether.
  if (!::CreateProcessW(application->c_str(), commandLine->data(), nullptr, nullptr, inherit.empty() ? FALSE : TRUE,
                        creationFlags | suspended | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &info)) {
    return util::fail(sysError("fork/exec", executable, ::GetLastError()));
  }
  Handle thread(info.hThread);
  Child child{Handle(info.hProcess), info.dwProcessId};
  if (job) {
    // A refused assignment is recorded, not treated as a failure, and the child is resumed in both
    // cases; otherwise it would stay suspended.
    child.inJob = ::AssignProcessToJobObject(job, child.process.get()) != 0;
    ::ResumeThread(thread.get());
  }
  return child;
}

Handle openNullDevice(bool forWriting) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", forWriting ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, OPEN_EXISTING, 0, nullptr));
}

util::Status makeInheritablePipe(Handle& readEnd, Handle& writeEnd) {
  // The attributes apply to both ends of the pipe, so the read end is made private again
  // afterwards.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!::CreatePipe(&r, &w, &inheritable, 0)) return util::fail(sysError("pipe", "", ::GetLastError()));
  readEnd.reset(r);
  writeEnd.reset(w);
  // Our end must not leak into the child, or the child would hold its own pipe open.
  ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
  return {};
}

}  // namespace hxd::platform::win
