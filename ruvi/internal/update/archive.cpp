#include "ruvi/internal/update/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "ruvi/internal/update/root.hpp"

namespace ruvi::update {

namespace {

// A cleaned name that stays below its folder: not rooted, no ".." left, not empty.
bool isLocal(std::string_view clean) {
  return !clean.empty() && !clean.starts_with('/') && clean != ".." && !clean.starts_with("../");
}

// The stream libarchive reads, keeping the stream's own error so it is returned as it is.
struct source {
  Reader* in = nullptr;
  std::optional<base::Error> err;
  char buf[64 * 1024];
};

la_ssize_t readSource(struct archive* a, void* data, const void** out) {
  auto* s = static_cast<source*>(data);
  auto n = s->in->Read(std::span<char>(s->buf, sizeof s->buf));
  if (!n) {
    s->err = n.error();
    archive_set_error(a, EIO, "%s", n.error().Message().c_str());
    return -1;
  }
  *out = s->buf;
  return static_cast<la_ssize_t>(*n);
}

class extractor {
 public:
  extractor(struct archive* a, source& src, Root& root) : a_(a), src_(src), root_(root) {}

  // The error libarchive reports: the stream's own when reading it failed.
  base::Error readError() const {
    if (src_.err) return *src_.err;
    const char* msg = archive_error_string(a_);
    return base::Error(msg ? msg : "damaged update archive");
  }

  base::Status entry(struct archive_entry* e) {
    const char* raw = archive_entry_pathname(e);
    const std::string name = raw ? raw : "";
    const std::string clean = base::CleanPath(name);
    if (!isLocal(clean) || clean == ".") return invalidPath(name);
    base::Status st;
    if (archive_entry_hardlink(e)) return unsupported(name);
    switch (archive_entry_filetype(e)) {
      case AE_IFDIR: st = root_.MkdirAll(clean, kFolderMode); break;
      case AE_IFREG:
        if (archive_entry_sparse_count(e) > 0) return unsupported(name);
        st = file(clean, archive_entry_perm(e));
        break;
      case AE_IFLNK: {
        const char* t = archive_entry_symlink(e);
        const std::string text = t ? t : "";
        if (text.starts_with('/') || !isLocal(base::CleanPath(parentOf(clean) + "/" + text))) return linkOut(text);
        st = root_.MkdirAll(parentOf(clean), kFolderMode);
        if (st) st = root_.Symlink(text, clean);  // files: by name inside the staging root
        if (st) {
          links_.push_back({clean, text});
          st = linkStaysInside(links_.back());
        }
        break;
      }
      default: return unsupported(name);
    }
    // A name that would resolve outside the folder, or through a link an earlier
    // entry made, is as invalid as one that says so.
    if (!st && (st.error().Is(ErrEscapes) || st.error().Is(ErrLinked)))
      return base::Fail(base::Error::Wrap(invalidMessage(name), st.error()));
    return st;
  }

  // After a failure: links are the only entries that can lead out of the folder
  // (alone, or together with links made later), so none is left behind. Folders
  // and files stay for the caller to remove.
  void removeLinks() const {
    for (auto l = links_.rbegin(); l != links_.rend(); ++l) (void)root_.RemoveLink(l->name);  // files: by name inside the staging root
  }

  // Every link again once all are made, as a later link can change where an earlier
  // one leads.
  base::Status linksStayInside() const {
    for (const auto& l : links_)
      if (auto st = linkStaysInside(l); !st) return st;
    return {};
  }

 private:
  static std::string invalidMessage(const std::string& name) {
    return fmt::format("invalid path in update archive: {}", base::Quote(name));
  }
  static base::Status invalidPath(const std::string& name) { return base::Fail(invalidMessage(name)); }
  static base::Status linkOut(const std::string& text) {
    return base::Fail(base::Errorf("update archive link {} points outside the app", base::Quote(text)));
  }
  static base::Status unsupported(const std::string& name) {
    return base::Fail(base::Errorf("unsupported entry in update archive: {}", base::Quote(name)));
  }

  base::Status file(const std::string& clean, mode_t perm) {
    if (auto st = root_.MkdirAll(parentOf(clean), kFolderMode); !st) return st;
    auto f = root_.OpenFile(clean, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, (perm & 0777) | 0200);
    if (!f) return base::Fail(f.error());
    base::Status copied;
    for (;;) {
      la_ssize_t n = archive_read_data(a_, buf_, sizeof buf_);
      if (n < 0) {
        copied = base::Fail(readError());
        break;
      }
      if (n == 0) break;
      if (copied = f->WriteAll(std::string_view(buf_, static_cast<std::size_t>(n))); !copied) break;
    }
    auto closed = f->Close();
    return copied ? closed : copied;
  }

  struct link {
    std::string name, text;
  };

  // The name checks above are lexical: a link made through an earlier link (a -> ".",
  // then a/l -> "..") is judged by where it really leads.
  base::Status linkStaysInside(const link& l) const {
    auto in = root_.StaysInside(l.name);
    if (!in) return base::Fail(in.error());
    return *in ? base::Status{} : linkOut(l.text);
  }

  struct archive* a_;
  source& src_;
  Root& root_;
  std::vector<link> links_;
  char buf_[64 * 1024];
};

}  // namespace

base::Status ExtractArchive(Reader& in, const base::Folder& dest) {
  // No entry is written through a link: each lands at its own name in dest, so no
  // order of entries can place one through a link made before it.
  auto root = Root::OpenIn(dest, ".", Links::Refused);
  if (!root) return base::Fail(root.error());

  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (!a) return base::Fail("out of memory");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  auto src = std::make_unique<source>();
  src->in = &in;
  extractor x(a.get(), *src, *root);
  if (archive_read_open(a.get(), src.get(), nullptr, readSource, nullptr) != ARCHIVE_OK) return base::Fail(x.readError());
  // Only a gzip stream is an update archive: a plain tar (or anything else) is refused
  // the way a gzip reader refuses a bad header.
  if (archive_filter_count(a.get()) < 2 || archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
    return base::Fail("gzip: invalid header");
  auto st = [&]() -> base::Status {
    for (;;) {
      struct archive_entry* e = nullptr;
      int r = archive_read_next_header(a.get(), &e);
      if (r == ARCHIVE_EOF) return x.linksStayInside();
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return base::Fail(x.readError());
      if (auto written = x.entry(e); !written) return written;
    }
  }();
  if (!st) x.removeLinks();
  return st;
}

}  // namespace ruvi::update
