#pragma once
// The loopback settings service: its listener and the threads that serve its
// connections.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "settings/server_conf.hpp"
#include "settings/settings_handler.hpp"
#include "update/updater.hpp"

namespace hxd::settings {

// How long a peer may take to send a whole request (a connection waiting for its next
// request counts as sending one) and to take a whole reply, before it is closed.
struct ServiceLimits {
  std::chrono::milliseconds readLimit = std::chrono::seconds(10);
  std::chrono::milliseconds writeLimit = std::chrono::seconds(10);
  // How long the server's end waits for the threads still serving.
  std::chrono::milliseconds stopLimit = std::chrono::seconds(5);
};

// A listening socket of the service and, once started, its accept thread and one thread
// per connection. Destroying it stops accepting, closes every connection and waits for
// their threads up to the stop limit, so that tests end cleanly; the client never
// destroys its one. A thread still serving past that limit keeps the handler alive but
// not what the handler refers to (its configuration, its updater): those must outlive
// the server by the stop limit, or by whatever a handler waits on longest.
class SettingsServer {
 public:
  // Listens on 127.0.0.1 at the first port of [firstPort, firstPort + count) that can be
  // bound (port 0 lets the system choose). When none can: the first failure other than a
  // port in use, with the system's code, or else an error whose code is address_in_use.
  static util::Result<std::unique_ptr<SettingsServer>> bind(int firstPort, int count);
  ~SettingsServer();
  SettingsServer(const SettingsServer&) = delete;
  SettingsServer& operator=(const SettingsServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>".
  std::string address() const;

  // Accepts connections from now on, each served on a thread of its own by `handler`.
  // Call once.
  void start(std::shared_ptr<const settingsHandler> handler, ServiceLimits limits = {});

  struct Impl;

 private:
  explicit SettingsServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Starts the service on 127.0.0.1 at the first free port of the twenty from `firstPort`,
// answering with `handler` (its `address` becomes the service's). Null, after a message
// on standard error that names the cause (all ports taken, or the system's failure), when
// none of the ports can be bound. The client keeps the server until the process ends:
// destroying it would hold up the ending until every request in flight has been answered.
std::unique_ptr<SettingsServer> listenSettings(int firstPort, settingsHandler handler);

}  // namespace hxd::settings
