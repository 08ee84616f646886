/*
 * Checks the fake surface from both sides: the test calls it as the program would and also acts as
 * the system, dragging data over it or using its accessibility elements. The surface turns those
 * actions into events for the WindowRecorder, whose onSurfaceEvent hook gives the program's
 * answer, and the returned values show how that answer was applied. For accessibility, apply hands
 * over a whole tree each time; surface->access compares it with the previous one and records
 * notices, which tests clear between steps. The Done callback of a drag is checked after a Drain.
 */
#include <gtest/gtest.h>

#include "ruvi/testing/platformtest/backend.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"

namespace ruvi::platformtest {
namespace {

namespace P = platform;
using Notice = AccessNotice;

// Gives each test an open 300 by 200 window with a surface. The static casts rely on this backend
// creating its own Window type, which adds the test hooks.
struct SurfaceTest : ::testing::Test {
  Backend be;
  std::shared_ptr<AppRecorder> app = std::make_shared<AppRecorder>();
  std::shared_ptr<WindowRecorder> handler = std::make_shared<WindowRecorder>();
  std::shared_ptr<Window> window;
  std::shared_ptr<Surface> surface;
  void SetUp() override {
    ASSERT_TRUE(be.Init(app, {}));
    window = std::static_pointer_cast<Window>(be.NewWindow({.Width = 300, .Height = 200, .Surface = true}, handler).value());
    surface = window->TestSurface();
  }
  // Takes the tree by value and moves it into a constant snapshot, so a test can go on changing
  // its own copy.
  void apply(P::AccessTree t) { surface->UpdateAccessibility(std::make_shared<const P::AccessTree>(std::move(t))); }
};

// ---- data drags started here ----

TEST_F(SurfaceTest, DragDoneRunsOnce) {
  // Each case ends the drag in its own way and names the result Done must report.
  struct Case {
    const char* name;
    std::function<void(Surface&, Window&)> end;
    transfer::Result want;
  };
  const Case cases[] = {
      {"drop", [](Surface& s, Window&) { s.DropDrag(transfer::OpMove); }, {.Operation = transfer::OpMove}},
      {"cancel", [](Surface& s, Window&) { s.CancelDataDrag(); }, {.Canceled = true}},
      {"window closed", [](Surface&, Window& w) { w.Close(); }, {.Canceled = true}},
  };
  for (const auto& c : cases) {
    // A new window for each case, since one of them closes it.
    auto w = std::static_pointer_cast<Window>(be.NewWindow({.Surface = true}, handler).value());
    auto surface = w->TestSurface();
    auto window = w;
    std::vector<transfer::Result> results;
    surface->StartDataDrag({.Data = transfer::TextData("x"),
                            .Operations = transfer::OpCopy | transfer::OpMove,
                            .Session = "tok",
                            .Done = [&](const transfer::Result& r) { results.push_back(r); }});
    ASSERT_TRUE(surface->Dragging()) << c.name;
    EXPECT_EQ(surface->ReadDragData("text/plain").value(), "x");
    c.end(*surface, *window);
    // The drag is already over, so neither this nor the drop may report a second result.
    surface->CancelDataDrag();
    surface->DropDrag(transfer::OpCopy);
    be.Drain();
    ASSERT_EQ(results.size(), 1u) << c.name;
    EXPECT_EQ(results[0].Operation, c.want.Operation) << c.name;
    EXPECT_EQ(results[0].Canceled, c.want.Canceled) << c.name;
  }
}

TEST_F(SurfaceTest, DragThatCannotStartStillEnds) {
  std::vector<transfer::Result> results;
  auto done = [&](const transfer::Result& r) { results.push_back(r); };
  // Fails only the next drag: "a" ends with this error, "b" starts and keeps running, and "c" is
  // cancelled without an error because "b" is in progress. The results are therefore those of "a"
  // and "c".
  surface->FailNextDrag(base::Error("no pasteboard"));
  surface->StartDataDrag({.Data = transfer::TextData("a"), .Done = done});
  surface->StartDataDrag({.Data = transfer::TextData("b"), .Done = done});
  surface->StartDataDrag({.Data = transfer::TextData("c"), .Done = done});  // one is running already
  be.Drain();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].Canceled);
  EXPECT_EQ(results[0].Err->Message(), "no pasteboard");
  EXPECT_TRUE(results[1].Canceled);
  EXPECT_FALSE(results[1].Err);
  EXPECT_TRUE(surface->Dragging());
}

