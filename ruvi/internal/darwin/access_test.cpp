// The accessibility export over the stand-ins: what an update sets on the elements (the
// AppKit stand-in counts every setter call), the notifications it posts (the desktop's
// log), the element class's answers and actions, the surface view's methods, styled
// text, and the desktop's assistive technology pressing a button end to end.
#include "ruvi/internal/darwin/access.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ruvi/internal/darwin/backend_test.hpp"
#include "ruvi/internal/darwin/surface.hpp"
#include "ruvi/internal/darwin/window.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"
#include "standin/objc/runtime.hpp"

namespace ruvi::darwin::backendtest {
namespace {

using platform::AccessNode;
using platform::AccessRole;
using platform::AccessTree;
using AKind = platform::AccessActionKind;
using ID = objc::ID;

// One entry of the desktop's notification log. The element is kept as a bare word, so it can be
// matched against ID::word even after the object itself has been released.
struct axNote {
  std::uintptr_t element;
  std::string name, info;
};

class Access : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    ensureDisplay();
    settle_ = control<int (*)()>("zrak_settle");
    calls_ = control<long (*)(const char*)>("zrak_ax_setter_calls");
    elementCalls_ = control<long (*)(ID, const char*)>("zrak_ax_element_calls");
    control<void (*)()>("zrak_ax_reset_setter_calls")();
    desktop<void (*)()>("zrd_ax_clear_notifications")();
    platform::WindowOptions o;
    o.Title = "Access";
    o.Width = 400;
    o.Height = 300;
    o.X = 100;
    o.Y = 100;
    // Without a surface w_->surf would have nothing for s_ to point at.
    o.Surface = true;
    h_ = std::make_shared<platformtest::WindowRecorder>();
    auto r = b_->NewWindow(o, h_);
    ASSERT_TRUE(r.has_value());
    w_ = asWindow(*r);
    w_->Show();
    settle_();
    s_ = w_->surf.get();
    // Drops the events of opening the window, so that a test finds just the requests and actions
    // it caused itself.
    h_->events.clear();
  }
  void TearDown() override {
    // A test that closes the window itself resets w_, which keeps it from being closed a second
    // time here.
    if (w_) w_->Close();
    settle_();
    Service::TearDown();
  }

  // Copies the snapshot into a new shared tree on each call, so a test can go on editing its own
  // tree without touching the one the surface holds.
  void apply(const AccessTree& t) { s_->UpdateAccessibility(std::make_shared<AccessTree>(t)); }
  void resetCounts() {
    control<void (*)()>("zrak_ax_reset_setter_calls")();
    desktop<void (*)()>("zrd_ax_clear_notifications")();
  }
  // Looks the element up afresh by node ID and gives a nil ID when the surface has none, so
  // ASSERT_TRUE(obj(id)) also checks that the element exists.
  ID obj(std::uint64_t id) const {
    auto it = s_->elements.find(id);
    return it == s_->elements.end() ? ID{} : it->second->obj;
  }
  // Copies the whole log in index order, which is the order the announcement test compares.
  std::vector<axNote> notes() const {
    std::vector<axNote> out;
    const auto n = desktop<std::size_t (*)()>("zrd_ax_notification_count")();
    for (std::size_t i = 0; i < n; ++i) {
      std::uintptr_t e = 0;
      const char *name = nullptr, *info = nullptr;
      desktop<int (*)(std::size_t, std::uintptr_t*, const char**, const char**)>("zrd_ax_notification")(i, &e, &name,
                                                                                                     &info);
      out.push_back({e, name, info});
    }
    return out;
  }
  // With no element given it counts the notice on all elements. Asking both ways, as for
  // AXLayoutChanged, shows that one was posted and that it was posted on the expected object.
  int noteCount(const std::string& name, ID on = {}) const {
    int n = 0;
    for (const auto& x : notes()) n += x.name == name && (!on || x.element == on.word);
    return n;
  }
  // Keeps the order of arrival but leaves out other surface events, such as the request for a
  // snapshot, so that indexes into the result count actions alone.
  std::vector<platform::SurfaceEvent> actions() const {
    std::vector<platform::SurfaceEvent> out;
    for (const auto& e : h_->events) {
      if (e.Kind == platform::SurfaceEventKind::AccessAction) out.push_back(e);
    }
    return out;
  }
  std::string text(ID v) const { return v ? goString(v) : "<nil>"; }
  // Asks through the desktop, by AX attribute name, as an assistive client would, where text()
  // takes a value already fetched by selector. "<nil>" sets a missing attribute apart from an
  // empty one.
  std::string attr(ID e, const char* name) const {
    const char* out = nullptr;
    return desktop<int (*)(std::uintptr_t, const char*, const char**)>("zrd_ax_attribute")(e.word, name, &out)
               ? out
               : "<nil>";
  }

  // The parent is a position in Nodes, not an ID, and -1 means top-level. For example node(7, Row,
  // 3) is a child of Nodes[3], whatever ID that node carries.
  static AccessNode node(std::uint64_t id, AccessRole role, int parent = -1, std::string label = {}) {
    AccessNode n;
    n.ID = id;
    n.Role = role;
    n.Parent = parent;
    n.Label = std::move(label);
    return n;
  }

  int (*settle_)() = nullptr;
  long (*calls_)(const char*) = nullptr;
  long (*elementCalls_)(ID, const char*) = nullptr;
  std::shared_ptr<platformtest::WindowRecorder> h_;
  std::shared_ptr<window> w_;
  // Borrowed from w_->surf; the window owns the surface.
  surface* s_ = nullptr;
};

