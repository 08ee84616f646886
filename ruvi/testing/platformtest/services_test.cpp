/*
 * Checks the backend's fake system services: clipboard, dialogs, secrets, app controller, cookies,
 * theme, power, network, trays, hotkeys, notifications, menus and file watches. A test plays both
 * sides: it calls a service as the program would, and uses hooks such as OtherAppCopies, Click or
 * PressHotkey to act as the system or the user. Callbacks and handler calls that go through the
 * loop arrive only when be.Drain turns it, so the checks on them come after a Drain. File watch
 * notices and clipboard reads need no Drain.
 */
#include <png.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ruvi/testing/platformtest/backend.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"

namespace ruvi::platformtest {
namespace {

namespace P = platform;

// A 2 × 1 RGBA PNG file.
P::Bytes tinyPNG() {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = 2;
  img.height = 1;
  img.format = PNG_FORMAT_RGBA;
  // Two pixels of four channels each: opaque red, then opaque green.
  const std::uint8_t px[8] = {255, 0, 0, 255, 0, 255, 0, 255};
  png_alloc_size_t size = 0;
  // With no buffer, libpng only stores the number of bytes needed in size. The second call writes
  // the file and sets size to the bytes used, which the resize then applies.
  png_image_write_to_memory(&img, nullptr, &size, 0, px, 0, nullptr);
  P::Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, px, 0, nullptr));
  out.resize(size);
  return out;
}

struct ServicesTest : ::testing::Test {
  Backend be;
  std::shared_ptr<AppRecorder> app = std::make_shared<AppRecorder>();
  void SetUp() override { ASSERT_TRUE(be.Init(app, {"Test", "accessory"})); }
};

TEST_F(ServicesTest, ClipboardLazyDataAndRelease) {
  auto& cb = be.clipboard();
  int runs = 0, released = 0;
  // The producer counts its runs, which shows when the data is really made: not on WriteData or
  // Formats, but on the first read. Its result is then kept, so the two reads below cost one run.
  auto data = transfer::New(transfer::NewItem(transfer::Lazy("text/plain", [&]() -> base::Result<std::string> {
    ++runs;
    return std::string("lazy text");
  })));
  ASSERT_TRUE(cb.WriteData(data, [&] { ++released; }));
  EXPECT_EQ(runs, 0);  // nothing asked yet
  EXPECT_EQ(cb.Formats(), std::vector<transfer::Format>{"text/plain"});
  EXPECT_EQ(cb.OtherAppReads("text/plain").value(), "lazy text");
  EXPECT_EQ(cb.ReadText(), "lazy text");
  EXPECT_EQ(runs, 1);

  // The first copy displaces our data and the second only replaces the other app's, so the release
  // callback is due once.
  cb.OtherAppCopies(transfer::TextData("theirs"));
  cb.OtherAppCopies(transfer::TextData("again"));
  EXPECT_EQ(released, 0);  // on a later loop turn
  be.Drain();
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(cb.HoldsOwnData());
  EXPECT_EQ(cb.ReadText(), "again");
}

TEST_F(ServicesTest, ClipboardReadData) {
  auto& cb = be.clipboard();
  cb.OtherAppCopies(transfer::New(
      transfer::NewItem(transfer::Bytes("text/plain", "a"), transfer::Bytes("text/html", "<a>")),
      transfer::NewItem(transfer::Bytes("text/plain", "b"))));
  auto d = cb.ReadData({"text/html"});
  ASSERT_TRUE(d);
  ASSERT_EQ(d->Items().size(), 2u);  // one per clipboard item
  EXPECT_EQ(d->Read("text/html").value(), "<a>");
  auto all = cb.ReadData({});
  // Text from several items is joined with a newline: "a" and "b" read as "a\nb".
  EXPECT_EQ(all->Read("text/plain").value(), "a\nb");

  // A format nobody offers: the items lack it.
  auto none = cb.ReadData({"image/png"});
  // The read itself succeeds; only asking the result for the format gives an error.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Read("image/png").error().Is(transfer::ErrUnavailable));

  // Affects one read only: the first ReadData fails and the next one works.
  cb.ChangeDuringNextRead();
  EXPECT_TRUE(cb.ReadData({}).error().SameAs(P::ErrClipboardChanged));
  EXPECT_TRUE(cb.ReadData({}));

  // Own data never lists the drag-session marker.
  ASSERT_TRUE(cb.WriteData(transfer::New(transfer::NewItem(transfer::Bytes("text/plain", "x"),
                                                           transfer::Bytes(std::string(transfer::kDragSession), "t"))),
                           {}));
  EXPECT_EQ(cb.Formats(), std::vector<transfer::Format>{"text/plain"});
  auto own = cb.ReadData({"image/png"});
  // Asking our own data for a format it lacks also succeeds, with an empty result.
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->Empty());
}

