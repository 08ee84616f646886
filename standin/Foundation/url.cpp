// NSURL: URL text checked by RFC 3986 (a URI or a relative reference), file URLs made
// from paths, and file-reference URLs ("file:///.file/id=<device>.<inode>/") that name a
// file by identity and resolve back to its path while the file is where it was seen.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "standin/CoreFoundation/cf.hpp"

namespace {

// Keeps each URL as one string and works out its scheme, path or file identity from that text on
// every call. Text from callers passes ValidURL before NewURL stores it, while paths are
// percent-encoded by FileURLFromPath. A file reference carries only device and inode;
// fileReferenceURL records the path for them in a table shared by the process, and Resolve looks
// it up and checks the file again with stat. A reference therefore resolves only for identities
// this process has recorded.
struct URLState {
  std::string text;  // the URL as given (already valid)
};
objc::Slot<URLState> urlState;
Class urlClass = nullptr;

constexpr std::string_view kReferencePrefix = "file:///.file/id=";

bool IsUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool IsSubDelim(unsigned char c) { return std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos; }
bool IsHex(unsigned char c) { return std::isxdigit(c) != 0; }

// Characters allowed in a path, query or fragment (pchar plus "/" and "?"); "%" must
// start a two-digit escape.
bool ValidPart(std::string_view s, bool allowHash) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2, so at i = 0 the test 2 >= 2 rejects
      // it, while "%41" with size 3 goes on to the digit checks.
      if (i + 2 >= s.size() || !IsHex(static_cast<unsigned char>(s[i + 1])) ||
          !IsHex(static_cast<unsigned char>(s[i + 2])))
        return false;
      i += 2;
      continue;
    }
    if (IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '?') continue;
    if (allowHash && c == '#') continue;
    return false;
  }
  return true;
}

// authority = [ userinfo "@" ] host [ ":" port ]; host may be an IP literal in brackets.
bool ValidAuthority(std::string_view a) {
  std::string_view host = a;
  // Splits at the last "@"; an earlier one stays in the user part and is refused there, so
  // "a@b@host" fails.
  if (auto at = a.rfind('@'); at != std::string_view::npos) {
    std::string_view user = a.substr(0, at);
    if (user.find_first_of("/?#[]@") != std::string_view::npos || !ValidPart(user, false)) return false;
    host = a.substr(at + 1);
  }
  std::string_view port;
  // Colons inside brackets belong to the address, so the port is looked for only after the "]". In
  // "[::1]:8080" the literal is "::1", the rest ":8080" and the port "8080".
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    for (char c : host.substr(1, close - 1)) {
      if (!IsHex(static_cast<unsigned char>(c)) && c != ':' && c != '.' && c != 'v' && c != 'V') return false;
    }
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    // Splits at the last colon, so "a:b:80" leaves "a:b" as the host, which is refused. ValidPart
    // would let ":", "@" and "/" through, hence the extra search for them.
    if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (host.find_first_of(":/?#[]@") != std::string_view::npos || !ValidPart(host, false)) return false;
  }
  // An empty port passes, so "host:" is accepted.
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// URI-reference of RFC 3986.
bool ValidURL(std::string_view s) {
  std::string_view rest = s;
  // A colon ends a scheme only when it comes before any "/", "?" or "#": "a/b:c" is a relative
  // path. When none of these occurs, find_first_of gives npos, the largest value, and the
  // comparison holds.
  if (auto colon = s.find(':'); colon != std::string_view::npos && colon < s.find_first_of("/?#")) {
    std::string_view scheme = s.substr(0, colon);
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (char c : scheme) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    rest = s.substr(colon + 1);
  }
  std::string_view fragment;
  // Cut at the first "#", so a second one stays in the fragment and fails there, as in "a#b#c".
  // Doing this before the authority check keeps the fragment out of the host in "//host#f".
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (rest.starts_with("//")) {
    std::string_view after = rest.substr(2);
    auto end = after.find_first_of("/?");
    if (!ValidAuthority(after.substr(0, end))) return false;
    rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
  }
  // Both parts may be empty, which makes the empty text a valid relative reference.
  return ValidPart(rest, false) && ValidPart(fragment, false);
}

// Turns "a%20b" into "a b". A "%" without two hex digits after it is copied as it stands, and the
// decoded bytes are not checked as text.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && IsHex(static_cast<unsigned char>(s[i + 1])) &&
        IsHex(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Escapes "?" and "#", which would otherwise start a query or fragment, and "%" itself, so that
// PercentDecode gives the same bytes back. Bytes are read as unsigned, so 0xC3 becomes "%C3"; with
// the closing null that fills the four-byte buffer exactly.
std::string PercentEncodePath(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (IsUnreserved(c) || c == '/' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' ||
        c == '*' || c == '+' || c == ',' || c == ';' || c == '=' || c == ':' || c == '@') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string_view SchemeOf(std::string_view s) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos || colon > s.find_first_of("/?#")) return {};
  return s.substr(0, colon);
}

bool IsFile(std::string_view s) {
  std::string_view scheme = SchemeOf(s);
  // Setting bit 0x20 lowers an ASCII letter, so "FILE" matches too. The length test comes first
  // and keeps the indexing within the scheme.
  return scheme.size() == 4 && (scheme[0] | 0x20) == 'f' && (scheme[1] | 0x20) == 'i' && (scheme[2] | 0x20) == 'l' &&
         (scheme[3] | 0x20) == 'e';
}