// The web view interface doing nothing, for records that lack it.
struct accessWebViewStub : platform::WebView {
  // The callback is dropped without being run, here as in CapturePage and PrintToPDF, so code that
  // waits for an answer from this stub would not get one.
  void CallAsyncFunction(const std::string&, std::function<void(std::string, std::optional<base::Error>)>) override {}
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  void CapturePage(std::function<void(platform::Bytes, std::optional<base::Error>)>) override {}
  void Close() override {}
  void CloseDevTools() override {}
  std::vector<std::string> DroppedFiles() override { return {}; }
  void Eval(const std::string&) override {}
  void Focus() override {}
  void GoBack() override {}
  void GoForward() override {}
  bool IsDevToolsOpened() override { return false; }
  bool IsLoading() override { return false; }
  void LoadFile(const std::string&, const std::string&) override {}
  void LoadHTML(const std::string&, const std::string&) override {}
  void LoadURL(const std::string&) override {}
  void OpenDevTools() override {}
  void Print() override {}
  void PrintToPDF(const platform::PDFOptions&, std::function<void(platform::Bytes, std::optional<base::Error>)>) override {}
  void Reload(bool) override {}
  void SetBackgroundColor(platform::Color) override {}
  void SetUserAgent(const std::string&) override {}
  void SetUserScripts(const std::vector<platform::UserScript>&) override {}
  void SetZoom(double) override {}
  void StopLoading() override {}
  void TabInto(bool) override {}
  std::string URL() override { return {}; }
  std::string UserAgent() override { return {}; }
  std::uintptr_t WebViewHandle() override { return 0; }
  double Zoom() override { return 1; }
};
// An empty base to stand in for the stub. If window already derives from WebView, adding the stub
// would bring in a second WebView base and make the conversion to WebView ambiguous.
struct accessNoStub {};

// The record of a web view embedded in a window's surface, made by hand: its own view
// stands for the page, and nothing else of it is native. Where the record type is the
// platform's web view itself, the stub is left out.
struct accessWebViewRecord
    : window,
      std::conditional_t<std::is_base_of_v<platform::WebView, window>, accessNoStub, accessWebViewStub> {};

// A group holding a button, a slider and a text field; the button focused.
AccessTree sample() {
  AccessTree t;
  auto n = [](std::uint64_t id, AccessRole r, int p, const char* l) {
    AccessNode x;
    x.ID = id;
    x.Role = r;
    x.Parent = p;
    x.Label = l;
    return x;
  };
  t.Nodes.push_back(n(1, AccessRole::Group, -1, "box"));
  t.Nodes.push_back(n(2, AccessRole::Button, 0, "OK"));
  t.Nodes.back().Actions = platform::ActPress;
  t.Nodes.push_back(n(3, AccessRole::Slider, 0, "volume"));
  t.Nodes.back().Min = 0;
  t.Nodes.back().Max = 10;
  t.Nodes.back().Now = 4;
  t.Nodes.push_back(n(4, AccessRole::TextField, 0, "name"));
  t.Nodes.back().Value = "abc";
  // Focus names a node by its ID, unlike Parent, which is a position: 2 is the button at Nodes[1],
  // while the children's parent 0 is the group at Nodes[0].
  t.Focus = 2;
  return t;
}

TEST_F(Access, FirstExportSetsEachPropertyOnceAndPostsOneLayoutChange) {
  apply(sample());
  ASSERT_EQ(s_->elements.size(), 4u);
  for (std::uint64_t id : {1, 2, 3, 4}) {
    ASSERT_TRUE(obj(id));
    EXPECT_TRUE(byAccess().contains(obj(id)));
    // These ten setters are expected on a new element whatever its role, even where the value is
    // nil: the button's label is sent once although it reads back as nil below.
    for (const char* setter :
         {"setAccessibilityRole:", "setAccessibilitySubrole:", "setAccessibilityTitle:", "setAccessibilityLabel:",
          "setAccessibilityEnabled:", "setAccessibilityExpanded:", "setAccessibilityValue:",
          "setAccessibilityPlaceholderValue:", "setAccessibilityHelp:", "setAccessibilityParent:"}) {
      EXPECT_EQ(elementCalls_(obj(id), setter), 1) << id << " " << setter;
    }
  }
  // Each applicable property once: role, subrole, title, label, enabled, expanded, value,
  // placeholder, help and parent for all; the group's children; the slider's orientation
  // and range; the text field's length and selection.
  const struct {
    std::uint64_t id;
    long setters;
  } applicable[] = {{1, 11}, {2, 10}, {3, 13}, {4, 12}};
  // A null setter name counts all setter calls on the element. The ten common ones give the button
  // 10; the group adds 1 for its children, the slider 3 for orientation, minimum and maximum, the
  // text field 2 for length and selection.
  for (const auto& a : applicable) EXPECT_EQ(elementCalls_(obj(a.id), nullptr), a.setters) << a.id;
  EXPECT_EQ(text(send(obj(2), "accessibilityRole")), "AXButton");
  EXPECT_EQ(text(send(obj(2), "accessibilityTitle")), "OK");
  // A button's label is exported as its title and leaves accessibilityLabel nil, while a group's
  // label is exported as accessibilityLabel.
  EXPECT_EQ(send(obj(2), "accessibilityLabel"), ID{});
  EXPECT_EQ(text(send(obj(1), "accessibilityLabel")), "box");
  EXPECT_EQ(elementCalls_(obj(3), "setAccessibilityOrientation:"), 1);
  EXPECT_EQ(elementCalls_(obj(3), "setAccessibilityMinValue:"), 1);
  EXPECT_EQ(elementCalls_(obj(4), "setAccessibilityNumberOfCharacters:"), 1);
  EXPECT_EQ(send(obj(2), "accessibilityParent"), obj(1));
  // A top-level node has no element above it, so its parent is the surface's view.
  EXPECT_EQ(send(obj(1), "accessibilityParent"), s_->view);
  EXPECT_EQ(arrayItems(send(obj(1), "accessibilityChildren"))->size(), 3u);
  EXPECT_EQ(noteCount("AXLayoutChanged"), 1);
  EXPECT_EQ(noteCount("AXLayoutChanged", s_->view), 1);
  // The first value of a new element is not a change, so the slider's 4 is set without a notice;
  // the layout change covers it.
  EXPECT_EQ(noteCount("AXValueChanged"), 0);
  EXPECT_EQ(noteCount("AXFocusedUIElementChanged", obj(2)), 1);
  EXPECT_EQ(*arrayItems(s_->topLevel), std::vector<ID>{obj(1)});
}