TEST_F(ServicesTest, ClipboardFlushAndClose) {
  auto& cb = be.clipboard();
  int runs = 0;
  auto lazy = [&] {
    return transfer::New(transfer::NewItem(transfer::Lazy("text/plain", [&]() -> base::Result<std::string> {
      ++runs;
      return std::string("v");
    })));
  };
  ASSERT_TRUE(cb.WriteData(lazy(), {}));
  // Three Flush calls follow: refused while persistent is false, refused because of the simulated
  // change, then successful. The producer runs once over all three.
  cb.persistent = false;
  EXPECT_TRUE(cb.Flush().error().SameAs(P::ErrClipboardNotPersistent));
  cb.persistent = true;
  cb.ChangeDuringNextRead();
  EXPECT_TRUE(cb.Flush().error().SameAs(P::ErrClipboardChanged));
  ASSERT_TRUE(cb.Flush());
  EXPECT_EQ(runs, 1);
  cb.Close();  // flushed contents outlive the process
  EXPECT_EQ(cb.ReadText(), "v");

  // Same data, but closed without a Flush: Close drops the contents and does not run the producer,
  // so runs stays at 1.
  ASSERT_TRUE(cb.WriteData(lazy(), {}));
  cb.Close();  // lazy contents cannot be produced any more
  EXPECT_TRUE(cb.Formats().empty());
  EXPECT_EQ(runs, 1);
}

TEST_F(ServicesTest, ImagesMustDecode) {
  // The junk begins with the same four bytes as a real PNG, so a check of those bytes alone would
  // let it through.
  const P::Bytes png = tinyPNG(), junk = {0x89, 'P', 'N', 'G', 1, 2, 3};
  auto& cb = be.clipboard();
  EXPECT_TRUE(cb.WriteImage(junk).error().SameAs(P::ErrInvalidImage));
  ASSERT_TRUE(cb.WriteImage(png));
  EXPECT_EQ(cb.ReadImage(), png);
  EXPECT_TRUE(be.app().SetDockIcon(junk).error().SameAs(P::ErrInvalidImage));
  EXPECT_TRUE(be.app().SetDockIcon({}));  // restores the default
  auto tray = be.NewTray(std::make_shared<TrayRecorder>()).value();
  EXPECT_TRUE(tray->SetImage(junk, true).error().SameAs(P::ErrInvalidImage));
  EXPECT_TRUE(tray->SetImage(png, true));
}

TEST_F(ServicesTest, DialogsAnswerOnceOnALaterTurn) {
  auto& d = be.dialogs();
  // Scripted answers are used up in order, one per dialog. The first box gets {1, true}; the
  // second finds none left and reports 2, which is not its CancelID of 1. The save dialog has no
  // answer either and reports an empty path.
  d.messageAnswers.push_back({{1, true}, std::nullopt});
  d.openAnswers.push_back({{"/a", "/b"}, std::nullopt});
  std::vector<std::string> got;
  P::MessageBoxOptions box{.Message = "Save?", .Buttons = {"Save", "Cancel"}, .CancelID = 1};
  d.ShowMessageBox(nullptr, box, [&](P::MessageBoxResult r, std::optional<base::Error> err) {
    EXPECT_TRUE(be.IsMainThread());
    got.push_back(fmt::format("box {} {} {}", r.Response, r.CheckboxChecked, err.has_value()));
  });
  d.ShowMessageBox(nullptr, box, [&](P::MessageBoxResult r, std::optional<base::Error>) {
    got.push_back(fmt::format("dismissed {}", r.Response));
  });
  d.ShowOpenDialog(nullptr, {}, [&](std::vector<std::string> paths, std::optional<base::Error>) {
    got.push_back(fmt::format("open {}", fmt::join(paths, ",")));
  });
  d.ShowSaveDialog(nullptr, {}, [&](std::string path, std::optional<base::Error>) {
    got.push_back(fmt::format("save '{}'", path));
  });
  EXPECT_TRUE(got.empty());
  be.Drain();
  // The second Drain would expose a callback that ran twice.
  be.Drain();
  EXPECT_EQ(got, (std::vector<std::string>{"box 1 true false", "dismissed 2", "open /a,/b", "save ''"}));
  EXPECT_EQ(d.messageBoxes.size(), 2u);
}

