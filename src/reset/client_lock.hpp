#pragma once
// The lock file of a profile directory. A running client holds an exclusive lock on
// "client.lock" for as long as it runs, and writes there, once its settings service
// listens, one line of JSON with its process id, the service's address and the secret by
// which a later start on the directory proves to the service that it may read the
// file (it is the user's alone: created readable by its owner only). A held lock
// is proof that a client runs on the directory; the file of a client that has ended says
// nothing, its process id may belong to another program by now.
#include <optional>
#include <string>
#include <string_view>

namespace hxd::reset {

// "<dir>/client.lock".
std::string clientLockPath(std::string_view dir);

struct ClientRecord {
  int pid = 0;
  std::string settings;  // the settings service's address; empty when it did not start
  std::string secret;    // this run's activation secret; empty from a client that kept none
  // The DevTools WebSocket address of the browser this client started, once it answers;
  // it names that browser run alone (its path holds an id the browser draws at start).
  // Left behind by a client that was killed, it finds the browser that outlived it.
  std::string devtools;
};

// {"devtools":<address>,"pid":<pid>,"secret":<secret>,"settings":<address>} and a line
// end; "devtools" only when known.
std::string encodeClientRecord(const ClientRecord& record);

// The record in the lock file's text; nullopt while it is not a whole record yet.
std::optional<ClientRecord> decodeClientRecord(std::string_view text);

// The process id recorded by the client that holds the directory's lock; nullopt when no
// client holds it, or the holder has recorded nothing yet.
std::optional<int> lockHolderPid(std::string_view dir);

}  // namespace hxd::reset
