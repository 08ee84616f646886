/*
 * Sends HTTP requests through libcurl and hands back responses whose bodies are pulled on demand.
 * Send configures a transfer, then runs Pump until the final response headers are in; Read,
 * ReadEach and ReadAll run the same Pump again for body bytes, so the transfer advances only while
 * a caller waits in it. The libcurl callbacks store headers and body in the heap-allocated Impl,
 * whose address they hold, so a Response can move freely. The context's callback touches only the
 * Waker, through which it interrupts a sleeping poll. A separate group of helpers picks the proxy
 * from the environment.
 */
#include "base/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/text.hpp"

namespace base::http {

// Impl::Transport joins ErrTransport to the cause of a failed transfer. ErrTimeout is the cause
// both for the header deadline and for libcurl's own timeouts, so such a failure carries the two.
constinit const Sentinel ErrTransport("http: transport error");
constinit const Sentinel ErrTimeout("http: timeout");

namespace {

using Clock = std::chrono::steady_clock;

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToLowerASCII(a) == ToLowerASCII(b);
}

// Both ParseURL and Send come through here before touching libcurl; call_once makes concurrent
// first callers wait until the initialisation has finished.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The lower-case name wins, and an empty value counts as unset: with http_proxy="" and
// HTTP_PROXY=p the result is p.
std::string Env(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

struct URLParts {
  std::string scheme;
  std::string host;  // lower case, without IPv6 brackets
  int port = 0;
};

// Yields nullopt unless libcurl accepts the URL with both scheme and host. No flag asks it to
// guess a scheme, so "example.com/x" is refused.
std::optional<URLParts> ParseURL(std::string_view url) {
  GlobalInit();
  CURLU* u = curl_url();
  std::optional<URLParts> out;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      URLParts p;
      p.scheme = ToLowerASCII(scheme);
      std::string h = ToLowerASCII(host);
      // IPv6 hosts come back as "[::1]", but inet_pton, which ParseIP relies on, takes only the
      // bare address.
      if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
      p.host = h;
      if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) p.port = std::atoi(port);
      out = p;
    }
    // The strings belong to libcurl's allocator; those never fetched are still null, which
    // curl_free accepts.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 mapped), or nullopt.
std::optional<std::array<unsigned char, 16>> ParseIP(const std::string& s) {
  std::array<unsigned char, 16> ip{};
  in_addr v4;
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ip[10] = ip[11] = 0xff;
    std::memcpy(ip.data() + 12, &v4, 4);
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.data()) == 1) return ip;
  return std::nullopt;
}

bool IsV4(const std::array<unsigned char, 16>& ip) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(ip.data(), prefix, 12) == 0;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  auto ip = ParseIP(host);
  if (!ip) return false;
  if (IsV4(*ip)) return (*ip)[12] == 127;
  static const std::array<unsigned char, 16> v6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return *ip == v6;
}

// Compares the leading bits of two 16-byte addresses. The caller must have found a '/' in cidr, as
// the prefix length is read from just behind it.
bool InCIDR(const std::array<unsigned char, 16>& ip, const std::string& cidr) {
  auto slash = cidr.find('/');
  auto net = ParseIP(cidr.substr(0, slash));
  if (!net) return false;
  int bits = std::atoi(cidr.c_str() + slash + 1);
  if (IsV4(*net)) {
    if (!IsV4(ip)) return false;
    bits += 96;
  }
  // Keeps the loop inside the 16 bytes whatever number the entry holds.
  bits = std::clamp(bits, 0, 128);
  for (int i = 0; i < bits; ++i) {
    int mask = 0x80 >> (i % 8);
    if ((ip[i / 8] & mask) != ((*net)[i / 8] & mask)) return false;
  }
  return true;
}

