// The application scheme's front end: file trees on disk or in memory, the
// single-page file server over them and the page shown when there are none.
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/files/open.hpp"
#include "base/text.hpp"
#include "ruvi/app.hpp"
#include "ruvi/protocol.hpp"
#include "ruvi/scheme.hpp"

namespace ruvi {
namespace {

class dirTree : public FileTree {
 public:
  explicit dirTree(std::string root) : root_(std::move(root)) {}
  std::optional<Info> Stat(const std::string& name) const override {
    auto p = full(name);
    struct stat st{};
    if (!p || ::stat(p->c_str(), &st) != 0) return std::nullopt;
    return Info{S_ISDIR(st.st_mode), static_cast<std::int64_t>(st.st_size)};
  }
  base::Result<std::string> ReadFile(const std::string& name) const override {
    auto p = full(name);
    if (!p) return base::Fail(base::Errorf("open {}: invalid argument", name));
    // Pages and their assets (scripts, styles, pictures, fonts: a few MB each), held
    // whole to be served: a file past 256 MiB is none of them, and a link to one
    // that reads without end costs seconds, not a minute.
    return base::ReadRegularFile(*p, std::size_t{256} << 20);
  }

 private:
  // The file's path below the root; none for a name that could leave the root or
  // that the system would cut short.
  std::optional<std::string> full(const std::string& name) const {
    // A clean name leaves the root only through a leading ".." element ("..a" is
    // an ordinary name).
    if (name.find('\0') != std::string::npos || CleanPath(name) != name || name == ".." ||
        name.starts_with("../") || name.starts_with("/"))
      return std::nullopt;
    return name == "." ? root_ : root_ + "/" + name;
  }
  std::string root_;
};

class memoryTree : public FileTree {
 public:
  explicit memoryTree(std::map<std::string, std::string> files) {
    for (auto& [name, data] : files) files_[CleanPath(name)] = std::move(data);
  }
  std::optional<Info> Stat(const std::string& name) const override {
    if (name == ".") return Info{true, 0};
    if (auto it = files_.find(name); it != files_.end())
      return Info{false, static_cast<std::int64_t>(it->second.size())};
    auto it = files_.lower_bound(name + "/");
    if (it != files_.end() && it->first.starts_with(name + "/")) return Info{true, 0};
    return std::nullopt;
  }
  base::Result<std::string> ReadFile(const std::string& name) const override {
    auto it = files_.find(name);
    if (it == files_.end()) return base::Fail(base::Errorf("open {}: file does not exist", name));
    return it->second;
  }

