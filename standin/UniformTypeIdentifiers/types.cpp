// UniformTypeIdentifiers stand-in: UTType answers from a table of the platform's public
// types, then from shared-mime-info's database (its MIME types, aliases and extension
// globs, read once from /usr/share/mime). A MIME type known only to the database gets
// an identifier under "org.freedesktop.mime." that leads back to it. Unknown MIME types,
// identifiers and extensions give nil. Types are immortal, one object per identifier.
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"

namespace {

// Resolves MIME types, identifiers and file extensions to UTType objects. Each lookup tries the
// built-in table first and turns to the shared-mime-info maps only on a miss, so those are loaded
// at the first query the table can't answer. Every successful lookup ends in TypeOf, which keeps
// one object per identifier, so equal types are also equal pointers. The class is registered by a
// constructor function, before ordinary callers can ask for a type.
struct Known {
  const char* id;
  const char* mime;  // preferred MIME type, "" for none
  std::vector<const char*> extensions;
};

// The platform's own declarations that the framework meets on pasteboards and in
// file panels; the first row of a MIME type is the type it gives.
const std::vector<Known>& Table() {
  // Searched from the top, so row order matters: "text/plain" gives public.plain-text, while
  // public.utf8-plain-text, with the same MIME type and no extensions, is reached by its
  // identifier alone.
  static const std::vector<Known> t = {
      {"public.png", "image/png", {"png"}},
      {"public.jpeg", "image/jpeg", {"jpeg", "jpg", "jpe"}},
      {"public.tiff", "image/tiff", {"tiff", "tif"}},
      {"com.compuserve.gif", "image/gif", {"gif"}},
      {"com.microsoft.bmp", "image/bmp", {"bmp"}},
      {"org.webmproject.webp", "image/webp", {"webp"}},
      {"public.heic", "image/heic", {"heic"}},
      {"public.svg-image", "image/svg+xml", {"svg"}},
      {"com.microsoft.ico", "image/vnd.microsoft.icon", {"ico"}},
      {"public.html", "text/html", {"html", "htm"}},
      {"public.plain-text", "text/plain", {"txt", "text"}},
      {"public.utf8-plain-text", "text/plain", {}},
      {"public.utf16-plain-text", "", {}},
      {"public.utf16-external-plain-text", "", {}},
      {"public.rtf", "text/rtf", {"rtf"}},
      {"public.css", "text/css", {"css"}},
      {"public.comma-separated-values-text", "text/csv", {"csv"}},
      {"public.tab-separated-values-text", "text/tab-separated-values", {"tsv"}},
      {"com.netscape.javascript-source", "text/javascript", {"js", "mjs"}},
      {"net.daringfireball.markdown", "text/markdown", {"md", "markdown"}},
      {"public.json", "application/json", {"json"}},
      {"public.xml", "application/xml", {"xml"}},
      {"com.adobe.pdf", "application/pdf", {"pdf"}},
      {"public.zip-archive", "application/zip", {"zip"}},
      {"org.gnu.gnu-zip-archive", "application/gzip", {"gz"}},
      {"public.tar-archive", "application/x-tar", {"tar"}},
      {"public.mp3", "audio/mpeg", {"mp3"}},
      {"com.microsoft.waveform-audio", "audio/vnd.wave", {"wav"}},
      {"public.mpeg-4", "video/mp4", {"mp4"}},
      {"com.apple.quicktime-movie", "video/quicktime", {"mov"}},
      {"public.url", "", {}},
      {"public.file-url", "", {}},
      {"public.data", "", {}},
      {"public.text", "", {}},
      {"public.image", "", {}},
      {"public.folder", "", {}},
  };
  return t;
}

constexpr std::string_view kMimePrefix = "org.freedesktop.mime.";

// shared-mime-info's data: MIME types (aliases resolved), their identifiers, and
// extensions of simple "*.ext" globs.
struct Database {
  std::map<std::string, std::string> aliases;     // alias → MIME type
  std::map<std::string, std::string> mimeOfId;    // identifier → MIME type
  std::map<std::string, std::string> idOfMime;    // MIME type → identifier
  std::map<std::string, std::string> extensions;  // extension (lower case) → MIME type
};

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// "image/x-foo+bar" → "org.freedesktop.mime.image.x-foo-bar": only the characters a
// type identifier allows.
std::string IdentifierFor(std::string_view mime) {
  // The mapping loses information, since '+' and '_' both become '-'. The way back therefore goes
  // through the mimeOfId map and not through parsing the identifier.
  std::string id(kMimePrefix);
  for (char c : mime) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    id.push_back(ok ? c : c == '/' ? '.' : '-');
  }
  return id;
}

