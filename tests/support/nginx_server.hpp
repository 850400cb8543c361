#pragma once
// nginx run by a test or a benchmark as a plain static server (see nginx_conf.hpp) on
// 127.0.0.1 and a free port, ended by its pid with the object. POSIX hosts only.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace hxd::test {

class NginxServer {
 public:
  static constexpr const char* binary = "/usr/sbin/nginx";

  // Serves `dir`/www; writes its configuration and temporary files below `dir`.
  // `serverLines` go into the server block. Throws std::runtime_error when nginx does
  // not start accepting connections.
  explicit NginxServer(const std::filesystem::path& dir, std::string_view serverLines = {}, int workerConnections = 64);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // What nginx wrote to its error output so far.
  std::string errorOutput() const;

  struct Run;

 private:
  int port_ = 0;
  std::unique_ptr<Run> run_;
};

}  // namespace hxd::test
