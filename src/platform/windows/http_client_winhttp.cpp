#include <windows.h>
// winhttp.h needs the types of windows.h first.
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>
#include <system_error>

#include "platform/http_client.hpp"
#include "platform/http_redirects.hpp"
#include "platform/proxy_address.hpp"
#include "platform/proxy_variables.hpp"
#include "platform/windows/wide.hpp"
#include "util/format.hpp"
#include "util/text.hpp"
#include "util/url_parts.hpp"

namespace hxd::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int maxRedirects = 10;

class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET h) : h_(h) {}
  InternetHandle(InternetHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  InternetHandle& operator=(InternetHandle&& other) noexcept {
    if (this != &other) {
      if (h_) ::WinHttpCloseHandle(h_);
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h_) ::WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_ = nullptr;
};

std::string winhttpErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "connection refused";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "TLS: the secure connection failed (the certificate is not trusted or the handshake was refused)";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "malformed HTTP response";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the operation was cancelled";
    default:
      break;
  }
  wchar_t* buffer = nullptr;
  DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                       ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0 || buffer == nullptr) return win::errorText(code);
  std::wstring_view text(buffer, n);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.remove_suffix(1);
  std::string out = win::narrow(text);
  ::LocalFree(buffer);
  return out;
}

struct Target {
  bool secure = false;
  std::string host;  // without the brackets of an IPv6 address
  util::HostKind hostKind = util::HostKind::name;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;
};

// A name that merely begins with "127." ("127.0.0.1.example") is another machine's.
bool isLoopback(const Target& t) {
  return t.host == "localhost" || t.host == "::1" || (t.hostKind == util::HostKind::ipv4 && t.host.starts_with("127."));
}

