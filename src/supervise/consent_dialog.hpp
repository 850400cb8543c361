#pragma once
// A question the client puts to the user in the main window, whose answer no page can
// give or forge: the dialog is opened from a world of the page that its scripts cannot
// reach, and the answer is read there.
#include <chrono>
#include <string>

#include "cdp/connection.hpp"
#include "util/error.hpp"

namespace hxd::supervise {

struct ConsentTiming {
  // How long the user has to answer; the dialog is then dismissed as declined.
  std::chrono::milliseconds answerLimit = std::chrono::minutes(2);
  std::chrono::milliseconds poll = std::chrono::milliseconds(200);
};

// Shows `question` in a confirmation dialog of the page on `session` and waits for the
// answer: true when the user accepted, false when they declined, the time ran out, or the
// page went away with the dialog. An error when the dialog could not be shown.
util::Result<bool> askInPage(cdp::cdp& connection, const std::string& session, const std::string& question,
                             const ConsentTiming& timing = {});

}  // namespace hxd::supervise
