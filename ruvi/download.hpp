#pragma once
// Downloads: the destination of a page's download (a plain name in the user's
// downloads folder, numbered when taken), its two window events, and downloads of
// the program's own scheme URLs written by the scheme's handler into a file.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "ruvi/internal/platform/window.hpp"

namespace ruvi {

class Window;

// A path that names nothing yet: p itself, else "stem (n)ext" for n = 2, 3, ...
std::string uniquePath(const std::string& p);
// A suggested name reduced to a plain file name ("download" when nothing is left).
std::string downloadFileName(std::string_view suggested);
// The "filename" (or "filename*") parameter of a Content-Disposition value; none
// when the value does not parse or has none.
std::optional<std::string> dispositionFileName(std::string_view value);

// Main thread: fires the will-download listeners; the destination (an empty path
// cancels), and whether it is the framework's proposal in the downloads folder held.
platform::DownloadDestination downloadStarted(const std::shared_ptr<Window>& w, const std::string& url,
                                              const std::string& name);
// Main thread: fires the download-done listeners.
void downloadFinished(const std::shared_ptr<Window>& w, const std::string& url, const std::string& path,
                      std::optional<base::Error> err);
// Main thread: downloads url of a scheme the program serves on a worker of its own.
void startSchemeDownload(const std::shared_ptr<Window>& w, const std::string& url);
// The worker's body.
void downloadScheme(const std::shared_ptr<Window>& w, const std::string& url);

}  // namespace ruvi
