#include "ruvi/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/files/folder.hpp"
#include "base/files/root.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ruvi/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/protocol.hpp"
#include "ruvi/scheme.hpp"
#include "ruvi/window.hpp"

namespace ruvi {
namespace {

// The last element of a cleaned slash path ("/" for the root, "." for nothing).
std::string baseName(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// Whether something (a final symbolic link included) exists at p. A path holding a
// NUL byte names nothing the system can reach.
bool exists(const std::string& p) {
  if (p.find('\0') != std::string::npos) return false;
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

std::string errnoText(int e) { return std::strerror(e); }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view token(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && isTokenChar(static_cast<unsigned char>(s[n]))) ++n;
  auto t = s.substr(0, n);
  s.remove_prefix(n);
  return t;
}

// A token or a quoted string (backslash escapes the next character).
std::optional<std::string> paramValue(std::string_view& s) {
  if (s.empty() || s[0] != '"') {
    auto t = token(s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\' && i + 1 < s.size()) c = s[++i];
    else if (c == '\r' || c == '\n') return std::nullopt;
    out += c;
  }
  return std::nullopt;
}

// An extended parameter value: charset'language'percent-encoded bytes.
std::optional<std::string> decodeExtended(std::string_view v) {
  auto q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  auto q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  std::string charset = base::ToLowerASCII(v.substr(0, q1));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  auto enc = v.substr(q2 + 1);
  if (enc.empty()) return std::nullopt;
  auto out = PathUnescape(enc);
  if (!out) return std::nullopt;
  return *out;
}

}  // namespace

std::optional<std::string> dispositionFileName(std::string_view value) {
  std::string_view s = trimLeft(value);
  if (token(s).empty()) return std::nullopt;
  std::map<std::string, std::string> params;
  for (;;) {
    s = trimLeft(s);
    if (s.empty()) break;
    if (s[0] != ';') return std::nullopt;
    s = trimLeft(s.substr(1));
    if (s.empty()) break;  // a trailing ";"
    std::string key = base::ToLowerASCII(token(s));
    if (key.empty()) return std::nullopt;
    s = trimLeft(s);
    if (s.empty() || s[0] != '=') return std::nullopt;
    s = trimLeft(s.substr(1));
    auto v = paramValue(s);
    if (!v || params.contains(key)) return std::nullopt;
    params[key] = std::move(*v);
  }
  if (auto it = params.find("filename*"); it != params.end())
    if (auto d = decodeExtended(it->second)) return d;
  if (auto it = params.find("filename"); it != params.end()) return it->second;
  return std::nullopt;
}

std::string uniquePath(const std::string& p) {
  if (!exists(p)) return p;
  const auto slash = p.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
  const std::string name = p.substr(dir.size());
  for (unsigned long long n = 2;; ++n) {
    std::string candidate = dir + base::NumberedName(name, n);
    if (!exists(candidate)) return candidate;
  }
}

std::string downloadFileName(std::string_view suggested) {
  std::string s(suggested);
  for (char& c : s)
    if (c == '\\') c = '/';
  std::string name = baseName(CleanPath("/" + s));
  if (name == "/" || name == "." || name.empty()) return "download";
  return name;
}

namespace {

// The user's downloads folder, reached from the home held by name (a link the user
// made there is theirs, and followed), made there when missing. Taken as it is when
// first named and held from then on for the run, as the program's own folders are:
// named afresh at each download, a link put at the name since (to a folder of the
// user's documents) would take the next download there. A home opened anew (a test
// pointing HOME elsewhere) names its own.
std::shared_ptr<base::Level> downloadsFolder() {
  auto home = base::Home();
  if (!home) return nullptr;
  static std::mutex mu;
  static auto* held = new std::pair<std::shared_ptr<base::Level>, std::shared_ptr<base::Level>>;  // home, level
  std::shared_ptr<base::Level> level;
  {
    std::lock_guard lock(mu);
    if (held->first != *home) *held = {*home, (*home)->Child("Downloads", base::FolderLinks::Follow)};
    level = held->second;
  }
  // A link in its place still proposes there: the download then fails saying so.
  if (auto in = level->Use(); !in && in.error().code != ESTALE) return nullptr;
  return level;
}

// The answer of the will-download step: the path, and whether it is the
// framework's own numbered proposal (which the listeners left as it was), with the
// downloads folder it is in.
platform::DownloadDestination chooseDestination(const std::shared_ptr<Window>& w, const std::string& url,
                                                const std::string& name) {
  DownloadEvent ev;
  ev.URL = url;
  ev.SuggestedName = downloadFileName(name);
  std::string proposal;
  auto downloads = downloadsFolder();
  if (downloads) {
    proposal = uniquePath(downloads->PathOf(ev.SuggestedName));
    ev.Path = proposal;
  }
  fire1(w->onWillDownload, ev);
  if (ev.DefaultPrevented()) return {};
  const bool proposed = !ev.Path.empty() && ev.Path == proposal;
  return {ev.Path, proposed, proposed ? std::move(downloads) : nullptr};
}

}  // namespace

platform::DownloadDestination downloadStarted(const std::shared_ptr<Window>& w, const std::string& url,
                                              const std::string& name) {
  return chooseDestination(w, url, name);
}

void downloadFinished(const std::shared_ptr<Window>& w, const std::string& url, const std::string& path,
                      std::optional<base::Error> err) {
  Download d{url, path, std::move(err)};
  fire1(w->onDownloadDone, d);
}

namespace {

// Writes a scheme handler's answer into the destination the will-download step
// chose; an error status, a create, write or close failure is kept as the error.
class downloadWriter final : public ResponseWriter {
 public:
  downloadWriter(std::shared_ptr<Window> w, std::string url) : w_(std::move(w)), url_(std::move(url)) {}
  ~downloadWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }
  ruvi::Header& Header() override { return header_; }
  void WriteHeader(int status) override {
    if (wrote_) return;
    wrote_ = true;
    if (status >= 400) {
      err_ = base::Errorf("ruvi: downloading {}: {} {}", url_, status, StatusText(status));
      return;
    }
    std::string name;
    if (auto fromHead = dispositionFileName(HeaderGet(header_, "Content-Disposition"))) {
      name = *fromHead;
    } else if (auto u = ParseRequestURL(url_)) {
      name = baseName(u->Path);
    }
    auto w = w_;
    auto url = url_;
    // The file is made in the same main-thread step that chose its name: another
    // download of the same name, whose step runs next, then finds it taken.
    onMainValue([&] {
      auto d = chooseDestination(w, url, name);
      path_ = std::move(d.Path);
      if (!path_.empty()) create(d.Proposed, d.In);
      return true;
    });
  }
  Written Write(std::string_view bytes) override {
    WriteHeader(200);
    if (fd_ < 0 || err_) return {bytes.size(), std::nullopt};
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        err_ = base::Errorf("write {}: {}", path_, errnoText(errno));
        return {done, err_};
      }
      done += static_cast<std::size_t>(n);
    }
    return {done, std::nullopt};
  }