TEST_F(ServicesTest, SecretsInMemory) {
  auto& s = be.secrets();
  auto missing = s.Secret("svc", "acct");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().SameAs(P::ErrSecretNotFound));  // the value itself, not a wrap
  // Deleting a secret that does not exist counts as success.
  EXPECT_TRUE(s.DeleteSecret("svc", "acct"));
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&s, i] {
      for (int j = 0; j < 50; ++j) {
        // Each worker has its own account, so it must read back exactly what it just wrote, even
        // with the others running. The last value written is j = 49, which the check after the
        // joins expects.
        auto acct = fmt::format("a{}", i);
        ASSERT_TRUE(s.SetSecret("svc", acct, {std::uint8_t(j)}));
        EXPECT_EQ(s.Secret("svc", acct).value(), P::Bytes{std::uint8_t(j)});
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(s.Secret("svc", "a3").value(), P::Bytes{49});
  const std::string pw = "hunter2";
  ASSERT_TRUE(s.SetSecret("svc", "pw", P::Bytes(pw.begin(), pw.end())));
  for (const auto& call : s.Calls()) EXPECT_EQ(call.find(pw), std::string::npos) << call;  // never logged
}

TEST_F(ServicesTest, AppController) {
  auto& a = be.app();
  // This is the second field passed to Init in SetUp.
  EXPECT_EQ(a.activationPolicy, "accessory");
  // An unknown policy is not kept: the controller falls back to "regular".
  a.SetActivationPolicy("bogus");
  EXPECT_EQ(a.activationPolicy, "regular");

  EXPECT_EQ(a.SavedLocale(), std::nullopt);
  EXPECT_TRUE(a.SaveLocale("fr"));
  EXPECT_EQ(a.SavedLocale(), "fr");
  // Saving an empty locale clears the saved one.
  EXPECT_TRUE(a.SaveLocale(""));
  EXPECT_EQ(a.SavedLocale(), std::nullopt);
  EXPECT_EQ(a.Package(), std::nullopt);
  a.package = P::PackageInfo{"Zindrel", "1.0", "app.zindrel"};
  EXPECT_EQ(a.Package()->Identifier, "app.zindrel");

  EXPECT_FALSE(a.OpenAtLogin("id", "n", "--at-login"));
  ASSERT_TRUE(a.SetOpenAtLogin(true, "id", "n", "--at-login"));
  EXPECT_TRUE(a.OpenAtLogin("id", "n", "--at-login"));
  EXPECT_TRUE(a.UnregisterURLScheme("zr", "", "").error().SameAs(P::ErrUnsupported));
  // Registration is refused until the scheme is in declaredSchemes. The lookup ignores case: "ZR"
  // registers the declared "zr".
  EXPECT_FALSE(a.RegisterURLScheme("zr", "", ""));
  a.declaredSchemes = {"zr"};
  ASSERT_TRUE(a.RegisterURLScheme("ZR", "", ""));
  EXPECT_TRUE(a.IsURLSchemeRegistered("zr", "", ""));
}

TEST_F(ServicesTest, Cookies) {
  auto& a = be.app();
  std::vector<std::string> log;
  auto done = [&](std::optional<base::Error> err) { log.push_back(err ? err->Message() : "ok"); };
  a.SetCookie({.Name = "s", .Value = "1", .Domain = ".example.com", .Path = "/"}, done);
  a.SetCookie({.Name = "t", .Value = "2", .Domain = "example.com", .Path = "/docs"}, done);
  a.SetCookie({.Name = "t", .Value = "3", .Domain = "EXAMPLE.com", .Path = "/docs"}, done);
  std::vector<std::string> names;
  a.ListCookies("https://www.example.com/docs/x", [&](std::vector<P::Cookie> cs, std::optional<base::Error>) {
    for (auto& c : cs) names.push_back(c.Name + "=" + c.Value);
  });
  // Both "t" cookies match, since domains compare without regard to case, so the delete is refused
  // and removes neither. Deleting "s" afterwards leaves those two.
  a.DeleteCookie({"t", "example.com", "/docs"}, done);
  be.Drain();
  EXPECT_EQ(names, std::vector<std::string>{"s=1"});
  EXPECT_EQ(log, (std::vector<std::string>{"ok", "ok", "ok", "ruvi: cookies: ambiguous cookie key"}));
  a.DeleteCookie({"s", ".EXAMPLE.com", "/"}, done);
  be.Drain();
  EXPECT_EQ(a.cookies.size(), 2u);
}

TEST_F(ServicesTest, ThemePowerNetworkWatches) {
  auto& t = be.theme();
  t.SetSource("dark");
  EXPECT_TRUE(t.IsDark());
  t.SetSystemDark(true);  // still dark: nothing to report
  t.SetSource("system");
  // The second report. The first came from switching the source to dark; going back to "system"
  // changed nothing because the system was dark by then.
  t.SetSystemDark(false);
  be.Drain();
  EXPECT_EQ(app->Count("ThemeChanged"), 2);

  // Events before Watch are dropped, not saved up: neither "suspend" nor the first network state
  // shows in the calls below.
  be.power().Event("suspend");  // not watched yet
  be.network().Set({false, false});
  be.power().Watch();
  be.network().Watch();
  be.power().Event("lock-screen");
  be.network().Set({true, true});
  // The same state again is not a change, so only one NetworkChanged is recorded.
  be.network().Set({true, true});
  be.Drain();
  EXPECT_EQ(app->Calls(), (std::vector<std::string>{"ThemeChanged", "ThemeChanged", "PowerEvent lock-screen",
                                                    "NetworkChanged true true"}));
  auto release = be.power().KeepAwake(true, "export");
  EXPECT_EQ(be.power().Awake(), 1);
  release();
  // A second release has no effect: the count goes from 1 to 0 and stays there.
  release();
  EXPECT_EQ(be.power().Awake(), 0);
}

TEST_F(ServicesTest, TraysHotkeysNotificationsMenus) {
  auto handler = std::make_shared<TrayRecorder>();
  auto tray = be.NewTray(handler).value();
  EXPECT_EQ(tray->Bounds(), P::Rect{});
  be.Trays()[0]->bounds = {1200, 0, 22, 24};
  EXPECT_EQ(tray->Bounds(), (P::Rect{1200, 0, 22, 24}));
  be.Trays()[0]->Click();
  be.Trays()[0]->RightClick();
  be.Drain();
  EXPECT_EQ(handler->Calls(), (std::vector<std::string>{"Clicked", "RightClicked"}));

  // An unregistered hotkey reports false and queues nothing, so the final list holds one
  // HotkeyPressed.
  EXPECT_FALSE(be.PressHotkey(3));
  ASSERT_TRUE(be.RegisterHotkey(3, "Cmd+Shift+K"));
  EXPECT_TRUE(be.PressHotkey(3));
  be.notificationsAllowed = false;
  std::optional<base::Error> denied;
  be.ShowNotification({.ID = "n1"}, [&](std::optional<base::Error> err) { denied = err; });
  // The next popup acts as if item 9 was chosen, although the menu passed in is empty.
  be.popupChoice = 9;
  be.PopupMenu(std::make_shared<P::Menu>(), nullptr, std::nullopt);
  be.Drain();
  ASSERT_TRUE(denied);
  EXPECT_TRUE(denied->SameAs(P::ErrNotificationsDenied));
  EXPECT_EQ(app->Calls(), (std::vector<std::string>{"HotkeyPressed 3", "MenuItemClicked 9"}));
}

TEST_F(ServicesTest, FileWatchFedByTest) {
  std::vector<std::string> seen;
  auto watch = be.NewFileWatch([&](const P::FileWatchNotice& n) {
    seen.push_back(fmt::format("{} {} {}", n.Target, int(n.Kind), n.Err ? n.Err->Message() : n.Name));
  }).value();
  ASSERT_TRUE(watch->Add({.ID = 1, .Path = "/tmp/x", .Directory = true}));
  auto& fake = *be.FileWatches()[0];
  EXPECT_TRUE(fake.Feed({.Target = 1, .Kind = P::FileWatchKind::Modified, .Name = "a.txt"}));
  // Target 2 was never added, so the notice is refused. After Close even target 1 is refused.
  EXPECT_FALSE(fake.Feed({.Target = 2}));
  // Feeding from another thread works too. The join makes sure the callback's push_back is over
  // before seen is read.
  std::thread([&] { EXPECT_TRUE(fake.Feed({.Target = 1, .Err = P::ErrWatchOverflow})); }).join();
  watch->Close();
  EXPECT_FALSE(fake.Feed({.Target = 1}));
  EXPECT_EQ(seen, (std::vector<std::string>{"1 1 a.txt", "1 0 file watch queue overflow"}));
}

}  // namespace
}  // namespace ruvi::platformtest
