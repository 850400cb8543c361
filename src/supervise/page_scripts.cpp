#include "supervise/page_scripts.hpp"

#include <array>
#include <boost/json.hpp>
#include <cstdint>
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

constexpr std::uint32_t malformedSequence = 0xFFFFFFFF;

// Decodes the UTF-8 sequence at `i` and moves past it; a malformed sequence gives
// malformedSequence and moves past its first byte only.

std::uint32_t decodeUtf8(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  int extra;
  std::uint32_t cp;
  std::uint32_t min;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    ++i;
    return malformedSequence;
  }
  if (i + extra >= s.size()) {
    ++i;
    return malformedSequence;
  }
  for (int k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return malformedSequence;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past the Unicode range are not text.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return malformedSequence;
  }
  i += extra + 1;
  return cp;
}

void appendUnicodeEscape(std::string& out, std::uint32_t cp) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
}

// JSON is a JavaScript object literal, and the client's JSON is safe inside a script.
std::string markerObject(int pid, int debugPort, std::string_view settingsAddress) {
  boost::json::object marker{{"client", "halvix-desktop"}, {"pid", pid}, {"debugPort", debugPort}};
  if (!settingsAddress.empty()) marker["settingsUrl"] = settingsAddress;
  return util::json::write(marker);
}

}  // namespace

std::string jsQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const std::uint32_t cp = decodeUtf8(text, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      // Escaped as the client's JSON escapes them, so the literal is also safe inside HTML.
      case '<':
      case '>':
      case '&':
        appendUnicodeEscape(out, cp);
        break;
      // Line terminators in older engines, and invisible in any case.
      case 0x2028:
      case 0x2029:
        appendUnicodeEscape(out, cp);
        break;
      // A script must stay valid UTF-8 to travel over the DevTools connection.
      case malformedSequence:
        appendUnicodeEscape(out, 0xFFFD);
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          appendUnicodeEscape(out, cp);
        } else {
          out.append(text.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}

std::string markSource(int pid, int debugPort, std::string_view docReferrer, std::string_view settingsAddress) {
  const std::string marker = markerObject(pid, debugPort, settingsAddress);
  const std::string referrer = jsQuote(docReferrer);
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
  return fillTemplate(withoutLeadingComments(resources::patch_expression_js), {{"HXD_FILL_BUNDLE", jsQuote(bundle)}});
}

}  // namespace hxd::supervise