 private:
  std::map<std::string, std::string> files_;
};

std::string extensionOf(std::string_view name) {
  auto slash = name.rfind('/');
  auto last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = last.rfind('.');
  return dot == std::string_view::npos ? "" : std::string(last.substr(dot));
}

// Serves one file of the tree with its length and type.
void serveFile(ResponseWriter& w, const HTTPRequest& r, const FileTree& tree, const std::string& name,
               std::string contentType) {
  auto data = tree.ReadFile(name);
  if (!data) {
    NotFound(w);
    return;
  }
  auto& h = w.Header();
  if (!h.contains("Content-Type")) {
    if (contentType.empty()) contentType = TypeByExtension(extensionOf(name));
    if (contentType.empty()) contentType = DetectContentType(*data);
    HeaderSet(h, "Content-Type", contentType);
  }
  HeaderSet(h, "Content-Length", std::to_string(data->size()));
  w.WriteHeader(200);
  if (r.Method != "HEAD") w.Write(*data);
}

// The static file server: files by name, folders by their "index.html" (a folder
// named without its final "/" is redirected to it, so relative links inside
// resolve), nothing else (no listings).
void serveStatic(ResponseWriter& w, const HTTPRequest& r, const FileTree& tree, const std::string& name) {
  auto info = tree.Stat(name);
  if (!info) {
    NotFound(w);
    return;
  }
  if (!info->dir) {
    serveFile(w, r, tree, name, "");
    return;
  }
  const std::string& path = r.URL.Path;
  if (!path.empty() && path.back() != '/') {
    auto slash = path.rfind('/');
    std::string target = path.substr(slash + 1) + "/";
    if (!r.URL.RawQuery.empty()) target += "?" + r.URL.RawQuery;
    HeaderSet(w.Header(), "Location", target);
    w.WriteHeader(301);
    return;
  }
  std::string index = name == "." ? "index.html" : name + "/index.html";
  auto idx = tree.Stat(index);
  if (!idx || idx->dir) {
    NotFound(w);
    return;
  }
  serveFile(w, r, tree, index, "");
}

class fileServer : public HTTPHandler {
 public:
  explicit fileServer(std::shared_ptr<FileTree> tree) : tree_(std::move(tree)) {}
  void Serve(ResponseWriter& w, const HTTPRequest& r) override {
    // The path made absolute and cleaned, relative again: never above the tree.
    std::string abs = CleanPath("/" + r.URL.Path);
    std::string name = abs == "/" ? std::string(".") : abs.substr(1);
    if (tree_->Stat(name) || !extensionOf(name).empty()) {
      serveStatic(w, r, *tree_, name);
      return;
    }
    // A client-side route: the application's page decides what it shows.
    auto index = tree_->ReadFile("index.html");
    if (!index) {
      NotFound(w);
      return;
    }
    HeaderSet(w.Header(), "Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(200);
    w.Write(*index);
  }

 private:
  std::shared_ptr<FileTree> tree_;
};

constexpr std::string_view noFrontendPage =
    "<!doctype html>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>No frontend</title>\n"
    "<style>body{font:15px/1.5 system-ui,sans-serif;margin:3em;color:#444}code{font-size:90%}</style>\n"
    "<h1>No frontend</h1>\n"
    "<p>Run the app with <code>ruvi dev</code>, which loads <code>devUrl</code> from ruvi.config.ts,\n"
    "or build it with <code>ruvi build</code>, which embeds <code>frontendDist</code>.</p>\n";

struct frontendSetting {
  std::mutex mu;
  std::shared_ptr<FileTree> tree;
};

frontendSetting& frontend() {
  static auto* f = new frontendSetting;  // outlives workers still serving at exit
  return *f;
}

}  // namespace

std::shared_ptr<FileTree> DirTree(std::string root) { return std::make_shared<dirTree>(std::move(root)); }

std::shared_ptr<FileTree> MemoryTree(std::map<std::string, std::string> files) {
  return std::make_shared<memoryTree>(std::move(files));
}

std::shared_ptr<HTTPHandler> FileServer(std::shared_ptr<FileTree> tree) {
  return std::make_shared<fileServer>(std::move(tree));
}

std::shared_ptr<HTTPHandler> noFrontend() {
  static auto h = HandlerFunc([](ResponseWriter& w, const HTTPRequest&) {
    HeaderSet(w.Header(), "Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(404);
    w.Write(noFrontendPage);
  });
  return h;
}

void SetFrontend(std::shared_ptr<FileTree> tree) {
  std::lock_guard lock(frontend().mu);
  frontend().tree = std::move(tree);
}

namespace internal {
std::string frontendDirFor(std::string_view marker, const char* ruviEnv, const char* dist) {
  if (!isDevFor(marker, ruviEnv) || !dist) return {};
  return dist;
}
}  // namespace internal

std::shared_ptr<HTTPHandler> frontendHandler() {
  std::shared_ptr<FileTree> tree;
  {
    std::lock_guard lock(frontend().mu);
    tree = frontend().tree;
  }
  if (!tree) {
    auto dir = internal::frontendDirFor(packagedMarker, std::getenv("RUVI_ENV"), std::getenv("RUVI_FRONTEND_DIST"));
    if (!dir.empty()) tree = DirTree(dir);
  }
  return tree ? FileServer(std::move(tree)) : noFrontend();
}

}  // namespace ruvi
