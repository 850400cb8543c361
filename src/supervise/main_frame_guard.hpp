#pragma once
// Decisions that keep the main window's top-level frame on the configured server. Pure
// functions over the watcher's guard state, so every case can be checked as a table.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace hxd::supervise {

using GuardClock = std::chrono::steady_clock;

// `text` as a URL query component: space as "+", ASCII letters, digits and "-_.~" kept,
// every other byte as "%" and two upper-case hexadecimal digits.
std::string queryEscape(std::string_view text);

// The settings page telling the user that `current` could not be opened.
std::string unreachableAddress(std::string_view settingsAddress, std::string_view current);

// The line written when the main window is sent to the settings page.
std::string unreachableMessage(std::string_view current);

// What the guard compares against; read afresh from the server record for every event.
struct GuardView {
  std::string_view origin;           // server origin, empty when no valid address is in use
  std::string_view current;          // server address in use
  std::string_view settingsAddress;  // empty when the settings service is not running
  std::string_view destination;      // where the client itself is sending the window; usually empty
};

// True when `url` lies on the server origin or on the settings address (each only when
// not empty), compared as origins.
bool isOwnAddress(std::string_view url, const GuardView& view);

// Whether a navigation that the main frame's document asked for aims at the server,
// the settings page or a root-relative path ("/x", but not "//host").
bool isOwnRequest(std::string_view url, const GuardView& view);

// The guard's memory between events; owned by the watcher alone.
struct FrameGuard {
  bool allowedOut = false;  // the frame may stay off the server for now (a sign-in)
  bool ownRequest = false;  // the latest requested navigation aimed at the server
  std::optional<GuardClock::time_point> lastFallback;
};

enum class GuardVerdict {
  stay,        // own address: allowedOut cleared
  stayOut,     // already allowed out
  letThrough,  // left through its own request: allowedOut set
  bringBack,   // sent back to the origin's root, or to the client's own destination
  fallback,    // error page: sent to the settings page
  tooSoon,     // error page within the spacing of the last fallback
  unguarded,   // foreign, but no server origin to bring it back to
};

struct GuardDecision {
  GuardVerdict verdict = GuardVerdict::stay;
  std::string message;     // line for standard output; empty for none
  std::string navigateTo;  // address for Page.navigate on the main window; empty for none
};

// Judges one top-level navigation of the main window to `url` (not empty) at `now`, and
// updates `state` as the decision requires.
GuardDecision judgeMainFrame(FrameGuard& state, std::string_view url, const GuardView& view, GuardClock::time_point now,
                             GuardClock::duration fallbackSpacing = std::chrono::seconds(5));

}  // namespace hxd::supervise
