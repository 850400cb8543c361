/*
 * Finds the page's top frame in its frame tree, then has the browser create the named world there
 * and returns that world's context id; the second call needs the frame id from the first.
 */
#include "supervise/isolated_world.hpp"

#include <boost/json.hpp>

#include "util/json.hpp"

namespace hxd::supervise {
namespace bj = boost::json;

std::optional<long long> isolatedWorldOf(cdp::cdp& connection, const std::string& session, std::string_view name) {
  auto tree = connection.call("Page.getFrameTree", std::nullopt, session);
  if (!tree) return std::nullopt;
  auto parsedTree = util::json::parse(*tree);
  // An unreadable tree and a missing id both give null, so one test covers them.
  const bj::value* frame = parsedTree ? util::json::at(*parsedTree, {"frameTree", "frame", "id"}) : nullptr;
  if (!frame || !frame->is_string()) return std::nullopt;
  auto world =
      connection.call("Page.createIsolatedWorld", bj::object{{"frameId", frame->get_string()}, {"worldName", name}}, session);
  if (!world) return std::nullopt;
  auto parsedWorld = util::json::parse(*world);
  return parsedWorld ? util::json::memberInt(*parsedWorld, "executionContextId") : std::nullopt;
}

}  // namespace hxd::supervise