// One no_proxy entry: "*", an IP, a CIDR block, or a host name with an optional
// port; "foo.com" covers its subdomains, ".foo.com" and "*.foo.com" only them.
bool NoProxyMatches(std::string entry, const URLParts& u) {
  if (entry == "*") return true;
  auto ip = ParseIP(u.host);
  if (entry.find('/') != std::string::npos) return ip && InCIDR(*ip, entry);
  // Must come before the search for a port: a bare IPv6 address such as "fe80::1" would otherwise
  // be cut at its last colon.
  if (auto eip = ParseIP(entry)) return ip && *ip == *eip;
  if (entry.size() > 2 && entry.front() == '[') {  // [v6]:port
    auto close = entry.find(']');
    if (close == std::string::npos) return false;
    std::string rest = entry.substr(close + 1);
    // Without a port, as in "[::1]", rest is empty and any port matches.
    if (rest.size() > 1 && rest[0] == ':' && std::atoi(rest.c_str() + 1) != u.port) return false;
    auto eip = ParseIP(entry.substr(1, close - 1));
    return ip && eip && *ip == *eip;
  }
  // "foo.com:8080" matches only when the URL's port is 8080, and goes on as "foo.com".
  if (auto colon = entry.rfind(':'); colon != std::string::npos) {
    if (std::atoi(entry.c_str() + colon + 1) != u.port) return false;
    entry.resize(colon);
  }
  // "*.foo.com" becomes ".foo.com". The suffix test then accepts "a.foo.com" but not "foo.com"
  // itself.
  if (HasPrefix(entry, "*.")) entry.erase(0, 1);
  if (entry.empty()) return false;
  if (entry.front() == '.') return HasSuffix(u.host, entry);
  // The added dot keeps "foo.com" from matching "notfoo.com".
  return u.host == entry || HasSuffix(u.host, "." + entry);
}

}  // namespace

// Wakes the transfer's poll from whichever thread ends the context; cleared
// before the multi handle goes away. Outside the anonymous namespace because
// Response::Impl, which has external linkage, holds one.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void Wake() {
    // Held across the wakeup, so ~Impl cannot clear the pointer and free the multi handle in the
    // middle of it.
    std::lock_guard lock(mu);
    if (multi) curl_multi_wakeup(multi);
  }
};

// The first match wins. An empty result means either a missing header or one with an empty value.
std::string HeaderValue(const Headers& headers, std::string_view name) {
  for (const auto& h : headers)
    if (EqualFoldASCII(h.name, name)) return h.value;
  return {};
}

// Returns the proxy for a URL, or an empty string for a direct connection. Loopback hosts go
// direct before the environment is looked at; then the scheme's own variable beats all_proxy, and
// a matching no_proxy entry overrides both.
std::string ProxyFor(std::string_view url) {
  auto u = ParseURL(url);
  if (!u || IsLoopback(u->host)) return {};
  std::string proxy;
  if (u->scheme == "https") proxy = Env("https_proxy", "HTTPS_PROXY");
  else if (u->scheme == "http") proxy = Env("http_proxy", "HTTP_PROXY");
  if (proxy.empty()) proxy = Env("all_proxy", "ALL_PROXY");
  if (proxy.empty()) return {};
  for (const auto& raw : Split(Env("no_proxy", "NO_PROXY"), ",")) {
    std::string entry = ToLowerASCII(TrimSpace(raw));
    if (!entry.empty() && NoProxyMatches(entry, *u)) return {};
  }
  return proxy;
}

struct Response::Impl {
  Context ctx;
  std::string method;
  std::string url;
  std::string body;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  // Shared with the context callback, which may therefore still run after the Impl is gone and
  // finds a null multi.
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  // 0 means that no callback was registered, as when Send gives up early.
  std::uint64_t ctx_cb = 0;
  // libcurl writes here during the transfer, so the buffer has to live as long as the easy handle.
  char errbuf[CURL_ERROR_SIZE] = {};

