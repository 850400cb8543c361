#pragma once
// A download tree for update tests on a loopback server: the platform listing, and per
// version the executable, its checksum file and its signed manifest, each served by a
// replaceable script.
// Points HALVIX_DESKTOP_UPDATE_URL at itself for its lifetime.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/scripted_http_server.hpp"
#include "support/test_publisher.hpp"
#include "update/release.hpp"

namespace hxd::test {

class ReleaseTree {
 public:
  using Script = std::function<void(ScriptedHttpServer::Exchange&)>;

  ReleaseTree();

  // Request paths below the server's root.
  static std::string listingPath();
  static std::string executablePath(const std::string& version);
  static std::string checksumPath(const std::string& version);
  static std::string manifestPath(const std::string& version);
  static std::string manifestSignaturePath(const std::string& version);
  std::string url(const std::string& path) const { return server_.origin() + path; }
  // The tree's address, for the updater's and the installation's `updateBase`.
  std::string base() const { return server_.origin() + "/dl"; }

  // Serves `path` with `script`; unknown paths get 404.
  void route(const std::string& path, Script script);
  // A listing page with a link to each version directory.
  void list(const std::vector<std::string>& versions);
  // The executable of `version` and a checksum file with its lower-case digest and name.
  void publish(const std::string& version, const std::string& executable, bool announceLength = true);
  // The same, with a manifest of it for this system signed by `publisher`.
  void publishSigned(const std::string& version, const std::string& executable, const TestPublisher& publisher);
  // `manifest`, as it is, and `publisher`'s signature of it as the manifest of `version`.
  void publishManifest(const std::string& version, const std::string& manifest, const TestPublisher& publisher);
  // Requests received for `path` so far.
  int hits(const std::string& path) const;
  // When the latest of them came in; none before the first.
  std::optional<std::chrono::steady_clock::time_point> lastHitAt(const std::string& path) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Script> routes_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::chrono::steady_clock::time_point> lastHit_;
  ScriptedHttpServer server_;
};

// What a manifest says; the defaults describe a release of this program for this system.
struct ManifestFields {
  std::string name = "halvix-desktop";
  std::string version;
  std::string platform = std::string(update::platformSegment);
  std::string sha256;  // of the executable
};
// The manifest's text as the packaging script writes it.
std::string manifestText(const ManifestFields& fields);
// The SHA-256 of `bytes` in lower-case hexadecimal.
std::string sha256Hex(std::string_view bytes);

// Respond with fixed content.
ReleaseTree::Script serve(int status, std::string body, bool announceLength = true);

}  // namespace hxd::test
