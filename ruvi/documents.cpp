#include "ruvi/documents.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/files/leftovers.hpp"
#include "base/files/root.hpp"
#include "base/log.hpp"
#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/internal/l10n/l10n.hpp"
#include "ruvi/locale.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/random.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

namespace {

// Eight characters of the standard base32 alphabet from five random bytes.
std::string cryptoRandomText() { return randomBase32(5); }

std::atomic<internal::randomTextFunc> tempRandom{cryptoRandomText};

// The most bytes of the recent documents' file, read or written: a list of recent
// paths; a file far longer is none of the framework's.
constexpr std::size_t kMaxRecentFile = 16 << 20;

// The recent-documents store.
std::mutex recentMu;
std::vector<std::string> entries;
bool loaded = false;

void loadRecentLocked() {
  if (loaded) return;
  loaded = true;
  // Read in the user-data folder held (App.Folder), where the saves are made too.
  auto text = readDataFile("recent-documents.json", kMaxRecentFile);
  if (!text) return;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return;
  for (const auto& v : doc) {
    if (!v.is_string()) break;  // the entries decoded before the error
    entries.push_back(v.get<std::string>());
  }
}

base::Status saveRecentLocked() {
  postMain(updateRecentMenus);
  auto at = dataFileOf("recent-documents.json");
  if (!at) return base::Fail(at.error());
  // The list holds what was read within the bound (its text comes out no longer) or
  // less: past the bound the save fails rather than write a list no run could read.
  return writeAppText(at->path, internal::recentJSON(entries), kMaxRecentFile, 0666, at->folder.get());
}

}  // namespace

base::Status writeAll(int fd, std::string_view bytes) {
  if (auto w = base::WriteAll(fd, bytes); !w) return base::Fail(w.error().AsError());
  return {};
}

namespace {

// How the framework writes its own files: a hidden temporary file beside the
// target (".<name>.<8 random base32 characters>.tmp", ten names tried), 0666 less
// the umask unless the caller says otherwise, a link at the target replaced rather
// than followed.
base::AtomicWrite appFileWrite() {
  return {.perm = 0666,
          .tempName =
              [](const std::string& target) {
                const auto slash = target.rfind('/');
                const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
                const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
                return dir + base::HiddenTempName(name, tempRandom.load()().substr(0, 8));
              },
          .attempts = 10};
}

base::Error appFileError(const std::string& target, const base::FileError& e) {
  if (e.code == EEXIST) return base::Errorf("ruvi: cannot create a temporary file next to {}", target);
  return e.AsError();
}

}  // namespace

base::Status writeAppFile(const std::string& target, const FileWriteFunc& write, mode_t perm, base::Level* in) {
  // The write function's own error is the result as it is.
  base::Status failed;
  base::AtomicWrite how = appFileWrite();
  how.perm = perm;
  how.in = in;
  auto written = base::WriteFileAtomic(target, how, [&](int fd) -> base::FileResult<void> {
    if (failed = write(fd); !failed) return std::unexpected(base::FileError{EIO, failed.error().Message()});
    return {};
  });
  if (!failed) return failed;
  if (!written) return base::Fail(appFileError(target, written.error()));
  return {};
}

base::Status writeAppText(const std::string& target, std::string_view text, std::size_t max, mode_t perm,
                          base::Level* in) {
  base::AtomicWrite how = appFileWrite();
  how.perm = perm;
  how.max = max;
  how.in = in;
  if (auto written = base::WriteFileAtomic(target, text, how); !written)
    return base::Fail(appFileError(target, written.error()));
  return {};
}

base::Result<dataFile> dataFileOf(std::string_view name) {
  auto folder = App.Folder("userData");
  if (!folder) return base::Fail(folder.error());
  std::string path = (*folder)->PathOf(name);
  return dataFile{std::move(*folder), std::move(path)};
}

base::FileResult<std::string> readDataFile(std::string_view name, std::size_t max) {
  auto at = dataFileOf(name);
  if (!at) return std::unexpected(base::FileError{ENOENT, at.error().Message()});
  auto folder = at->folder->Look();
  if (!folder) return std::unexpected(std::move(folder.error()));
  return (*folder)->ReadRegular(std::string(name), {.max = max});
}

base::Result<std::string> dataFilePath(std::string_view name) {
  auto at = dataFileOf(name);
  if (!at) return base::Fail(at.error());
  if (auto made = at->folder->Use(); !made) return base::Fail(made.error().AsError());
  return std::move(at->path);
}

