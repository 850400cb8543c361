/*
 * Builds the pages and answers of the two test origins. desktopRoute and foreignRoute match the
 * path without its query against fixed addresses and prefixes and return a response, which the
 * listener's session completes with version, keep-alive and length. They run on connection
 * threads; the ProbeLog is the only shared state they change, and it does its own locking. Several
 * pages report their outcome through the title, where a test can read it.
 */
#include "routes.hpp"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

namespace hxd::testdesk {
namespace http = boost::beast::http;
namespace bj = boost::json;

void ProbeLog::add(std::string site, std::string target, std::string referer) {
  std::lock_guard lock(mu_);
  entries_.push_back({std::move(site), std::move(target), std::move(referer)});
}

std::string ProbeLog::json() const {
  std::lock_guard lock(mu_);
  bj::array list;
  for (const auto& e : entries_) list.push_back({{"site", e.site}, {"target", e.target}, {"referer", e.referer}});
  return bj::serialize(list);
}

namespace {

Response reply(http::status status, std::string type, std::string body) {
  Response res{status, 11};
  res.set(http::field::content_type, type);
  // Keeps the browser from answering a repeated load out of its cache, so benchmarks and probes
  // reach the server each time.
  res.set(http::field::cache_control, "no-store");
  res.body() = std::move(body);
  return res;
}

Response html(std::string body) { return reply(http::status::ok, "text/html; charset=utf-8", std::move(body)); }

Response redirect(const std::string& location) {
  Response res = reply(http::status::found, "text/plain", "");
  res.set(http::field::location, location);
  return res;
}

std::string page(const std::string& title, const std::string& body, const std::string& head = "") {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title>" + head + "</head><body>" +
         body + "</body></html>";
}

Response probe(const Request& req, const std::string& site, ProbeLog& log) {
  // The target keeps its query: /probe/a?x=1 is logged whole. A request without a Referer logs an
  // empty one.
  log.add(site, std::string(req.target()), std::string(req[http::field::referer]));
  Response res = reply(http::status::ok, "text/plain", "ok");
  // Lets a script on another origin read the answer, not just send the request.
  res.set(http::field::access_control_allow_origin, "*");
  return res;
}

// The app records of /api/apps: two proxied apps (one with its config as JSON text) and
// one plain link, all pointing at the foreign origin.
std::string appList(const Origins& o) {
  bj::object mailConfig{{"kind", "proxy"}, {"desktopProxy", true}, {"url", o.foreign + "/mail/"}};
  bj::object notesConfig{{"kind", "proxy"}, {"desktopProxy", true}, {"url", o.foreign + "/notes/"}};
  bj::object linkConfig{{"kind", "link"}, {"desktopProxy", false}, {"url", o.foreign + "/docs/"}};
  // A reader of `config` must take both an object and a string that holds JSON.
  bj::array apps{bj::object{{"id", "mail"}, {"config", mailConfig}},
                 bj::object{{"id", "notes"}, {"config", bj::serialize(notesConfig)}},
                 bj::object{{"id", "docs"}, {"config", linkConfig}}};
  return bj::serialize(apps);
}

// bj::serialize turns the foreign origin into a quoted JavaScript literal. openPopup tells whether
// the window opened. probeForeign fetches with no-cors, so true means only that some answer came,
// whatever its status; the ProbeLog shows what arrived. window.__apps holds a promise of the app
// list, not the list itself.
std::string home(const Origins& o) {
  return page("Test Desktop",
              "<h1>Test Desktop</h1>"
              "<a id=\"foreign\" href=\"" +
                  o.foreign +
                  "/signin\">foreign site</a>\n"
                  "<a id=\"login\" href=\"/login\">sign in</a>\n"
                  "<a id=\"app\" href=\"/app/mail\">mail</a>\n"
                  "<button id=\"popup\" onclick=\"openPopup()\">pop-up</button>\n"
                  "<script>\n"
                  "const foreignOrigin = " +
                  bj::serialize(bj::value(o.foreign)) +
                  ";\n"
                  "function openPopup() { return !!window.open('/popup', 'hxdpopup', 'popup,width=420,height=320'); }\n"
                  "function probeForeign(tag) {\n"
                  "  return fetch(foreignOrigin + '/probe/' + tag, {mode: 'no-cors'}).then(() => true, () => false);\n"
                  "}\n"
                  "window.__apps = fetch('/api/apps').then(r => r.json());\n"
                  "</script>",
              // The full page address as Referer, so a rewrite visibly drops path and query.
              "<meta name=\"referrer\" content=\"unsafe-url\">");
}

// n subresources (no-store, so every load reaches the network) and a title set once all
// have loaded, with the time it took in milliseconds.
std::string assetsPage(int n) {
  // The script comes before the images, so one() exists and the clock runs before the first load.
  // Errors count like loads, or one failed image would leave the title at "loading". For n = 3
  // `left` goes 2, 1, 0 and the third image sets the title; for n = 0 nothing sets it.
  std::string body =
      "<script>const t0 = performance.now(); let left = " + std::to_string(n) +
      ";\nfunction one() { if (--left === 0) document.title = 'done ' + Math.round(performance.now() - t0); }"
      "</script>\n";
  for (int i = 0; i < n; ++i)
    body += "<img src=\"/asset/" + std::to_string(i) + ".gif\" onload=\"one()\" onerror=\"one()\">";
  return page("loading", body);
}

// n fetches at once, the i-th of the address the script expression `url` gives, then the
// script `after`; the title as above.
std::string fetchAllPage(int n, std::string_view url, std::string_view after) {
  // `url` is evaluated inside the loop, so it may use i. Reading r.text() makes the time include
  // the bodies. One rejected fetch rejects Promise.all and the title stays "loading"; with n = 0
  // there is nothing to wait for and the title is set at once. `after` runs before the title
  // changes, so whoever waits for the title finds its work done.
  return page("loading",
              "<script>\n(async () => {\n  const t0 = performance.now();\n  const all = [];\n"
              "  for (let i = 0; i < " +
                  std::to_string(n) + "; i++) all.push(fetch(" + std::string(url) +
                  ").then(r => r.text()));\n  await Promise.all(all);\n" + std::string(after) +
                  "  document.title = 'done ' + Math.round(performance.now() - t0);\n})();\n</script>");
}

// For n = 2 the page fetches /asset/f0.txt and /asset/f1.txt.
std::string fetchPage(int n) { return fetchAllPage(n, "'/asset/f' + i + '.txt'", ""); }

// A busy page as real ones are: n fetches whose answers each set a cookie, then a 2 KB
// console line; the title as above.
std::string soakPage(int n) {
  // The 5 characters of 'soak ' and 2043 of 'x' make 2048.
  return fetchAllPage(n, "'/bench/cookie/' + i", "  console.log('soak ' + 'x'.repeat(2043));\n");
}

// Takes the first n of the query: /bench/fetch?n=50 gives 50. A target that does not parse, a
// missing n, text that does not start with a number or a number too big for int gives the
// fallback. There is no lower bound; zero or less makes a page that requests no assets.
int countParam(const Request& req, int fallback) {
  auto url = boost::urls::parse_origin_form(req.target());
  if (!url) return fallback;
  auto it = url->params().find("n");
  if (it == url->params().end()) return fallback;
  try {
    return std::stoi((*it).value);
  } catch (...) {
    return fallback;
  }
}

// A 1x1 transparent GIF.
const std::string gif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00\x00\x2c"
    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
    43);

}  // namespace