TEST_F(Access, TheSameSnapshotAgainResendsOnlyRowArrays) {
  AccessTree t = sample();
  t.Nodes.push_back(node(10, AccessRole::List));
  // Position 4 is the list just added after the four nodes of sample(), so both rows belong to it.
  for (std::uint64_t id : {11, 12}) t.Nodes.push_back(node(id, AccessRole::Row, 4));  // rows without PosInSet
  t.Announcements = {"hello"};
  apply(t);
  resetCounts();
  apply(t);
  EXPECT_EQ(calls_("setAccessibilityRows:"), 1);
  EXPECT_EQ(calls_("setAccessibilityVisibleRows:"), 1);
  EXPECT_EQ(calls_("setAccessibilitySelectedRows:"), 1);
  EXPECT_EQ(calls_("setAccessibilityIndex:"), 2);
  // The total leaves room for nothing else: one call each for rows, visible rows and selected rows
  // of the list, and one index for each of the two rows, 3 + 2 = 5.
  EXPECT_EQ(calls_(nullptr), 5);
  // Only the snapshot's own announcement.
  ASSERT_EQ(notes().size(), 1u);
  // Announcements are not compared with the previous snapshot: the caller's tree still holds
  // "hello", so applying it again speaks it again.
  EXPECT_EQ(notes()[0].name, "AXAnnouncementRequested");
}

TEST_F(Access, OnlyAChangedSliderValueIsSent) {
  AccessTree t = sample();
  apply(t);
  resetCounts();
  t.Nodes[2].Now = 7;
  apply(t);
  EXPECT_EQ(calls_(nullptr), 1);
  // The counters of a single element outlive the reset, unlike the total above: this 2 is one call
  // from the first export and one from the change to 7.
  EXPECT_EQ(elementCalls_(obj(3), "setAccessibilityValue:"), 2);
  EXPECT_EQ(goString(send(send(obj(3), "accessibilityValue"), "description")).empty(), false);
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(noteCount("AXValueChanged", obj(3)), 1);
}

TEST_F(Access, RemovedNodesAreDestroyedAndReleasedOnce) {
  AccessTree t = sample();
  apply(t);
  // Taken after the first export, so the baseline already includes this surface's four elements.
  const auto live = ::objc::LiveObjectsOf("RuviAccessibilityElement");
  // After the release this ID serves just as a key to look up and compare; it must not be sent a
  // message.
  const ID gone = obj(3);
  resetCounts();
  t.Nodes.erase(t.Nodes.begin() + 2);
  // Erasing the slider moves the text field down to Nodes[2]. Because Parent is a position, it has
  // to be right for the list after the erase; the group is still at 0.
  t.Nodes[2].Parent = 0;
  apply(t);
  EXPECT_EQ(::objc::LiveObjectsOf("RuviAccessibilityElement"), live - 1);
  EXPECT_FALSE(byAccess().contains(gone));
  EXPECT_EQ(noteCount("AXUIElementDestroyed", gone), 1);
  EXPECT_EQ(noteCount("AXLayoutChanged"), 1);
  // One call from the first export and one now, since the group has lost a child.
  EXPECT_EQ(elementCalls_(obj(1), "setAccessibilityChildren:"), 2);
  EXPECT_EQ(arrayItems(send(obj(1), "accessibilityChildren"))->size(), 2u);
  // An empty snapshot takes away the remaining three elements, hence live - 4 in total, yet leaves
  // topLevel as an empty array rather than nil.
  apply(AccessTree{});
  EXPECT_TRUE(s_->elements.empty());
  EXPECT_EQ(::objc::LiveObjectsOf("RuviAccessibilityElement"), live - 4);
  EXPECT_TRUE(arrayItems(s_->topLevel)->empty());
}

TEST_F(Access, AMovedNodeGetsANewParentAndBothParentsNewChildren) {
  AccessTree t;
  t.Nodes = {node(1, AccessRole::Group), node(2, AccessRole::Group), node(3, AccessRole::Button, 0, "x"),
             node(4, AccessRole::Image, 7)};  // an out-of-range parent: top-level
  apply(t);
  EXPECT_EQ(send(obj(4), "accessibilityParent"), s_->view);
  resetCounts();
  // Position 1 is the group with ID 2, so the button moves there from the group with ID 1.
  t.Nodes[2].Parent = 1;
  apply(t);
  // The button alone gets a new parent. The two children arrays sent are those of the group it
  // left and the group it joined; the image is not touched.
  EXPECT_EQ(calls_("setAccessibilityParent:"), 1);
  EXPECT_EQ(send(obj(3), "accessibilityParent"), obj(2));
  EXPECT_EQ(calls_("setAccessibilityChildren:"), 2);
  EXPECT_EQ(noteCount("AXLayoutChanged"), 1);
}