// ---- data dragged over the surface ----

TEST_F(SurfaceTest, DataDragOverSurface) {
  surface->SetDropFormats({"text/plain", "text/uri-list"});
  // While data is over the surface, the answer depends on X: below 100 it is copy, from 100 on it
  // is no operation, and from 200 on the event is also unhandled. Events of other kinds are
  // accepted.
  handler->onSurfaceEvent = [](const P::SurfaceEvent& ev) {
    if (ev.Kind == P::SurfaceEventKind::DataDragOver) {
      ev.Drag->Operation = ev.X < 100 ? transfer::OpCopy : transfer::OpNone;
      ev.Drag->Formats = {"text/uri-list", "text/plain"};
    }
    return ev.Kind != P::SurfaceEventKind::DataDragOver || ev.X < 200;
  };
  Surface::IncomingDrag drag{
      .data = transfer::New(
          transfer::NewItem(transfer::Bytes("text/plain", "a"), transfer::Bytes("text/html", "<a>")),
          transfer::NewItem(transfer::Bytes("image/png", "png")),
          transfer::NewItem(transfer::Bytes("text/plain", "b"), transfer::Bytes("text/uri-list", "https://b"))),
      .operations = transfer::OpCopy | transfer::OpMove};

  auto over = surface->DragOver(drag, 50, 10, P::ModOption);
  EXPECT_TRUE(over.handled);
  EXPECT_EQ(over.operation, transfer::OpCopy);
  EXPECT_EQ(over.event.Offer.Suggested, transfer::OpCopy);
  // The formats of all items in the order first met, without duplicates: the third item's
  // text/plain is already listed, so it adds only text/uri-list.
  EXPECT_EQ(over.event.Offer.Formats,
            (std::vector<transfer::Format>{"text/plain", "text/html", "image/png", "text/uri-list"}));
  EXPECT_TRUE(over.event.Session.empty());
  EXPECT_FALSE(over.event.HasFiles);
  EXPECT_EQ(surface->DragOver(drag, 250, 10, P::ModCommand).operation, transfer::OpNone);  // not handled

  EXPECT_TRUE(surface->DragLeave(drag).entered);
  EXPECT_EQ(handler->events.back().Kind, P::SurfaceEventKind::DataDragLeft);

  auto drop = surface->Drop(drag, 20, 20);
  ASSERT_TRUE(drop.handled);
  auto& data = drop.event.Data;
  ASSERT_EQ(data.Items().size(), 2u);  // the image-only item offers none of the formats
  // The dropped data holds only the formats the handler asked for, in the handler's order:
  // text/uri-list now comes first although the source item listed text/plain first, and text/html
  // is gone.
  EXPECT_EQ(data.Items()[1].Formats(), (std::vector<transfer::Format>{"text/uri-list", "text/plain"}));
  EXPECT_EQ(data.Read("text/plain").value(), "a\nb");
  EXPECT_EQ(handler->events.back().Kind, P::SurfaceEventKind::DataDropped);
  EXPECT_EQ(surface->Drop(drag, 250, 20).handled, false);  // refused where the content says no

  // The surface registered text formats only, so a drag with just an image never enters it.
  Surface::IncomingDrag images{.data = transfer::New(transfer::NewItem(transfer::Bytes("image/png", "p")))};
  EXPECT_FALSE(surface->DragOver(images, 1, 1).entered);  // no registered format
}