Response desktopRoute(const Request& req, const Origins& o, ProbeLog& log) {
  std::string_view target = req.target();
  // Without a '?' find returns npos and substr keeps the whole target.
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/") return html(home(o));
  if (path == "/login") return redirect(o.foreign + "/signin");
  if (path == "/popup") return html(page("Pop-up", "<p>pop-up window</p>"));
  if (path == "/api/apps") return reply(http::status::ok, "application/json", appList(o));
  // 5 is the length of "/app/", so /app/mail gets the title "App mail".
  if (path.starts_with("/app/")) return html(page("App " + std::string(path.substr(5)), "<p>proxied app</p>"));
  if (path == "/cookies") {
    Response res = html(page("Cookies", "<script>document.title = 'Cookies: ' + document.cookie;</script>"));
    // insert adds a second Set-Cookie line where set would replace the first. Neither cookie is
    // HttpOnly, so the page's script can read them into the title.
    res.insert(http::field::set_cookie, "hxd_plain=1; Path=/");
    res.insert(http::field::set_cookie, "hxd_lax=2; Path=/; SameSite=Lax");
    return res;
  }
  if (path.starts_with("/probe/")) return probe(req, "desktop", log);
  // Lists the probes of both origins when the two routes share one log, as main arranges.
  if (path == "/__probes") return reply(http::status::ok, "application/json", log.json());
  if (path == "/bench/assets") return html(assetsPage(countParam(req, 300)));
  if (path == "/bench/fetch") return html(fetchPage(countParam(req, 1000)));
  if (path == "/bench/soak") return html(soakPage(countParam(req, 300)));
  if (path.starts_with("/bench/cookie/")) {
    Response res = reply(http::status::ok, "text/plain", "x");
    // 14 is the length of "/bench/cookie/": /bench/cookie/7 sets soak_7, so each fetch of a soak
    // page sets a cookie of its own.
    res.insert(http::field::set_cookie, "soak_" + std::string(path.substr(14)) + "=1; Path=/");
    return res;
  }
  if (path.starts_with("/asset/")) {
    // `gif` is built with an explicit length, since its bytes include NULs that would end a C
    // string early.
    if (path.ends_with(".gif")) return reply(http::status::ok, "image/gif", gif);
    return reply(http::status::ok, "text/plain", "x");
  }
  return reply(http::status::not_found, "text/plain", "not found");
}

Response foreignRoute(const Request& req, const Origins& o, ProbeLog& log) {
  std::string_view target = req.target();
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/signin") {
    return html(page("Foreign sign-in", "<p>sign in here</p><a id=\"back\" href=\"" + o.desktop + "/\">back</a>"));
  }
  if (path.starts_with("/probe/")) return probe(req, "foreign", log);
  // Other paths are answered with 200 as well, so the addresses in appList, such as /mail/, need
  // no route of their own.
  return html(page("Foreign " + std::string(path), "<p>foreign site</p>"));
}

}  // namespace hxd::testdesk
