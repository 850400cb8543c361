/*
 * Finds the published versions, fetches small files over HTTP and defines how version strings are
 * ordered. The network functions go through fetchCapped, which stops at a byte limit and leaves
 * the status for its caller to judge. listRemoteVersions takes directory names from the listing
 * with findVersionLinks, drops those parseVersion rejects and sorts the rest with newerThan, so
 * its first element is the newest. Nothing is kept between calls.
 */
#include "update/release.hpp"

#include <algorithm>
#include <charconv>

#include "platform/http_client.hpp"
#include "platform/system.hpp"
#include "util/format.hpp"
#include "util/text.hpp"

namespace hxd::update {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The body of a 200 response, cut at `limit` bytes; what lies beyond is not read.
struct Fetched {
  int status = 0;
  std::string body;
};

util::Result<Fetched> fetchCapped(std::string url, std::chrono::milliseconds limit, std::size_t cap,
                                  const platform::ProxySettings& proxies) {
  Fetched f;
  platform::HttpHandlers handlers;
  handlers.onHead = [&](const platform::HttpHead& head) {
    f.status = head.status;
    return head.status == 200;
  };
  handlers.onBody = [&](std::string_view piece) {
    // Clips the piece to the room left: with a cap of 4096 and 4000 bytes held, a 200-byte piece
    // adds 96 and the handler returns false. The body never exceeds the cap, so the subtraction
    // cannot wrap.
    f.body.append(piece.substr(0, cap - f.body.size()));
    return f.body.size() < cap;
  };
  HXD_TRY_ASSIGN(const auto exchange,
                 platform::httpGet({.url = std::move(url), .timeout = limit, .proxies = proxies}, handlers));
  // For another status the body's outcome is ignored, because onHead declined the body and the
  // callers report the status instead.
  if (f.status == 200) HXD_TRY(exchange.body);
  return f;
}

}  // namespace

std::string updateBase(std::string_view configured) {
  std::string_view v = util::trimSpace(configured);
  if (v.empty()) return std::string(defaultUpdateBase);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  return std::string(v);
}

std::optional<std::vector<std::int64_t>> parseVersion(std::string_view text) {
  text = util::trimSpace(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  // Without a suffix find_first_of gives npos and the whole text stays. "v1.4.0-rc.1" is cut to
  // "1.4.0", so the two rank as equal.
  text = text.substr(0, text.find_first_of("-+"));
  std::vector<std::int64_t> numbers;
  for (;;) {
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    // The empty test rejects "1..2", "1." and an empty text. The digit test also keeps out a minus
    // sign, which from_chars would accept.
    if (part.empty() || !std::all_of(part.begin(), part.end(), isDigit)) return std::nullopt;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // Digits alone can still overflow: a number above 9223372036854775807 makes the whole string a
    // non-version.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    numbers.push_back(n);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (numbers.size() < 2) return std::nullopt;
  return numbers;
}

bool newerThan(std::string_view a, std::string_view b) {
  auto va = parseVersion(a);
  // Testing a first makes two non-versions compare false both ways, which keeps the order strict.
  if (!va) return false;
  auto vb = parseVersion(b);
  if (!vb) return true;
  std::size_t n = std::max(va->size(), vb->size());
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t x = i < va->size() ? (*va)[i] : 0;
    std::int64_t y = i < vb->size() ? (*vb)[i] : 0;
    // The first differing position decides: 1.10 is newer than 1.9.3 because 10 exceeds 9 as a
    // number.
    if (x != y) return x > y;
  }
  return false;
}

std::vector<std::string> findVersionLinks(std::string_view html) {
  constexpr std::string_view open = "href=\"";
  std::vector<std::string> names;
  std::size_t at = html.find(open);
  while (at != std::string_view::npos) {
    // [^"/]* cannot hold the "/" that must follow it, so its greedy run is the only
    // candidate: no backtracking can produce another match starting here.
    std::size_t nameStart = at + open.size();
    std::size_t nameEnd = html.find_first_of("\"/", nameStart);
    // Each index is bounds-checked before it is read. href="1.2.0/" yields 1.2.0, while href="../"
    // and href="1.2.0/x" yield nothing.
    bool match = nameStart < html.size() && isDigit(html[nameStart]) && nameEnd != std::string_view::npos &&
                 html[nameEnd] == '/' && nameEnd + 1 < html.size() && html[nameEnd + 1] == '"';
    if (match) {
      names.emplace_back(html.substr(nameStart, nameEnd - nameStart));
      at = html.find(open, nameEnd + 2);
    } else {
      // A miss moves on by one character only, so an opening inside the rejected text is still
      // found.
      at = html.find(open, at + 1);
    }
  }
  return names;
}

util::Result<std::vector<std::string>> listRemoteVersions(std::string_view base, std::string_view platform,
                                                          std::chrono::milliseconds limit,
                                                          const platform::ProxySettings& proxies) {
  HXD_TRY_ASSIGN(const auto fetched, fetchCapped(util::format("%s/%s/", base, platform), limit, listingLimit, proxies));
  if (fetched.status != 200) return util::fail(util::format("版本目录拉取失败：HTTP %d", fetched.status));
  std::vector<std::string> names = findVersionLinks(fetched.body);
  // A link needs only a leading digit, so names such as "7" or "2024-old" get this far;
  // parseVersion wants at least two numbers.
  std::erase_if(names, [](const std::string& n) { return !parseVersion(n); });
  if (names.empty()) return util::fail("版本目录为空或格式不符");
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return newerThan(a, b); });
  return names;
}

util::Result<std::string> fetchExact(std::string_view url, std::chrono::milliseconds limit,
                                     const platform::ProxySettings& proxies) {
  HXD_TRY_ASSIGN(auto fetched, fetchCapped(std::string(url), limit, textLimit, proxies));
  if (fetched.status != 200) return util::fail(util::format("HTTP %d", fetched.status));
  return std::move(fetched.body);
}

util::Result<std::string> fetchText(std::string_view url, std::chrono::milliseconds limit,
                                    const platform::ProxySettings& proxies) {
  HXD_TRY_ASSIGN(const std::string body, fetchExact(url, limit, proxies));
  return std::string(util::trimSpace(body));
}

}  // namespace hxd::update
