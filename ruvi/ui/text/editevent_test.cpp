// Edit events from the surface reach the focused element's raw input handler or
// its editor's queue.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"
#include "ruvi/ui/core/node.hpp"

namespace ruvi::ui {
namespace {

using testing::K;

// Checks what a focused element receives when InsertText and EditCommand events are sent, and when
// an editKey goes straight to routeEditEvent. Each test opens its element first and then sets
// e.focused on the engine, because routing goes by focus alone. The first reads the strings the
// raw handler collected; the second installs an editor on the state and reads its queue.
class EditRouting : public testing::InputWindow {
 protected:
  platform::SurfaceEvent edit(K kind, std::string text) {
    platform::SurfaceEvent ev = testing::surfaceEvent(kind);
    ev.Text = std::move(text);
    return ev;
  }
  // Opens a focusable element with a raw input handler; its id.
  uint64_t openHandled(std::function<bool(const InputEvent&)> fn) {
    open([this, fn](Context& ctx) { handled = testing::placed(ctx, 10, 10, 40, 40).Focusable().HandleInput(fn).ID(); });
    return handled;
  }
  uint64_t handled = 0;
};

TEST_F(EditRouting, RawHandlerGetsTextAndCommandsButNoKeys) {
  std::vector<std::string> got;
  const uint64_t id = openHandled([&](const InputEvent& ev) {
    got.push_back(std::to_string(ev.Kind) + " " + ev.Text);
    // Refusing this one name makes routeEditEvent deliver a second command, "paste", hence two
    // entries for one event.
    return ev.Text != "pasteAndMatchStyle";
  });
  onEngine([&](engine& e) { return e.focused = id; });
  send(edit(K::EditCommand, "pasteAndMatchStyle"));
  send(edit(K::InsertText, "a"));
  onEngine([&](engine& e) {
    // Handed over directly, since engine::editEvent makes no editKey from a surface event.
    routeEditEvent(e, {.kind = editKey, .key = platform::KeyA});
    return 0;
  });
  EXPECT_EQ(got, (std::vector<std::string>{"5 pasteAndMatchStyle", "5 paste", "3 a"}));
}

TEST_F(EditRouting, EditorsQueueWhatTheirKindTakes) {
  std::vector<std::string> got;
  const uint64_t id = openHandled([&](const InputEvent& ev) {
    got.push_back(ev.Text);
    return true;
  });
  const auto queued = [&](uint32_t flags) {
    return onEngine([&](engine& e) {
      e.focused = id;
      state* st = e.states.at(id).get();
      st->editor = std::make_shared<textEditor>();
      // Both flags are cleared first, so one call's choice does not leak into the next.
      st->flags = (st->flags & ~(flagTakesText | flagSelectable)) | flags;
      surface->Send(edit(K::InsertText, "a"));
      surface->Send(edit(K::EditCommand, "copy"));
      std::string kinds;
      // These digits are editKind values, not the InputKind values of the other test.
      for (const editEvent& ev : st->editor->queue) kinds += std::to_string(ev.kind) + ev.text + ";";
      return kinds;
    });
  };
  EXPECT_EQ(queued(flagTakesText), "1a;3copy;");
  EXPECT_EQ(queued(flagSelectable), "3copy;") << "selectable text takes commands only";
  EXPECT_EQ(queued(0), "");
  EXPECT_TRUE(got.empty()) << "an element with an editor never reaches its raw handler";
}

}  // namespace
}  // namespace ruvi::ui