  // Creates the file the download is written to: a new file beside the destination
  // that takes its name only once complete, so a failed or killed download never
  // leaves a cut file under it. A path a listener chose may hold a file of the
  // user's, with another name, or a link to one: the complete file replaces it (see
  // replaceChosen), so a failed download leaves it as it was. The framework's own
  // proposal is taken only while nothing is there (see takeProposed).
  void create(bool proposed, const std::shared_ptr<base::Level>& downloads) {
    if (path_.find('\0') != std::string::npos) {
      // The system would create a file under the name cut at the NUL instead.
      err_ = base::Errorf("open {}: {}", base::Quote(path_), errnoText(EINVAL));
      return;
    }
    proposed_ = proposed;
    std::string target = path_;
    // A chosen path is written by the rule for every file the user chose: a link
    // there is written through to the regular file it leads to now (the link stays),
    // and a name that holds anything but a file (a FIFO, a device, a folder, a link
    // to one) is refused and left as it is.
    if (!proposed) {
      auto chosen = base::ChosenTarget(path_);
      if (!chosen) {
        err_ = chosen.error().AsError();
        return;
      }
      target = std::move(chosen->path);
      was_ = chosen->file;
    }
    // The proposal is made in the downloads folder held, never in one put in its
    // place since; a chosen path in the folder it names now, as the user chose it.
    auto folder = proposed && downloads ? downloads->Use() : chosenFolder(target);
    if (!folder) {
      err_ = folder.error().AsError();
      return;
    }
    name_ = base::NameOf(target);
    std::optional<struct stat> there;
    if (!proposed) {
      auto now = base::ChosenNameIn(**folder, name_, was_);
      if (!now) {
        err_ = now.error().AsError();
        return;
      }
      there = *now;
    }
    // Noted in the journal of temporaries: a kill leaves it beside the user's files.
    auto tmp = (*folder)->CreateTempBeside(name_, {.perm = 0666, .note = true});
    if (!tmp) {
      err_ = tmp.error().AsError();
      return;
    }
    // The file it replaces keeps its mode.
    if (there) (void)::fchmod(tmp->file.get(), there->st_mode & 0777);
    fd_ = tmp->file.release();
    made_ = tmp->id;
    tmpName_ = base::NameOf(tmp->path);
    note_ = std::move(tmp->note);
    folder_ = std::move(*folder);
  }

