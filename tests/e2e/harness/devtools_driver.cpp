/*
 * Drives a browser over a DevTools connection of the test's own. The driver holds the connection
 * and finds or opens page targets; attaching to one gives a Page, which sends its commands back
 * through the driver under its session id, so the driver must outlive its pages. Replies arrive as
 * JSON text and are parsed where a value is needed. Script helpers build on evaluate, and waits
 * repeat them until a limit. Dialog messages pass through a map shared by the event handler and
 * answerDialog, so watchDialogs has to run before the dialog opens.
 */
#include "harness/devtools_driver.hpp"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "browser/devtools_endpoint.hpp"
#include "support/wait_until.hpp"
#include "util/json.hpp"

namespace hxd::test {
namespace bj = boost::json;
using namespace std::chrono_literals;

// The limit goes to the wait for the address alone, not to the dialing that follows it.
DevtoolsDriver::DevtoolsDriver(int debugPort, std::chrono::milliseconds limit) {
  auto address = browser::waitDevtools(debugPort, limit);
  if (!address) throw std::runtime_error(address.error().text);
  auto dialed = cdp::dialCDP(*address);
  if (!dialed) throw std::runtime_error(dialed.error().text);
  connection_ = *dialed;
}

util::Result<std::string> DevtoolsDriver::call(std::string_view method, std::optional<bj::value> params,
                                               std::string_view session) {
  return connection_->call(method, std::move(params), session);
}

std::vector<PageTarget> DevtoolsDriver::pages() {
  std::vector<PageTarget> out;
  auto reply = call("Target.getTargets");
  // A failed call is carried on as a failed parse, so the one check below covers a failed command,
  // unreadable JSON and a missing list. All give an empty list, which appWindow takes as not there
  // yet.
  auto parsed = reply ? util::json::parse(*reply) : util::Result<bj::value>(util::fail(reply.error()));
  const bj::value* infos = parsed ? util::json::member(*parsed, "targetInfos") : nullptr;
  if (!infos || !infos->is_array()) return out;
  for (const auto& info : infos->get_array()) {
    if (util::json::memberString(info, "type") != "page") continue;
    out.push_back(
        {util::json::memberString(info, "targetId").value_or(""), util::json::memberString(info, "url").value_or("")});
  }
  return out;
}

PageTarget DevtoolsDriver::appWindow() {
  std::optional<PageTarget> found;
  waitUntil(
      [&] {
        for (const auto& page : pages()) {
          // The page is copied into found because the list it comes from ends with the loop; the
          // comma then makes the result true.
          if (!page.url.empty() && page.url != "about:blank") return found.emplace(page), true;
        }
        return false;
      },
      20s, 100ms);
  if (!found) throw std::runtime_error("no app window");
  return *found;
}

Page DevtoolsDriver::attach(const std::string& targetId) {
  // With flatten, the session's messages travel on this same connection, told apart by the session
  // id that call takes.
  auto reply = call("Target.attachToTarget", bj::object{{"targetId", targetId}, {"flatten", true}});
  if (!reply) throw std::runtime_error(reply.error().text);
  auto parsed = util::json::parse(*reply);
  auto session = parsed ? util::json::memberString(*parsed, "sessionId") : std::nullopt;
  if (!session) throw std::runtime_error("attached without a session: " + *reply);
  return Page(*this, targetId, *session);
}

Page DevtoolsDriver::open() {
  auto created = call("Target.createTarget", bj::object{{"url", "about:blank"}});
  auto parsed = created ? util::json::parse(*created) : util::Result<bj::value>(util::fail(created.error()));
  auto targetId = parsed ? util::json::memberString(*parsed, "targetId") : std::nullopt;
  // A reply without a target id is shown as it came; a failed command shows its error.
  if (!targetId) throw std::runtime_error("no new page: " + (created ? *created : created.error().text));
  return attach(*targetId);
}

util::Result<std::string> Page::call(std::string_view method, std::optional<bj::value> params) {
  return driver_->call(method, std::move(params), session_);
}

util::Result<bj::value> Page::evaluate(const std::string& expression) {
  // returnByValue asks for the value itself, not a handle to an object in the page. awaitPromise
  // holds the reply until a promise settles, which appendFrame needs.
  auto reply = call(
      "Runtime.evaluate",
      bj::object{
          {"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", userGesture_}});
  if (!reply) return util::fail(reply.error());
  auto parsed = util::json::parse(*reply);
  if (!parsed) return util::fail(parsed.error());
  // A script that throws still gives a successful reply, so the exception must be looked for here.
  // A thrown Error has a description; a thrown string has none, and then the whole details are
  // given.
  if (const bj::value* details = util::json::member(*parsed, "exceptionDetails")) {
    const bj::value* description = util::json::at(*details, {"exception", "description"});
    return util::fail(description && description->is_string() ? std::string(description->get_string())
                                                              : bj::serialize(*details));
  }
  // An undefined result has no value member and comes out as null, the same as a script that gives
  // null.
  const bj::value* value = util::json::at(*parsed, {"result", "value"});
  return value ? *value : bj::value();
}

bj::value Page::eval(const std::string& expression) {
  auto value = evaluate(expression);
  return value ? *value : bj::value(value.error().text);
}

std::string Page::json(const std::string& expression) {
  auto value = evaluate(expression);
  return value ? bj::serialize(*value) : "error: " + value.error().text;
}

std::string Page::text(const std::string& expression) {
  bj::value v = eval(expression);
  return v.is_string() ? std::string(v.get_string()) : bj::serialize(v);
}

bool Page::waitTrue(const std::string& expression, std::chrono::milliseconds limit) {
  // Only the JSON value true ends the wait: 1 or "yes" does not. An error, say while the page is
  // between documents, reads as a string and is tried again.
  return waitUntil([&] { return eval(expression) == bj::value(true); }, limit, 20ms);
}

std::string Page::waitForHref(const std::function<bool(const std::string&)>& accept, std::chrono::milliseconds limit) {
  std::string last;
  const bool seen = waitUntil(
      [&] {
        // The empty string stands for a document still loading, so its address is not offered to
        // accept too early.
        bj::value v = eval("document.readyState === 'complete' ? location.href : ''");
        if (!v.is_string() || v.get_string().empty()) return false;
        // Stored before accept decides, so that a timeout can show the address that was turned
        // down.
        last = v.get_string();
        return accept(last);
      },
      limit, 50ms);
  return seen ? last : "(timed out) " + last;
}

bool Page::appendFrame(const std::string& url) {
  // onload is set before the frame gets its address and joins the document, so the load event
  // cannot be missed.
  return eval("new Promise(done => { const f = document.createElement('iframe'); f.onload = () => done(true); "
              "f.src = " +
              jsString(url) + "; document.body.append(f); })") == bj::value(true);
}

void Page::watchDialogs() {
  // The handler holds the message store itself, not this Page, so it does not depend on the Page
  // staying alive. It is registered before Page.enable turns the events on.
  driver_->connection_->handleOnReader(
      "Page.javascriptDialogOpening", [dialogs = driver_->dialogs_](cdp::cdp&, const cdp::EventView& event) {
        auto params = util::json::parse(event.params);
        if (!params) return;
        std::lock_guard lock(dialogs->mu);
        // A later dialog overwrites the earlier message of its session; only the latest is kept.
        dialogs->bySession[std::string(event.sessionId)] = util::json::memberString(*params, "message").value_or("");
      });
  if (auto enabled = call("Page.enable"); !enabled) throw std::runtime_error("Page.enable: " + enabled.error().text);
}

std::optional<std::string> Page::answerDialog(bool accept, std::chrono::milliseconds limit) {
  // The browser says there is no dialog until it shows.
  if (!waitUntil([&] { return call("Page.handleJavaScriptDialog", bj::object{{"accept", accept}}).has_value(); },
                 limit, 50ms)) {
    return std::nullopt;
  }
  std::lock_guard lock(driver_->dialogs_->mu);
  auto& messages = driver_->dialogs_->bySession;
  auto message = messages.find(session_);
  // The dialog was answered but no message is stored for the session: an empty string, unlike the
  // nullopt for no dialog.
  if (message == messages.end()) return std::string();
  // Taking the message empties the entry, so a later answer cannot return it again.
  return std::exchange(message->second, {});
}

bool Page::load(const std::string& url, const std::string& referrer) {
  bj::object params{{"url", url}};
  if (!referrer.empty()) params["referrer"] = referrer;
  if (!call("Page.navigate", std::move(params))) return false;
  return waitTrue("location.href === " + jsString(url) + " && " + std::string(allLoaded));
}

void Page::click(double x, double y) {
  for (std::string_view type : {"mousePressed", "mouseReleased"}) {
    auto done = call("Input.dispatchMouseEvent",
                     bj::object{{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}});
    if (!done) throw std::runtime_error("click: " + done.error().text);
  }
}

void Page::click(const std::string& selector) {
  // With no match the script throws on null and evaluate gives an error. A box at (10, 20), 100
  // wide and 40 high, gives (60, 40), in the viewport coordinates mouse events use.
  auto at = evaluate("(() => { const r = document.querySelector(" + jsString(selector) +
                     ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
  if (!at || !at->is_array()) throw std::runtime_error("no element " + selector);
  // to_number also converts whole numbers, which JSON parses as integers, not doubles.
  click(at->at(0).to_number<double>(), at->at(1).to_number<double>());
}

void Page::key(std::string_view type, std::string_view key, std::string_view code, int keyCode, int modifiers) {
  // Sends one event, so a full key press takes two calls, one for down and one for up.
  auto done = call(
      "Input.dispatchKeyEvent",
      bj::object{
          {"type", type}, {"key", key}, {"code", code}, {"windowsVirtualKeyCode", keyCode}, {"modifiers", modifiers}});
  if (!done) throw std::runtime_error("key: " + done.error().text);
}

void Page::type(const std::string& text) {
  // The text goes in at once, without key events; a page that listens for keys needs key instead.
  auto done = call("Input.insertText", bj::object{{"text", text}});
  if (!done) throw std::runtime_error("type: " + done.error().text);
}

void Page::screenshot(const std::string& name) {
  auto reply = call("Page.captureScreenshot", bj::object{{"format", "png"}});
  if (!reply) throw std::runtime_error("screenshot: " + reply.error().text);
  auto parsed = util::json::parse(*reply);
  const std::string data = parsed ? util::json::memberString(*parsed, "data").value_or("") : "";
  // decoded_size is an upper bound that ignores padding: 8 characters reserve 6 bytes, but with
  // "==" at the end only 4 are written. The resize cuts the string to the count decode returns.
  std::string png(boost::beast::detail::base64::decoded_size(data.size()), '\0');
  png.resize(boost::beast::detail::base64::decode(png.data(), data.data(), data.size()).first);
  // This also catches a reply without data, which decodes to an empty string.
  if (!png.starts_with("\x89PNG")) throw std::runtime_error("screenshot: not a PNG");
  const auto dir = std::filesystem::path(HXD_CLIENT_BINARY).parent_path() / "artifacts";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << png;
}

std::function<bool(const std::string&)> startsWith(const std::string& prefix) {
  return [prefix](const std::string& url) { return url.starts_with(prefix); };
}

std::function<bool(const std::string&)> is(const std::string& want) {
  return [want](const std::string& url) { return url == want; };
}

// JSON escaping keeps quotes and backslashes inside the literal: a"b becomes "a\"b".
std::string jsString(const std::string& text) { return bj::serialize(bj::value(text)); }

}  // namespace hxd::test