TEST_F(SurfaceTest, OwnDragComesBackWithItsSession) {
  surface->SetDropFormats({"text/plain"});
  int runs = 0;
  // The counter shows when the lazy text is produced.
  surface->StartDataDrag({.Data = transfer::New(transfer::NewItem(transfer::Lazy("text/plain", [&] {
                            ++runs;
                            return base::Result<std::string>("lazy");
                          }))),
                          .Operations = transfer::OpMove,
                          .Session = "s-42"});
  handler->onSurfaceEvent = [](const P::SurfaceEvent& ev) {
    // Drag is set only on events that want an answer about a drag, so it is tested before use.
    if (ev.Drag) {
      ev.Drag->Operation = transfer::OpMove;
      ev.Drag->Formats = {"text/plain"};
    }
    return true;
  };
  // The surface's own running drag, offered back to it as incoming. It carries the "s-42" session,
  // by which a program can recognise its own data; a drag from elsewhere has an empty session.
  auto own = surface->OwnDrag();
  auto over = surface->DragOver(own, 5, 5);
  EXPECT_EQ(over.event.Session, "s-42");
  EXPECT_EQ(over.event.Offer.Formats, std::vector<transfer::Format>{"text/plain"});
  EXPECT_EQ(runs, 0);  // read only on a drop
  auto drop = surface->Drop(own, 5, 5);
  EXPECT_EQ(drop.event.Data.Read("text/plain").value(), "lazy");
  EXPECT_EQ(runs, 1);
}

// ---- accessibility ----

TEST_F(SurfaceTest, AccessibilityRequestedOnce) {
  EXPECT_TRUE(surface->RequestAccessibility());
  // The second request returns false and sends no event.
  EXPECT_FALSE(surface->RequestAccessibility());
  ASSERT_EQ(handler->events.size(), 1u);
  EXPECT_EQ(handler->events[0].Kind, P::SurfaceEventKind::AccessRequested);
}

TEST_F(SurfaceTest, AccessReportedValues) {
  using R = P::AccessRole;
  struct Case {
    const char* name;
    P::AccessNode node;
    AccessValue want;
  };
  // A case with {} expects no value at all. Mixed wins over checked and gives 2, plain checked
  // gives 1 and unchecked 0. Now = -1 lies below Min = 0, so that progress bar has no value. An
  // empty text field still reports empty text, while an empty group reports nothing.
  const Case cases[] = {
      {"mixed check box", {.Role = R::CheckBox, .States = P::AccessChecked | P::AccessMixed}, {AccessValue::Number, 2}},
      {"checked switch", {.Role = R::Switch, .States = P::AccessChecked}, {AccessValue::Number, 1}},
      {"unchecked tab", {.Role = R::Tab}, {AccessValue::Number, 0}},
      {"expanded disclosure", {.Role = R::DisclosureTriangle, .States = P::AccessExpanded}, {AccessValue::Number, 1}},
      {"indeterminate progress", {.Role = R::ProgressIndicator, .Min = 0, .Max = 1, .Now = -1}, {}},
      {"slider", {.Role = R::Slider, .Min = 0, .Max = 10, .Now = 3}, {AccessValue::Number, 3}},
      {"static text reports its label", {.Role = R::StaticText, .Label = "Hi", .Value = "x"}, {AccessValue::Text, 0, "Hi"}},
      {"heading level", {.Role = R::Heading, .Level = 2}, {AccessValue::Number, 2}},
      {"heading without level", {.Role = R::Heading}, {}},
      {"empty text field", {.Role = R::TextField}, {AccessValue::Text, 0, ""}},
      {"empty group", {.Role = R::Group}, {}},
      {"group with value", {.Role = R::Group, .Value = "v"}, {AccessValue::Text, 0, "v"}},
  };
  for (const auto& c : cases) {
    P::AccessNode n = c.node;
    // Each case reuses ID 1, so the element must also follow a change of role.
    n.ID = 1;
    apply({.Nodes = {n}});
    ASSERT_TRUE(surface->access.Element(1)) << c.name;
    EXPECT_EQ(surface->access.Element(1)->Value, c.want) << c.name;
  }
}

