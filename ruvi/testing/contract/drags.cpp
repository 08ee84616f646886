// The drag-and-drop cases of the contract suite over a running ruvi::App: files another
// application drops on native content reach the window's file-drop listeners, and data
// the content drags out reaches another application, read once.
#include <atomic>

#include "base/text.hpp"
#include "ruvi/app.hpp"
#include "ruvi/testing/contract/app.hpp"
#include "ruvi/internal/surface/conn.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/window.hpp"

namespace ruvi::contract {
namespace {

std::shared_ptr<Window> dragWindow(std::shared_ptr<Content> content) {
  return NewWindow({.Title = "Drags", .Width = 400, .Height = 300, .X = 100, .Y = 100, .Content = std::move(content)});
}

// Content that takes file drops and handles no event itself: the window's own handling
// turns file drags into file-drop events.
class fileContent : public Content {
 public:
  void AttachContent(const std::shared_ptr<surface::Conn>& conn) override {
    conn->Surface->SetDropFormats({std::string(transfer::kFileList)});
    conn->Event = [](const platform::SurfaceEvent&) { return false; };
  }
};

// Content that starts a drag of lazy text at every left press; Done is recorded.
class dragContent : public Content {
 public:
  dragContent(std::shared_ptr<std::atomic<int>> runs, Calls& calls) : runs_(std::move(runs)), calls_(calls) {}
  void AttachContent(const std::shared_ptr<surface::Conn>& conn) override {
    conn->Event = [this, weak = std::weak_ptr<surface::Conn>(conn)](const platform::SurfaceEvent& e) {
      auto c = weak.lock();
      if (!c || e.Kind != platform::SurfaceEventKind::ButtonPress || e.Button != 0) return false;
      auto runs = runs_;
      auto data = transfer::New(transfer::NewItem(transfer::Lazy("text/plain", [runs]() -> base::Result<std::string> {
        ++*runs;
        return std::string("dragged text");
      })));
      transfer::DragOptions opts;
      opts.Operations = transfer::OpCopy;
      opts.Done = [this](const transfer::Result& r) {
        calls_.add("done " + std::to_string(int(r.Operation)) + (r.Canceled ? " canceled" : "") +
                   (r.Err ? " " + r.Err->Message() : ""));
      };
      auto st = c->StartDataDrag(std::move(data), {}, std::move(opts), -1, -1);
      if (!st) calls_.add("refused " + st.error().Message());
      return true;
    };
  }

 private:
  std::shared_ptr<std::atomic<int>> runs_;
  Calls& calls_;
};

}  // namespace

void AppFilesDroppedReachTheFileDropListeners(World& w) {
  onMain([&] { w.placeDisplays({{.id = 1, .bounds = {0, 0, 1440, 900}, .scale = 1, .name = "Main", .builtin = true}}); });
  auto win = dragWindow(std::make_shared<fileContent>());
  Calls calls;
  win->OnFileDrop([&](FileDropEvent& e) {
    calls.add(base::Join(e.Paths, "|") + " at " + std::to_string(e.X) + "," + std::to_string(e.Y));
  });
  EXPECT_TRUE(eventually([&] { return win->IsVisible(); }));
  onMain([&] { w.dropFiles(*win->native, {"/tmp/a.txt", "/tmp/b c.txt"}, 40, 30); });
  EXPECT_EQ(calls.wait(1), (std::vector<std::string>{"/tmp/a.txt|/tmp/b c.txt at 40,30"}));
  win->Close();
}

void AppDataDraggedOutIsReadOnceByAnotherApp(World& w) {
  onMain([&] { w.placeDisplays({{.id = 1, .bounds = {0, 0, 1440, 900}, .scale = 1, .name = "Main", .builtin = true}}); });
  auto runs = std::make_shared<std::atomic<int>>(0);
  Calls calls;
  auto win = dragWindow(std::make_shared<dragContent>(runs, calls));
  EXPECT_TRUE(eventually([&] { return win->IsVisible(); }));
  onMain([&] { w.clickContent(*win->native, 30, 20); });
  std::optional<std::string> got;
  EXPECT_TRUE(eventually([&] { return (got = w.dropOnOtherApp(*win->native, "text/plain")).has_value(); }));
  EXPECT_EQ(got, "dragged text");
  EXPECT_EQ(calls.wait(1), (std::vector<std::string>{"done 1"}));
  EXPECT_EQ(runs->load(), 1);
  win->Close();
}

}  // namespace ruvi::contract
