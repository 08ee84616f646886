// The builder protocol and the builders that make their element themselves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/testing/frametest.hpp"

namespace ruvi::ui {
namespace builders_test {

// A builder with its arguments already bound, so that one loop can run them against any Context.
// The name labels failures in the trace.
struct named {
  const char* name;
  std::function<Element(Context&)> build;
};

// The values are static because the controls take pointers to them and the captureless lambdas
// outlive this call. They are shared by all rows and all calls, so no test may count on their
// contents. A new builder is covered only once it has a row here.
std::vector<named> everyBuilder() {
  static bool flag = false;
  static std::string str;
  static float pos = 50;
  return {
      {"Box", [](Context& c) { return Box(c); }},
      {"Column", [](Context& c) { return Column(c); }},
      {"Row", [](Context& c) { return Row(c); }},
      {"Scroll", [](Context& c) { return Scroll(c); }},
      {"ScrollHorizontal", [](Context& c) { return ScrollHorizontal(c); }},
      {"Spacer", [](Context& c) { return Spacer(c); }},
      {"Divider", [](Context& c) { return Divider(c); }},
      {"Text", [](Context& c) { return Text(c, "t"); }},
      {"Textf", [](Context& c) { return Textf(c, "%d", 1); }},
      {"RichText", [](Context& c) { return RichText(c, {Span{.Text = "r"}}); }},
      {"Link", [](Context& c) { return Link(c, "l", "/x"); }},
      {"Badge", [](Context& c) { return Badge(c, "b"); }},
      {"Icon", [](Context& c) { return Icon(c, nullptr); }},
      {"ButtonBase", [](Context& c) { return ButtonBase(c); }},
      {"Button", [](Context& c) { return Button(c, "b"); }},
      {"PrimaryButton", [](Context& c) { return PrimaryButton(c, "b"); }},
      {"Checkbox", [](Context& c) { return Checkbox(c, "c", &flag); }},
      {"Switch", [](Context& c) { return Switch(c, &flag); }},
      {"Progress", [](Context& c) { return Progress(c, 0.5); }},
      {"Spinner", [](Context& c) { return Spinner(c); }},
      {"TextInputBase", [](Context& c) { return TextInputBase(c, &str); }},
      {"TextInput", [](Context& c) { return TextInput(c, &str); }},
      {"Split", [](Context& c) { return Split(c, &pos, [] {}, [] {}); }},
      {"Sidebar", [](Context& c) { return Sidebar(c, &str, [] {}); }},
      {"SidebarSection", [](Context& c) { return SidebarSection(c, "s", &flag, [] {}); }},
      {"SidebarItem", [](Context& c) { return SidebarItem(c, "i", nullptr, "l"); }},
  };
}

// Takes the builders through the three cases in which ctx.build() must give no context, and
// expects the zero Element each time.
TEST(Builders, OutsideAFrameClosedOrDetachedBuildNothing) {
  testing::frameRig r;
  Context& ctx = *r.e->public_;
  Context detached;
  for (const named& b : everyBuilder()) {
    SCOPED_TRACE(b.name);
    EXPECT_FALSE(b.build(ctx).Valid()) << "outside a frame";
    EXPECT_FALSE(b.build(detached).Valid()) << "without an engine";
    // The refusal has to come before the depth is raised, or the count would stay up with no
    // endBuild to lower it.
    EXPECT_EQ(r.e->building, 0);
  }
  // One real frame first, so that the count taken next is that of a context already in use.
  r.frame();
  const int used = r.e->c.used;
  r.e->close();
  // With inFrame forced on, being outside a frame can no longer explain the refusal; only the
  // closed window can.
  r.e->inFrame = true;  // even while a frame would run
  for (const named& b : everyBuilder()) {
    SCOPED_TRACE(b.name);
    EXPECT_FALSE(b.build(ctx).Valid()) << "after close";
    // A modifier chained onto the zero Element must leave it invalid, since view code chains
    // without checking.
    EXPECT_FALSE(b.build(ctx).Background(RGB(1, 2, 3)).Valid());
  }
  r.e->inFrame = false;
  // An unchanged count shows that the refused builders took no element from the context.
  EXPECT_EQ(r.e->c.used, used);
}

// Runs inside a frame, where the builders really build. buildElement raises the depth and the
// destructor of its guard calls endBuild, so the depth has to be 0 again after each one, composite
// controls with nested builders included.
TEST(Builders, EveryBuilderCountsItsDepthBackDown) {
  testing::frameRig r;
  std::vector<int> depths;
  r.body = [&](context&) {
    for (const named& b : everyBuilder()) {
      b.build(*r.e->public_);
      depths.push_back(r.e->building);
    }
  };
  r.frame();
  // The expected list holds one zero per builder, so it also fails if the view runs more than
  // once.
  EXPECT_EQ(depths, std::vector<int>(everyBuilder().size(), 0));
}

TEST(Builders, ContainersAndTexts) {
  testing::frameRig r;
  r.body = [&](context& c) {
    Context& ctx = *r.e->public_;
    node* box = Box(ctx).node();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->kind, kindBox);
    EXPECT_FALSE(box->row);
    EXPECT_EQ(box->align, AlignAuto);
    EXPECT_EQ(box->parent, c.root);
    node* col = Column(ctx).node();
    EXPECT_FALSE(col->row);
    EXPECT_EQ(col->flags, 0u);
    node* row = Row(ctx).node();
    EXPECT_TRUE(row->row);
    EXPECT_FALSE(row->grid);
    EXPECT_EQ(row->align, AlignCenter);
    // Made directly on the context because Row would have set the alignment already. Grid is
    // switched on first so that the check below sees rowDefaults clear it.
    node* aligned = c.newElement(kindBox)->AlignItems(AlignEnd)->Grid();
    rowDefaults(aligned);
    EXPECT_EQ(aligned->align, AlignEnd) << "an alignment already set stays";
    EXPECT_FALSE(aligned->grid);
    node* scroll = Scroll(ctx).node();
    // Compared as a whole, so an extra flag fails as well as a missing one.
    EXPECT_EQ(scroll->flags, flagHover | flagScrollY);
    Element t = Text(ctx, "hello");
    EXPECT_EQ(t.node()->kind, kindText);
    EXPECT_EQ(t.node()->text, "hello");
    node* rich = RichText(ctx, {Span{.Text = "a"}, Span{.Text = "b"}}).node();
    EXPECT_EQ(rich->kind, kindText);
    // The node's text is its runs joined in order: "a" and "b" give "ab".
    EXPECT_EQ(rich->text, "ab");
    EXPECT_EQ(rich->spans.size(), 2u);
    // Texts nest inside a text as its inline runs.
    t.Children([&] { EXPECT_TRUE(Text(ctx, " world").Valid()); });
  };
  r.frame();
}

// A rich text copies its runs into the ones its arena slot kept from the last pass:
// a steady rich text reuses their strings' storage, and a changed one shows only
// its own runs.
TEST(BuildersTest, RichTextCopiesIntoTheSlotsRuns) {
  testing::frameRig r;
  // Forty characters are too long for the small-string buffer of the common standard libraries, so
  // data() points to heap storage and can tell reuse from a new allocation.
  std::vector<Span> runs = {Span{.Text = std::string(40, 'a'), .Font = "Serif"}, Span{.Text = std::string(40, 'b')}};
  node* rich = nullptr;
  // The body reads runs by reference, so assigning to it between frames changes what the next
  // frame builds.
  r.body = [&](context&) { rich = RichText(*r.e->public_, runs).node(); };
  r.frame();
  node* const slot = rich;
  ASSERT_EQ(rich->spans.size(), 2u);
  const char* const stored = rich->spans[0].Text.data();
  EXPECT_NE(stored, runs[0].Text.data()) << "a copy";
  r.frame();
  // The storage comparison means something only if the second frame got the same slot.
  ASSERT_EQ(rich, slot);
  ASSERT_EQ(rich->spans.size(), 2u);
  EXPECT_EQ(rich->spans[0].Text.data(), stored) << "the kept storage";
  EXPECT_EQ(rich->spans[0].Font, "Serif");
  EXPECT_EQ(rich->text, runs[0].Text + runs[1].Text);
  // One short run without a font follows two long ones, so a leftover second run or the old
  // "Serif" would show.
  runs = {Span{.Text = "c"}};
  r.frame();
  ASSERT_EQ(rich, slot);
  ASSERT_EQ(rich->spans.size(), 1u);
  EXPECT_EQ(rich->spans[0].Text, "c");
  EXPECT_EQ(rich->spans[0].Font, "");
  EXPECT_EQ(rich->text, "c");
}

// The frame runs inside EXPECT_DEATH, in a child process, so the stop does not end the test
// program. The body is only stored before that.
TEST(BuildersDeathTest, OnlyTextsGoInsideAText) {
  testing::frameRig r;
  r.body = [&](context&) {
    Context& ctx = *r.e->public_;
    Text(ctx, "x").Children([&] { Box(ctx); });
  };
  EXPECT_DEATH(r.frame(), "ui: only text elements");
}

}  // namespace builders_test
}  // namespace ruvi::ui