TEST_F(SurfaceTest, AccessElementsFollowIDs) {
  // Parent is an index into Nodes, not an ID: 0 means the first node, whose ID is 10. That node
  // sets no parent and so ends up at the top level.
  P::AccessTree first{.Nodes = {{.ID = 10, .Role = P::AccessRole::Group},
                                {.ID = 11, .Parent = 0, .Role = P::AccessRole::TextField, .Value = "a"},
                                {.ID = 12, .Parent = 0, .Role = P::AccessRole::Button, .Label = "OK"}},
                      .Focus = 11};
  apply(first);
  // The serial identifies the element object, so an equal serial after the next update shows that
  // it was kept and not rebuilt.
  auto serial = surface->access.Element(11)->Serial;
  EXPECT_EQ(surface->access.Element(10)->Children, (std::vector<std::uint64_t>{11, 12}));
  EXPECT_EQ(surface->access.Element(12)->Title, "OK");  // buttons carry the name as their title
  EXPECT_EQ(surface->access.TopLevel(), std::vector<std::uint64_t>{10});
  EXPECT_EQ(surface->access.Notices(), (std::vector<Notice>{{Notice::FocusChanged, 11, {}}}));
  surface->access.ClearNotices();

  // Only one value differs: one change, same element.
  P::AccessTree second = first;
  second.Nodes[1].Value = "ab";
  second.Announcements = {"Saved"};
  apply(second);
  EXPECT_EQ(surface->access.Element(11)->Serial, serial);
  EXPECT_EQ(surface->access.Notices(),
            (std::vector<Notice>{{Notice::ValueChanged, 11, {}}, {Notice::Announcement, 0, "Saved"}}));
  surface->access.ClearNotices();

  // An empty snapshot destroys everything.
  apply({});
  EXPECT_EQ(surface->access.Size(), 0u);
  EXPECT_TRUE(surface->access.TopLevel().empty());
  // Destroyed notices come in tree order, then one layout change. The loss of focus on 11 gets no
  // notice of its own.
  EXPECT_EQ(surface->access.Notices(),
            (std::vector<Notice>{{Notice::Destroyed, 10, {}}, {Notice::Destroyed, 11, {}}, {Notice::Destroyed, 12, {}},
                                 {Notice::LayoutChanged, 0, {}}}));
}

TEST_F(SurfaceTest, AccessListRows) {
  const auto sel = P::AccessSelectable;
  apply({.Nodes = {{.ID = 1, .Role = P::AccessRole::List},
                   {.ID = 2, .Parent = 0, .Role = P::AccessRole::ListItem, .States = sel | P::AccessChecked},
                   {.ID = 3, .Parent = 0, .Role = P::AccessRole::ListItem, .States = sel | P::AccessClipped},
                   {.ID = 4, .Parent = 0, .Role = P::AccessRole::Button},
                   {.ID = 5, .Parent = 0, .Role = P::AccessRole::Row, .States = P::AccessChecked}}});
  auto list = surface->access.Element(1);
  // List items and rows count, the button does not. Node 3 is clipped and drops out of the visible
  // rows. Node 5 is checked but not selectable, so it is not a selected row and its RowSelected
  // has no value.
  EXPECT_EQ(list->Rows, (std::vector<std::uint64_t>{2, 3, 5}));
  EXPECT_EQ(list->VisibleRows, (std::vector<std::uint64_t>{2, 5}));
  EXPECT_EQ(list->SelectedRows, std::vector<std::uint64_t>{2});
  EXPECT_EQ(surface->access.Element(2)->RowSelected, true);
  EXPECT_EQ(surface->access.Element(3)->RowSelected, false);
  EXPECT_EQ(surface->access.Element(5)->RowSelected, std::nullopt);
}

