#include "supervise/page_scripts.hpp"

#include <boost/json.hpp>
#include <utility>

#include "resources/embedded.hpp"
#include "util/json.hpp"

namespace hxd::supervise {
namespace {

// The script files open with comments for their readers; the browser does not need them
// on every document and every patch tick.
std::string_view withoutLeadingComments(std::string_view text) {
  while (text.starts_with("//")) {
    auto end = text.find('\n');
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return text;
}

// Replaces each placeholder name in `templ` by its value in one left-to-right pass, so a
// value that happens to contain a placeholder name is never filled in again.
std::string fillTemplate(std::string_view templ,
                         std::initializer_list<std::pair<std::string_view, std::string_view>> fills) {
  std::string out;
  std::size_t pos = 0;
  while (pos < templ.size()) {
    std::size_t best = std::string_view::npos;
    const std::pair<std::string_view, std::string_view>* which = nullptr;
    for (const auto& fill : fills) {
      auto at = templ.find(fill.first, pos);
      if (at < best) {
        best = at;
        which = &fill;
      }
    }
    if (which == nullptr) break;
    out.append(templ.substr(pos, best - pos));
    out.append(which->second);
    pos = best + which->first.size();
  }
  out.append(templ.substr(std::min(pos, templ.size())));
  return out;
}

// JSON is a JavaScript object literal, and the client's JSON is safe inside a script.
std::string markerObject(int pid, int debugPort, std::string_view settingsAddress) {
  boost::json::object marker{{"client", "halvix-desktop"}, {"pid", pid}, {"debugPort", debugPort}};
  if (!settingsAddress.empty()) marker["settingsUrl"] = settingsAddress;
  return util::json::write(marker);
}

}  // namespace

std::string markSource(int pid, int debugPort, std::string_view docReferrer, std::string_view settingsAddress) {
  const std::string marker = markerObject(pid, debugPort, settingsAddress);
  const std::string referrer = util::json::quote(docReferrer);
  const std::string_view cookieShim = withoutLeadingComments(resources::cookie_shim_js);
  std::string out = fillTemplate(
      withoutLeadingComments(resources::marker_js),
      {{"HXD_FILL_MARKER", marker}, {"HXD_FILL_REFERRER", referrer}, {"HXD_FILL_COOKIE_SHIM", cookieShim}});
  out += withoutLeadingComments(resources::global_bridge_js);
  out += withoutLeadingComments(resources::key_forward_js);
  out += withoutLeadingComments(resources::open_tab_js);
  return out;
}

const std::string& scriptBundle() {
  static const std::string bundle = [] {
    std::string out;
    for (std::string_view script : {resources::cookie_shim_js, resources::sw_guard_js, resources::global_bridge_js,
                                    resources::key_forward_js, resources::open_tab_js}) {
      out += withoutLeadingComments(script);
    }
    return out;
  }();
  return bundle;
}

std::string patchExpression(std::string_view bundle) {
  return fillTemplate(withoutLeadingComments(resources::patch_expression_js),
                      {{"HXD_FILL_BUNDLE", util::json::quote(bundle)}});
}

}  // namespace hxd::supervise
