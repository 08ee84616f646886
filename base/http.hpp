#pragma once
// A small HTTP client over libcurl, shared by everything that talks to a server
// (dictionary downloads, language models, web translation, the updater).
//
//   base::http::Client client({.header_timeout = std::chrono::seconds(30)});
//   auto resp = client.Send(ctx, {.url = url, .headers = {{"Range", "bytes=1000-"}}});
//   if (!resp) return base::Fail(resp.error());
//   if (resp->Status() != 206) ...;              // status and headers come first
//   auto st = resp->ReadEach([&](std::string_view chunk) { ... });  // then the body, as it arrives
//
// Send returns as soon as the status line and the headers are in; the body is then
// read on the same thread, pulled with Read or pushed to a callback with ReadEach.
// The context bound to Send ends the whole transfer: a cancelled or expired context
// stops connecting, the wait for headers and any read within a fraction of a second,
// even while the server sends nothing.
//
// Proxies come from the environment (http_proxy, https_proxy, all_proxy, no_proxy,
// lower or upper case); loopback hosts are always reached directly. Redirects are
// followed (at most 10, http and https only, each one checked first when the
// options ask for it).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace base::http {

// Every failure to connect, send or receive wraps ErrTransport (its text names the
// method and address and the cause). A connect or header time-out also wraps
// ErrTimeout; a transfer ended by its context wraps the context's error
// (ErrCanceled or ErrDeadlineExceeded).
extern const Sentinel ErrTransport;
extern const Sentinel ErrTimeout;

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// The value of the first header named name (ASCII case ignored), or empty.
std::string HeaderValue(const Headers& headers, std::string_view name);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent as given, an empty value too
  std::string body;  // sent when not empty (or always for POST, PUT, PATCH)
};

struct Options {
  // Time allowed to open the connection (TCP, proxy and TLS); zero means no limit.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // Time allowed for the response headers once the request has been sent (counted
  // again for each redirect); zero means no limit. The body has no limit of its
  // own: the context bounds it.
  std::chrono::milliseconds header_timeout{0};
  // Offers gzip content encoding and hands out the decoded body, so lengths and
  // digests the caller computes apply to the decoded bytes.
  bool gzip = false;
  // Asked with the absolute address of every redirect before it is followed (the
  // client's own rules still apply); an error ends the transfer and is returned
  // unchanged.
  std::function<base::Status(const std::string& url)> check_redirect;
};

class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();  // abandons what is left of the body and closes the connection

  int Status() const;
  const Headers& AllHeaders() const;
  std::string Header(std::string_view name) const { return HeaderValue(AllHeaders(), name); }
  // The Content-Length the server stated, or -1 when it stated none.
  std::int64_t ContentLength() const;

  // Up to buf.size() bytes of the body, waiting until some arrive; 0 at its end.
  Result<std::size_t> Read(std::span<char> buf);
  // Hands the rest of the body to fn piece by piece as it arrives. An error from
  // fn stops the transfer and is returned unchanged.
  base::Status ReadEach(const std::function<base::Status(std::string_view)>& fn);
  // The rest of the body, but at most limit bytes (the rest is left unread).
  Result<std::string> ReadAll(std::size_t limit);

  struct Impl;

 private:
  friend class Client;
  explicit Response(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Immutable settings; one client may be used from many threads at once.
class Client {
 public:
  explicit Client(Options options = {}) : options_(options) {}
  Result<Response> Send(const Context& ctx, const Request& req) const;

 private:
  Options options_;
};

// The proxy address the environment names for url, or empty for a direct
// connection (no proxy set, a loopback host, or a no_proxy match).
std::string ProxyFor(std::string_view url);

}  // namespace base::http
