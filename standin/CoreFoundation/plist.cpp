// Property-list nodes (libplist) to CF values and back, shared by the preferences here
// and by the Foundation stand-in's bundles.
//
// Every walk over a list is bounded by kMaxPlistDepth, libplist's included: its
// binary reader, writers, copy and free recurse once per level, so a document is
// measured before libplist builds it (ParsePlist), and values are converted with the
// same bound in both directions.
#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "standin/CoreFoundation/internal.hpp"

namespace cf {

namespace {

// The text of a dictionary's key node, zero bytes kept; nothing when it cannot be
// read. libplist hands keys out only as C strings and aborts on a key holding a zero
// byte (a UTF-16 key of a binary list can), so the key is read from its XML form,
// which libplist writes from the key's full length, escaping only "&", "<" and ">".
std::optional<std::string> keyText(plist_t key) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(key, &xml, &length);
  if (!xml) return std::nullopt;
  const std::string_view doc(xml, length);
  const std::size_t open = doc.find("<key>"), close = doc.rfind("</key>");
  std::optional<std::string> out;
  if (open != std::string_view::npos && close != std::string_view::npos && close >= open + 5) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string text;
    bool ok = true;
    for (std::string_view rest = doc.substr(open + 5, close - open - 5); ok && !rest.empty();) {
      if (rest.front() != '&') {
        text += rest.front();
        rest.remove_prefix(1);
        continue;
      }
      ok = false;
      for (const auto& [name, c] : kEntities) {
        if (rest.starts_with(name)) {
          text += c;
          rest.remove_prefix(name.size());
          ok = true;
          break;
        }
      }
    }
    if (ok) out = std::move(text);
  }
  plist_to_xml_free(xml);
  return out;
}


// ---- measuring a document before libplist builds it ----

std::uint64_t BigEndian(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// A binary list (bplist00) whose top object is nested at most kMaxPlistDepth deep and
// makes at most `nodeLimit` nodes: libplist reads an object once for every reference
// to it, so a few shared objects can stand for billions of nodes. False also for a
// list libplist could not read.
bool BinaryWithinBounds(std::string_view doc) {
  const auto* d = reinterpret_cast<const unsigned char*>(doc.data());
  const std::size_t size = doc.size();
  if (size < 8 + 32) return false;
  const unsigned char* trailer = d + size - 32;
  const std::size_t offsetSize = trailer[6], refSize = trailer[7];
  const std::uint64_t count = BigEndian(trailer + 8, 8), top = BigEndian(trailer + 16, 8),
                      table = BigEndian(trailer + 24, 8);
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count ||
      table < 8 || table > size - 32 || count > (size - 32 - table) / offsetSize)
    return false;
  const std::uint64_t nodeLimit = std::max<std::uint64_t>(count, std::uint64_t{1} << 20);

  // The references an object holds (none for a scalar); false when it lies outside.
  struct Refs {
    const unsigned char* at = nullptr;
    std::uint64_t n = 0;
    bool container = false;
  };
  auto refsOf = [&](std::uint64_t object, Refs& out) {
    const std::uint64_t offset = BigEndian(d + table + object * offsetSize, offsetSize);
    if (offset < 8 || offset >= table) return false;
    const unsigned char marker = d[offset];
    const unsigned kind = marker >> 4;
    out = {};
    if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) return true;
    std::uint64_t n = marker & 0xF, at = offset + 1;
    if (n == 0xF) {  // the count follows as an integer object
      if (at >= table || (d[at] >> 4) != 0x1 || (d[at] & 0xF) > 3) return false;
      const std::size_t bytes = std::size_t{1} << (d[at] & 0xF);
      if (at + 1 + bytes > table) return false;
      n = BigEndian(d + at + 1, bytes);
      at += 1 + bytes;
    }
    if (kind == 0xD) {
      if (n > (table - at) / 2) return false;
      n *= 2;  // keys, then values
    }
    if (n > (table - at) / refSize) return false;
    out = {d + at, n, true};
    return true;
  };

  // Depth and node count of every object reached, each worked out once, without
  // recursion; a reference back into an object being measured is a cycle.
  enum : std::uint8_t { kUnseen, kOpen, kDone };
  std::vector<std::uint8_t> state(static_cast<std::size_t>(count), kUnseen);
  std::vector<std::uint32_t> depth(static_cast<std::size_t>(count), 0);
  std::vector<std::uint64_t> nodes(static_cast<std::size_t>(count), 0);
  struct Frame {
    std::uint64_t object;
    Refs refs;
    std::uint64_t next = 0;
  };
  std::vector<Frame> stack;
  Refs refs;
  if (!refsOf(top, refs)) return false;
  stack.push_back({top, refs});
  state[top] = kOpen;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.refs.n) {
      std::uint32_t deepest = 0;
      std::uint64_t sum = 1;
      for (std::uint64_t i = 0; i < f.refs.n; ++i) {
        const std::uint64_t child = BigEndian(f.refs.at + i * refSize, refSize);
        deepest = std::max(deepest, depth[child]);
        sum = std::min(sum + nodes[child], nodeLimit + 1);
      }
      depth[f.object] = deepest + (f.refs.container ? 1 : 0);
      nodes[f.object] = sum;
      state[f.object] = kDone;
      if (depth[f.object] > kMaxPlistDepth || sum > nodeLimit) return false;
      stack.pop_back();
      continue;
    }
    const std::uint64_t child = BigEndian(f.refs.at + f.next * refSize, refSize);
    ++f.next;
    if (child >= count || state[child] == kOpen) return false;
    if (state[child] == kDone) continue;
    if (!refsOf(child, refs)) return false;
    state[child] = kOpen;
    stack.push_back({child, refs});
  }
  return true;
}

