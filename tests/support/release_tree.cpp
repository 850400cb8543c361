/*
 * Answers requests from a map of paths to scripts, after counting and timing each one. The
 * publishing methods only build fixed content and store it under the paths the static helpers
 * compose, so a test can replace one file of a version by routing its path again. The mutex guards
 * the routes and the request records, which the server's handler and the test both use.
 */
#include "support/release_tree.hpp"

#include "platform/sha256.hpp"
#include "update/release.hpp"
#include "util/json.hpp"

namespace hxd::test {

// The handler may use the members through `this` because server_ is declared last: they are built
// before it and destroyed after it.
ReleaseTree::ReleaseTree()
    : server_([this](ScriptedHttpServer::Exchange& ex) {
        // Copied under the lock and run after it is released, so a slow script does not hold up
        // hits() and a script may call route() itself.
        Script script;
        {
          std::lock_guard lock(mu_);
          // Counted before the answer goes out and for unknown paths too, so a client that has its
          // response finds the request in hits().
          ++hits_[ex.target()];
          lastHit_[ex.target()] = std::chrono::steady_clock::now();
          if (auto it = routes_.find(ex.target()); it != routes_.end()) script = it->second;
        }
        if (script) {
          script(ex);
        } else {
          ex.respond(404, "404 page not found");
        }
      }) {}

std::string ReleaseTree::listingPath() { return "/dl/" + std::string(update::platformSegment) + "/"; }

// For version 1.2.0 this is the listing path followed by 1.2.0/ and the executable's name. The
// checksum, manifest and signature paths add their suffixes to it.
std::string ReleaseTree::executablePath(const std::string& version) {
  return listingPath() + version + "/" + std::string(update::executableName);
}

std::string ReleaseTree::checksumPath(const std::string& version) { return executablePath(version) + ".sha256"; }

std::string ReleaseTree::manifestPath(const std::string& version) { return executablePath(version) + ".manifest.json"; }

std::string ReleaseTree::manifestSignaturePath(const std::string& version) { return manifestPath(version) + ".sig"; }

void ReleaseTree::route(const std::string& path, Script script) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(script);
}

// Only the page is made here: a version can be listed without being published, or published
// without being listed. Each call replaces the page before.
void ReleaseTree::list(const std::vector<std::string>& versions) {
  std::string page = "<html><body><pre><a href=\"../\">../</a>\n";
  for (const auto& v : versions) page += "<a href=\"" + v + "/\">" + v + "/</a>\n";
  route(listingPath(), serve(200, page + "</pre></body></html>\n"));
}

void ReleaseTree::publish(const std::string& version, const std::string& executable, bool announceLength) {
  route(executablePath(version), serve(200, executable, announceLength));
  // The digest, two spaces and the file name, as sha256sum prints them.
  route(checksumPath(version), serve(200, sha256Hex(executable) + "  " + std::string(update::executableName) + "\n"));
}

void ReleaseTree::publishSigned(const std::string& version, const std::string& executable,
                                const TestPublisher& publisher) {
  publish(version, executable);
  // The digest is taken from the same bytes that are served, so manifest, checksum file and
  // executable agree. A later publishManifest() can replace the manifest and its signature alone.
  publishManifest(version, manifestText({.version = version, .sha256 = sha256Hex(executable)}), publisher);
}

void ReleaseTree::publishManifest(const std::string& version, const std::string& manifest,
                                  const TestPublisher& publisher) {
  route(manifestPath(version), serve(200, manifest));
  // The signature covers the manifest text exactly as served, including its final newline; the
  // newline added here belongs to the signature file only.
  route(manifestSignaturePath(version), serve(200, publisher.sign(manifest) + "\n"));
}

int ReleaseTree::hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::optional<std::chrono::steady_clock::time_point> ReleaseTree::lastHitAt(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = lastHit_.find(path);
  if (it == lastHit_.end()) return std::nullopt;
  return it->second;
}

std::string manifestText(const ManifestFields& fields) {
  return util::json::write(boost::json::object{{"name", fields.name},
                                               {"version", fields.version},
                                               {"platform", fields.platform},
                                               {"sha256", fields.sha256}}) +
         "\n";
}

std::string sha256Hex(std::string_view bytes) {
  platform::Sha256 hash;
  hash.update(bytes);
  return hash.hexDigest();
}

ReleaseTree::Script serve(int status, std::string body, bool announceLength) {
  // Captures copies, so the script can answer any number of requests after the caller's strings
  // are gone.
  return [=](ScriptedHttpServer::Exchange& ex) { ex.respond(status, body, announceLength); };
}

}  // namespace hxd::test
