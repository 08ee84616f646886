/*
 * Checks the fake windows, their surfaces and embedded web views against literal expected values.
 * A test opens a window through the fixture, calls it as an application would, then reads back its
 * state and what the handler recorded. Setters and queries take effect at once, while queued
 * callbacks and scripted answers wait until the test runs the loop with Drain or Turn. Assertions
 * about them therefore come after that call. The last test also answers a request from a second
 * thread.
 */
#include <thread>

#include <gtest/gtest.h>

#include "ruvi/testing/platformtest/backend.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"
#include "ruvi/testing/platformtest/scheme.hpp"
#include "ruvi/internal/surface/conn.hpp"

namespace ruvi::platformtest {
namespace {

namespace P = platform;

// The backend must be initialized before a window is opened, so SetUp asserts it and a failed Init
// ends the test before its body runs.
struct WindowTest : ::testing::Test {
  Backend be;
  std::shared_ptr<AppRecorder> app = std::make_shared<AppRecorder>();
  void SetUp() override { ASSERT_TRUE(be.Init(app, {})); }

  // Returns the window with its recorder, so a test can both drive the one and read what reached
  // the other. The cast to the test type is unchecked and relies on the backend making
  // platformtest windows.
  std::pair<std::shared_ptr<Window>, std::shared_ptr<WindowRecorder>> open(P::WindowOptions opts) {
    auto h = std::make_shared<WindowRecorder>();
    auto w = be.NewWindow(opts, h).value();
    return {std::static_pointer_cast<Window>(w), h};
  }
};

TEST_F(WindowTest, KeepsGeometryAndState) {
  auto [w, h] = open({.Title = "Main", .X = 10, .Y = 40, .Width = 300, .Height = 200, .Resizable = true});
  EXPECT_EQ(w->Bounds(), (P::Rect{10, 40, 300, 200}));
  // The title bar takes 28 off the top: y is 40 + 28 = 68 and the height 200 - 28 = 172.
  EXPECT_EQ(w->ContentBounds(), (P::Rect{10, 68, 300, 172}));
  // The reverse conversion adds the title bar back: y 100 - 28 = 72, height 300 + 28 = 328.
  w->SetContentBounds({0, 100, 400, 300});
  EXPECT_EQ(w->Bounds(), (P::Rect{0, 72, 400, 328}));
  EXPECT_FALSE(w->IsVisible());
  w->Show();
  EXPECT_TRUE(w->IsVisible());
  EXPECT_TRUE(w->IsFocused());
  auto [other, oh] = open({.Title = "Other", .Width = 100, .Height = 100});
  // Focus belongs to one window at a time, so giving it to the second takes it from the first.
  other->Focus();
  EXPECT_FALSE(w->IsFocused());
  EXPECT_TRUE(w->IsResizable());
  w->SetResizable(false);
  EXPECT_FALSE(w->IsResizable());
  w->Minimize();
  w->Restore();
  EXPECT_FALSE(w->IsMinimized());
  w->Center();
  // x is (1440 - 400) / 2 = 520; y is 25 + (875 - 328) / 2, which is 298.5, with the half dropped.
  EXPECT_EQ(w->Bounds(), (P::Rect{520, 298, 400, 328}));  // in the 1440 × 875 work area below y 25
  EXPECT_TRUE(oh->Calls().empty());  // nothing fires by itself

  // With UseContentSize the requested 100 is the height of the content, so ContentBounds gives it
  // back unreduced.
  auto [framed, fh] = open({.Width = 200, .Height = 100, .UseContentSize = true, .TitleBarStyle = "hidden"});
  EXPECT_EQ(framed->ContentBounds().Height, 100);
  EXPECT_EQ(framed->TitleBar(), (P::TitleBar{28, 78, 0}));
}

TEST_F(WindowTest, NativeHandlesComeFromTheFactoryWhenOneIsSet) {
  auto [counted, ch] = open({.Width = 100, .Height = 100});
  EXPECT_NE(counted->Handle(), 0u);
  std::uintptr_t next = 0xA000;
  // The step is added before the value is returned, so the first handle is 0xA008, not 0xA000. The
  // factory refers to a local of this test, so it must not be called after the body ends.
  be.handleFactory = [&] { return next += 8; };
  auto [made, mh] = open({.Width = 100, .Height = 100});
  EXPECT_EQ(made->Handle(), 0xA008u);
  made->Close();
  EXPECT_EQ(made->Handle(), 0u);
}

TEST_F(WindowTest, PageOperationsRecordAndAnswerAsScripted) {
  auto [w, h] = open({.UserScripts = {{"init()", false, false}}, .Zoom = 1.5});
  w->LoadURL("https://a.example/");
  w->LoadHTML("<p>x</p>", "https://b.example/");
  EXPECT_TRUE(w->CanGoBack());
  // Both loads made a history entry, the HTML one under its base URL. Going back moves to the
  // first and keeps the second, which is why going forward is then possible.
  w->GoBack();
  EXPECT_EQ(w->URL(), "https://a.example/");
  EXPECT_TRUE(w->CanGoForward());
  w->Eval("1+1");
  w->SetUserScripts({});
  EXPECT_EQ(w->page.evals, std::vector<std::string>{"1+1"});
  EXPECT_TRUE(w->page.userScripts.empty());
  EXPECT_EQ(w->Zoom(), 1.5);

  w->page.asyncAnswer = [](const std::string& script) { return Answer<std::string>{"\"" + script + "\"", {}}; };
  std::vector<std::string> got;
  w->CallAsyncFunction("f()", [&](std::string r, std::optional<base::Error> err) {
    got.push_back(r + (err ? " " + err->Message() : ""));
  });
  // No captureAnswer is set, so this request fails with the unsupported error, whose message lands
  // in the list.
  w->CapturePage([&](P::Bytes, std::optional<base::Error> err) { got.push_back(err ? err->Message() : "png"); });
  // The answer's size encodes the option it was given: 8.5 converts to 8 bytes, which shows that
  // the options reached the script.
  w->page.pdfAnswer = [](const P::PDFOptions& o) { return Answer<P::Bytes>{P::Bytes(std::size_t(o.PageWidth)), {}}; };
  w->PrintToPDF({.PageWidth = 8.5}, [&](P::Bytes pdf, std::optional<base::Error>) {
    got.push_back(fmt::format("pdf {}", pdf.size()));
  });
  // Nothing may be answered inside the call itself; the three callbacks run during Drain, in the
  // order of the requests.
  EXPECT_TRUE(got.empty());
  be.Drain();
  EXPECT_EQ(got, (std::vector<std::string>{"\"f()\"", "not supported on this platform", "pdf 8"}));
}

TEST_F(WindowTest, CloseReportsClosedOnceAndStops) {
  auto [w, h] = open({.Title = "t"});
  w->Fire([](P::WindowHandler& wh) { wh.Moved(); });
  w->Close();
  w->Close();
  be.Drain();  // the queued Moved is dropped: Closed was the last callback
  EXPECT_EQ(h->Calls(), std::vector<std::string>{"Closed"});
  // Setters on a closed window are ignored and the old title stays readable.
  w->SetTitle("after");
  EXPECT_EQ(w->Title(), "t");
  EXPECT_TRUE(w->SetIcon({}).error().SameAs(P::ErrWindowDestroyed));
  std::optional<base::Error> err;
  // The callback still runs after Close, with an error, so a caller waiting for it is not left
  // hanging.
  w->CallAsyncFunction("x", [&](std::string, std::optional<base::Error> e) { err = e; });
  be.Drain();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->SameAs(P::ErrWindowDestroyed));
}

TEST_F(WindowTest, PlaceFlyout) {
  be.screen().displays.push_back(
      {.ID = 2, .Bounds = {1440, 0, 1000, 800}, .WorkArea = {1440, 0, 1000, 800}, .ScaleFactor = 1});
  auto [w, h] = open({});
  // Below the anchor the flyout would start at 780 + 10 + 4 = 794 and end at 894, past the
  // display's 800. Above it, the top is 780 - 4 - 100 = 676.
  w->PlaceFlyout({.Anchor = {1500, 780, 20, 10}, .Side = P::Side::Below, .Gap = 4}, {200, 100});
  EXPECT_EQ(w->Bounds(), (P::Rect{1500, 676, 200, 100}));  // flipped above, on the second display

  // A tray icon without a position: centred on the primary work area, cut to it.
  auto tray = be.NewTray(std::make_shared<TrayRecorder>()).value();
  w->PlaceFlyout({.Tray = tray}, {300, 2000});
  EXPECT_EQ(w->Bounds(), (P::Rect{570, 25, 300, 875}));
  be.Trays()[0]->bounds = {1300, 0, 24, 24};
  // End alignment matches the right edges: 1300 + 24 - 300 = 1024. The icon's bottom is at 24, one
  // short of the work area's top at 25.
  w->PlaceFlyout({.Tray = tray, .Side = P::Side::Below, .Align = P::Align::End}, {300, 200});
  EXPECT_EQ(w->Bounds(), (P::Rect{1024, 25, 300, 200}));  // slid below the menu bar

  // With a parent, the anchor is in the parent's content coordinates.
  auto [parent, ph] = open({.X = 100, .Y = 100, .Width = 500, .Height = 400});
  auto [child, ch] = open({.Parent = parent});
  // The parent's content starts at (100, 128), so the anchor lies at (110, 138) and its bottom
  // edge at 138 + 20 = 158.
  child->PlaceFlyout({.Anchor = {10, 10, 50, 20}}, {80, 40});
  EXPECT_EQ(child->Bounds(), (P::Rect{110, 158, 80, 40}));

  w->PlaceFlyout({.Popover = true}, {10, 10});
  EXPECT_TRUE(w->popoverShown);
}

TEST_F(WindowTest, SurfaceFramesAndPixels) {
  // The height of 128 includes the 28 of title bar, leaving a surface 100 high.
  auto [w, h] = open({.Width = 200, .Height = 128, .Surface = true});
  auto s = w->TestSurface();
  ASSERT_TRUE(s);
  EXPECT_EQ(w->Surface(), s);
  auto m = s->Size();
  EXPECT_EQ(m.Width, 200);
  EXPECT_EQ(m.Height, 100);
  EXPECT_EQ(m.Scale, 2);
  w->LoadURL("https://x/");  // no page in a surface window
  EXPECT_EQ(w->URL(), "");

  int frames = 0;
  h->onSurfaceEvent = [&](const P::SurfaceEvent& ev) {
    if (ev.Kind == P::SurfaceEventKind::Frame && ++frames == 1) s->RequestFrame();  // asks for the next one
    return true;
  };
  // Two requests before a turn merge into one frame.
  s->RequestFrame();
  s->RequestFrame();
  EXPECT_EQ(be.Turn(), 1);
  EXPECT_EQ(frames, 1);
  EXPECT_TRUE(s->FramePending());  // requested during the frame: the next turn
  EXPECT_EQ(be.Turn(), 1);
  EXPECT_EQ(frames, 2);

  // A frame asked for before frames were held is held too: it waits for the test's.
  s->RequestFrame();
  s->holdFrames = true;
  be.Turn();
  EXPECT_EQ(frames, 2);
  EXPECT_TRUE(s->FramePending());
  s->Send({.Kind = P::SurfaceEventKind::Frame});
  EXPECT_EQ(frames, 3);
  EXPECT_FALSE(s->FramePending());

  // Two rows of two pixels, 8 bytes each, at a stride of 10. The kept frame is packed, so the 0xEE
  // padding must not show up in it.
  std::vector<std::uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE,  // row 0 and stride padding
                                  9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE};
  s->PresentPixels(px.data(), 2, 2, 10);
  ASSERT_TRUE(s->lastFrame);
  EXPECT_EQ(s->lastFrame->pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  s->SetCursor(P::Cursor::Text);
  s->SetDropFormats({"text/plain"});
  s->SetTextInput({.Active = true, .Text = "abc", .Start = 1, .End = 2});
  EXPECT_EQ(s->cursor, P::Cursor::Text);
  EXPECT_EQ(s->textInput.Text, "abc");
  EXPECT_TRUE(dynamic_cast<P::OccludableSurface*>(w->Surface().get()));
}

TEST_F(WindowTest, EmbeddedWebViewsReportToTheirOwnHandler) {
  auto [w, h] = open({.Surface = true});
  auto s = w->TestSurface();
  auto wvh = std::make_shared<WindowRecorder>();
  auto wv = s->NewWebView({.DevTools = true}, wvh).value();
  auto fake = s->webViews.at(0);
  EXPECT_FALSE(fake->visible);
  s->PlaceWebViews({{.WebView = wv, .Frame = {0, 0, 10, 10}, .Clip = {0, 0, 10, 10}}});
  EXPECT_TRUE(fake->visible);
  wv->LoadURL("https://page/");
  fake->Fire([](P::WindowHandler& x) { x.TitleChanged("Page"); });
  be.Drain();
  EXPECT_EQ(wvh->Calls(), std::vector<std::string>{"TitleChanged Page"});
  EXPECT_TRUE(h->Calls().empty());

  h->onSurfaceEvent = [](const P::SurfaceEvent&) { return true; };
  // The argument means backward, which the surface sees as a tab-out with Shift held. The result
  // is true because the handler set above returns true.
  EXPECT_TRUE(fake->TabOut(true));
  ASSERT_EQ(h->events.size(), 1u);
  EXPECT_EQ(h->events[0].Kind, P::SurfaceEventKind::WebViewTabOut);
  EXPECT_EQ(h->events[0].Mods, P::ModShift);
  EXPECT_EQ(h->events[0].WebView, wv);
  wv->Close();
  EXPECT_TRUE(s->webViews.empty());
}

TEST_F(WindowTest, ContentConnectionCarriesTheSurface) {
  auto [w, h] = open({.Surface = true});
  surface::Conn conn{.Surface = w->Surface(), .Clipboard = &be.Clipboard()};
  conn.Event = [](const P::SurfaceEvent& ev) { return ev.Kind == P::SurfaceEventKind::FocusGained; };
  h->onSurfaceEvent = conn.Event;
  EXPECT_TRUE(w->TestSurface()->Send({.Kind = P::SurfaceEventKind::FocusGained}));
  EXPECT_FALSE(w->TestSurface()->Send({.Kind = P::SurfaceEventKind::FocusLost}));
}

TEST_F(WindowTest, SchemeRequestsAnsweredFromAWorker) {
  auto [w, h] = open({.Schemes = {"ruvi"}});
  auto call = NewSchemeRequest("POST", "ruvi://app/api", "{}");
  // The request is captured by value because the callback runs on a later turn.
  w->Fire([req = call.request](P::WindowHandler& wh) { wh.SchemeRequest(req); });
  be.Drain();
  ASSERT_EQ(h->schemeRequests.size(), 1u);
  auto req = h->schemeRequests[0];
  std::string body;
  std::getline(*req->Body, body);
  EXPECT_EQ(body, "{}");
  // Joining the worker before reading the responder makes its writes visible here. The ignored
  // count of 2 is the write before Respond and the one after Finish.
  std::thread([req] {
    req->Responder->Write("early");  // before Respond: ignored
    req->Responder->Respond(200, {{"Content-Type", {"text/plain"}}});
    req->Responder->Write("ok");
    req->Responder->Finish();
    req->Responder->Write("late");
  }).join();
  auto a = call.responder->Get();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "ok");
  EXPECT_TRUE(a.finished);
  EXPECT_EQ(a.ignored, 2);

  auto cancelled = NewSchemeRequest("GET", "ruvi://app/x");
  // A response that comes after cancellation is dropped, so the responder stays unanswered.
  cancelled.cancel();
  cancelled.request->Responder->Respond(200, {});
  EXPECT_FALSE(cancelled.responder->Get().responded);
}

}  // namespace
}  // namespace ruvi::platformtest
