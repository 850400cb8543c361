#pragma once
// A browser left running on a profile by a client that did not end its run itself
// (killed outright, ended by the system when memory ran out): nothing supervises it, its
// DevTools port stays open, and it takes every later start of a browser on the profile
// for a second window of its own. A start that finds one ends it before starting its own;
// `reset` does the same before it empties the profile.
//
// Such a browser is known by what it left in the profile, checked against the live
// process, so that nothing else is ever ended:
// - Chromium's profile lock, the link "SingletonLock" whose target is "<host>-<pid>" (POSIX),
//   names a live process on this machine that was started on this profile (its own
//   --user-data-dir names this directory) and runs as this user;
// - or the record of the client that started it (client.lock) names a DevTools address
//   at which that very browser still answers: the address holds an id the browser drew
//   when it started. This is how one is found where no other process's arguments can be
//   read (Windows), and it can only be asked to close there.
// Neither is looked at while a client holds the profile: that client supervises its
// browser, and a start hands over to it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace hxd::orphan {

// What the system says of other processes, and where their DevTools endpoint answers.
// The defaults ask the system; tests replace them.
class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  virtual std::string hostName();
  // Live and not yet ended (an ended process waiting to be reaped counts as gone).
  virtual bool alive(int pid);
  virtual util::Result<std::vector<std::string>> argumentsOf(int pid);
  virtual util::Result<std::string> workingDirectoryOf(int pid);
  virtual bool runsAsThisUser(int pid);
  // The DevTools WebSocket address the browser on 127.0.0.1:`port` gives in its
  // /json/version document.
  virtual util::Result<std::string> devtoolsAddress(int port);
};

SystemFacts& systemFacts();

// A browser that outlived its client, and how to reach it.
struct Orphan {
  int pid = 0;          // 0 when only its DevTools address is known
  int port = 0;         // its DevTools port; 0 when unknown
  std::string address;  // its DevTools WebSocket address, when the client's record gave it
};

// The line a start or `reset` writes once it has ended an orphan: "发现上次遗留的 Chrome
// （进程 <pid>），已将其关闭", or with "调试端口 <port>" where no process id is known.
std::string stoppedLine(const Orphan& orphan);
// The line written to standard error when it could not: the same, then "但无法将其关闭: "
// and why.
std::string notStoppedLine(const Orphan& orphan, const util::Error& why);

enum class Verdict {
  start,     // nothing in the way: start a browser
  handOver,  // a client holds the profile and supervises its browser
  stopFirst  // end the orphan, then start a browser
};

struct Finding {
  Verdict verdict = Verdict::start;
  Orphan orphan;  // with stopFirst
};

// What a start on `profileDir` (an existing directory) finds there. `clientHoldsProfile`:
// another client holds client.lock. `recordedAddress`: the DevTools address in the
// record a client left in client.lock, empty when none.
Finding inspect(std::string_view profileDir, bool clientHoldsProfile, std::string_view recordedAddress,
                SystemFacts& facts = systemFacts());

// How long each way of ending an orphan is given before the next is tried.
struct StopTuning {
  std::chrono::milliseconds closeWait{3000};  // after asking it to close over DevTools
  std::chrono::milliseconds termWait{2000};   // after asking its process to end
  std::chrono::milliseconds killWait{2000};   // after ending it forcibly
  std::chrono::milliseconds poll{50};
};

// The process operations of stopping, replaced in tests of what is tried in which order.
class StopActions {
 public:
  virtual ~StopActions() = default;
  // Asks the browser to close over DevTools at `address`, or at what its /json/version
  // on `port` names when `address` is empty; with a `pid`, only when that process is the
  // browser answering there.
  virtual util::Status closeOverDevtools(const Orphan& orphan, std::chrono::steady_clock::time_point deadline);
  virtual util::Status askToEnd(int pid);
  virtual util::Status endForcibly(int pid);
};

StopActions& systemActions();

// Ends the orphan on `profileDir`, each way in turn, the gentlest first: closed over
// DevTools (it writes what it holds, as when the user closes it), asked to end by its
// process, ended forcibly. Without a process id only the first is possible. An error
// when it still runs after all of them.
util::Status stop(std::string_view profileDir, const Orphan& orphan, const StopTuning& tuning = {},
                  SystemFacts& facts = systemFacts(), StopActions& actions = systemActions());

}  // namespace hxd::orphan