  std::chrono::milliseconds header_timeout{0};
  std::function<base::Status(const std::string&)> check_redirect;
  std::optional<Clock::time_point> header_deadline;  // set once a request has gone out
  bool headers_done = false;
  int status = 0;
  Headers headers;
  Headers pending;  // headers of the response being received
  std::string buf;  // body bytes received and not yet read
  // Read position in buf: bytes before it have been handed out, and the buffer is empty when it
  // equals buf.size().
  std::size_t buf_pos = 0;
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::optional<Error> err;  // once set the transfer is over and every read answers it

  explicit Impl(Context c) : ctx(std::move(c)) {}

  // Order matters: the waker is disarmed first, so a late wakeup cannot reach a freed multi
  // handle. The easy handle leaves the multi before either is freed, and the header list goes last
  // because libcurl does not copy it.
  ~Impl() {
    {
      std::lock_guard lock(waker->mu);
      waker->multi = nullptr;
    }
    if (ctx_cb) ctx.RemoveCallback(ctx_cb);
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(header_list);
  }

  Error Transport(const Error& cause) const {
    return Error::Wrap(fmt::format("{} {}: {}", method, url, cause.Message()), Error::Join(ErrTransport, cause));
  }

  // Called by libcurl once per header line. A status line starts a fresh set in pending, and a
  // blank line closes it. Only a final response is published: a 100 or a 302 with a Location is
  // passed over, while a 304 without one counts as final.
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* p) {
    auto* self = static_cast<Impl*>(p);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (HasPrefix(line, "HTTP/")) {
      self->pending.clear();
    } else if (line.empty()) {
      const int code = self->ResponseCode();
      const std::string location = HeaderValue(self->pending, "Location");
      bool redirect = code >= 300 && code < 400 && !location.empty();
      if (redirect && self->check_redirect) {
        // The policy sees the absolute target. Its error goes into err as it is, without the
        // Transport wrapping.
        if (auto st = self->check_redirect(self->Resolve(location)); !st) {
          // Ending the header callback short aborts the transfer before the
          // redirect is followed; the refusal is what the caller gets.
          self->err = st.error();
          self->finished = true;
          return 0;
        }
      }
      if (code >= 200 && !redirect) self->MarkHeaders(code);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      self->pending.push_back({std::string(TrimSpace(line.substr(0, colon))),
                               std::string(TrimSpace(line.substr(colon + 1)))});
    }
    return size * n;
  }

  // The connection is up and a request is about to go out (again after each
  // redirect): the wait for its response headers starts now.
  static int OnRequest(void* p, char*, char*, int, int) {
    auto* self = static_cast<Impl*>(p);
    // Each request sets a new deadline, so time spent on the first connection does not count
    // against the header timeout.
    self->header_deadline = Clock::now() + self->header_timeout;
    return CURL_PREREQFUNC_OK;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* p) {
    auto* self = static_cast<Impl*>(p);
    if (!self->headers_done) self->MarkHeaders(self->ResponseCode());
    // Storage is reused only once everything has been read; otherwise new bytes are appended
    // behind the unread ones.
    if (self->buf_pos == self->buf.size()) {
      self->buf.clear();
      self->buf_pos = 0;
    }
    self->buf.append(data, size * n);
    return size * n;
  }

  // A Location value made absolute against the address of the request it answers
  // (as written when it does not resolve).
  std::string Resolve(const std::string& location) const {
    std::string out = location;
    char* current = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
    CURLU* u = curl_url();
    if (current && curl_url_set(u, CURLUPART_URL, current, 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
      char* abs = nullptr;
      if (curl_url_get(u, CURLUPART_URL, &abs, 0) == CURLUE_OK) out = abs;
      curl_free(abs);
    }
    curl_url_cleanup(u);
    return out;
  }

  // The status of the last response libcurl has read (0 before any).
  int ResponseCode() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<int>(code);
  }

  void MarkHeaders(int code) {
    headers_done = true;
    status = code;
    headers = std::move(pending);
    pending.clear();
  }

  bool Buffered() const { return buf_pos < buf.size(); }

  // The first error stays. After a refused redirect libcurl also reports the aborted callback
  // through OnDone, and that must not replace the refusal.
  void Fail(Error e) {
    if (err) return;
    err = Transport(e);
    finished = true;
    curl_multi_remove_handle(multi, easy);
  }

  // Drives the transfer until ready() holds, the transfer ends, or it fails.
  base::Status Pump(const std::function<bool()>& ready) {
    while (true) {
      // Bytes that arrived before a failure are handed out before the failure is.
      if (ready()) return {};
      if (err) return base::Fail(*err);
      if (finished) return {};
      if (auto e = ctx.Err()) {
        Fail(*e);
        continue;
      }
      auto now = Clock::now();
      if (!headers_done && header_deadline && now >= *header_deadline) {
        Fail(Error::Wrap("timeout awaiting response headers", ErrTimeout));
        continue;
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        Fail(Error(curl_multi_strerror(mc)));
        continue;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        // The result is passed by value because Fail removes the easy handle, after which msg is
        // no longer valid.
        if (msg->msg == CURLMSG_DONE) OnDone(msg->data.result);
      }
      if (ready() || finished || err) continue;
      // Upper bound for one sleep; socket activity or the Waker ends it sooner, and the next round
      // checks the context again.
      auto wait = std::chrono::milliseconds(200);
      if (!headers_done && header_deadline) {
        auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*header_deadline - now);
        // The cast drops fractions, so 1 ms is added to avoid waking just before the deadline:
        // 40.7 ms left gives 41. The lower bound of 1 covers a deadline that passed during the
        // perform call.
        wait = std::clamp(left_ms + std::chrono::milliseconds(1), std::chrono::milliseconds(1), wait);
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }

  void OnDone(CURLcode code) {
    if (code == CURLE_OK) {
      finished = true;
      // A response can end without having published headers; marking them here lets Send's wait
      // succeed.
      if (!headers_done) MarkHeaders(ResponseCode());
      return;
    }
    // A transfer that breaks after its context ended reports the context's error rather than
    // libcurl's.
    if (auto e = ctx.Err()) return Fail(*e);
    std::string detail = curl_easy_strerror(code);
    if (errbuf[0]) detail += fmt::format(" ({})", errbuf);
    if (code == CURLE_OPERATION_TIMEDOUT) return Fail(Error::Wrap(detail, ErrTimeout));
    Fail(Error(detail));
  }
};

