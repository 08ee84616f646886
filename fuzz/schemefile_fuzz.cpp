// The application scheme's URL-to-file mapping: whatever URL a page asks for, the
// file server names only files inside its folder and never serves one outside it.
#include <filesystem>
#include <string>

#include "fuzz/input.hpp"
#include "ruvi/protocol.hpp"

namespace {

// Checks every name the server asks its folder for.
class watchedTree : public ruvi::FileTree {
 public:
  explicit watchedTree(std::shared_ptr<ruvi::FileTree> t) : t_(std::move(t)) {}
  std::optional<Info> Stat(const std::string& name) const override {
    // Checked before the wrapped tree is asked, so a bad name ends the run without touching the
    // disk.
    check(name);
    return t_->Stat(name);
  }
  base::Result<std::string> ReadFile(const std::string& name) const override {
    check(name);
    return t_->ReadFile(name);
  }

 private:
  // A name must be relative, not climb out, and already be in its cleaned form, which also refuses
  // detours such as "sub/../index.html".
  static void check(const std::string& name) {
    if (name.empty() || name.starts_with("/") || name == ".." || name.starts_with("../") ||
        ruvi::CleanPath(name) != name)
      zrfuzz::Fail("the server asks for a name outside its folder");
  }
  std::shared_ptr<ruvi::FileTree> t_;
};

class recorder : public ruvi::ResponseWriter {
 public:
  ruvi::Header& Header() override { return head_; }
  void WriteHeader(int status) override {
    // The first status stays; 0 means none is set yet. Write can therefore pass 200 each time
    // without replacing an earlier one.
    if (!status_) status_ = status;
  }
  ruvi::Written Write(std::string_view b) override {
    WriteHeader(200);
    body += b;
    return {b.size(), std::nullopt};
  }
  std::string body;

 private:
  ruvi::Header head_;
  int status_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  // The folder and server are made once and reused by every later run.
  static const std::shared_ptr<ruvi::HTTPHandler> server = [] {
    fs::path top = zrfuzz::TempPath("scheme");
    fs::create_directories(top / "www" / "sub");
    zrfuzz::WriteBytes((top / "www" / "index.html").string(), "index page");
    zrfuzz::WriteBytes((top / "www" / "sub" / "a.txt").string(), "sub file");
    zrfuzz::WriteBytes((top / "secret.txt").string(), "OUTSIDE-THE-FOLDER");
    // This sibling's name begins with the served folder's name, so a bare prefix comparison of
    // paths would let it through.
    zrfuzz::WriteBytes((top / "www-secret.txt").string(), "OUTSIDE-THE-FOLDER");
    return ruvi::FileServer(std::make_shared<watchedTree>(ruvi::DirTree((top / "www").string())));
  }();
  zrfuzz::Input in(data, size);
  // No slash is added, so input that starts with another character runs on from the host name
  // instead of starting a path.
  const std::string url = "ruvi://localhost" + std::string(in.Rest());
  auto r = ruvi::NewRequest(base::Context::Background(), "GET", url, nullptr);
  if (!r) return 0;
  recorder w;
  server->Serve(w, *r);
  // The marker stands only in the two files outside www, and body joins all writes, so it is found
  // even when split between them.
  if (w.body.find("OUTSIDE-THE-FOLDER") != std::string::npos)
    zrfuzz::Fail("a file outside the folder was served");
  return 0;
}
