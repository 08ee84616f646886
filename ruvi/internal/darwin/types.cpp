// Pasteboard types and transfer formats, both ways.
#include "ruvi/internal/darwin/types.hpp"

#include <optional>
#include <unordered_map>

#include "ruvi/internal/darwin/objc.hpp"

namespace ruvi::darwin {
namespace {

// Translates between format names and pasteboard types by trying the cheapest source first. Both
// directions scan a fixed table, then a map of earlier translations, and ask UTType only when
// those miss. macType fills both maps, while macFormat only reads one, so its own UTType answers
// are asked for again each time. When UTType has no answer, macType spells the format's bytes in
// hexadecimal, which macFormat can decode without the maps, even in another process.
struct Fixed {
  std::string_view format, type;
};
// What macType gives for the fixed formats.
constexpr Fixed kFixedTypes[] = {
    {"image/png", "public.png"},
    {"text/html", "public.html"},
    {"text/plain", "public.utf8-plain-text"},
    {"text/uri-list", kURIListType},
    {"application/x-ruvi-file-list", "public.file-url"},
};
// What macFormat gives for the fixed types.
constexpr Fixed kFixedFormats[] = {
    {"image/png", "public.png"},
    {"text/uri-list", "public.url"},
    {"text/html", "public.html"},
    {"application/x-ruvi-file-list", "public.file-url"},
    {"text/plain", "public.utf8-plain-text"},
    {"text/plain", "NSStringPboardType"},
    {"text/plain", "public.plain-text"},
    {"text/uri-list", kURIListType},
};

// The translations macType made in this process, both ways; they only grow.
std::unordered_map<std::string, std::string>& formatTypes() {
  // Allocated once and never freed, so the map stays usable while other statics are destroyed at
  // exit.
  static auto* m = new std::unordered_map<std::string, std::string>;
  return *m;
}
std::unordered_map<std::string, std::string>& typeFormats() {
  static auto* m = new std::unordered_map<std::string, std::string>;
  return *m;
}

constexpr char kHex[] = "0123456789abcdef";

std::string hexIdentifier(std::string_view format) {
  std::string id(kMIMETypePrefix);
  // The bytes are read as unsigned because a negative char would index before kHex. For example,
  // "a/b" appends "612f62".
  for (unsigned char c : format) {
    id.push_back(kHex[c >> 4]);
    id.push_back(kHex[c & 15]);
  }
  return id;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of hexadecimal text; none for an odd length or a non-digit.
std::optional<std::string> decodeHex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  // Empty input gives an empty string rather than nullopt, so macFormat tests for that separately.
  return out;
}

// UTType, when the platform has it.
objc::ID utTypeClass() {
  // The lookup runs once, and a null result is kept too.
  static const objc::ID cls = lookUpClass("UTType");
  return cls;
}

}  // namespace

std::string macType(std::string_view format) {
  for (const Fixed& f : kFixedTypes) {
    if (f.format == format) return std::string(f.type);
  }
  auto& known = formatTypes();
  if (auto it = known.find(std::string(format)); it != known.end()) return it->second;
  std::string candidate = withPool([&] {
    const objc::ID cls = utTypeClass();
    const objc::ID name = nsString(format);
    const objc::ID t = cls && name ? send(cls, "typeWithMIMEType:", name) : objc::ID{};
    return t ? goString(send(t, "identifier")) : std::string();
  });
  if (candidate.empty()) candidate = hexIdentifier(format);
  known.emplace(format, candidate);
  // emplace keeps an existing entry, so when two formats share a type, the first one translated is
  // what macFormat gives back.
  typeFormats().emplace(candidate, format);
  return candidate;
}

transfer::Format macFormat(std::string_view type) {
  for (const Fixed& f : kFixedFormats) {
    if (f.type == type) return std::string(f.format);
  }
  const auto& back = typeFormats();
  if (auto it = back.find(std::string(type)); it != back.end()) return it->second;
  if (type.starts_with(kMIMETypePrefix)) {
    // A bare prefix, an odd length or a non-digit falls through to UTType, and at last to the type
    // unchanged.
    if (auto decoded = decodeHex(type.substr(kMIMETypePrefix.size())); decoded && !decoded->empty()) return *decoded;
  }
  std::string mime = withPool([&] {
    const objc::ID cls = utTypeClass();
    const objc::ID name = nsString(type);
    const objc::ID t = cls && name ? send(cls, "typeWithIdentifier:", name) : objc::ID{};
    return t ? goString(send(t, "preferredMIMEType")) : std::string();
  });
  if (!mime.empty()) return mime;
  return std::string(type);
}

}  // namespace ruvi::darwin
