#pragma once
// The configuration of an nginx run by a test or a benchmark as a plain static server:
// in the foreground, one worker, no access log, every path it writes below `dir`, the
// files of `dir`/www served on 127.0.0.1:`port`.
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

namespace hxd::test {

// `serverLines` go into the server block as written (e.g. "autoindex on;").
inline std::string nginxConf(const std::filesystem::path& dir, int port, std::string_view serverLines = {},
                             int workerConnections = 64) {
  std::ostringstream conf;
  conf << "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log stderr;\n"
       << "pid " << (dir / "nginx.pid") << ";\nevents { worker_connections " << workerConnections << "; }\n"
       << "http {\n  access_log off;\n";
  for (std::string_view temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    conf << "  " << temp << "_temp_path " << (dir / "temp" / temp) << ";\n";
  }
  conf << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << (dir / "www") << ";\n    " << serverLines
       << "\n  }\n}\n";
  return conf.str();
}

}  // namespace hxd::test
