// A file watch over a backend: a file written in a watched folder is reported under the
// folder's target, by name; a closed watch reports nothing more.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/tempdir.hpp"
#include "ruvi/testing/contract/contract.hpp"

namespace ruvi::contract {

void FileWatchReportsAWrittenFile(World& w) {
  using namespace std::chrono_literals;
  base::TempDir dir("zr-contract-watch");
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  auto watch = w.backend().NewFileWatch([&](const platform::FileWatchNotice& n) {
    std::lock_guard lock(mu);
    got.push_back(std::to_string(n.Target) + " " + std::to_string(static_cast<int>(n.Kind)) + " " + n.Name +
                  (n.Err ? " " + n.Err->Message() : ""));
    cv.notify_all();
  });
  ASSERT_TRUE(watch.has_value()) << watch.error().Message();
  auto info = platform::Lstat(dir.path.string());
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE((*watch)->Add({5, dir.path.string(), true, *info, true}).has_value());

  w.writeFile(**watch, 5, dir.path.string(), "note.txt");
  {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 5s, [&] { return got.size() >= 2; });
    EXPECT_EQ(got, (std::vector<std::string>{"5 0 note.txt", "5 1 note.txt"}));
    got.clear();
  }
  (*watch)->Close();
  w.writeFile(**watch, 5, dir.path.string(), "late.txt");
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(mu);
  EXPECT_TRUE(got.empty());
}

}  // namespace ruvi::contract
