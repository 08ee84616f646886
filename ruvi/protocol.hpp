#pragma once
// The protocol module: custom URL schemes whose requests the program answers
// itself, keyed by lower-case scheme name, with the small HTTP-style model their
// handlers are written against (a request record, a response writer with its
// header map, status, writes and flush).
//
//   ruvi::Protocol.Handle("media", ruvi::HandlerFunc([](ruvi::ResponseWriter& w, const ruvi::HTTPRequest& r) {
//     w.Header()["Content-Type"] = {"image/png"};
//     w.Write(loadImage(r.URL.Path));
//   }));
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "ruvi/internal/platform/web.hpp"

namespace ruvi {

class Window;

// Header names map to their values; names in canonical form ("Content-Type").
using Header = platform::Header;

// "content-type" -> "Content-Type": upper case at the start and after each "-".
std::string CanonicalHeaderKey(std::string_view name);
// The first value under name (canonicalised), or "".
std::string HeaderGet(const Header& h, std::string_view name);
void HeaderSet(Header& h, std::string_view name, std::string value);
void HeaderAdd(Header& h, std::string_view name, std::string value);

// s with every "%XX" replaced by its byte; an error for a malformed escape.
base::Result<std::string> PathUnescape(std::string_view s);

// A request URL split into its parts; Path is percent-decoded.
struct RequestURL {
  std::string Scheme;    // as written
  std::string Opaque;    // the rest of "scheme:rest" when rest does not begin with "/"
  std::string Host;      // host[:port] of "//host[:port]"
  std::string Path;      // decoded
  std::string RawPath;   // as written
  std::string RawQuery;  // without "?"
  std::string Fragment;  // decoded, without "#"
  // The path and query as a request line names them ("/" for an empty path).
  std::string RequestURI() const;
};
// The URL's parts; an error for control characters, a malformed percent escape or
// a missing scheme before ":".
base::Result<RequestURL> ParseRequestURL(std::string_view s);

struct HTTPRequest {
  std::string Method;
  RequestURL URL;
  std::string RequestURI;
  ruvi::Header Header;
  std::shared_ptr<std::istream> Body;  // never null (an empty stream for no body)
  std::int64_t ContentLength = 0;
  std::string RemoteAddr;
  base::Context Context = base::Context::Background();
};
// A request for url with method ("" is "GET"); an error for a method that is not
// a token or a URL that does not parse. A null body becomes an empty stream.
base::Result<HTTPRequest> NewRequest(base::Context ctx, std::string method, std::string_view url,
                                     std::shared_ptr<std::istream> body);

// What a write took, and why it stopped short.
struct Written {
  std::size_t N = 0;
  std::optional<base::Error> Err;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The response head; edits count until the head is sent.
  virtual ruvi::Header& Header() = 0;
  // The first status chosen wins; writing or flushing without one chooses 200.
  virtual void WriteHeader(int status) = 0;
  virtual Written Write(std::string_view bytes) = 0;
  virtual void Flush() {}
};

// An HTTP-style handler of scheme requests. A handler that throws is contained by
// whoever serves it: the failure is logged and answered, the process goes on.
class HTTPHandler {
 public:
  virtual ~HTTPHandler() = default;
  virtual void Serve(ResponseWriter& w, const HTTPRequest& r) = 0;
};

std::shared_ptr<HTTPHandler> HandlerFunc(std::function<void(ResponseWriter&, const HTTPRequest&)> fn);

// The standard reason phrase of a status code ("Not Found"), "" for unknown codes.
std::string StatusText(int code);
// The media type of a body by the MIME Sniffing Standard, looking at its first 512
// bytes; an empty body is "text/plain; charset=utf-8".
std::string DetectContentType(std::string_view data);
// The media type of a file extension (with its dot, any case); "" when unknown.
std::string TypeByExtension(std::string_view ext);
// Answers code with text and a line feed as plain text.
void HTTPError(ResponseWriter& w, std::string_view text, int code);
// Answers 404 "404 page not found".
void NotFound(ResponseWriter& w);

using base::CleanPath;

// A read-only file tree; names are slash-separated, relative and cleaned ("." is
// the root).
class FileTree {
 public:
  virtual ~FileTree() = default;
  struct Info {
    bool dir = false;
    std::int64_t size = 0;
  };
  virtual std::optional<Info> Stat(const std::string& name) const = 0;  // none: nothing there
  virtual base::Result<std::string> ReadFile(const std::string& name) const = 0;
};
// The files below root on disk.
std::shared_ptr<FileTree> DirTree(std::string root);
// Files held in memory by name ("assets/app.js"); folders are implied by the names.
std::shared_ptr<FileTree> MemoryTree(std::map<std::string, std::string> files);

// Serves a front-end tree: existing files and folders (a folder by its
// "index.html"), 404 for a missing name with an extension, and the tree's
// "index.html" for any other path (a client-side route).
std::shared_ptr<HTTPHandler> FileServer(std::shared_ptr<FileTree> tree);
// Answers 404 with the "No frontend" page.
std::shared_ptr<HTTPHandler> noFrontend();
// The handler of the application scheme for one request: the registered front
// end, in development the folder RUVI_FRONTEND_DIST names, else noFrontend.
std::shared_ptr<HTTPHandler> frontendHandler();
// Registers the application's built front end (none to remove it). Any thread.
void SetFrontend(std::shared_ptr<FileTree> tree);

class ProtocolModule {
 public:
  // Whether a handler is registered for scheme (compared in lower case). The
  // application scheme counts only when a handler was registered for it.
  bool IsHandled(std::string_view scheme) const;
  // Every registered scheme, then "ruvi" unless it is among them.
  std::vector<std::string> schemes() const;
  // Registers h for scheme (kept in lower case); none removes the registration.
  // Windows created afterwards route the scheme to the program.
  void Handle(std::string_view scheme, std::shared_ptr<HTTPHandler> h);
  // The handler for url's scheme: the registered one, the front-end handler for
  // "ruvi", else none.
  std::shared_ptr<HTTPHandler> handlerFor(std::string_view url) const;
  // Main thread: serves req for w on a worker of its own and returns at once.
  void serve(const std::shared_ptr<Window>& w, std::shared_ptr<platform::SchemeRequest> req);

 private:
  mutable std::shared_mutex lock_;
  std::map<std::string, std::shared_ptr<HTTPHandler>> table_;
};

// The process-wide protocol module.
extern ProtocolModule Protocol;

}  // namespace ruvi