// An XML list whose arrays and dictionaries nest at most kMaxPlistDepth deep, read
// the way libplist reads one: processing instructions, comments and document types
// skipped, a tag's quoted attribute values passed over, a text element's content
// (with its comments and character data) taken up to its closing tag. Where the two
// readings could part, the nesting counted here is never less than libplist's.
bool XmlWithinBounds(std::string_view doc) {
  std::size_t pos = 0, depth = 0;
  const std::size_t end = doc.size();
  auto startsWith = [&](std::string_view s) { return doc.substr(pos, s.size()) == s; };
  // At a double quote: moves onto the one that closes it; false when none does.
  auto overQuoted = [&] {
    const std::size_t close = doc.find('"', pos + 1);
    if (close == std::string_view::npos) return false;
    pos = close;
    return true;
  };
  // Moves past the next `s`, skipping double-quoted runs when asked; false at the end.
  auto skipPast = [&](std::string_view s, bool quotes) {
    while (pos < end) {
      if (startsWith(s)) {
        pos += s.size();
        return true;
      }
      if (quotes && doc[pos] == '"' && !overQuoted()) return false;
      ++pos;
    }
    return false;
  };
  // Moves to the first of `stops` outside double quotes, or to the end; false for a
  // quote left open.
  auto skipTo = [&](std::string_view stops) {
    while (pos < end && stops.find(doc[pos]) == std::string_view::npos) {
      if (doc[pos] == '"' && !overQuoted()) return false;
      ++pos;
    }
    return true;
  };
  static constexpr std::string_view kText[] = {"key", "string", "data", "date", "integer", "real"};
  while (pos < end) {
    const std::size_t lt = doc.find('<', pos);
    if (lt == std::string_view::npos) break;
    pos = lt + 1;
    if (startsWith("?")) {
      if (!skipPast("?>", true)) return true;
      continue;
    }
    if (startsWith("!--")) {
      if (!skipPast("-->", false)) return true;
      continue;
    }
    if (startsWith("!")) {  // a document type: up to its '>', or with an internal subset up to "]>"
      if (!skipTo(">[") || pos >= end) return true;
      if (doc[pos] == '[') {
        if (!skipPast("]>", true)) return true;
      } else {
        ++pos;
      }
      continue;
    }
    const std::size_t nameEnd = std::min(doc.find_first_of(" \r\n\t<>", pos), end);
    const std::string_view name = doc.substr(pos, nameEnd - pos);
    pos = nameEnd;
    // The rest of the tag, quoted values passed over.
    if (!skipTo("<>") || pos >= end || doc[pos] != '>') return true;  // libplist stops here too
    const bool empty = doc[pos - 1] == '/';
    ++pos;
    if (name == "array" || name == "dict" || name == "array/" || name == "dict/") {
      if (depth + 1 > kMaxPlistDepth) return false;  // an empty one is a level too
      if (!empty) ++depth;
    } else if (name == "/array" || name == "/dict") {
      if (depth > 0) --depth;
    } else if (!empty && std::find(std::begin(kText), std::end(kText), name) != std::end(kText)) {
      // Content up to the first "</" outside comments and character data.
      for (;;) {
        const std::size_t next = doc.find('<', pos);
        if (next == std::string_view::npos) return true;
        pos = next + 1;
        if (startsWith("!--")) {
          if (!skipPast("-->", false)) return true;
        } else if (startsWith("![CDATA[")) {
          if (!skipPast("]]>", false)) return true;
        } else {
          break;
        }
      }
      --pos;  // at the "<" of the closing tag, read as a tag next
    }
  }
  return true;
}