TEST_F(Access, NodesOfOneIDShareAnElementAndFocusNeedsOne) {
  AccessTree t;
  // Two nodes carry ID 2, so four nodes make three elements. The later node's label "b" wins, but
  // the children array follows the nodes and lists the shared element twice.
  t.Nodes = {node(1, AccessRole::Group), node(2, AccessRole::Button, 0, "a"), node(2, AccessRole::Button, 0, "b"),
             node(3, AccessRole::Image, 0)};
  t.Focus = 9;  // no such node
  apply(t);
  ASSERT_EQ(s_->elements.size(), 3u);
  EXPECT_EQ(text(send(obj(2), "accessibilityTitle")), "b");
  EXPECT_EQ(*arrayItems(send(obj(1), "accessibilityChildren")), (std::vector<ID>{obj(2), obj(2), obj(3)}));
  EXPECT_EQ(noteCount("AXFocusedUIElementChanged"), 0);
  const ID shared = obj(2);
  resetCounts();
  apply(t);
  EXPECT_EQ(obj(2), shared);
  // The two nodes differ in label, yet applying them again must not look like a change from "b" to
  // "a" and back, which would post notices on every update.
  EXPECT_TRUE(notes().empty());
  // Without the image: it alone is destroyed.
  t.Nodes.pop_back();
  apply(t);
  EXPECT_EQ(s_->elements.size(), 2u);
  EXPECT_EQ(noteCount("AXUIElementDestroyed"), 1);
  EXPECT_TRUE(byAccess().contains(shared));
}

TEST_F(Access, ValuesAndTextRanges) {
  AccessTree t;
  auto toggle = node(1, AccessRole::CheckBox, -1, "t");
  // Both states are set to show that mixed wins: the value is 2, not the 1 of a checked box.
  toggle.States = platform::AccessChecked | platform::AccessMixed;
  auto low = node(2, AccessRole::Slider);
  low.Min = 5;
  // Now lies below Min, 1 against 5, and no value is exposed for it.
  low.Now = 1;
  auto field = node(3, AccessRole::TextField);
  // Selections in a node count code points, while AppKit counts UTF-16 units. The emoji is one
  // code point but two units, so this text is 3 long on one scale and 4 on the other.
  field.Value = "a\U0001F600b";
  field.SelStart = 1;
  field.SelEnd = 2;
  auto backwards = field;
  backwards.ID = 4;
  backwards.SelStart = 2;
  backwards.SelEnd = 1;
  auto beyond = field;
  beyond.ID = 5;
  beyond.SelStart = 9;
  beyond.SelEnd = 12;
  auto heading = node(6, AccessRole::Heading, -1, "Title");
  heading.Level = 2;
  t.Nodes = {toggle, low, field, backwards, beyond, heading};
  apply(t);
  EXPECT_EQ(attr(obj(1), "AXValue"), "2");
  EXPECT_EQ(send(obj(2), "accessibilityValue"), ID{});
  EXPECT_EQ(attr(obj(6), "AXValue"), "2");
  EXPECT_EQ(sendInt(obj(3), "accessibilityNumberOfCharacters"), 4);
  const struct {
    std::uint64_t id;
    std::string range;
  } rows[] = {{3, "1 2"}, {4, "3 0"}, {5, "4 0"}};
  for (const auto& r : rows) EXPECT_EQ(attr(obj(r.id), "AXSelectedTextRange"), r.range) << r.id;
}

TEST_F(Access, RowContainersCountTheirRows) {
  AccessTree t;
  auto list = node(1, AccessRole::List);
  list.SetSize = 100;
  auto table = node(5, AccessRole::Table);
  t.Nodes = {list, node(2, AccessRole::Row, 0), node(3, AccessRole::Row, 0), table, node(6, AccessRole::Row, 3),
             node(7, AccessRole::Row, 3)};
  // Nodes[2] is the list's second row, placed as one of a larger set of which the snapshot holds
  // just a part.
  t.Nodes[2].PosInSet = 40;
  t.Nodes[5].States = platform::AccessClipped | platform::AccessSelectable | platform::AccessChecked;
  apply(t);
  // A declared SetSize is taken as the row count, 100 here, however few rows are in the snapshot.
  // The table declares none, so its two row nodes are counted.
  EXPECT_EQ(sendInt(obj(1), "accessibilityRowCount"), 100);
  EXPECT_EQ(arrayItems(send(obj(1), "accessibilityRows"))->size(), 1u);
  EXPECT_EQ(sendInt(obj(5), "accessibilityRowCount"), 2);
  // Without PosInSet the index is the row's place among its container's rows, from zero: the
  // table's second row gets 1.
  EXPECT_EQ(sendInt(obj(7), "accessibilityIndex"), 1);
  // A clipped row is left out of the visible rows but still counts as selected, which is why row 7
  // is missing here and present in the next check.
  EXPECT_EQ(arrayItems(send(obj(5), "accessibilityVisibleRows"))->size(), 1u);
  EXPECT_EQ(*arrayItems(send(obj(5), "accessibilitySelectedRows")), std::vector<ID>{obj(7)});
  EXPECT_EQ(noteCount("AXSelectedRowsChanged"), 0);  // the container is new
  resetCounts();
  // Nodes[4] is row 6, so the table's selection grows from one row to two. The list's selection is
  // unchanged, and the table's notice must be the only one.
  t.Nodes[4].States = platform::AccessSelectable | platform::AccessChecked;
  apply(t);
  EXPECT_EQ(noteCount("AXSelectedRowsChanged", obj(5)), 1);
  EXPECT_EQ(noteCount("AXSelectedRowsChanged"), 1);
}