// Whether a no_proxy list names the host: "*", the host itself, or a domain it lies
// in ("example.com" and ".example.com" both cover "a.example.com"). Ports are ignored.
bool excludedFromProxy(std::string_view host, std::string_view list) {
  const std::string h = util::toLower(host);
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string entry = util::toLower(util::trimSpace(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.front() == '[')
      entry = entry.substr(1, entry.find(']') - 1);
    else if (auto colon = entry.find(':');
             colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos)
      entry.resize(colon);
    if (entry.front() == '.') entry.erase(0, 1);
    if (h == entry || (h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

// The caller's proxy wins over the system's; loopback addresses are never proxied.
enum class ProxyChoice { system, direct, named };
std::pair<ProxyChoice, std::string> proxyFor(const Target& t, const ProxySettings& proxies) {
  if (isLoopback(t)) return {ProxyChoice::direct, ""};
  const std::string& proxy = t.secure ? proxies.https : proxies.http;
  if (proxy.empty()) return {ProxyChoice::system, ""};
  if (excludedFromProxy(t.host, proxies.noProxy)) return {ProxyChoice::direct, ""};
  return {ProxyChoice::named, proxy};
}

// A session for one hop. The proxy is chosen per session rather than per request:
// Wine's WinHTTP ignores a proxy set on a request handle, and a session per hop costs
// nothing next to the exchange. The system's settings are the user's as Windows keeps
// them: the automatic kind (Windows 8.1 and later) covers configuration scripts too;
// older systems get the user's fixed proxy, if any. A named proxy is "host:port": the
// environment names it as a URL, whose scheme Wine's WinHTTP would take for the host.
InternetHandle openSession(ProxyChoice choice, const std::string& proxyServer) {
  static const std::wstring agent = win::widen("halvix-desktop/" HXD_VERSION);
  if (choice == ProxyChoice::direct) {
    return InternetHandle(
        ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (choice == ProxyChoice::named) {
    const std::wstring name = win::widen(proxyServer);
    return InternetHandle(
        ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
  }
  InternetHandle session(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
  if (session) return session;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (::WinHttpGetIEProxyConfigForCurrentUser(&ie) && ie.lpszProxy) {
    session = InternetHandle(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, ie.lpszProxy,
                                           ie.lpszProxyBypass ? ie.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS, 0));
  }
  for (LPWSTR s : {ie.lpszAutoConfigUrl, ie.lpszProxy, ie.lpszProxyBypass}) {
    if (s) ::GlobalFree(s);
  }
  if (session) return session;
  return InternetHandle(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
}

// Windows 7 and 8 offer only SSL 3 and TLS 1.0 unless told otherwise, which today's
// servers refuse. Systems that do not know TLS 1.3 (or, unpatched, any of these flags)
// refuse the option and keep their own choice.
void offerCurrentTls(HINTERNET session) {
  for (DWORD protocols : {DWORD{WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3},
                          DWORD{WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2}}) {
    if (::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) return;
  }
}

// The strongest of the authentication schemes in `offered`; 0 when none is one WinHTTP
// can answer.
DWORD strongestScheme(DWORD offered) {
  for (DWORD scheme : {DWORD{WINHTTP_AUTH_SCHEME_NEGOTIATE}, DWORD{WINHTTP_AUTH_SCHEME_NTLM},
                       DWORD{WINHTTP_AUTH_SCHEME_DIGEST}, DWORD{WINHTTP_AUTH_SCHEME_BASIC}}) {
    if (offered & scheme) return scheme;
  }
  return 0;
}

util::Result<Target> parseTarget(const std::string& url) {
  auto parsed = util::readUrl(url);
  if (!parsed && parsed.error().text == util::urlWithoutHost) return util::fail("no Host in request URL");
  if (!parsed) return util::fail("invalid URL: " + parsed.error().text);
  Target t;
  if (parsed->scheme == "https") {
    t.secure = true;
  } else if (parsed->scheme != "http") {
    return util::fail("unsupported protocol scheme \"" + parsed->scheme + "\"");
  }
  t.host = std::string(parsed->hostAddress());
  t.hostKind = parsed->hostKind;
  t.port = static_cast<INTERNET_PORT>(parsed->port);
  t.pathAndQuery = win::widen(parsed->target());
  return t;
}

// Runs one exchange, following redirects by hand so that every hop is held to what
// is left of the time limit, loopback hops never go through a proxy, and an exchange
// that started over https never goes on in plain text.
class Exchange {
 public:
  Exchange(const HttpGet& request, const HttpHandlers& handlers)
      : request_(request), handlers_(handlers), deadline_(Clock::now() + request.timeout) {}

  util::Result<HttpExchange> run() {
    const auto failed = [&](const util::Error& cause) {
      return util::fail(util::wrap("Get \"%s\": %w", cause, request_.url));
    };
    const bool plainHttpAllowed = redirectsMayUsePlainHttp(request_.url);
    std::string url = request_.url;
    for (int hop = 0;; ++hop) {
      auto target = parseTarget(url);
      if (!target) return failed(target.error());
      if (!target->secure && !plainHttpAllowed) {
        return failed(util::Error("refusing a redirect from https to plain http: " + url));
      }
      auto status = send(*target);
      if (!status) return failed(status.error());
      auto location = redirectLocation(*status, url);
      if (!location) {
        head_ = HttpHead{*status, contentLength()};
        break;
      }
      if (hop == maxRedirects) return failed(util::Error("stopped after 10 redirects"));
      url = *location;
    }
    if (handlers_.onHead && !handlers_.onHead(head_)) return HttpExchange{head_, {}};
    return HttpExchange{head_, readBody()};
  }

 private:
  // What each blocking call may take: the rest of the time limit or the stall limit,
  // whichever is shorter; -1 when neither is set.
  std::optional<int> budget(bool& byStall) const {
    std::optional<std::chrono::milliseconds> left;
    byStall = false;
    if (request_.timeout.count() > 0) {
      left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    }
    if (request_.stallLimit.count() > 0 && (!left || request_.stallLimit < *left)) {
      left = request_.stallLimit;
      byStall = true;
    }
    if (!left) return -1;
    if (left->count() <= 0) return std::nullopt;
    return static_cast<int>(std::min<long long>(left->count(), INT_MAX));
  }

  util::Error timeoutError(bool byStall) const {
    if (byStall) return util::Error(util::format("%v 内未收到任何数据", request_.stallLimit));
    return util::Error(util::format("请求超过时间限制 %v", request_.timeout));
  }

  // Applies the budget before a blocking call; false (with the error) when no time is left.
  bool armTimeouts(HINTERNET h) {
    auto ms = budget(lastByStall_);
    if (!ms) {
      failure_ = timeoutError(lastByStall_);
      return false;
    }
    // WinHTTP reads 0 as "no limit" for connect, send and receive.
    int value = *ms < 0 ? 0 : *ms;
    ::WinHttpSetTimeouts(h, value, value, value, value);
    // The response head has a limit of its own, which the call above leaves alone (and
    // Wine reads the head already inside WinHttpSendRequest, under this limit).
    DWORD headLimit = *ms < 0 ? INFINITE : static_cast<DWORD>(*ms);
    ::WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headLimit, sizeof headLimit);
    return true;
  }

  util::Error callError(DWORD code) const {
    const std::error_code systemCode(static_cast<int>(code), std::system_category());
    // Wine's WinHTTP passes the socket's own time-out through unchanged.
    if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) return {timeoutError(lastByStall_).text, systemCode};
    return {winhttpErrorText(code), systemCode};
  }

  // Sends the request of one hop and receives the head of its response; the status.
  util::Result<int> send(const Target& target) {
    requestHandle_ = InternetHandle();
    connection_ = InternetHandle();
    auto [choice, proxyVariable] = proxyFor(target, request_.proxies);
    const ProxyAddress proxy = readProxyAddress(proxyVariable);
    session_ = openSession(choice, proxy.server);
    if (!session_) return util::fail(callError(::GetLastError()));
    offerCurrentTls(session_.get());
    connection_ = InternetHandle(::WinHttpConnect(session_.get(), win::widen(target.host).c_str(), target.port, 0));
    if (!connection_) return util::fail(callError(::GetLastError()));
    requestHandle_ = InternetHandle(::WinHttpOpenRequest(connection_.get(), L"GET", target.pathAndQuery.c_str(),
                                                         nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                         target.secure ? WINHTTP_FLAG_SECURE : 0));
    HINTERNET r = requestHandle_.get();
    if (!r) return util::fail(callError(::GetLastError()));
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    ::WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    auto status = exchangeHead(r);
    if (!status || *status != 407 || choice == ProxyChoice::direct) return status;
    // The proxy asks for credentials: it is answered once. Asking again means it took
    // none that the client has; another answer would only repeat the same credentials.
    HXD_TRY(answerProxy(r, proxy));
    status = exchangeHead(r);
    if (status && *status == 407) return util::fail(proxyRefused(proxy.server));
    return status;
  }

  util::Result<int> exchangeHead(HINTERNET r) {
    if (!armTimeouts(r)) return util::fail(failure_);
    if (!::WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return util::fail(callError(::GetLastError()));
    }
    if (!armTimeouts(r)) return util::fail(failure_);
    if (!::WinHttpReceiveResponse(r, nullptr)) return util::fail(callError(::GetLastError()));
    auto status = queryNumber(WINHTTP_QUERY_STATUS_CODE);
    if (!status) return util::fail("malformed HTTP response");
    return static_cast<int>(*status);
  }

  // Gives the proxy the strongest scheme it offers, with the credentials of its variable,
  // or else the logged-on user's, which only NTLM and Negotiate carry. The credentials
  // never reach an error text: a refusal names the proxy alone.
  static util::Status answerProxy(HINTERNET r, const ProxyAddress& proxy) {
    const auto refused = [&](DWORD code = ERROR_SUCCESS) {
      return util::fail(util::Error(proxyRefused(proxy.server).text,
                                    std::error_code(static_cast<int>(code), std::system_category())));
    };
    DWORD offered = 0;
    DWORD first = 0;
    DWORD target = 0;
    if (!::WinHttpQueryAuthSchemes(r, &offered, &first, &target)) return refused(::GetLastError());
    if (target != WINHTTP_AUTH_TARGET_PROXY) return refused();
    if (proxy.user) {
      const DWORD scheme = strongestScheme(offered);
      auto user = win::widenTerminated(*proxy.user);
      auto password = win::widenTerminated(proxy.password.value_or(""));
      if (scheme == 0 || !user || !password) return refused();
      if (!::WinHttpSetCredentials(r, WINHTTP_AUTH_TARGET_PROXY, scheme, user->c_str(), password->c_str(), nullptr)) {
        return refused(::GetLastError());
      }
      return {};
    }
    const DWORD scheme = strongestScheme(offered & (WINHTTP_AUTH_SCHEME_NEGOTIATE | WINHTTP_AUTH_SCHEME_NTLM));
    if (scheme == 0) return refused();
    DWORD policy = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
    ::WinHttpSetOption(r, WINHTTP_OPTION_AUTOLOGON_POLICY, &policy, sizeof policy);
    if (!::WinHttpSetCredentials(r, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr, nullptr)) {
      return refused(::GetLastError());
    }
    return {};
  }

  std::optional<std::wstring> queryText(DWORD info) const {
    DWORD size = 0;
    ::WinHttpQueryHeaders(requestHandle_.get(), info, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                          WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryHeaders(requestHandle_.get(), info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               WINHTTP_NO_HEADER_INDEX)) {
      return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    return value;
  }

  std::optional<long long> queryNumber(DWORD info) const {
    auto text = queryText(info);
    if (!text) return std::nullopt;
    std::string digits = win::narrow(*text);
    long long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
  }

  std::int64_t contentLength() const { return queryNumber(WINHTTP_QUERY_CONTENT_LENGTH).value_or(-1); }

  std::optional<std::string> redirectLocation(int status, const std::string& current) const {
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return std::nullopt;
    auto location = queryText(WINHTTP_QUERY_LOCATION);
    if (!location || location->empty()) return std::nullopt;
    return redirectTarget(current, win::narrow(*location));
  }

  util::Status readBody() {
    HINTERNET r = requestHandle_.get();
    std::string buf(std::max<std::size_t>(request_.chunkSize, 1), '\0');
    std::int64_t received = 0;
    for (;;) {
      if (!armTimeouts(r)) return util::fail(failure_);
      DWORD available = 0;
      if (!::WinHttpQueryDataAvailable(r, &available)) return util::fail(callError(::GetLastError()));
      if (available == 0) break;
      while (available > 0) {
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(available, buf.size()));
        DWORD got = 0;
        if (!::WinHttpReadData(r, buf.data(), want, &got)) return util::fail(callError(::GetLastError()));
        if (got == 0) break;
        available -= std::min(available, got);
        received += got;
        if (handlers_.onBody && !handlers_.onBody(std::string_view(buf.data(), got))) return {};
      }
    }
    // WinHTTP reports a connection closed before the announced length as a plain end.
    if (head_.contentLength >= 0 && received < head_.contentLength) return util::fail("unexpected EOF");
    return {};
  }

  const HttpGet& request_;
  const HttpHandlers& handlers_;
  const Clock::time_point deadline_;
  InternetHandle session_;
  InternetHandle connection_;
  InternetHandle requestHandle_;
  HttpHead head_;
  bool lastByStall_ = false;
  util::Error failure_;
};

}  // namespace

// A proxy named in the environment, as on every other platform, is taken over the
// system's settings.
ProxySettings proxiesFrom(const EnvironmentLookup& lookup) {
  return {
      .http = firstProxyVariable(lookup, {"http_proxy", "HTTP_PROXY"}),
      .https = firstProxyVariable(lookup, {"https_proxy", "HTTPS_PROXY"}),
      .noProxy = firstProxyVariable(lookup, {"no_proxy", "NO_PROXY"}),
  };
}

util::Result<HttpExchange> httpGet(const HttpGet& request, const HttpHandlers& handlers) {
  return Exchange(request, handlers).run();
}

}  // namespace hxd::platform
