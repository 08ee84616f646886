// Media types of scheme responses: by file extension, or sniffed from the first
// bytes of a body by the MIME Sniffing Standard's rules.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "ruvi/protocol.hpp"

namespace ruvi {
namespace {

constexpr std::size_t sniffLen = 512;

bool isWS(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// A tag-like prefix of an HTML document: case-insensitive after leading white
// space, followed by a space or ">".
bool htmlMatch(std::string_view data, std::string_view sig) {
  std::size_t i = 0;
  while (i < data.size() && isWS(static_cast<unsigned char>(data[i]))) ++i;
  data.remove_prefix(i);
  // One byte beyond the signature is needed for the terminator, so a body of just "<P" isn't HTML
  // while "<P>" is.
  if (data.size() < sig.size() + 1) return false;
  for (std::size_t k = 0; k < sig.size(); ++k) {
    unsigned char s = static_cast<unsigned char>(sig[k]);
    unsigned char d = static_cast<unsigned char>(data[k]);
    // Clearing bit 0x20 turns "h" (0x68) into "H" (0x48). It is done only where the signature has
    // a letter: the "1" of "<H1" would go from 0x31 to 0x11 and never match.
    if (s >= 'A' && s <= 'Z') d &= 0xDF;
    if (s != d) return false;
  }
  // Without the terminator "<B" would accept any tag starting with b, such as "<bogus>".
  return data[sig.size()] == ' ' || data[sig.size()] == '>';
}

// data begins with pattern; "?" in pattern matches any byte.
bool prefixMatch(std::string_view data, std::string_view pattern) {
  if (data.size() < pattern.size()) return false;
  for (std::size_t k = 0; k < pattern.size(); ++k)
    if (pattern[k] != '?' && pattern[k] != data[k]) return false;
  return true;
}

// An MP4 file opens with a box: a four-byte big-endian size, "ftyp", a main brand at offset 8, the
// minor version at 12 and further brands from 16 on. With size bytes 00 00 00 18 the box has 24
// bytes, and the brands at 8, 16 and 20 are tried.
bool mp4Match(std::string_view data) {
  if (data.size() < 12) return false;
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
  std::uint32_t boxSize = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
  // The whole box must lie in the data, which keeps the loop's reads in bounds; the caller passes
  // at most 512 bytes, so a larger box is refused. A size of 0 gets past this line, but the loop
  // then makes no pass.
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (std::uint32_t st = 8; st + 3 <= boxSize; st += 4) {
    if (st == 12) continue;  // the minor version
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

// Escape (0x1B) counts as text like the usual white space, and so do bytes from 0x80 up, so UTF-8
// text isn't taken for binary.
bool isBinary(unsigned char c) { return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F); }

using namespace std::string_view_literals;

// Patterns holding a zero byte need the sv suffix: a plain literal turned into a string_view ends
// at its first zero, so the icon pattern would become empty and match every body.
struct exactSig {
  std::string_view pattern, type;
};

}  // namespace

// The first hit wins, from tags through signatures to the scan for binary bytes. Every body gets a
// type, an empty one text/plain.
std::string DetectContentType(std::string_view data) {
  if (data.size() > sniffLen) data = data.substr(0, sniffLen);
  static constexpr std::string_view htmlTags[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",  "<BR", "<P",   "<!--",
  };
  for (auto tag : htmlTags)
    if (htmlMatch(data, tag)) return "text/html; charset=utf-8";
  {
    std::size_t i = 0;
    while (i < data.size() && isWS(static_cast<unsigned char>(data[i]))) ++i;
    if (data.substr(i).starts_with("<?xml")) return "text/xml; charset=utf-8";
  }
  // Byte-order marks and fixed signatures, in the standard's order.
  static constexpr exactSig sigs[] = {
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {"\xFE\xFF", "text/plain; charset=utf-16be"},
      {"\xFF\xFE", "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
      {"\x00\x00\x01\x00"sv, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, "image/x-icon"},
      {"BM", "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"RIFF????WEBPVP", "image/webp"},
      {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"FORM????AIFF", "audio/aiff"},
      {"ID3", "audio/mpeg"},
      {"OggS\x00"sv, "application/ogg"},
      {"MThd\x00\x00\x00\x06"sv, "audio/midi"},
      {"RIFF????AVI ", "video/avi"},
      {"RIFF????WAVE", "audio/wave"},
  };
  // The byte-order marks must be tried before the final scan: UTF-16 "A" is FE FF 00 41, whose
  // zero byte would make it application/octet-stream.
  for (const auto& s : sigs)
    if (prefixMatch(data, s.pattern)) return std::string(s.type);
  if (mp4Match(data)) return "video/mp4";
  static constexpr exactSig later[] = {
      {"\x1A\x45\xDF\xA3", "video/webm"},
      {"\x00\x01\x00\x00"sv, "font/ttf"},
      {"OTTO", "font/otf"},
      {"ttcf", "font/collection"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"\x1F\x8B\x08", "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
      {"\x00\x61\x73\x6D"sv, "application/wasm"},
  };
  for (const auto& s : later)
    if (prefixMatch(data, s.pattern)) return std::string(s.type);
  std::size_t i = 0;
  while (i < data.size() && isWS(static_cast<unsigned char>(data[i]))) ++i;
  for (; i < data.size(); ++i)
    if (isBinary(static_cast<unsigned char>(data[i]))) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

// The table is never destroyed: a page's files may still be served while the exit
// handlers run.
std::string TypeByExtension(std::string_view ext) {
  // Keys are lower case and keep their dot. Scripts and style sheets depend on their rows, since
  // they have no signature to be sniffed by.
  static const auto& table = *new const std::map<std::string, std::string, std::less<>>{
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".wav", "audio/wav"},
      {".webm", "video/webm"},
      {".webmanifest", "application/manifest+json"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
  auto it = table.find(base::ToLowerASCII(ext));
  // An empty result makes serveFile fall back to DetectContentType.
  return it == table.end() ? "" : it->second;
}

}  // namespace ruvi
