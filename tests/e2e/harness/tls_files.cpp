/*
 * Serves prepared responses over TLS from a temporary directory. The files and a self-signed key
 * pair are written first, because the openssl server started afterwards runs in that directory;
 * its port is then read from its output.
 */
#include "harness/tls_files.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace hxd::test {
using namespace std::chrono_literals;

tlsFiles::tlsFiles(const std::map<std::string, std::string>& responses) {
  // Binary mode keeps the bytes as given; with -HTTP the server sends a file as the whole
  // response, headers included.
  for (const auto& [name, body] : responses) std::ofstream(dir_.path() / name, std::ios::binary) << body;
  ChildProcess keygen("/bin/sh", {"-c", "cd '" + dir_.str() +
                                            "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                                            "-nodes -subj /CN=localhost -days 2 -keyout key.pem -out cert.pem"});
  if (keygen.waitFor(30s) != 0) throw std::runtime_error("openssl req failed: " + keygen.err());
  // exec replaces the shell, so the child process is the server itself. It ends by itself after
  // 100 connections.
  server_ = std::make_unique<ChildProcess>(
      "/bin/sh", std::vector<std::string>{"-c", "cd '" + dir_.str() +
                                                    "' && exec openssl s_server -accept 127.0.0.1:0 -cert cert.pem "
                                                    "-key key.pem -HTTP -naccept 100"});
  const std::string accept = "ACCEPT 127.0.0.1:";
  if (!server_->waitForOutput(accept, 10s)) throw std::runtime_error("s_server: " + server_->err());
  // The line is complete once its port is followed by the line end.
  if (!server_->waitForOutput("\n", 5s)) throw std::runtime_error("s_server: " + server_->out());
  std::string out = server_->out();
  port_ = std::stoi(out.substr(out.find(accept) + accept.size()));
}

std::string tlsFiles::response(const std::vector<std::string>& setCookies, const std::string& body) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n";
  for (const auto& c : setCookies) out += "Set-Cookie: " + c + "\r\n";
  // The length counts bytes of the body alone: "hello" gives 5.
  return out + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool haveOpenssl() { return std::filesystem::exists("/usr/bin/openssl"); }

}  // namespace hxd::test