TEST_F(Access, AnnouncementsArePostedOnceWithMediumPriority) {
  AccessTree t;
  t.Nodes = {node(1, AccessRole::Group)};
  t.Announcements = {"saved", "done"};
  apply(t);
  std::vector<std::string> infos;
  for (const auto& n : notes()) {
    // The log also holds the layout change for the new group, so the announcements are picked out
    // by name.
    if (n.name == "AXAnnouncementRequested") infos.push_back(n.info);
  }
  EXPECT_EQ(infos, (std::vector<std::string>{"AXAnnouncementKey=saved;AXPriorityKey=50",
                                             "AXAnnouncementKey=done;AXPriorityKey=50"}));
  // The tree the surface keeps is stripped of its announcements once they are posted, so applying
  // that kept tree again, as below, stays silent.
  EXPECT_TRUE(s_->access->Announcements.empty());
  resetCounts();
  apply(*s_->access);
  EXPECT_EQ(noteCount("AXAnnouncementRequested"), 0);
}

TEST_F(Access, TearDownLeavesNothingOfTheSurface) {
  apply(sample());
  const auto live = ::objc::LiveObjectsOf("RuviAccessibilityElement");
  // The IDs are collected before Close, because the surface's element map is emptied with it.
  std::vector<ID> objs;
  for (const auto& [id, e] : s_->elements) objs.push_back(e->obj);
  w_->Close();
  settle_();
  for (ID o : objs) EXPECT_FALSE(byAccess().contains(o));
  EXPECT_EQ(::objc::LiveObjectsOf("RuviAccessibilityElement"), live - 4);
  EXPECT_EQ(noteCount("AXUIElementDestroyed"), 4);
  // Tells TearDown that the window is already closed.
  w_.reset();
}

TEST_F(Access, TheFirstNodeNamingAnEmbeddedWebViewClaimsIt) {
  std::vector<std::shared_ptr<accessWebViewRecord>> made;
  // Each record gets a view of its own to stand for the page and is linked both ways: host points
  // to the window, and the window lists the record in webViews.
  auto embed = [&] {
    auto r = std::make_shared<accessWebViewRecord>();
    r->host = w_;
    r->web = alloc("NSView");
    w_->webViews.push_back(r);
    made.push_back(r);
    return r;
  };
  const auto page = embed(), idle = embed(), shut = embed();
  // Closed while still listed by the window, so the check below shows that the flag alone keeps it
  // out.
  shut->closed = true;
  auto first = node(1, AccessRole::Group), second = node(2, AccessRole::Group), third = node(3, AccessRole::Group);
  first.WebView = second.WebView = page;
  third.WebView = shut;
  AccessTree t;
  t.Nodes = {first, second, third, node(4, AccessRole::Button, 0, "x")};
  apply(t);
  // The web view comes before the node's own children. The second group names the same page but
  // finds it claimed, so no children are sent for it at all.
  EXPECT_EQ(*arrayItems(send(obj(1), "accessibilityChildren")), (std::vector<ID>{page->web, obj(4)}));
  EXPECT_EQ(elementCalls_(obj(2), "setAccessibilityChildren:"), 0);
  EXPECT_EQ(elementCalls_(obj(3), "setAccessibilityChildren:"), 0);  // a closed web view is not listed
  EXPECT_EQ(page->accessParent, obj(1));
  EXPECT_FALSE(idle->accessParent);
  EXPECT_FALSE(shut->accessParent);
  // The first node lets it go: the second claims it.
  t.Nodes[0].WebView = nullptr;
  apply(t);
  EXPECT_EQ(page->accessParent, obj(2));
  // Losing the claim also takes the page out of the first group's children, so the page is not
  // listed under two parents.
  EXPECT_EQ(*arrayItems(send(obj(1), "accessibilityChildren")), std::vector<ID>{obj(4)});
  EXPECT_EQ(*arrayItems(send(obj(2), "accessibilityChildren")), std::vector<ID>{page->web});
  // Named by no node: its parent is cleared.
  t.Nodes[1].WebView = nullptr;
  apply(t);
  EXPECT_FALSE(page->accessParent);
  // Claimed once more so that destroyAccess has a parent to clear; the page must not keep pointing
  // at an element that is gone.
  t.Nodes[1].WebView = page;
  apply(t);
  s_->destroyAccess();
  EXPECT_FALSE(page->accessParent);
  // Unlike an update with an empty snapshot, which leaves an empty array, destroying the export
  // clears topLevel itself.
  EXPECT_FALSE(s_->topLevel);
  // Undoes embed by hand before TearDown closes the window: the record leaves the window's list,
  // the view from alloc is released, and host no longer ties the record to the window.
  for (const auto& r : made) {
    std::erase(w_->webViews, r);
    release(r->web);
    r->host.reset();
  }
}

// --- the element class and the view ---------------------------------------------------

