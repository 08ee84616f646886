#pragma once
// Data moved between the program and the rest of the desktop (clipboard, data drags,
// drops). A Data is a list of items; an item offers one object in one or more
// formats; each format's bytes are given at once or produced on first read by a
// provider that runs at most once, shared by every copy of the Data.
//
// Bytes are held in std::string (any byte values). Data, items and representations
// may be read from any thread; a provider runs on the thread of its first reader.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace ruvi::transfer {

// A data format, in practice a MIME type: not empty, no NUL, CR or LF.
using Format = std::string;
using Provider = std::function<base::Result<std::string>()>;

inline constexpr std::string_view kTextPlain = "text/plain";
inline constexpr std::string_view kURIList = "text/uri-list";
inline constexpr std::string_view kFileList = "application/x-ruvi-file-list";
// The session token of a data drag started in this process; never part of data the
// program hands over for a drag.
inline constexpr std::string_view kDragSession = "application/x-ruvi-drag-session";

extern const base::Error& ErrUnavailable;       // "transfer: representation unavailable"
extern const base::Error& ErrProviderPanicked;  // "transfer: provider panicked"

bool ValidFormat(std::string_view f);

namespace detail {
struct Value;
}
class Item;
Item NewItem(std::vector<class Representation> reps);

// One format of one item. Copies share the value cell.
class Representation {
 public:
  Representation() = default;  // the zero representation, refused by NewItem
  const Format& format() const { return format_; }

 private:
  friend Representation Bytes(Format, std::string_view);
  friend Representation Lazy(Format, Provider);
  friend class Item;
  friend class Data;
  friend Item NewItem(std::vector<Representation>);
  Representation(Format f, std::shared_ptr<detail::Value> v) : format_(std::move(f)), value_(std::move(v)) {}
  Format format_;
  std::shared_ptr<detail::Value> value_;
};

// An eager representation with a copy of the bytes. An invalid format is fatal.
Representation Bytes(Format format, std::string_view bytes);
// A lazy representation whose provider runs on first read. An invalid format or a
// missing provider is fatal.
Representation Lazy(Format format, Provider provider);

class Item {
 public:
  Item() = default;
  // Formats in the order of the representations.
  std::vector<Format> Formats() const;
  // The bytes of format (exact comparison); ErrUnavailable when the item lacks it.
  // A provider's error, or a thrown exception (as ErrProviderPanicked), stays for good.
  base::Result<std::string> Read(std::string_view format) const;

 private:
  friend Item NewItem(std::vector<Representation>);
  friend class Data;
  std::vector<Representation> reps_;
};

// The item with these representations in order; a zero representation or a format
// given twice is fatal.
Item NewItem(std::vector<Representation> reps);
template <typename... R>
Item NewItem(Representation first, R... rest) {
  return NewItem(std::vector<Representation>{std::move(first), std::move(rest)...});
}

class Data {
 public:
  Data() = default;
  const std::vector<Item>& Items() const { return items_; }
  bool Empty() const { return items_.empty(); }
  // Every format of any item, first met first, without duplicates.
  std::vector<Format> Formats() const;
  // The first of accepted that the data offers; the caller's order decides.
  std::optional<Format> Preferred(const std::vector<Format>& accepted) const;
  // Text formats (text/plain, uri and file lists) join every item that offers them
  // (CR LF between list parts, LF between plain text parts); any other format
  // reads only the first item offering it.
  base::Result<std::string> Read(std::string_view format) const;
  // The non-comment lines of text/uri-list.
  base::Result<std::vector<std::string>> URLs() const;
  // The local paths of the file list (or of the URI list when there is none).
  base::Result<std::vector<std::string>> Files() const;
  // A deep copy: eager bytes copied, lazy providers shared but run again.
  Data Snapshot() const;
  // An eager copy holding only the listed formats; ErrUnavailable when nothing is left.
  base::Result<Data> Materialize(const std::vector<Format>& formats) const;

 private:
  friend Data New(std::vector<Item>);
  std::vector<Item> items_;
};

Data New(std::vector<Item> items);
template <typename... I>
Data New(Item first, I... rest) {
  return New(std::vector<Item>{std::move(first), std::move(rest)...});
}
// One item with one eager text/plain representation.
Data TextData(std::string_view text);
// One item per absolute path, with file-list and uri-list representations of its
// file URL; "transfer: file path must be absolute: %q" otherwise.
base::Result<Data> FileData(const std::vector<std::string>& paths);
// The file URL of an absolute path ("file:///a%20b").
std::string FileURL(std::string_view path);

// The first of accepted found in offered.
std::optional<Format> PreferredFormat(const std::vector<Format>& offered, const std::vector<Format>& accepted);

// A set of drag operations.
enum Operation : std::uint8_t { OpNone = 0, OpCopy = 1, OpMove = 2 };
inline Operation operator|(Operation a, Operation b) { return Operation(std::uint8_t(a) | std::uint8_t(b)); }
inline Operation operator&(Operation a, Operation b) { return Operation(std::uint8_t(a) & std::uint8_t(b)); }
// 0 becomes copy; otherwise only the copy and move bits stay.
Operation Allowed(Operation op);

struct Offer {
  std::vector<Format> Formats;
  Operation Operations = OpNone;
  Operation Suggested = OpNone;  // from modifier keys; 0 for none
  std::optional<Format> Preferred(const std::vector<Format>& accepted) const {
    return PreferredFormat(Formats, accepted);
  }
};

struct Result {
  transfer::Operation Operation = OpNone;  // what the drop target did
  bool Canceled = false;         // the drag ended without a drop
  std::optional<base::Error> Err;
};

struct DragOptions {
  transfer::Operation Operations = OpNone;  // 0 means copy only
  std::any Preview;                         // an image shown under the pointer, or none
  struct {
    int X = 0, Y = 0;
  } Hotspot;
  std::function<void(const Result&)> Done;
};

struct Drop {
  transfer::Data Data;
  transfer::Operation Operation = OpNone;
};

struct DropOptions {
  std::vector<Format> Formats;
  transfer::Operation Operations = OpNone;
};

// The operation a drop target performs for an offer, given the operations it accepts.
Operation Negotiate(const Offer& offer, Operation accepted);

}  // namespace ruvi::transfer