const Database& DB() {
  // Built once, on first use, and read-only afterwards, so lookups need no lock. A file that can't
  // be opened yields no lines and leaves its map empty.
  static const Database db = [] {
    Database d;
    const std::string dir = "/usr/share/mime/";
    std::ifstream types(dir + "types");  // files: system file
    for (std::string line; std::getline(types, line);) {
      if (line.empty() || line.find('/') == std::string::npos) continue;
      const std::string id = IdentifierFor(line);
      d.idOfMime.emplace(line, id);
      d.mimeOfId.emplace(id, line);
    }
    std::ifstream aliases(dir + "aliases");  // files: system file
    for (std::string line; std::getline(aliases, line);) {
      // Each line holds the alias, a space and the MIME type it stands for.
      const size_t sp = line.find(' ');
      if (sp != std::string::npos) d.aliases.emplace(line.substr(0, sp), line.substr(sp + 1));
    }
    // "weight:type:glob[:flags]", heaviest first: the first type of an extension stays.
    std::ifstream globs(dir + "globs2");  // files: system file
    for (std::string line; std::getline(globs, line);) {
      if (line.empty() || line[0] == '#') continue;
      // For "50:image/png:*.png", a is 2 and b is 12: the type is the 9 characters between them
      // and the glob is what follows b.
      const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
      if (b == std::string::npos) continue;
      std::string glob = line.substr(b + 1);
      // Drops trailing flags: "*.C:cs" becomes "*.C".
      if (const size_t c = glob.find(':'); c != std::string::npos) glob.resize(c);
      // Wildcards are searched from position 2, past the leading "*.". "*.tar.gz" passes and gives
      // "tar.gz", while "*.[ch]" and plain names such as "Makefile" are skipped.
      if (!glob.starts_with("*.") || glob.find_first_of("*?[", 2) != std::string::npos) continue;
      // emplace keeps an existing entry, which is what lets the heaviest glob win. Lower-casing
      // makes "*.C" and "*.c" compete for the same key.
      d.extensions.emplace(Lower(glob.substr(2)), line.substr(a + 1, b - a - 1));
    }
    return d;
  }();
  return db;
}

struct TypeState {
  std::string id, mime;
};
objc::Slot<TypeState> typeState;
Class g_cls = nullptr;
std::atomic<long> g_queries{0};

// The lock covers both lookup and creation, so two threads asking for the same identifier get the
// same object. The MIME type is stored only when the object is made; later calls for that
// identifier don't change it.
id TypeOf(const std::string& identifier, const std::string& mime) {
  static std::mutex mu;
  static std::map<std::string, id> made;
  std::lock_guard lk(mu);
  auto [it, fresh] = made.emplace(identifier, nullptr);
  if (fresh) {
    id t = class_createInstance(g_cls, 0);
    typeState(t) = {identifier, mime};
    // The map holds a bare pointer and callers receive it without a retain, so the object must
    // survive any number of releases.
    objc::MakeImmortal(t);
    it->second = t;
  }
  return it->second;
}

id FromMIME(std::string mime) {
  mime = Lower(mime);
  // Table rows without a MIME type hold "", which an empty query would otherwise match, giving
  // public.utf16-plain-text.
  if (mime.empty()) return nullptr;
  for (const Known& k : Table()) {
    if (mime == k.mime) return TypeOf(k.id, k.mime);
  }
  const Database& db = DB();
  // An alias is resolved one step, then the table is tried again. An alias of "image/png" thus
  // gives public.png and not an identifier under the database prefix.
  if (auto a = db.aliases.find(mime); a != db.aliases.end()) {
    for (const Known& k : Table()) {
      if (a->second == k.mime) return TypeOf(k.id, k.mime);
    }
    mime = a->second;
  }
  auto it = db.idOfMime.find(mime);
  return it == db.idOfMime.end() ? nullptr : TypeOf(it->second, mime);
}

id FromIdentifier(const std::string& identifier) {
  for (const Known& k : Table()) {
    // Identifiers are compared exactly, with no lower-casing, unlike MIME types and extensions.
    if (identifier == k.id) return TypeOf(k.id, k.mime);
  }
  const Database& db = DB();
  auto it = db.mimeOfId.find(identifier);
  return it == db.mimeOfId.end() ? nullptr : TypeOf(identifier, it->second);
}

id FromExtension(std::string ext) {
  ext = Lower(ext);
  if (ext.empty()) return nullptr;
  for (const Known& k : Table()) {
    for (const char* e : k.extensions) {
      // "JPG" arrives here as "jpg" and matches the public.jpeg row. Extensions are expected
      // without the leading dot.
      if (ext == e) return TypeOf(k.id, k.mime);
    }
  }
  const Database& db = DB();
  auto it = db.extensions.find(ext);
  // Goes through FromMIME so that an extension known only to the database still gives the table's
  // type when its MIME type has a row there.
  return it == db.extensions.end() ? nullptr : FromMIME(it->second);
}

std::string Arg(id s) { return cf::Text(reinterpret_cast<CFTypeRef>(s)); }
id Str(const std::string& s) {
  // Empty becomes nil, so a type without a MIME type, such as public.folder, answers nil for
  // preferredMIMEType.
  if (s.empty()) return nullptr;
  CFStringRef r = cf::MakeString(s);
  // The new string is owned here; autoreleasing it hands it to the caller with nothing to release.
  return r ? objc_autorelease(objc::AsId(r)) : nullptr;
}

__attribute__((constructor)) void RegisterTypes() {
  g_cls = objc::ClassDef("UTType")
              .State(typeState)
              .ClassMethod("typeWithMIMEType:",
                           +[](Class, SEL, id mime) -> id {
                             // Counted before the nil check, so queries with a nil argument or
                             // without a result count as well.
                             ++g_queries;
                             return mime ? FromMIME(Arg(mime)) : nullptr;
                           })
              .ClassMethod("typeWithIdentifier:",
                           +[](Class, SEL, id identifier) -> id {
                             ++g_queries;
                             return identifier ? FromIdentifier(Arg(identifier)) : nullptr;
                           })
              .ClassMethod("typeWithFilenameExtension:",
                           +[](Class, SEL, id ext) -> id {
                             ++g_queries;
                             return ext ? FromExtension(Arg(ext)) : nullptr;
                           })
              .Method("identifier", +[](id self, SEL) { return Str(typeState(self).id); })
              .Method("preferredMIMEType", +[](id self, SEL) { return Str(typeState(self).mime); })
              .Register();
}

}  // namespace

// Counts class method calls only: an extension lookup that goes on through FromMIME still adds
// one.
extern "C" __attribute__((visibility("default"))) long zrut_queries(void) { return g_queries.load(); }
