#pragma once
// A TLS origin for end-to-end tests: openssl's test server answering
// https://localhost:<port>/<name> with the raw HTTP responses given per file name, one
// connection at a time, under a throwaway self-signed certificate.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace hxd::test {

class tlsFiles {
 public:
  explicit tlsFiles(const std::map<std::string, std::string>& responses);

  std::string origin() const { return "https://localhost:" + std::to_string(port_); }
  int port() const { return port_; }

  // A complete response: 200, HTML, the given Set-Cookie lines, then `body`.
  static std::string response(const std::vector<std::string>& setCookies, const std::string& body);

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
};

bool haveOpenssl();

}  // namespace hxd::test