TEST_F(Access, ActionsFollowTheNodesActions) {
  AccessTree t = sample();
  apply(t);
  const ID press = obj(2);
  auto names = *arrayItems(send(press, "accessibilityActionNames"));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(goString(names[0]), "AXPress");
  EXPECT_FALSE(sendBool(press, "isAccessibilitySelectorAllowed:", sel("accessibilityPerformIncrement")));
  EXPECT_TRUE(sendBool(press, "isAccessibilitySelectorAllowed:", sel("accessibilityPerformPress")));
  // Asking by name for an action the node does not offer is ignored, so no event reaches the
  // content.
  send(press, "accessibilityPerformAction:", nsString("AXIncrement"));
  EXPECT_TRUE(actions().empty());
  EXPECT_TRUE(sendBool(press, "accessibilityPerformPress"));
  ASSERT_EQ(actions().size(), 1u);
  EXPECT_EQ(actions()[0].ID, 2u);
  EXPECT_EQ(actions()[0].Action, AKind::Press);
  // Set by hand to stand for an update in progress: an action arriving meanwhile is answered with
  // NO and sends no event.
  s_->updating = true;
  EXPECT_FALSE(sendBool(press, "accessibilityPerformPress"));
  s_->updating = false;
  EXPECT_EQ(actions().size(), 1u);
  // Focus: YES whatever the actions, NO nothing.
  send(obj(1), "setAccessibilityFocused:", boolArg(false));
  send(obj(1), "setAccessibilityFocused:", boolArg(true));
  ASSERT_EQ(actions().size(), 2u);
  // The group offers no actions at all, yet the request for focus is passed on.
  EXPECT_EQ(actions()[1].Action, AKind::Focus);
  EXPECT_EQ(actions()[1].ID, 1u);
}

TEST_F(Access, DisclosureValueAndSelectionActions) {
  AccessTree t;
  auto row = node(1, AccessRole::TreeItem);
  row.Actions = platform::ActExpandCollapse;
  auto plain = node(2, AccessRole::TreeItem);
  auto field = node(3, AccessRole::TextField);
  field.Value = "a\U0001F600b";
  auto slider = node(4, AccessRole::Slider);
  t.Nodes = {row, plain, field, slider};
  apply(t);
  // NO on a node with ActExpandCollapse becomes Collapse. The second tree item lacks that action,
  // so the YES sent to it is dropped.
  send(obj(1), "setAccessibilityDisclosed:", boolArg(false));
  send(obj(2), "setAccessibilityDisclosed:", boolArg(true));
  send(obj(3), "setAccessibilityValue:", nsString("hi"));
  // Setting a slider's value this way sends no event; the value goes to the superclass, which is
  // why it reads back as "9" below.
  send(obj(4), "setAccessibilityValue:", nsString("9"));
  // The range is passed as its two words, location 1 and length 2, in UTF-16 units. Those are the
  // two halves of the emoji, so the event carries code points 1 to 2.
  send(obj(3), "setAccessibilitySelectedTextRange:", std::uint64_t(1), std::uint64_t(2));
  const auto a = actions();
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].Action, AKind::Collapse);
  EXPECT_EQ(a[1].Action, AKind::SetValue);
  EXPECT_EQ(a[1].Text, "hi");
  EXPECT_EQ(a[2].Action, AKind::SetSelection);
  EXPECT_EQ(a[2].From, 1);
  EXPECT_EQ(a[2].To, 2);
  EXPECT_EQ(goString(send(obj(4), "accessibilityValue")), "9");  // the superclass was told
  // A range running past the end is cut to the text: 0 to 100 gives the whole value.
  EXPECT_EQ(goString(send(obj(3), "accessibilityStringForRange:", std::uint64_t(0), std::uint64_t(100))),
            "a\U0001F600b");
  using rangeFn = nsRange (*)(ID, objc::SEL, std::int64_t);
  const nsRange line = reinterpret_cast<rangeFn>(objcMsgSend)(obj(3), sel("accessibilityRangeForLine:"), 5);
  EXPECT_EQ(line.Location, 0u);
  EXPECT_EQ(line.Length, 4u);
}

TEST_F(Access, AttributesOfMenuItemsAndSettableValues) {
  AccessTree t;
  auto both = node(1, AccessRole::MenuItem, -1, "m");
  // Mixed wins over checked here too: the mark is a dash, not a check mark.
  both.States = platform::AccessMixed | platform::AccessChecked;
  auto checked = node(2, AccessRole::CheckMenuItem, -1, "c");
  checked.States = platform::AccessChecked | platform::AccessInvalid;
  auto neither = node(3, AccessRole::RadioMenuItem, -1, "r");
  auto field = node(4, AccessRole::TextField);
  auto editable = node(5, AccessRole::TextField);
  editable.Actions = platform::ActSetValue;
  t.Nodes = {both, checked, neither, field, editable, node(6, AccessRole::Slider)};
  apply(t);
  EXPECT_EQ(attr(obj(1), "AXMenuItemMarkChar"), "-");
  EXPECT_EQ(attr(obj(2), "AXMenuItemMarkChar"), "\u2713");
  EXPECT_EQ(attr(obj(3), "AXMenuItemMarkChar"), "<nil>");
  EXPECT_EQ(attr(obj(2), "AXInvalid"), "true");
  const struct {
    std::uint64_t id;
    // A text field's value can be set just when the node offers ActSetValue, while a slider's can
    // be set even with no actions.
    bool settable;
  } rows[] = {{4, false}, {5, true}, {6, true}};
  for (const auto& r : rows) {
    EXPECT_EQ(sendBool(obj(r.id), "accessibilityIsAttributeSettable:", nsString("AXValue")), r.settable) << r.id;
  }
}

