#pragma once
// Shared and service workers: a page starts them, yet each is a target of its own whose
// requests the interception of page sessions never sees (a dedicated worker's requests go
// through the frame that started it, and are intercepted there). Each is held at its start
// until the browser refuses it the DevTools port, so that none of its requests reaches the
// endpoint; interception for the whole browser would do the same at a cost to every request
// of every page.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cdp/connection.hpp"
#include "cdp/reader_handler.hpp"
#include "util/error.hpp"

namespace hxd::supervise {

// Whether a target of `type` runs apart from every page: a shared or a service worker.
bool runsApartFromPages(std::string_view type);

class WorkerGuard {
 public:
  // From now on until it goes: a worker admitted here that the browser restarts comes
  // back held, under its old session, which keeps the refusal; it is let run again as the
  // connection reads that it is back.
  WorkerGuard(cdp::cdp& connection, int debugPort);
  WorkerGuard(const WorkerGuard&) = delete;
  WorkerGuard& operator=(const WorkerGuard&) = delete;

  // For a worker attached and held on `session`: has the browser refuse it every request
  // to a URL that names the debug port, on any host, and then lets it run. On failure the
  // worker stays held for good and the error says why.
  util::Result<void> admit(const std::string& session, const std::string& target);
  // The target is gone, and its session with it.
  void forget(std::string_view target);

 private:
  struct Admitted {
    std::mutex mu;
    std::map<std::string, std::string, std::less<>> targetBySession;
  };

  cdp::cdp& connection_;
  const std::string blockedPattern_;
  std::shared_ptr<Admitted> admitted_ = std::make_shared<Admitted>();
  cdp::ReaderHandlers handlers_;  // last: taken back first
};

}  // namespace hxd::supervise