// The decoded path component; a trailing slash (but not the root) is dropped.
std::string PathOf(std::string_view s) {
  std::string_view rest = s.substr(SchemeOf(s).empty() ? 0 : SchemeOf(s).size() + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    auto slash = rest.find('/', 2);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // Decoding comes after the query and fragment are cut, so an escaped "%23" in a file name stays
  // part of the path.
  std::string path = PercentDecode(rest);
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// File-reference identities handed out, so that a reference resolves to the path it was
// made from (and only while that path still names the same file).
struct References {
  std::mutex mu;
  std::map<std::string, std::string> paths;  // "<dev>.<ino>" -> path
};
References& refs() {
  // Never deleted, so the table stays usable while static objects are being destroyed at exit.
  static auto* r = new References;
  return *r;
}

// Does no checking; callers must pass text that is already a valid URL.
id NewURL(std::string text) {
  id url = objc::Send(objc::AsId(urlClass), "alloc");
  urlState(url).text = std::move(text);
  return objc_autorelease(url);
}

id URLWithString(id, SEL, id string) {
  if (!string) return nullptr;
  std::string text = cf::Text(string);
  return ValidURL(text) ? NewURL(std::move(text)) : nullptr;
}

id FileURLFromPath(std::string path) {
  if (path.empty()) return nullptr;
  if (path.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  struct stat st{};
  if (path.back() != '/' && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) path.push_back('/');
  return NewURL("file://" + PercentEncodePath(path));
}
id FileURLWithPath(id, SEL, id path) { return FileURLFromPath(cf::Text(path)); }

id StringResult(std::string_view text) {
  CFStringRef s = cf::MakeString(text);
  return s ? objc_autorelease(objc::AsId(s)) : nullptr;
}

// The path a reference URL stands for, when its file is still there; empty otherwise.
std::string Resolve(std::string_view text) {
  std::string key(text.substr(kReferencePrefix.size()));
  if (auto slash = key.find('/'); slash != std::string::npos) key.resize(slash);
  std::string path;
  {
    std::lock_guard lk(refs().mu);
    auto it = refs().paths.find(key);
    if (it == refs().paths.end()) return {};
    path = it->second;
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};
  // Another file may have taken the path since; its device and inode then differ from the key, and
  // the reference must not lead to it.
  if (std::to_string(st.st_dev) + "." + std::to_string(st.st_ino) != key) return {};
  return path;
}

// Reference URLs go through Resolve, as their own path text names no real file; the result is nil
// once the file has left its recorded path.
id Path(id self, SEL) {
  const std::string& text = urlState(self).text;
  if (text.starts_with(kReferencePrefix)) {
    std::string path = Resolve(text);
    return path.empty() ? nullptr : StringResult(path);
  }
  return StringResult(PathOf(text));
}
BOOL IsFileURL(id self, SEL) { return IsFile(urlState(self).text); }
id AbsoluteString(id self, SEL) { return StringResult(urlState(self).text); }

id FileReferenceURL(id self, SEL) {
  const std::string& text = urlState(self).text;
  if (!IsFile(text)) return nullptr;
  if (text.starts_with(kReferencePrefix)) return objc_autorelease(objc_retain(self));
  std::string path = PathOf(text);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  std::string key = std::to_string(st.st_dev) + "." + std::to_string(st.st_ino);
  {
    std::lock_guard lk(refs().mu);
    // A later call for the same file overwrites the path. After a rename, asking for a reference
    // from the new path makes earlier references to that file resolve again.
    refs().paths[key] = path;
  }
  return NewURL(std::string(kReferencePrefix) + key + "/");
}

id FilePathURL(id self, SEL) {
  const std::string& text = urlState(self).text;
  if (!IsFile(text)) return nullptr;
  if (!text.starts_with(kReferencePrefix)) return objc_autorelease(objc_retain(self));
  std::string path = Resolve(text);
  if (path.empty()) return nullptr;
  return FileURLFromPath(std::move(path));
}

BOOL URLIsEqual(id self, SEL, id other) {
  return self == other || (other && object_getClass(other) == urlClass && urlState(other).text == urlState(self).text);
}
// Hashes the same text that isEqual: compares, so equal URLs have equal hashes, as collections
// require.
unsigned long URLHash(id self, SEL) { return std::hash<std::string>{}(urlState(self).text); }
id Description(id self, SEL) { return StringResult(urlState(self).text); }

__attribute__((constructor)) void RegisterURL() {
  urlClass = objc::ClassDef("NSURL")
                 .State(urlState)
                 .Method("path", Path)
                 .Method("isFileURL", IsFileURL)
                 .Method("absoluteString", AbsoluteString)
                 .Method("fileReferenceURL", FileReferenceURL)
                 .Method("filePathURL", FilePathURL)
                 .Method("isEqual:", URLIsEqual)
                 .Method("hash", URLHash)
                 .Method("description", Description)
                 .ClassMethod("URLWithString:", URLWithString)
                 .ClassMethod("fileURLWithPath:", FileURLWithPath)
                 .Register();
}

}  // namespace
