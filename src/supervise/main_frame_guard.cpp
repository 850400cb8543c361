/*
 * Judges a navigation by a series of tests in which the first match wins: error page, own address,
 * frame already let out, own request, no origin, and last a return to the server. The order
 * matters, since a frame already let out stays out whatever ownRequest says by then. Of the
 * guard's state, lastFallback and allowedOut are updated here, while ownRequest is only read.
 */
#include "supervise/main_frame_guard.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "util/format.hpp"
#include "util/origin.hpp"

namespace hxd::supervise {

namespace {
constexpr std::string_view browserErrorPage = "chrome-error://";
}  // namespace

std::string queryEscape(std::string_view text) {
  boost::urls::encoding_opts form;
  // A literal plus is escaped, so it stays distinct from a space: "a b+c" becomes "a+b%2Bc".
  form.space_as_plus = true;
  return boost::urls::encode(text, boost::urls::unreserved_chars, form);
}

std::string unreachableAddress(std::string_view settingsAddress, std::string_view current) {
  return std::string(settingsAddress) + "/?unreachable=" + queryEscape(current);
}

std::string unreachableMessage(std::string_view current) {
  return util::format("服务器地址打不开（%s），转入设置页\n", current);
}

bool isOwnAddress(std::string_view url, const GuardView& view) {
  return util::onOrigin(url, view.origin) || util::onOrigin(url, view.settingsAddress);
}

bool isOwnRequest(std::string_view url, const GuardView& view) {
  if (url.starts_with('/')) return !url.starts_with("//");
  return !url.empty() && isOwnAddress(url, view);
}

GuardDecision judgeMainFrame(FrameGuard& state, std::string_view url, const GuardView& view, GuardClock::time_point now,
                             GuardClock::duration fallbackSpacing) {
  // Without a settings address an error page falls through and is judged like a foreign one.
  if (url.starts_with(browserErrorPage) && !view.settingsAddress.empty()) {
    // Only a granted fallback restarts the spacing. With 5 s and a fallback at 0, error pages at 3
    // and 5 are too soon and one at 6 is granted.
    if (state.lastFallback && now - *state.lastFallback <= fallbackSpacing) return {GuardVerdict::tooSoon, {}, {}};
    state.lastFallback = now;
    return {GuardVerdict::fallback, unreachableMessage(view.current),
            unreachableAddress(view.settingsAddress, view.current)};
  }
  if (isOwnAddress(url, view)) {
    state.allowedOut = false;
    return {GuardVerdict::stay, {}, {}};
  }
  if (state.allowedOut) return {GuardVerdict::stayOut, {}, {}};
  if (state.ownRequest) {
    state.allowedOut = true;
    return {GuardVerdict::letThrough, util::format("主帧经同源请求外出（登录跳转），放行: %s\n", url), {}};
  }
  if (view.origin.empty()) return {GuardVerdict::unguarded, {}, {}};
  // A navigation the client has under way replaces this one anyway: bringing the frame
  // to the root instead would cancel it.
  std::string target = view.destination.empty() ? std::string(view.origin) + "/" : std::string(view.destination);
  return {GuardVerdict::bringBack, util::format("主帧被导航到 %s，回捕到 %s\n", url, view.origin), std::move(target)};
}

}  // namespace hxd::supervise
