#include "standin/WebKit/datafolder.hpp"

#include <mutex>

namespace wk {

DataFolders DataFolder(const base::FileResult<std::shared_ptr<base::Level>>& home, const std::string& program) {
  if (!home || program.empty() || program == "." || program == ".." || program.find('/') != std::string::npos ||
      program.find('\0') != std::string::npos)
    return {};
  // The levels of the last home and program asked for, held for the calls after.
  struct Held {
    std::shared_ptr<base::Level> home, data, caches;
    std::string program;
  };
  static std::mutex mu;
  static auto* held = new Held;  // never destroyed: the engine may start at exit
  std::lock_guard lock(mu);
  if (held->home != *home || held->program != program) {
    const auto at = (*home)->Child("Library", base::FolderLinks::Refuse)
                        ->Child("WebKit", base::FolderLinks::Refuse)
                        ->Child(program, base::FolderLinks::Refuse);
    *held = {*home, at->Child("WebsiteData", base::FolderLinks::Refuse),
             at->Child("Caches", base::FolderLinks::Refuse), program};
  }
  auto data = held->data->Use(0700);
  if (!data) return {};
  auto caches = held->caches->Use(0700);
  if (!caches) return {};
  return {*data, *caches};
}

}  // namespace wk