Response::Response(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::Status() const { return impl_->status; }
const Headers& Response::AllHeaders() const { return impl_->headers; }

// The length the server announced, or -1 when unknown. It counts bytes as sent, so it can differ
// from what Read delivers once gzip is decoded.
std::int64_t Response::ContentLength() const {
  curl_off_t len = -1;
  if (curl_easy_getinfo(impl_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) != CURLE_OK) return -1;
  return len;
}

// Returns as soon as some bytes are there, possibly fewer than asked for. 0 means the end of the
// body, or an empty out.
Result<std::size_t> Response::Read(std::span<char> out) {
  if (out.empty()) return 0;
  auto& s = *impl_;
  if (auto st = s.Pump([&] { return s.Buffered(); }); !st) return base::Fail(st.error());
  std::size_t n = std::min(out.size(), s.buf.size() - s.buf_pos);
  std::memcpy(out.data(), s.buf.data() + s.buf_pos, n);
  s.buf_pos += n;
  return n;
}

base::Status Response::ReadEach(const std::function<base::Status(std::string_view)>& fn) {
  auto& s = *impl_;
  while (true) {
    if (auto st = s.Pump([&] { return s.Buffered(); }); !st) return st;
    if (!s.Buffered()) return {};
    // Moves the bytes out, so fn gets a view of a local string that is valid only during the call.
    // The clear below is needed because a moved-from string has unspecified contents.
    std::string chunk = std::move(s.buf);
    std::size_t pos = s.buf_pos;
    s.buf.clear();
    s.buf_pos = 0;
    if (auto st = fn(std::string_view(chunk).substr(pos)); !st) {
      // An error from fn ends the transfer for good: later reads answer that same error.
      s.finished = true;
      s.err = st.error();
      curl_multi_remove_handle(s.multi, s.easy);
      return st;
    }
  }
}

// Stops at limit without an error, so a longer body is cut. With limit 20000 and 16384 bytes
// collected, the next Read asks for at most 3616.
Result<std::string> Response::ReadAll(std::size_t limit) {
  std::string out;
  char tmp[16384];
  while (out.size() < limit) {
    auto n = Read(std::span<char>(tmp, std::min(sizeof tmp, limit - out.size())));
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    out.append(tmp, *n);
  }
  return out;
}

Result<Response> Client::Send(const Context& ctx, const Request& req) const {
  GlobalInit();
  // On the heap, since libcurl keeps raw pointers to it, to errbuf and to the body. An early
  // return destroys it and thereby cleans up the transfer.
  auto s = std::make_unique<Response::Impl>(ctx);
  s->method = req.method.empty() ? "GET" : req.method;
  s->url = req.url;
  s->body = req.body;
  s->easy = curl_easy_init();
  s->multi = curl_multi_init();
  if (!s->easy || !s->multi) return Fail(s->Transport(Error("cannot create a transfer")));

  CURL* e = s->easy;
  curl_easy_setopt(e, CURLOPT_URL, s->url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  // Keeps a proxy's reply to CONNECT away from OnHeader, which would take its 200 for the final
  // response.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s->errbuf);
  if (options_.connect_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  // Always set: an empty proxy also stops libcurl from reading the environment itself.
  std::string proxy = ProxyFor(s->url);
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  // Redirects are checked by libcurl against this list: loopback stays direct there too.
  std::string noproxy = Env("no_proxy", "NO_PROXY");
  noproxy += noproxy.empty() ? "" : ",";
  noproxy += "localhost,127.0.0.0/8,::1";
  curl_easy_setopt(e, CURLOPT_NOPROXY, noproxy.c_str());

  for (const auto& h : req.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    s->header_list = curl_slist_append(s->header_list, line.c_str());
  }
  // A name with a bare colon removes libcurl's own header; without Expect, a large body is sent
  // without waiting for a 100 Continue.
  s->header_list = curl_slist_append(s->header_list, "Expect:");
  // libcurl would label a body as a form; send no type the caller did not ask for.
  if (HeaderValue(req.headers, "Content-Type").empty())
    s->header_list = curl_slist_append(s->header_list, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, s->header_list);

  const std::string& m = s->method;
  if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (m == "GET" && s->body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    // POSTFIELDS already implies POST; for other methods this replaces just the method word, so a
    // GET with a body stays a GET.
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    if (!s->body.empty() || m == "POST" || m == "PUT" || m == "PATCH") {
      // The explicit size allows zero bytes inside the body and an empty POST. POSTFIELDS is not
      // copied, which is why the body is kept in the Impl.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s->body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, s->body.data());
    }
  }

  // Besides sending the header, this makes libcurl decompress, so OnBody receives plain bytes.
  if (options_.gzip) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  s->check_redirect = options_.check_redirect;

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Response::Impl::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, s.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Response::Impl::OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, s.get());

  // With a zero timeout OnRequest is never installed, header_deadline stays unset and Pump waits
  // for headers without a limit.
  if (options_.header_timeout.count() > 0) {
    s->header_timeout = options_.header_timeout;
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Response::Impl::OnRequest);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, s.get());
  }
  // Set before the callback is registered, so that a context ending right away already finds a
  // handle to wake.
  s->waker->multi = s->multi;
  s->ctx_cb = ctx.OnDone([w = s->waker] { w->Wake(); });
  curl_multi_add_handle(s->multi, e);

  auto* raw = s.get();
  // Returns at the headers; body bytes that arrived with them wait in buf for the first read.
  if (auto st = raw->Pump([raw] { return raw->headers_done; }); !st) return Fail(st.error());
  return Response(std::move(s));
}

}  // namespace base::http