TEST_F(SurfaceTest, AccessActionsFollowAllowedBits) {
  // The handler accepts everything, so a missing result below means that the action never passed
  // the element's own checks.
  handler->onSurfaceEvent = [](const P::SurfaceEvent&) { return true; };
  // The text is split after \x80 because a hex escape takes in every hex digit that follows, and
  // "a" and "b" are hex digits.
  apply({.Nodes = {{.ID = 1, .Role = P::AccessRole::StaticText, .Label = "t", .Actions = P::ActSetValue},
                   {.ID = 2, .Role = P::AccessRole::TextField, .Value = "\xF0\x9F\x98\x80" "ab", .Actions = P::ActSetValue},
                   {.ID = 3, .Role = P::AccessRole::Button, .Actions = P::ActPress | P::ActScrollIntoView},
                   {.ID = 4, .Role = P::AccessRole::Stepper, .Actions = P::ActIncrement}}});
  auto& a = surface->access;
  EXPECT_EQ(surface->Access(a.SetValue(1, "x")), std::nullopt);  // static text refuses
  EXPECT_EQ(surface->Access(a.SetValue(2, "x")), true);
  EXPECT_EQ(handler->events.back().Action, P::AccessActionKind::SetValue);
  EXPECT_EQ(handler->events.back().Text, "x");
  // The stepper allows only increment, so press and decrement are refused.
  EXPECT_EQ(surface->Access(a.Press(4)), std::nullopt);
  EXPECT_EQ(surface->Access(a.Press(3)), true);
  EXPECT_EQ(surface->Access(a.Decrement(4)), std::nullopt);
  EXPECT_EQ(surface->Access(a.Increment(4)), true);
  EXPECT_EQ(surface->Access(a.SetExpanded(3, true)), std::nullopt);
  EXPECT_EQ(a.Element(3)->ActionNames, (std::vector<std::string>{"press", "scrollToVisible"}));

  // UTF-16 units 2..3 of "😀ab" are the character range 1..2.
  ASSERT_EQ(surface->Access(a.SetSelectedRange(2, 2, 1)), true);
  EXPECT_EQ(handler->events.back().Action, P::AccessActionKind::SetSelection);
  EXPECT_EQ(handler->events.back().From, 1);
  EXPECT_EQ(handler->events.back().To, 2);
  // Start 1 moves back to 0, the beginning of the emoji. The end, 1 + 99, is cut to the 4 units of
  // the text, which are 3 characters.
  ASSERT_EQ(surface->Access(a.SetSelectedRange(2, 1, 99)), true);  // inside the emoji, clamped to the end
  EXPECT_EQ(handler->events.back().From, 0);
  EXPECT_EQ(handler->events.back().To, 3);
  EXPECT_EQ(surface->Access(a.SetSelectedRange(1, 0, 1)), std::nullopt);
  EXPECT_EQ(a.Element(2)->Characters, 4);

  window->Close();
  // The same press worked on the open window; closing it ends all access.
  EXPECT_EQ(surface->Access(a.Press(3)), std::nullopt);
}

TEST_F(SurfaceTest, AccessTextSelectionInUTF16) {
  apply({.Nodes = {{.ID = 1, .Role = P::AccessRole::TextField, .Value = "\xF0\x9F\x98\x80" "ab", .SelStart = 3, .SelEnd = 1}}});
  // The ends are put in order first: characters 1 to 3 become units 2 to 4, as the emoji takes two
  // units.
  EXPECT_EQ(surface->access.Element(1)->Selected, (P::TextRange{2, 4}));
  apply({.Nodes = {{.ID = 1, .Role = P::AccessRole::TextField, .Value = "ab", .SelStart = -4, .SelEnd = 9}}});
  // Ends outside the text are clamped to it: -4 becomes 0 and 9 becomes 2.
  EXPECT_EQ(surface->access.Element(1)->Selected, (P::TextRange{0, 2}));
}

TEST_F(SurfaceTest, AccessWebViewAttachesToFirstNode) {
  auto wv = surface->NewWebView({}, std::make_shared<WindowRecorder>()).value();
  // This web view was not created by the surface, so naming it in a node attaches nothing. The
  // surface's own view goes to node 2, the first to name it, and node 3 gets none.
  auto stranger = std::make_shared<WebView>(be, nullptr, P::WindowOptions{}, nullptr);
  apply({.Nodes = {{.ID = 1, .WebView = stranger}, {.ID = 2, .WebView = wv}, {.ID = 3, .WebView = wv}}});
  EXPECT_EQ(surface->access.Element(1)->WebView, nullptr);
  EXPECT_EQ(surface->access.Element(2)->WebView, wv);
  EXPECT_EQ(surface->access.Element(3)->WebView, nullptr);
}

}  // namespace
}  // namespace ruvi::platformtest
