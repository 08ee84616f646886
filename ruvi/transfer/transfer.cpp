/*
 * Holds desktop transfer data as items, each offering one object in several formats, and reads it
 * back as bytes, URLs or local paths. Each representation points to a shared value cell, which a
 * lazy provider fills on the first read, so copies of a Data see one result. Reads go from Data
 * through Item to the cell: Data joins or picks parts across items, and URLs and Files parse the
 * joined text. Snapshot and Materialize build new cells instead of sharing the old ones. The
 * operation functions at the end settle copy or move between the two sides of a drag.
 */
#include "ruvi/transfer/transfer.hpp"

#include <exception>
#include <mutex>

#include "base/log.hpp"
#include "base/text.hpp"
#include "ruvi/transfer/url.hpp"

namespace ruvi::transfer {

// Allocated and never freed, so both errors stay valid for code that still runs during static
// destruction.
const base::Error& ErrUnavailable = *new base::Error("transfer: representation unavailable");
const base::Error& ErrProviderPanicked = *new base::Error("transfer: provider panicked");

namespace detail {

// The value cell shared by copies of a representation. An eager value has no
// provider; a lazy one fills bytes and err on its one run.
struct Value {
  // A once_flag can be neither copied nor moved, so a cell is shared by pointer, and Snapshot has
  // to build new cells.
  std::once_flag once;
  Provider provider;
  std::string bytes;
  std::optional<base::Error> err;

  void resolve() {
    if (!provider) return;
    // Concurrent first readers block here until the one run ends, and then see its bytes or err
    // without a lock. No exception may leave the lambda: call_once would count the run as not
    // done, and the next read would call the provider again.
    std::call_once(once, [this] {
      try {
        auto r = provider();
        if (r) {
          bytes = std::move(*r);
        } else {
          err = r.error();
        }
      } catch (const std::exception& e) {
        err = base::Wrapf(ErrProviderPanicked, "{}: {}", ErrProviderPanicked.Message(), e.what());
      } catch (...) {
        err = base::Wrapf(ErrProviderPanicked, "{}: unknown exception", ErrProviderPanicked.Message());
      }
    });
  }
};

}  // namespace detail

namespace {

void checkFormat(std::string_view f) {
  if (!ValidFormat(f)) base::Fatal("transfer: invalid format");
}

bool joinsAll(std::string_view f) { return f == kTextPlain || f == kURIList || f == kFileList; }

// CR LF replaced by LF, then split at LF.
std::vector<std::string> splitLines(std::string_view text) {
  std::string norm;
  norm.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped: "a\r\nb\rc" gives "a" and "b\rc".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    norm.push_back(text[i]);
  }
  return base::Split(norm, "\n");
}

}  // namespace

