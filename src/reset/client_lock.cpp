/*
 * Writes and reads the one-line JSON record in a profile's lock file and finds the running
 * client's process id through it. lockHolderPid tests the lock before it reads the file, since a
 * record left by an ended client decodes just as well.
 */
#include "reset/client_lock.hpp"

#include <boost/json.hpp>
#include <cstdint>

#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "util/json.hpp"

namespace hxd::reset {

std::string clientLockPath(std::string_view dir) { return platform::fromPath(platform::toPath(dir) / "client.lock"); }

std::string encodeClientRecord(const ClientRecord& record) {
  boost::json::object fields;
  // Left out when empty; decoding turns the missing member back into an empty string.
  if (!record.devtools.empty()) fields["devtools"] = record.devtools;
  fields["pid"] = record.pid;
  fields["secret"] = record.secret;
  fields["settings"] = record.settings;
  return util::json::write(fields) + "\n";
}

std::optional<ClientRecord> decodeClientRecord(std::string_view text) {
  auto value = util::json::parse(text);
  if (!value) return std::nullopt;
  auto pid = util::json::memberInt(*value, "pid");
  auto settings = util::json::memberString(*value, "settings");
  // The range is checked before the cast to int: 0, -1 and 2147483648 are all rejected. An empty
  // settings string passes, only a missing one fails.
  if (!pid || *pid <= 0 || *pid > INT32_MAX || !settings) return std::nullopt;
  std::string secret = util::json::memberString(*value, "secret").value_or("");
  std::string devtools = util::json::memberString(*value, "devtools").value_or("");
  return ClientRecord{static_cast<int>(*pid), std::move(*settings), std::move(secret), std::move(devtools)};
}

std::optional<int> lockHolderPid(std::string_view dir) {
  const std::string path = clientLockPath(dir);
  auto held = platform::fileLockHeld(path);
  // A lock test that fails counts as no holder.
  if (!held || !*held) return std::nullopt;
  auto text = platform::readFile(path);
  if (!text) return std::nullopt;
  auto record = decodeClientRecord(*text);
  if (!record) return std::nullopt;
  return record->pid;
}

}  // namespace hxd::reset