TEST_F(Access, TheViewAsksOnceAndHitTestsTheLaterNode) {
  // Before any export there is no element to name, so the view answers with itself.
  EXPECT_EQ(send(s_->view, "accessibilityFocusedUIElement"), s_->view);
  EXPECT_TRUE(arrayItems(send(s_->view, "accessibilityChildren"))->empty());
  // The first question about children sent the content a request for a snapshot; asking again
  // before one has arrived must not send another.
  send(s_->view, "accessibilityChildren");
  int requested = 0;
  for (const auto& e : h_->events) requested += e.Kind == platform::SurfaceEventKind::AccessRequested;
  EXPECT_EQ(requested, 1);
  AccessTree t;
  auto whole = node(1, AccessRole::Group);
  whole.Bounds = {0, 0, 400, 300};
  auto a = node(2, AccessRole::Button, 0, "a");
  a.Bounds = {10, 10, 20, 20};
  auto b = node(3, AccessRole::Button, 0, "b");
  // This button spans 20 to 40 both ways and the other 10 to 30, so they overlap between 20 and
  // 30.
  b.Bounds = {20, 20, 20, 20};
  t.Nodes = {whole, a, b};
  apply(t);
  EXPECT_EQ(*arrayItems(send(s_->view, "accessibilityChildren")), std::vector<ID>{obj(1)});
  const NSRect f = msgSendRect(obj(1), sel("accessibilityFrame"));
  ASSERT_EQ(f.Size.Width, 400);
  using hitFn = ID (*)(ID, objc::SEL, NSPoint);
  const auto hitTest = reinterpret_cast<hitFn>(objcMsgSend);
  auto at = [&](double x, double y) {
    // Turns a point measured down from the top of the group into a screen point, whose y grows
    // upward. The half keeps it inside the row: for y = 25 in a 300 high group it is 274.5 above
    // the bottom.
    return hitTest(s_->view, sel("accessibilityHitTest:"), {f.Origin.X + x, f.Origin.Y + f.Size.Height - y - 0.5});
  };
  // The point lies in both buttons, and the later node wins. At 15 just the first button is hit,
  // and at 45 neither, which leaves the group around them.
  EXPECT_EQ(at(25, 25), obj(3));
  EXPECT_EQ(at(15, 15), obj(2));
  EXPECT_EQ(at(45, 45), obj(1));
  EXPECT_EQ(at(29.75, 15), obj(2));
  EXPECT_EQ(at(30, 15), obj(1));  // the right edge lies outside
  // 500 is beyond the group's width of 400, so no node is hit and the view itself is the answer.
  EXPECT_EQ(hitTest(s_->view, sel("accessibilityHitTest:"), {f.Origin.X + 500, f.Origin.Y}), s_->view);
  EXPECT_EQ(send(s_->view, "accessibilityFocusedUIElement"), s_->view);  // no focused node
}

// --- styled text ---------------------------------------------------------------------

TEST_F(Access, StyledTextCarriesTheRunsAttributes) {
  AccessTree t;
  auto plain = node(1, AccessRole::TextField);
  plain.Value = "hello";
  auto letters = node(2, AccessRole::TextField);
  letters.Value = "abcdefghijklmnopqrst";
  platform::AccessTextRun run;
  run.Start = 2;
  // Code points 2 up to but not including 5, the letters c, d and e.
  run.End = 5;
  run.Underline = true;
  run.Color = {255, 0, 0, 255};
  // A fully transparent background means none, so no background attribute is expected below. The
  // other run's alpha of 1 out of 255 is enough to count and comes out as 0.0039.
  run.Background = {0, 0, 0, 0};
  run.Link = "https://example.com/";
  letters.TextRuns = {run};
  auto emoji = node(3, AccessRole::TextField);
  emoji.Value = "a\U0001F600b";
  platform::AccessTextRun strike;
  strike.Start = 1;
  strike.End = 2;
  strike.Strikethrough = true;
  strike.Background = {0, 0, 255, 1};  // barely visible, yet a colour
  emoji.TextRuns = {strike};
  t.Nodes = {plain, letters, emoji};
  apply(t);
  // Gives the text, a newline, then one line per attribute as "start length name=value", the start
  // being counted from the beginning of the requested range and not of the whole text.
  auto styled = [&](ID e, std::uint64_t loc, std::uint64_t len) {
    const char* out = nullptr;
    return desktop<int (*)(std::uintptr_t, std::int64_t, std::int64_t, const char**)>("zrd_ax_attributed")(
               e.word, static_cast<std::int64_t>(loc), static_cast<std::int64_t>(len), &out)
               ? std::string(out)
               : std::string("<nil>");
  };
  // Text without runs still carries a font, the default one at size 14.
  EXPECT_EQ(styled(obj(1), 0, 5),
            "hello\n0 5 AXFont={AXFontFamily:DejaVu Sans,AXFontName:DejaVuSans,AXFontSize:14,AXVisibleName:DejaVu "
            "Sans}\n");
  // Units 3 to 13 are "defghijklm". The run over c, d and e meets them in d and e alone, hence "0
  // 2"; the other eight letters must stay without the underline.
  const std::string l = styled(obj(2), 3, 10);
  EXPECT_NE(l.find("defghijklm\n"), std::string::npos) << l;
  EXPECT_NE(l.find("0 2 AXUnderline=1"), std::string::npos) << l;
  EXPECT_NE(l.find("0 2 AXForegroundColor=1 0 0 1"), std::string::npos) << l;
  EXPECT_NE(l.find("0 2 AXLink=https://example.com/"), std::string::npos) << l;
  EXPECT_EQ(l.find("AXBackgroundColor"), std::string::npos) << l;
  EXPECT_EQ(l.find("2 8 AXUnderline"), std::string::npos) << l;
  const std::string e = styled(obj(3), 0, 4);
  // The run covers code point 1, the emoji, which is two units long from unit 1.
  EXPECT_NE(e.find("1 2 AXStrikethrough=1"), std::string::npos) << e;
  EXPECT_NE(e.find("1 2 AXBackgroundColor=0 0 1 0.0039"), std::string::npos) << e;
  EXPECT_EQ(styled(obj(1), 9, 3), "\n");  // beyond the text: empty, without attributes
}