bool ValidFormat(std::string_view f) {
  // The explicit length 3 is needed because the set starts with NUL; without it the view would end
  // there and be empty.
  return !f.empty() && f.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

Representation Bytes(Format format, std::string_view bytes) {
  checkFormat(format);
  auto v = std::make_shared<detail::Value>();
  v->bytes.assign(bytes);
  return Representation(std::move(format), std::move(v));
}

Representation Lazy(Format format, Provider provider) {
  checkFormat(format);
  if (!provider) base::Fatal("transfer: nil provider");
  auto v = std::make_shared<detail::Value>();
  v->provider = std::move(provider);
  return Representation(std::move(format), std::move(v));
}

Item NewItem(std::vector<Representation> reps) {
  for (std::size_t i = 0; i < reps.size(); ++i) {
    bool dup = false;
    for (std::size_t j = 0; j < i; ++j) dup = dup || reps[j].format_ == reps[i].format_;
    // Refusing an empty value pointer here lets Item::Read and Snapshot dereference value_
    // unchecked. Refusing duplicates makes the first match in Item::Read the only one.
    if (!reps[i].value_ || dup) base::Fatal("transfer: invalid or duplicate representation");
  }
  Item it;
  it.reps_ = std::move(reps);
  return it;
}

std::vector<Format> Item::Formats() const {
  std::vector<Format> out;
  out.reserve(reps_.size());
  for (const auto& r : reps_) out.push_back(r.format_);
  return out;
}

base::Result<std::string> Item::Read(std::string_view format) const {
  for (const auto& r : reps_) {
    if (r.format_ != format) continue;
    // Must come before err and bytes are looked at, since a lazy cell holds neither until its run.
    r.value_->resolve();
    if (r.value_->err) return base::Fail(*r.value_->err);
    return r.value_->bytes;
  }
  return base::Fail(ErrUnavailable);
}

Data New(std::vector<Item> items) {
  Data d;
  d.items_ = std::move(items);
  return d;
}

Data TextData(std::string_view text) { return New(NewItem(Bytes(Format(kTextPlain), text))); }

std::string FileURL(std::string_view path) {
  // Unreserved characters and the delimiters a path may hold as they are. ":" is
  // escaped too: "/C:/x" written plainly would read back as a drive letter.
  static constexpr std::string_view keep = "-._~$&+,;=@/";
  std::string out = "file://";
  // Works on bytes, so a UTF-8 letter becomes one escape per byte. The unsigned type keeps bytes
  // above 0x7F positive, giving two hex digits: 0xC3 becomes "%C3".
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        keep.find(char(c)) != std::string_view::npos) {
      out.push_back(char(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

base::Result<Data> FileData(const std::vector<std::string>& paths) {
  std::vector<Item> items;
  items.reserve(paths.size());
  for (const auto& p : paths) {
    // One bad path fails the whole call, and no partial Data is returned.
    if (p.empty() || p.front() != '/' || p.find('\0') != std::string::npos) {
      return base::Fail(base::Errorf("transfer: file path must be absolute: {}", base::Quote(p)));
    }
    auto url = FileURL(p);
    items.push_back(NewItem(Bytes(Format(kFileList), url), Bytes(Format(kURIList), url)));
  }
  return New(std::move(items));
}

std::vector<Format> Data::Formats() const {
  std::vector<Format> out;
  for (const auto& it : items_) {
    for (const auto& r : it.reps_) {
      bool seen = false;
      for (const auto& f : out) seen = seen || f == r.format_;
      if (!seen) out.push_back(r.format_);
    }
  }
  return out;
}

std::optional<Format> PreferredFormat(const std::vector<Format>& offered, const std::vector<Format>& accepted) {
  // The outer loop runs over accepted, so its order wins: offered {html, plain} with accepted
  // {plain, html} gives plain.
  for (const auto& a : accepted) {
    for (const auto& f : offered) {
      if (f == a) return a;
    }
  }
  return std::nullopt;
}

std::optional<Format> Data::Preferred(const std::vector<Format>& accepted) const {
  return PreferredFormat(Formats(), accepted);
}

base::Result<std::string> Data::Read(std::string_view format) const {
  std::vector<std::string> parts;
  for (const auto& it : items_) {
    bool offers = false;
    for (const auto& r : it.reps_) offers = offers || r.format_ == format;
    if (!offers) continue;
    auto b = it.Read(format);
    // An error from any item that is read fails the whole read, and parts already collected are
    // dropped.
    if (!b) return base::Fail(b.error());
    parts.push_back(std::move(*b));
    if (!joinsAll(format)) break;
  }
  // Empty only when no item offers the format. An offering item with no bytes still adds a part,
  // so two empty plain texts join to "\n".
  if (parts.empty()) return base::Fail(ErrUnavailable);
  if (parts.size() == 1) return std::move(parts.front());
  std::string_view sep = format == kTextPlain ? "\n" : "\r\n";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

base::Result<std::vector<std::string>> Data::URLs() const {
  auto text = Read(kURIList);
  if (!text) return base::Fail(text.error());
  std::vector<std::string> out;
  for (const auto& line : splitLines(*text)) {
    auto t = base::TrimSpace(line);
    if (t.empty() || t.front() == '#') continue;
    out.emplace_back(t);
  }
  return out;
}

base::Result<std::vector<std::string>> Data::Files() const {
  std::vector<std::string> lines;
  auto text = Read(kFileList);
  if (text) {
    lines = splitLines(*text);
  } else if (text.error().Is(ErrUnavailable)) {
    auto urls = URLs();
    if (!urls) return base::Fail(urls.error());
    lines = std::move(*urls);
  } else {
    return base::Fail(text.error());
  }
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::string escaped;
    auto path = FileURLPath(line, &escaped);
    // NUL is checked after decoding because it arrives as "%00". Lines that are not local file
    // URLs are skipped without an error.
    if (!path || path->find('\0') != std::string::npos) continue;
    // "/C:/x": a slash before a drive letter and its colon, as other applications
    // write it (a colon of a file name is escaped: FileURL).
    if (escaped.size() >= 4 && escaped[0] == '/' && escaped[2] == ':') path->erase(0, 1);
    if (path->empty() || path->front() != '/') continue;
    out.push_back(std::move(*path));
  }
  return out;
}

Data Data::Snapshot() const {
  Data d;
  d.items_.reserve(items_.size());
  for (const auto& it : items_) {
    Item copy;
    for (const auto& r : it.reps_) {
      auto v = std::make_shared<detail::Value>();
      // A lazy cell's bytes and err are not touched, since another thread may be filling them. The
      // provider is copied but not run, so it can later run once for each cell.
      if (r.value_->provider) {
        v->provider = r.value_->provider;
      } else {
        v->bytes = r.value_->bytes;
      }
      copy.reps_.push_back(Representation(r.format_, std::move(v)));
    }
    d.items_.push_back(std::move(copy));
  }
  return d;
}

base::Result<Data> Data::Materialize(const std::vector<Format>& formats) const {
  Data d;
  for (const auto& it : items_) {
    Item kept;
    for (const auto& r : it.reps_) {
      bool wanted = false;
      for (const auto& f : formats) wanted = wanted || f == r.format_;
      // Providers of formats not listed are never run.
      if (!wanted) continue;
      auto b = it.Read(r.format_);
      if (!b) return base::Fail(b.error());
      kept.reps_.push_back(Bytes(r.format_, *b));
    }
    // Items left without a format are dropped, so positions can differ from the source.
    if (!kept.reps_.empty()) d.items_.push_back(std::move(kept));
  }
  if (d.items_.empty()) return base::Fail(ErrUnavailable);
  return d;
}

Operation Allowed(Operation op) {
  // Only an exact 0 becomes copy. A value with other bits alone, such as 4, is masked to OpNone,
  // and 6 becomes move.
  if (op == OpNone) return OpCopy;
  return op & Operation(OpCopy | OpMove);
}

Operation Negotiate(const Offer& offer, Operation accepted) {
  Operation possible = Allowed(accepted) & offer.Operations;
  // A suggestion counts only as a single operation that both sides allow; a combined value of 3 is
  // ignored. Otherwise copy is tried before move.
  if ((offer.Suggested == OpCopy || offer.Suggested == OpMove) && (possible & offer.Suggested) != OpNone)
    return offer.Suggested;
  if ((possible & OpCopy) != OpNone) return OpCopy;
  if ((possible & OpMove) != OpNone) return OpMove;
  return OpNone;
}

}  // namespace ruvi::transfer