// ---- CF values from nodes ----

// A string node's bytes, read with their length: a string of a damaged or binary list
// may hold a zero byte, which libplist's copying getter aborts on.
std::string_view StringOf(plist_t n) {
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(n, &length);
  return text ? std::string_view(text, static_cast<std::size_t>(length)) : std::string_view();
}

// Calls f with each item of an array node, in order, until f gives false. The items
// are walked once with libplist's iterator: its indexed getter walks the list from
// its head for every index of a list read from a binary file, which makes a walk by
// index quadratic in the list's length.
template <typename F>
void ForEachItem(plist_t array, F f) {
  plist_array_iter it = nullptr;
  plist_array_new_iter(array, &it);
  if (!it) return;
  for (;;) {
    plist_t item = nullptr;
    plist_array_next_item(array, it, &item);
    if (!item || !f(item)) break;
  }
  std::free(it);
}

bool BoolOf(plist_t n) {
  uint8_t b = 0;
  plist_get_bool_val(n, &b);
  return b != 0;
}

CFTypeRef FromNode(plist_t n, int depth, bool& tooDeep);

// At most `most` first items of an array node (all of them when none), in order.
CFTypeRef FromArray(plist_t n, int depth, bool& tooDeep, std::size_t most = SIZE_MAX) {
  std::vector<const void*> items;
  std::size_t seen = 0;
  ForEachItem(n, [&](plist_t item) {
    if (tooDeep || seen++ == most) return false;
    if (CFTypeRef v = FromNode(item, depth + 1, tooDeep)) items.push_back(v);
    return true;
  });
  CFArrayRef a = tooDeep ? nullptr
                         : CFArrayCreate(nullptr, items.data(), static_cast<CFIndex>(items.size()), &kCFTypeArrayCallBacks);
  for (const void* v : items) CFRelease(v);
  return a;
}

CFTypeRef FromDictionary(plist_t n, int depth, bool& tooDeep) {
  std::vector<const void*> keys, values;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(n, &it);
  while (!tooDeep) {
    plist_t value = nullptr;
    plist_dict_next_item(n, it, nullptr, &value);
    if (!value) break;
    const std::optional<std::string> key = keyText(plist_dict_item_get_key(value));
    CFTypeRef v = FromNode(value, depth + 1, tooDeep);
    CFStringRef k = key ? MakeString(*key) : nullptr;
    if (v && k) {
      keys.push_back(k);
      values.push_back(v);
    } else {
      if (v) CFRelease(v);
      if (k) CFRelease(k);
    }
  }
  std::free(it);
  CFDictionaryRef d = tooDeep ? nullptr
                              : CFDictionaryCreate(nullptr, keys.data(), values.data(), static_cast<CFIndex>(keys.size()),
                                                   &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  for (const void* k : keys) CFRelease(k);
  for (const void* v : values) CFRelease(v);
  return d;
}

// The value of one node at `depth` (its container's depth + 1). A container deeper
// than kMaxPlistDepth sets tooDeep, and every level above then gives nothing.
CFTypeRef FromNode(plist_t n, int depth, bool& tooDeep) {
  switch (plist_get_node_type(n)) {
    case PLIST_STRING:
      return MakeString(StringOf(n));
    case PLIST_BOOLEAN:
      return CFRetain(BoolOf(n) ? kCFBooleanTrue : kCFBooleanFalse);
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(n, &u);
      const long long v = static_cast<long long>(u);
      return CFNumberCreate(nullptr, kCFNumberLongLongType, &v);
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(n, &d);
      return CFNumberCreate(nullptr, kCFNumberDoubleType, &d);
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(n, &bytes, &length);
      CFDataRef d = CFDataCreate(nullptr, reinterpret_cast<const uint8_t*>(bytes), static_cast<CFIndex>(length));
      std::free(bytes);
      return d;
    }
    case PLIST_ARRAY:
    case PLIST_DICT:
      if (depth > kMaxPlistDepth) {
        tooDeep = true;
        return nullptr;
      }
      return plist_get_node_type(n) == PLIST_ARRAY ? FromArray(n, depth, tooDeep) : FromDictionary(n, depth, tooDeep);
    default:  // dates, keys, identifiers: not kept
      return nullptr;
  }
}

