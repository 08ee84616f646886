#pragma once
// Documents: the safe writer of the framework's small files, the list of recently
// opened documents ("recent-documents.json" in the user-data folder) and the
// registry of document kinds that decides how a picked document is opened.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/files/root.hpp"
#include "ruvi/menu.hpp"

namespace ruvi {

class Window;

// Fills the open temporary file (a descriptor) with a file's contents.
using FileWriteFunc = std::function<base::Status(int fd)>;

// Writes target through a hidden temporary file beside it (".<name>.<8 random
// base32 characters>.tmp", created exclusively and never through a link, perm less
// the umask), synced, closed and renamed over target; on any error the temporary
// file is removed and the target is left as it was. A file replaced keeps its mode;
// a link at target is the framework's own file replaced, never followed. With in,
// the write is made by target's name in the folder that level gives (see
// base/root.hpp), never in another folder put in its place nor through a link on
// the way.
base::Status writeAppFile(const std::string& target, const FileWriteFunc& write, mode_t perm = 0666,
                          base::Level* in = nullptr);
// The same for a file's whole text, which is never longer than max, the most its
// reader takes: a file the framework could not read back is never written; longer
// text fails, naming the file and the bound, and the file stays as it was.
base::Status writeAppText(const std::string& target, std::string_view text, std::size_t max, mode_t perm = 0666,
                          base::Level* in = nullptr);
// The user-data folder, held (App.Folder), and the path of name in it.
struct dataFile {
  std::shared_ptr<base::Level> folder;
  std::string path;
};
base::Result<dataFile> dataFileOf(std::string_view name);
// The whole of the framework's file name in the user-data folder, read within max in
// the folder its level finds now (a link the user had there at start-up followed, one
// put in its place since refused, see base/root.hpp); ENOENT when the file or the
// folder is not there. Nothing is made.
base::FileResult<std::string> readDataFile(std::string_view name, std::size_t max);
// The path of name in the user-data folder, the folder made by its level (by name
// from the home held) when it is missing.
base::Result<std::string> dataFilePath(std::string_view name);
// Writes all of bytes to fd.
base::Status writeAll(int fd, std::string_view bytes);

// The document-kind registry (empty in this system): the handler of the document
// menu roles and the opener of picked documents, both none without a kind.
using DocRoleHandler = std::function<void(const std::string& role, const std::shared_ptr<Window>& w)>;
using DocOpener = std::function<void(const std::string& path)>;
struct linkedDocs {
  DocRoleHandler roleHandler;
  DocOpener opener;
};
linkedDocs linkedDocuments();
// The first registered document kind, or none.
std::optional<std::string> defaultDocKind();

// Opens a document picked in an Open Recent menu: through the registry's opener on a
// task of its own, else by firing the open-file listeners on the calling thread.
void openRecentDocument(const std::string& path);
// The items of an Open Recent submenu: one per listed document (its file name, the
// path as tool tip), a separator when there is one, and the clear item last.
MenuItems recentMenuItems();
// Visits every item of a menu depth first, an item before its submenu.
void walkMenu(const std::shared_ptr<Menu>& m, const std::function<void(const MenuItemRef&)>& visit);
// Rebuilds every Open Recent submenu of the application and window menus (main
// thread; nothing before readiness).
void updateRecentMenus();

namespace internal {
// Rebuilds the Open Recent submenus of these menus; whether any was found.
bool rebuildRecentMenus(const std::vector<std::shared_ptr<Menu>>& menus);
// "recent-documents.json" in the user-data folder (made, see dataFilePath).
base::Result<std::string> recentFile();
// The file's contents for a list: a compact JSON array, "<", ">" and "&" as they are.
std::string recentJSON(const std::vector<std::string>& paths);
// The source of the temporary names' random text (tests make it predictable);
// returns the previous one.
using randomTextFunc = std::string (*)();
randomTextFunc setTempNameRandom(randomTextFunc f);
// Tests: forgets the list and the folder it was read in, so that the next use reads
// it again.
void resetRecentDocuments();
}  // namespace internal

}  // namespace ruvi