  // The folder holding a path the user or a listener chose, links on the way and at
  // it followed: the user's pick.
  static base::FileResult<std::shared_ptr<const base::Folder>> chosenFolder(const std::string& target) {
    const std::string dir = base::FolderOf(target);
    auto top = base::OpenTop(dir.empty() ? "." : dir);
    if (!top) return std::unexpected(std::move(top.error()));
    return (*top)->Use();
  }

  // The complete new file takes the chosen name, in the folder it was made in.
  void replaceChosen() {
    if (auto moved = base::RenameOverChosen(*folder_, tmpName_, name_, made_, was_); !moved)
      err_ = moved.error().AsError();
  }

  // The complete new file takes the proposed name only while nothing has it: a file
  // put there since it was proposed (another download of the same name, one of the
  // user's) stays, and the download takes the next free number instead.
  void takeProposed() {
    auto taken = base::RenameToFreeName(*folder_, tmpName_, name_, made_);
    if (!taken) {
      err_ = taken.error().AsError();
      return;
    }
    if (*taken == name_) return;
    name_ = std::move(*taken);
    path_ = folder_->PathOf(name_);
  }

  // After the handler: the done event's path and error; none when the download
  // was cancelled before a file was made.
  std::optional<std::pair<std::string, std::optional<base::Error>>> end(std::optional<base::Error> failure) {
    if (failure && !err_) err_ = std::move(failure);
    if (fd_ < 0) {
      if (err_) return std::pair{std::string(), err_};
      return std::nullopt;
    }
    // The name is given only to a complete file on disk.
    if (!err_ && ::fsync(fd_) != 0) err_ = base::Errorf("sync {}: {}", path_, errnoText(errno));
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && !err_) err_ = base::Errorf("close {}: {}", path_, errnoText(errno));
    if (!err_) proposed_ ? takeProposed() : replaceChosen();
    // The incomplete file this download made, and only that file: a folder on the
    // way swapped for a link since leads to another.
    if (err_) (void)folder_->RemoveIfSame(tmpName_, made_);
    note_.Drop();
    return std::pair{path_, err_};
  }

 private:
  std::shared_ptr<Window> w_;
  std::string url_;
  ruvi::Header header_;
  bool wrote_ = false;
  std::string path_;
  base::FileID made_;
  // The file at a chosen path when the download began; none when nothing was.
  std::optional<base::FileID> was_;
  // The folder the new file is made in, the file's name there and the name it
  // takes; whether that is the framework's proposal.
  std::shared_ptr<const base::Folder> folder_;
  std::string tmpName_, name_;
  // The new file's note in the journal of temporaries, until it is renamed or removed.
  base::TempNote note_;
  bool proposed_ = false;
  int fd_ = -1;
  std::optional<base::Error> err_;
};

void queueDone(const std::shared_ptr<Window>& w, const std::string& url, std::string path,
               std::optional<base::Error> err) {
  postMain([w, url, path = std::move(path), err = std::move(err)] { downloadFinished(w, url, path, err); });
}

}  // namespace

void downloadScheme(const std::shared_ptr<Window>& w, const std::string& url) {
  auto h = Protocol.handlerFor(url);
  auto r = NewRequest(base::Context::Background(), "GET", url, nullptr);
  if (!r || !h) {
    queueDone(w, url, "", base::Errorf("ruvi: cannot download {}", url));
    return;
  }
  r->RequestURI = r->URL.RequestURI();
  downloadWriter dw(w, url);
  auto failure = containHandler(url, [&] { h->Serve(dw, *r); });
  std::optional<base::Error> err;
  if (failure) err = base::Errorf("ruvi: panic serving {}: {}", url, *failure);
  else dw.WriteHeader(200);  // a handler that wrote nothing still makes its (empty) file
  if (auto done = dw.end(std::move(err))) queueDone(w, url, std::move(done->first), std::move(done->second));
}

void startSchemeDownload(const std::shared_ptr<Window>& w, const std::string& url) {
  std::thread([w, url] { downloadScheme(w, url); }).detach();
}

}  // namespace ruvi