// ---- binary lists of our own making ----

// A binary property list written here, of CF values or of nodes: libplist's
// constructors take strings and keys as C strings, cut at a zero byte, and its binary
// writer gives such a string the one-byte form its reader cuts again; a UTF-16
// string is read whole. One-byte markers with counts, eight-byte references and
// offsets; members before the collection that holds them.
class BinaryWriter {
 public:
  // The list of a CF value, or nothing for a value of another kind, one nested
  // deeper than kMaxPlistDepth (a collection holding itself among them) or a string
  // holding a zero byte that is no UTF-8.
  std::optional<std::string> Write(CFTypeRef value) { return Finish(Add(value, 1)); }
  // The list of a node and what it holds (dates and identifiers included), under the
  // same conditions.
  std::optional<std::string> Write(plist_t node) { return Finish(Add(node, 1)); }

 private:
  std::optional<std::string> Finish(std::optional<std::uint64_t> top) {
    if (!top || failed_) return std::nullopt;
    const std::uint64_t table = out_.size();
    for (std::uint64_t offset : offsets_) Put(offset, 8);
    out_.append(6, '\0');
    out_ += '\x08';  // offset size
    out_ += '\x08';  // reference size
    Put(offsets_.size(), 8);
    Put(*top, 8);
    Put(table, 8);
    return std::move(out_);
  }
  void Put(std::uint64_t v, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out_ += static_cast<char>(v >> shift);
  }
  // A marker with its count: in the low four bits, or after them as an integer object.
  void Head(unsigned kind, std::uint64_t count) {
    if (count < 15) {
      out_ += static_cast<char>(kind << 4 | count);
      return;
    }
    out_ += static_cast<char>(kind << 4 | 0xF);
    out_ += '\x13';
    Put(count, 8);
  }
  std::uint64_t Begin() {
    offsets_.push_back(out_.size());
    return offsets_.size() - 1;
  }
  std::uint64_t Scalar(char marker, std::uint64_t bits) {
    const std::uint64_t index = Begin();
    out_ += marker;
    Put(bits, 8);
    return index;
  }
  std::uint64_t Real(double d) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return Scalar('\x23', bits);
  }
  std::uint64_t Bool(bool b) {
    const std::uint64_t index = Begin();
    out_ += b ? '\x09' : '\x08';
    return index;
  }
  std::uint64_t Data(const void* bytes, std::size_t n) {
    const std::uint64_t index = Begin();
    Head(0x4, n);
    out_.append(static_cast<const char*>(bytes), n);
    return index;
  }
  std::optional<std::uint64_t> String(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](unsigned char c) { return c != 0 && c < 0x80; });
    const bool zero = text.find('\0') != std::string_view::npos;
    if (ascii || (!zero && !base::utf8::Valid(text))) {  // bytes kept as they are
      const std::uint64_t index = Begin();
      Head(0x5, text.size());
      out_ += text;
      return index;
    }
    if (!base::utf8::Valid(text)) {
      failed_ = true;
      return std::nullopt;
    }
    const std::u16string units = base::utf8::ToUTF16(text);
    const std::uint64_t index = Begin();
    Head(0x6, units.size());
    for (char16_t u : units) Put(u, 2);
    return index;
  }
  std::uint64_t Collection(bool array, const std::vector<std::uint64_t>& keys, const std::vector<std::uint64_t>& values) {
    const std::uint64_t index = Begin();
    Head(array ? 0xA : 0xD, values.size());
    for (std::uint64_t k : keys) Put(k, 8);
    for (std::uint64_t v : values) Put(v, 8);
    return index;
  }
  bool TooDeep(int depth) {
    if (depth > kMaxPlistDepth) failed_ = true;
    return failed_;
  }

  std::optional<std::uint64_t> Add(CFTypeRef value, int depth) {
    if (failed_ || !value) return std::nullopt;
    if (IsKind(value, classes.string)) return String(Text(value));
    if (IsKind(value, classes.boolean)) return Bool(numberState(value).i != 0);
    if (IsKind(value, classes.number)) {
      const NumberState& n = numberState(value);
      return n.isFloat ? Real(n.d) : Scalar('\x13', static_cast<std::uint64_t>(n.i));
    }
    if (IsKind(value, classes.data)) {
      const auto& bytes = dataState(value).bytes;
      return Data(bytes.data(), bytes.size());
    }
    const bool array = IsKind(value, classes.array);
    if ((!array && !IsKind(value, classes.dictionary)) || TooDeep(depth)) return std::nullopt;
    std::vector<std::uint64_t> keys, values;
    if (array) {
      for (const void* v : arrayState(value).values)
        if (auto index = Add(v, depth + 1)) values.push_back(*index);
    } else {
      for (const auto& [k, v] : dictState(value).entries) {
        if (!IsKind(k, classes.string)) continue;
        const std::optional<std::uint64_t> vi = Add(v, depth + 1);
        const std::optional<std::uint64_t> ki = vi ? String(Text(k)) : std::nullopt;
        if (!ki) continue;
        keys.push_back(*ki);
        values.push_back(*vi);
      }
    }
    if (failed_) return std::nullopt;
    return Collection(array, keys, values);
  }

  std::optional<std::uint64_t> Add(plist_t n, int depth) {
    if (failed_ || !n) return std::nullopt;
    switch (plist_get_node_type(n)) {
      case PLIST_STRING:
        return String(StringOf(n));
      case PLIST_BOOLEAN:
        return Bool(BoolOf(n));
      case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(n, &u);
        return Scalar('\x13', u);
      }
      case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(n, &d);
        return Real(d);
      }
      case PLIST_DATE: {  // seconds since 2001 as a double
        int32_t sec = 0, usec = 0;
        plist_get_date_val(n, &sec, &usec);
        std::uint64_t bits = 0;
        const double d = sec + usec / 1e6;
        std::memcpy(&bits, &d, sizeof bits);
        return Scalar('\x33', bits);
      }
      case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(n, &u);
        const std::uint64_t index = Begin();
        out_ += '\x87';  // eight bytes
        Put(u, 8);
        return index;
      }
      case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(n, &length);
        return Data(bytes, static_cast<std::size_t>(length));
      }
      case PLIST_ARRAY: {
        if (TooDeep(depth)) return std::nullopt;
        std::vector<std::uint64_t> values;
        ForEachItem(n, [&](plist_t item) {
          if (auto index = Add(item, depth + 1)) values.push_back(*index);
          return true;
        });
        if (failed_) return std::nullopt;
        return Collection(true, {}, values);
      }
      case PLIST_DICT: {
        if (TooDeep(depth)) return std::nullopt;
        std::vector<std::uint64_t> keys, values;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(n, &it);
        for (plist_t value = nullptr;; value = nullptr) {
          plist_dict_next_item(n, it, nullptr, &value);
          if (!value) break;
          const std::optional<std::string> key = keyText(plist_dict_item_get_key(value));
          const std::optional<std::uint64_t> vi = key ? Add(value, depth + 1) : std::nullopt;
          const std::optional<std::uint64_t> ki = vi ? String(*key) : std::nullopt;
          if (!ki) continue;
          keys.push_back(*ki);
          values.push_back(*vi);
        }
        std::free(it);
        if (failed_) return std::nullopt;
        return Collection(false, keys, values);
      }
      default:
        return std::nullopt;
    }
  }

  std::string out_ = "bplist00";
  std::vector<std::uint64_t> offsets_;
  bool failed_ = false;
};

}  // namespace

