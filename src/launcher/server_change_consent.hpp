#pragma once
// The user's consent to a server change asked for through the settings service (the
// service's consent callback): any page may script the settings page, so a change
// happens without a question only while no other page has run.
#include <mutex>
#include <string>

#include "launcher/navigation.hpp"
#include "supervise/consent_dialog.hpp"
#include "supervise/main_window.hpp"
#include "supervise/own_pages.hpp"
#include "util/error.hpp"

namespace hxd::launcher {

class ServerChangeConsent {
 public:
  ServerChangeConsent(const ConnectionHolder& holder, const supervise::mainWindow& window,
                      const supervise::OwnPages& ownPages, supervise::ConsentTiming timing = {})
      : holder_(holder), window_(window), ownPages_(ownPages), timing_(timing) {}

  // Success when the window may go to `address`: at once while only the client's own
  // pages have run, else once the user has accepted the question in the main window.
  // One question at a time; a request while one is open is refused, not queued.
  util::Status ask(const std::string& address);

 private:
  const ConnectionHolder& holder_;
  const supervise::mainWindow& window_;
  const supervise::OwnPages& ownPages_;
  const supervise::ConsentTiming timing_;
  std::mutex asking_;
};

}  // namespace hxd::launcher
