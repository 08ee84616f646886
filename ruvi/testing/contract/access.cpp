// The accessibility case of the contract suite over a running ruvi::App: native content
// exports nothing until assistive technology asks; then it hands its snapshots to the
// surface, and assistive technology finds its button at the button's place, reads its
// title and presses it, and the content hears of the press.

#include "ruvi/app.hpp"
#include "ruvi/testing/contract/app.hpp"
#include "ruvi/internal/surface/conn.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/window.hpp"

namespace ruvi::contract {
namespace {

using Kind = platform::SurfaceEventKind;

// Content with one button, "Send" at (50, 40) 100 × 30, whose title becomes "Sent" once
// pressed. As a toolkit does, it hands its first snapshot after the request, from the
// main queue rather than inside the event, and a new one after each press.
class buttonContent : public Content {
 public:
  explicit buttonContent(Calls& calls) : calls_(calls) {}
  void AttachContent(const std::shared_ptr<surface::Conn>& conn) override {
    conn->Event = [this, weak = std::weak_ptr<surface::Conn>(conn)](const platform::SurfaceEvent& e) {
      if (e.Kind == Kind::AccessRequested) {
        calls_.add("access requested");
        postMain([this, weak] { hand(weak, "Send"); });
        return true;
      }
      if (e.Kind == Kind::AccessAction) {
        calls_.add("action " + std::to_string(int(e.Action)) + " on " + std::to_string(e.ID));
        postMain([this, weak] { hand(weak, "Sent"); });
        return true;
      }
      return false;
    };
  }

 private:
  void hand(const std::weak_ptr<surface::Conn>& weak, const char* title) {
    auto c = weak.lock();
    if (!c || !c->Surface) return;
    auto t = std::make_shared<platform::AccessTree>();
    platform::AccessNode group;
    group.ID = 1;
    group.Role = platform::AccessRole::Group;
    group.Bounds = {0, 0, 400, 300};
    platform::AccessNode button;
    button.ID = 7;
    button.Parent = 0;
    button.Role = platform::AccessRole::Button;
    button.Label = title;
    button.Bounds = {50, 40, 100, 30};
    button.Actions = platform::ActPress;
    t->Nodes = {group, button};
    c->Surface->UpdateAccessibility(std::move(t));
  }

  Calls& calls_;
};

}  // namespace

void AppAssistiveTechnologyPressesAButton(World& w) {
  onMain([&] { w.placeDisplays({{.id = 1, .bounds = {0, 0, 1440, 900}, .scale = 1, .name = "Main", .builtin = true}}); });
  Calls calls;
  auto win = NewWindow({.Title = "Access",
                        .Width = 400,
                        .Height = 300,
                        .X = 100,
                        .Y = 100,
                        .Content = std::make_shared<buttonContent>(calls)});
  EXPECT_TRUE(eventually([&] { return win->IsVisible(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(eventually([&] { return w.accessTitleAt(*win->native, 60, 50) == "Send"; }, std::chrono::seconds(10)));
  // The group is found where the button is not.
  EXPECT_EQ(onMainValue([&] { return w.accessTitleAt(*win->native, 300, 250); }), "");
  EXPECT_TRUE(onMainValue([&] { return w.accessPressAt(*win->native, 149, 69); }));
  EXPECT_EQ(calls.wait(2), (std::vector<std::string>{"access requested", "action 0 on 7"}));
  EXPECT_TRUE(eventually([&] { return w.accessTitleAt(*win->native, 60, 50) == "Sent"; }, std::chrono::seconds(10)));
  win->Close();
}

}  // namespace ruvi::contract