MenuItems recentMenuItems() {
  auto docs = App.RecentDocuments();
  MenuItems out;
  for (const auto& path : docs) {
    auto item = std::make_shared<MenuItem>();
    auto trimmed = std::string_view(path);
    while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
    auto slash = trimmed.rfind('/');
    item->Label = std::string(slash == std::string_view::npos || trimmed.size() == 1 ? trimmed : trimmed.substr(slash + 1));
    item->ToolTip = path;
    item->Click = [path](const MenuItemRef&, const std::shared_ptr<Window>&) { openRecentDocument(path); };
    out.push_back(std::move(item));
  }
  if (!docs.empty()) {
    auto sep = std::make_shared<MenuItem>();
    sep->Type = "separator";
    out.push_back(std::move(sep));
  }
  auto clear = std::make_shared<MenuItem>();
  clear->Label = l10n::M.MenuClearRecent(textLocale());
  clear->Disabled = docs.empty();
  // The file write runs on a task of its own, not on the main thread of the click.
  clear->Click = [](const MenuItemRef&, const std::shared_ptr<Window>&) {
    std::thread([] {
      if (auto st = App.ClearRecentDocuments(); !st) base::Logf("ruvi: recent documents: {}", st.error().Message());
    }).detach();
  };
  out.push_back(std::move(clear));
  return out;
}

void walkMenu(const std::shared_ptr<Menu>& m, const std::function<void(const MenuItemRef&)>& visit) {
  if (!m) return;
  for (const auto& item : m->Items()) {
    visit(item);
    std::shared_ptr<Menu> sub;
    {
      std::lock_guard lock(menuMu);
      sub = item->sub;
    }
    walkMenu(sub, visit);
  }
}

void updateRecentMenus() {
  if (!App.IsReady()) return;
  std::vector<std::shared_ptr<Menu>> menus;
  if (auto m = App.Menu()) menus.push_back(std::move(m));
  for (auto& m : windowMenus()) menus.push_back(std::move(m));
  if (internal::rebuildRecentMenus(menus)) refreshMenus();
}

linkedDocs linkedDocuments() { return {}; }

std::optional<std::string> defaultDocKind() { return std::nullopt; }

void openRecentDocument(const std::string& path) {
  if (auto opener = linkedDocuments().opener) {
    std::thread([opener, path] { opener(path); }).detach();
    return;
  }
  fire1(App.onOpenFile, path);
}

std::vector<std::string> Application::RecentDocuments() const {
  std::vector<std::string> copy;
  {
    std::lock_guard lock(recentMu);
    loadRecentLocked();
    copy = entries;
  }
  std::erase_if(copy, [](const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) != 0 && errno == ENOENT;
  });
  return copy;
}

base::Status Application::ClearRecentDocuments() {
  needsApp("App.ClearRecentDocuments");
  base::Status fileSt;
  {
    std::lock_guard lock(recentMu);
    loaded = true;
    entries.clear();
    fileSt = saveRecentLocked();
  }
  base::Status platformSt;
  onMain([&platformSt] { platformSt = backend().App().ClearRecentDocuments(); });
  if (fileSt && platformSt) return {};
  if (!fileSt && !platformSt) return base::Fail(base::Error::Join(fileSt.error(), platformSt.error()));
  return fileSt ? platformSt : fileSt;
}

namespace internal {

bool rebuildRecentMenus(const std::vector<std::shared_ptr<Menu>>& menus) {
  bool changed = false;
  for (const auto& m : menus) {
    walkMenu(m, [&changed](const MenuItemRef& item) {
      {
        std::lock_guard lock(menuMu);
        if (item->Role != "openRecent") return;
      }
      auto items = recentMenuItems();  // built before the menu lock is taken
      std::lock_guard lock(menuMu);
      auto sub = std::make_shared<Menu>();
      for (const auto& it : items) sub->items.push_back(prepareItem(it, *sub));
      item->Submenu = std::move(items);
      item->sub = std::move(sub);
      changed = true;
    });
  }
  return changed;
}

base::Result<std::string> recentFile() { return dataFilePath("recent-documents.json"); }

std::string recentJSON(const std::vector<std::string>& paths) {
  // Compact, without escaping <, > and &; invalid UTF-8 written as U+FFFD.
  return nlohmann::json(paths).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

randomTextFunc setTempNameRandom(randomTextFunc f) { return tempRandom.exchange(f ? f : cryptoRandomText); }

void resetRecentDocuments() {
  std::lock_guard lock(recentMu);
  entries.clear();
  loaded = false;
}

}  // namespace internal

}  // namespace ruvi
