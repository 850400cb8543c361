#include "supervise/main_frame_guard.hpp"

#include "util/format.hpp"
#include "util/origin.hpp"

namespace hxd::supervise {

namespace {
constexpr std::string_view browserErrorPage = "chrome-error://";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}
}  // namespace

std::string queryEscape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

std::string unreachableAddress(std::string_view settingsAddress, std::string_view current) {
  return std::string(settingsAddress) + "/?unreachable=" + queryEscape(current);
}

std::string unreachableMessage(std::string_view current) {
  return util::format("服务器地址打不开（%s），转入设置页\n", current);
}

bool isOwnAddress(std::string_view url, const guardView& view) {
  return util::onOrigin(url, view.origin) || util::onOrigin(url, view.settingsAddress);
}

bool isOwnRequest(std::string_view url, const guardView& view) {
  if (url.starts_with('/')) return !url.starts_with("//");
  return !url.empty() && isOwnAddress(url, view);
}

guardDecision judgeMainFrame(frameGuard& state, std::string_view url, const guardView& view, guardClock::time_point now,
                             guardClock::duration fallbackSpacing) {
  if (url.starts_with(browserErrorPage) && !view.settingsAddress.empty()) {
    if (state.lastFallback && now - *state.lastFallback <= fallbackSpacing) return {guardVerdict::tooSoon, {}, {}};
    state.lastFallback = now;
    return {guardVerdict::fallback, unreachableMessage(view.current),
            unreachableAddress(view.settingsAddress, view.current)};
  }
  if (isOwnAddress(url, view)) {
    state.allowedOut = false;
    return {guardVerdict::stay, {}, {}};
  }
  if (state.allowedOut) return {guardVerdict::stayOut, {}, {}};
  if (state.ownRequest) {
    state.allowedOut = true;
    return {guardVerdict::letThrough, util::format("主帧经同源请求外出（登录跳转），放行: %s\n", url), {}};
  }
  if (view.origin.empty()) return {guardVerdict::unguarded, {}, {}};
  return {guardVerdict::bringBack, util::format("主帧被导航到 %s，回捕到 %s\n", url, view.origin),
          std::string(view.origin) + "/"};
}

}  // namespace hxd::supervise