void* ParsePlist(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > UINT32_MAX) return nullptr;
  const bool binary = bytes.starts_with("bplist00");
  if (!(binary ? BinaryWithinBounds(bytes) : XmlWithinBounds(bytes))) return nullptr;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  return root;
}

CFTypeRef FromPlist(void* node) {
  if (!node) return nullptr;
  bool tooDeep = false;
  return FromNode(static_cast<plist_t>(node), 1, tooDeep);
}

CFTypeRef FromPlistList(void* node, std::size_t most) {
  if (!node || plist_get_node_type(static_cast<plist_t>(node)) != PLIST_ARRAY) return FromPlist(node);
  bool tooDeep = false;
  return FromArray(static_cast<plist_t>(node), 1, tooDeep, most);
}

std::optional<std::string> ToBinaryPlist(CFTypeRef value) { return BinaryWriter().Write(value); }

std::optional<std::string> NodeToBinaryPlist(void* node) { return BinaryWriter().Write(static_cast<plist_t>(node)); }

void* ToPlist(CFTypeRef value) {
  const std::optional<std::string> bytes = ToBinaryPlist(value);
  if (!bytes) return nullptr;
  plist_t node = nullptr;
  plist_from_bin(bytes->data(), static_cast<uint32_t>(bytes->size()), &node);
  return node;
}

}  // namespace cf
