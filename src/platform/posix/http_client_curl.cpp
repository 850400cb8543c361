#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/http_client.hpp"
#include "platform/http_redirects.hpp"
#include "platform/proxy_address.hpp"
#include "platform/proxy_variables.hpp"
#include "util/format.hpp"
#include "util/text.hpp"

namespace hxd::platform {
namespace {

using Clock = std::chrono::steady_clock;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's result codes as error codes, each with libcurl's own text.
const std::error_category& curlCategory() {
  struct Category final : std::error_category {
    const char* name() const noexcept override { return "curl"; }
    std::string message(int code) const override { return curl_easy_strerror(static_cast<CURLcode>(code)); }
  };
  static const Category category;
  return category;
}

// Loopback servers (the settings service, test servers, a local download mirror) are
// never reached through a proxy, whatever the settings say about other hosts.
std::string noProxyList(const std::string& configured) {
  constexpr std::string_view loopback = "127.0.0.1,localhost,::1";
  if (configured == "*") return configured;
  if (configured.empty()) return std::string(loopback);
  return configured + "," + std::string(loopback);
}

// libcurl picks one proxy for the whole exchange, redirects included: the one for the
// scheme the exchange starts with.
const std::string& proxyFor(const HttpGet& request) {
  return util::startsWithFold(request.url, "https:") ? request.proxies.https : request.proxies.http;
}

struct Transfer {
  const HttpGet& request;
  const HttpHandlers& handlers;
  CURL* curl = nullptr;
  bool proxied = false;  // whether the exchange has a proxy to go through
  HttpHead head;
  bool headSeen = false;
  bool sawLocation = false;  // in the response whose head is being read
  bool stoppedByHandler = false;
  bool stalled = false;
  std::exception_ptr escaped;
  Clock::time_point lastByte = Clock::now();

  // The head of a response is complete at its blank line; only the final response's
  // head counts, not an interim 1xx or a redirect that is about to be followed.
  bool endOfHead() {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status / 100 == 1) return true;
    if (status / 100 == 3 && sawLocation) return true;
    // A proxy asking for credentials, which libcurl answers when it has some; a demand
    // that stands fails the exchange once it ends, and is never the server's head.
    if (status == 407 && proxied) return true;
    return deliverHead(static_cast<int>(status));
  }

  bool deliverHead(int status) {
    headSeen = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    head = HttpHead{status, static_cast<std::int64_t>(length)};
    if (handlers.onHead && !handlers.onHead(head)) {
      stoppedByHandler = true;
      return false;
    }
    return true;
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::size_t n = size * count;
    t->lastByte = Clock::now();
    std::string_view line(data, n);
    bool blank = line == "\r\n" || line == "\n";
    if (line.starts_with("HTTP/")) t->sawLocation = false;
    if (util::startsWithFold(line, "location:")) t->sawLocation = true;
    try {
      // Trailers after a chunked body end with a blank line too.
      if (blank && !t->headSeen && !t->endOfHead()) return 0;
    } catch (...) {
      t->escaped = std::current_exception();
      return 0;
    }
    return n;
  }

  static std::size_t onData(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::size_t n = size * count;
    t->lastByte = Clock::now();
    try {
      if (!t->headSeen && !t->endOfHead()) return 0;
      // The body of a response that is not the final one (a proxy's demand for
      // credentials) is not the caller's.
      if (!t->headSeen || !t->handlers.onBody) return n;
      // libcurl keeps to the buffer size it was given; splitting guards the contract
      // should a build ever hand over more.
      for (std::size_t off = 0; off < n; off += t->request.chunkSize) {
        std::size_t piece = std::min(t->request.chunkSize, n - off);
        if (!t->handlers.onBody(std::string_view(data + off, piece))) {
          t->stoppedByHandler = true;
          return 0;
        }
      }
    } catch (...) {
      t->escaped = std::current_exception();
      return 0;
    }
    return n;
  }

  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    if (Clock::now() - t->lastByte > t->request.stallLimit) {
      t->stalled = true;
      return 1;
    }
    return 0;
  }
};

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

// The names libcurl heeds: plain http only in lower case (a CGI program gets the
// request's Proxy header as HTTP_PROXY), then all_proxy for any scheme.
ProxySettings proxiesFrom(const EnvironmentLookup& lookup) {
  return {
      .http = firstProxyVariable(lookup, {"http_proxy", "all_proxy", "ALL_PROXY"}),
      .https = firstProxyVariable(lookup, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}),
      .noProxy = firstProxyVariable(lookup, {"no_proxy", "NO_PROXY"}),
  };
}

util::Result<HttpExchange> httpGet(const HttpGet& request, const HttpHandlers& handlers) {
  initCurlOnce();
  const auto failed = [&](const util::Error& cause) {
    return util::fail(util::wrap("Get \"%s\": %w", cause, request.url));
  };
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return failed(util::Error("curl_easy_init failed"));
  CURL* c = easy.get();

  const ProxyAddress proxy = readProxyAddress(proxyFor(request));
  Transfer t{request, handlers};
  t.curl = c;
  t.proxied = !proxy.url.empty();
  char errorText[CURL_ERROR_SIZE] = {};
  const std::string noProxy = noProxyList(request.proxies.noProxy);
  const long chunk = static_cast<long>(std::clamp<std::size_t>(request.chunkSize, 1024, CURL_MAX_READ_SIZE));

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, redirectsMayUsePlainHttp(request.url) ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Set even when empty: an empty proxy keeps libcurl from taking one from the
  // environment behind the caller's back.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
  // Apart from the address, so that no error libcurl writes about the proxy can quote them.
  if (proxy.user) curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxy.user->c_str());
  if (proxy.password) curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxy.password->c_str());
  curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  // A proxy's answer to CONNECT must not pass for the server's head.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, chunk);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (request.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.stallLimit.count() > 0) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }

  CURLcode rc = curl_easy_perform(c);
  if (t.escaped) std::rethrow_exception(t.escaped);

  long status = 0;
  long connectStatus = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  if (t.proxied && !t.headSeen && (status == 407 || connectStatus == 407)) return failed(proxyRefused(proxy.server));

  util::Status outcome;
  if (t.stalled) {
    outcome = util::fail(util::format("%v 内未收到任何数据", request.stallLimit));
  } else if (rc != CURLE_OK && !(t.stoppedByHandler && rc == CURLE_WRITE_ERROR)) {
    outcome = util::fail(util::Error(errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc)),
                                     std::error_code(rc, curlCategory())));
  }
  if (!t.headSeen) {
    if (!outcome) return failed(outcome.error());
    // A response without a blank line after its head (an empty body that ended the
    // connection) still has a status.
    t.deliverHead(static_cast<int>(status));
  }
  return HttpExchange{t.head, outcome};
}

}  // namespace hxd::platform
