#include "standin/CoreFoundation/statefolder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace cf {
namespace {

// A state folder as this run holds it: the folder, and the folder that held it
// when it was first used, where it is looked for again once its path leads
// elsewhere.
struct HeldStateFolder {
  std::shared_ptr<const base::Folder> folder, holder;
};

std::mutex g_stateFoldersMu;
std::map<std::string, HeldStateFolder>& HeldStateFolders() {
  static auto* held = new std::map<std::string, HeldStateFolder>;  // stand-ins may call in at exit
  return *held;
}

// Whether the folder held open was removed since.
bool FolderRemoved(const base::Folder& folder) {
  struct stat st {};
  return ::fstat(folder.fd(), &st) != 0 || st.st_nlink == 0;
}

base::FileResult<HeldStateFolder> FirstUse(const std::string& dir, const StateFolderHow& how) {
  const std::string parent = base::FolderOf(dir);
  if (how.make) {
    if (auto made = base::MakeFolders(parent, how.perm); !made) return std::unexpected(std::move(made.error()));
  }
  auto holder = base::Folder::Open(parent);
  if (!holder) return std::unexpected(std::move(holder.error()));
  auto folder = base::Folder::Open(dir, how.links);
  if (!folder && folder.error().code == ENOENT && how.make) folder = holder->MakeFolder(base::NameOf(dir), how.perm);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return HeldStateFolder{std::make_shared<const base::Folder>(std::move(*folder)),
                         std::make_shared<const base::Folder>(std::move(*holder))};
}

}  // namespace

std::string PathIn(const base::Folder& folder, std::string_view name) {
  return "/proc/self/fd/" + std::to_string(folder.fd()) + "/" + std::string(name);
}

base::FileResult<std::shared_ptr<const base::Folder>> StateFolder(const std::string& dir,
                                                                  const StateFolderHow& how) {
  std::lock_guard lock(g_stateFoldersMu);
  auto& held = HeldStateFolders();
  // The folders of homes removed since (a test's) are let go of.
  std::erase_if(held, [&](const auto& h) { return h.first != dir && FolderRemoved(*h.second.folder); });
  auto it = held.find(dir);
  if (it == held.end() || FolderRemoved(*it->second.holder)) {
    auto first = FirstUse(dir, how);
    if (!first) {
      held.erase(dir);
      return std::unexpected(std::move(first.error()));
    }
    it = held.insert_or_assign(dir, std::move(*first)).first;
    return it->second.folder;
  }
  HeldStateFolder& h = it->second;
  if (auto now = base::Folder::Open(dir, how.links); now && now->ID() == h.folder->ID()) return h.folder;
  // The path leads elsewhere now, or nowhere. Looked for where it was: there a link
  // is refused, and a folder missing is made when a save needs it.
  const std::string name = base::NameOf(dir);
  auto again = how.make ? h.holder->MakeFolder(name, how.perm)
                        : base::Folder::Open(PathIn(*h.holder, name), base::FolderLinks::Refuse);
  if (!again) return std::unexpected(std::move(again.error()));
  if (again->ID() != h.folder->ID()) h.folder = std::make_shared<const base::Folder>(std::move(*again));
  return h.folder;
}

}  // namespace cf
