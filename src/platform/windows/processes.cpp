#include "platform/processes.hpp"

#include <memory>

#include "platform/exec_output.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/wide.hpp"

namespace hxd::platform {
namespace {

// The user account a process runs as, as a copy of its token's user SID.
std::unique_ptr<unsigned char[]> processUser(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return nullptr;
  win::Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return nullptr;
  auto info = std::make_unique<unsigned char[]>(size);
  if (!::GetTokenInformation(token, TokenUser, info.get(), size, &size)) return nullptr;
  return info;
}

}  // namespace

util::Result<std::vector<ProcessEntry>> listProcesses() {
  // Without a way to read another process's command line (which the scan matches the
  // profile against), a listing would find nothing the scan could use.
  return util::fail("no process list on Windows");
}

util::Status endProcessTree(int pid) {
  auto ran = execOutput("taskkill", {"/F", "/T", "/PID", std::to_string(pid)});
  return ran.status;
}

std::optional<std::string> processName(int pid) {
  auto listed = execOutput("tasklist", {"/FI", "PID eq " + std::to_string(pid), "/FO", "CSV", "/NH"});
  if (!listed.status) return std::nullopt;
  return win::tasklistImageName(listed.out, pid);
}

util::Result<std::string> commandLineOf(int pid) {
  // Reading another process's command line takes its memory apart; nothing here needs it
  // while the process list is not offered either.
  return util::fail("cmdline " + std::to_string(pid) + ": not offered on Windows");
}

util::Result<std::vector<std::string>> argumentsOf(int pid) {
  return util::fail("cmdline " + std::to_string(pid) + ": not offered on Windows");
}

util::Result<std::string> workingDirectoryOf(int pid) {
  return util::fail("cwd " + std::to_string(pid) + ": not offered on Windows");
}

util::Status askToEnd(int pid) {
  return util::fail("kill " + std::to_string(pid) + ": no request to end on Windows");
}

bool runsAsThisUser(int pid) {
  if (pid <= 0) return false;
  win::Handle other(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!other) return false;
  auto theirs = processUser(other.get());
  auto ours = processUser(::GetCurrentProcess());
  if (!theirs || !ours) return false;
  return ::EqualSid(reinterpret_cast<TOKEN_USER*>(theirs.get())->User.Sid,
                    reinterpret_cast<TOKEN_USER*>(ours.get())->User.Sid) != 0;
}

}  // namespace hxd::platform