TEST_F(Access, FontsOfRuns) {
  auto fontName = [](const platform::AccessTextRun& r) {
    return goString(send(accessFont(r), "objectForKey:", nsString("AXFontName")));
  };
  platform::AccessTextRun mono;
  mono.Family = "monospace";
  mono.Weight = 700;
  mono.Italic = true;
  // The italic flag has no effect on the monospace family; just the weight is carried over.
  EXPECT_EQ(fontName(mono), "DejaVuSansMono-Bold");  // upright
  platform::AccessTextRun system = mono;
  system.Family = "";
  EXPECT_EQ(fontName(system), "DejaVuSans-BoldOblique");
  platform::AccessTextRun missing = system;
  missing.Family = "No Such Family";
  // An unknown family falls back to the system face but keeps the run's weight and slant.
  EXPECT_EQ(fontName(missing), "DejaVuSans-BoldOblique");
  platform::AccessTextRun serif;
  serif.Family = "DejaVu Serif";
  EXPECT_EQ(fontName(serif), "DejaVuSerif");
  const struct {
    int weight;
    double want;
  } rows[] = {{0, 0}, {150, -0.8}, {450, 0}, {500, 0.23}, {700, 0.4}, {950, 0.62}};
  for (const auto& r : rows) EXPECT_EQ(accessWeight(r.weight), r.want) << r.weight;
  platform::AccessTextRun zero;
  // A size left unset becomes 14, the same default that text without runs gets.
  EXPECT_EQ(msgSendFloat(send(accessFont(zero), "objectForKey:", nsString("AXFontSize")), sel("doubleValue")), 14);
}

TEST_F(Access, TheLaterOfOverlappingRunsSetsTheFont) {
  AccessNode n = node(1, AccessRole::TextField);
  n.Value = "abcdef";
  platform::AccessTextRun first, second;
  first.Start = 0;
  first.End = 4;
  first.Family = "monospace";
  first.Underline = true;
  second.Start = 2;
  second.End = 6;
  second.Family = "DejaVu Serif";
  // The runs share characters 2 and 3. Their order in the list decides which font wins there, so
  // swapping them would change the result.
  n.TextRuns = {first, second};
  const ID s = attributedAccessString(n, 0, 6);
  ASSERT_TRUE(s);
  using getFn = ID (*)(const void*, long, const void*, void*);
  const auto get = reinterpret_cast<getFn>(mustDlsym(libCoreFoundation(), "CFAttributedStringGetAttribute"));
  auto fontAt = [&](long i) {
    return goString(send(get(s.ptr(), i, nsString("AXFont").ptr(), nullptr), "objectForKey:", nsString("AXFontName")));
  };
  EXPECT_EQ(fontAt(1), "DejaVuSansMono");
  EXPECT_EQ(fontAt(3), "DejaVuSerif");
  // Runs are laid over one another attribute by attribute: the second replaces the font at
  // character 3 but says nothing of underline, so the first run's remains.
  EXPECT_TRUE(get(s.ptr(), 3, nsString("AXUnderline").ptr(), nullptr));  // kept from the earlier run
}

// --- end to end ------------------------------------------------------------------------

TEST_F(Access, AssistiveTechnologyFindsReadsAndPressesAButton) {
  // The content answers the request with its snapshot and counts presses.
  int presses = 0;
  surface* s = s_;
  // Answers from inside the request, so the snapshot is already applied when the question that
  // triggered it goes on to read the children.
  h_->onSurfaceEvent = [&](const platform::SurfaceEvent& ev) {
    if (ev.Kind == platform::SurfaceEventKind::AccessRequested) {
      AccessTree t;
      AccessNode b;
      b.ID = 7;
      b.Role = AccessRole::Button;
      b.Label = "Send";
      b.Bounds = {50, 40, 100, 30};
      b.Actions = platform::ActPress;
      t.Nodes = {b};
      s->UpdateAccessibility(std::make_shared<AccessTree>(t));
    }
    if (ev.Kind == platform::SurfaceEventKind::AccessAction && ev.ID == 7 && ev.Action == AKind::Press) ++presses;
    return true;
  };
  const platform::Rect content = w_->ContentBounds();
  // One point inside the corner of the content, so that the lookup cannot land on the window's
  // edge.
  const auto window = desktop<std::uint64_t (*)(double, double)>("zrd_window_at")(content.X + 1, content.Y + 1);
  ASSERT_NE(window, 0u);
  // The first request starts the export; this content answers at once.
  std::uintptr_t kids[4] = {};
  EXPECT_EQ(desktop<std::size_t (*)(std::uint64_t, std::uintptr_t*, std::size_t)>("zrd_ax_window_children")(window, kids, 4),
            1u);
  // The button spans 50 to 150 across and 40 to 70 down, so the point 60, 50 lies within it.
  const auto hit = desktop<std::uintptr_t (*)(double, double)>("zrd_ax_hit_test")(content.X + 60, content.Y + 50);
  ASSERT_EQ(hit, obj(7).word);
  EXPECT_EQ(attr(ID(hit), "AXTitle"), "Send");
  EXPECT_EQ(attr(ID(hit), "AXRole"), "AXButton");
  // The press travels from the desktop to the element and back to the handler above before this
  // call returns, so the count can be checked at once.
  desktop<void (*)(std::uintptr_t, const char*)>("zrd_ax_perform")(hit, "AXPress");
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(kids[0], hit);
  // To the desktop the button hangs directly under the window, as the children list showed too,
  // although the element's own accessibilityParent is the view in between.
  EXPECT_EQ(desktop<std::uintptr_t (*)(std::uintptr_t)>("zrd_ax_parent")(hit), 0u + send(s_->view, "window").word);
}

}  // namespace
}  // namespace ruvi::darwin::backendtest
