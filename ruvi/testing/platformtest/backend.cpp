/*
 * Implements a test double for the desktop platform: apart from ReplaceFile, which renames a real
 * file, it acts on in-memory fields that a test can set and inspect. A typical operation records
 * its call, asks scriptedError whether it should fail, and only then changes its state. Completion
 * callbacks and handler events are mostly posted to the backend's loop instead of being called
 * directly, so they arrive after the triggering call has returned. Backend ties the services
 * together: Init stores the handler and starts the loop, Run delivers Ready, and PostApp is the
 * common route for application events.
 */
#include "ruvi/testing/platformtest/backend.hpp"

#include <png.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/log.hpp"
#include "base/text.hpp"
#include "ruvi/transfer/url.hpp"

namespace ruvi::platformtest {

namespace P = platform;

// Decodes the whole image instead of checking the signature, so a good header followed by broken
// pixel data is also rejected. Empty input is refused before libpng sees it.
bool ValidPNG(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return false;
  png_image img{};
  // libpng's simplified API needs a zeroed struct with the version set before reading begins;
  // otherwise the read is refused.
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return false;
  img.format = PNG_FORMAT_RGBA;
  // The size is known only after the header is read and the format chosen. RGBA takes four bytes a
  // pixel, so a 16 by 16 image needs 1024 bytes.
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(img));
  // A row stride of 0 asks libpng for tightly packed rows, which matches the buffer size above. No
  // background colour is needed because the output keeps its alpha channel.
  bool ok = png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr) != 0;
  png_image_free(&img);
  return ok;
}

namespace {

std::string joined(const std::vector<std::string>& v) { return base::Join(v, " "); }

// Domains compare without regard to ASCII case, while names and paths must match exactly.
bool sameCookie(const P::Cookie& c, const P::CookieKey& k) {
  return c.Name == k.Name && c.Path == k.Path && base::ToLowerASCII(c.Domain) == base::ToLowerASCII(k.Domain);
}

}  // namespace

// ---- App ----

void App::Activate() {
  record("Activate");
  active = true;
  hidden = false;
}
base::Status App::AddRecentDocument(const std::string& path) {
  record("AddRecentDocument {}", path);
  if (auto err = scriptedError("AddRecentDocument")) return base::Fail(*err);
  // Removing the path first keeps the list free of duplicates with the newest in front: adding b
  // to [a, b] gives [b, a].
  std::erase(recentDocuments, path);
  recentDocuments.insert(recentDocuments.begin(), path);
  return {};
}
std::string App::Badge() { return badge; }
int App::Bounce(bool critical) {
  record("Bounce {}", critical);
  int id = nextBounce_++;
  bounces.insert(id);
  return id;
}
void App::CancelBounce(int id) {
  record("CancelBounce {}", id);
  bounces.erase(id);
}
// The cookies are gone before done runs, and also when a scripted error is reported. The error is
// fetched while the lambda is built, so scripting one after this call does not affect it.
void App::ClearBrowsingData(P::Done done) {
  record("ClearBrowsingData");
  cookies.clear();
  be_.Post([done = std::move(done), err = scriptedError("ClearBrowsingData")] {
    if (done) done(err);
  });
}
void App::ClearCookies(P::Done done) {
  record("ClearCookies");
  cookies.clear();
  be_.Post([done = std::move(done), err = scriptedError("ClearCookies")] {
    if (done) done(err);
  });
}
base::Status App::ClearRecentDocuments() {
  record("ClearRecentDocuments");
  if (auto err = scriptedError("ClearRecentDocuments")) return base::Fail(*err);
  recentDocuments.clear();
  return {};
}
// Deletes only when the key picks out at most one cookie. No match counts as success; several
// matches leave all of them in place and report ErrAmbiguousCookie.
void App::DeleteCookie(const P::CookieKey& key, P::Done done) {
  record("DeleteCookie {} {} {}", key.Name, key.Domain, key.Path);
  // More than one match is possible because SetCookie compares domains exactly: cookies stored for
  // "Example.com" and "example.com" are separate entries there but the same key here.
  auto n = std::count_if(cookies.begin(), cookies.end(), [&](const P::Cookie& c) { return sameCookie(c, key); });
  std::optional<base::Error> err;
  if (n > 1) {
    err = P::ErrAmbiguousCookie;
  } else {
    std::erase_if(cookies, [&](const P::Cookie& c) { return sameCookie(c, key); });
  }
  be_.Post([done = std::move(done), err] {
    if (done) done(err);
  });
}
// Hiding also gives up active status. Unhide does not restore it; that takes Activate or another
// call that sets active.
void App::Hide() {
  record("Hide");
  hidden = true;
  active = false;
}
bool App::IsHidden() { return hidden; }
bool App::IsURLSchemeRegistered(const std::string& scheme, const std::string&, const std::string&) {
  return registeredSchemes.contains(base::ToLowerASCII(scheme));
}
// An empty url lists every cookie. The matches are copied now, so changes made before done runs do
// not show up in its list.
void App::ListCookies(const std::string& url,
                      std::function<void(std::vector<P::Cookie>, std::optional<base::Error>)> done) {
  record("ListCookies {}", url);
  std::vector<P::Cookie> out;
  for (const auto& c : cookies) {
    if (url.empty() || P::CookieMatchesURL(c, url)) out.push_back(c);
  }
  be_.Post([done = std::move(done), out = std::move(out)]() mutable {
    if (done) done(std::move(out), std::nullopt);
  });
}
bool App::OpenAtLogin(const std::string&, const std::string&, const std::string&) { return openAtLogin; }
bool App::OpenedAtLogin() { return openedAtLogin; }
std::optional<P::PackageInfo> App::Package() { return package; }
std::vector<std::string> App::PreferredLanguages() { return preferredLanguages; }
P::Region App::Region() { return region; }
// Schemes are looked up in lower case, so entries in declaredSchemes must be lower case to match.
// An undeclared scheme fails and registers nothing.
base::Status App::RegisterURLScheme(const std::string& scheme, const std::string& a, const std::string& b) {
  record("RegisterURLScheme {} {} {}", scheme, a, b);
  auto s = base::ToLowerASCII(scheme);
  if (!declaredSchemes.contains(s)) return base::Fail(base::Errorf("ruvi: scheme {} is not declared", base::Quote(scheme)));
  registeredSchemes.insert(s);
  return {};
}
// An empty locale removes the saved choice, so SavedLocale then returns nullopt instead of an
// empty string. With saveLocaleWorks off, the earlier value stays.
bool App::SaveLocale(const std::string& locale) {
  record("SaveLocale {}", locale);
  if (!saveLocaleWorks) return false;
  if (locale.empty()) {
    savedLocale.reset();
  } else {
    savedLocale = locale;
  }
  return true;
}
std::optional<std::string> App::SavedLocale() { return savedLocale; }
void App::SetActivationPolicy(const std::string& policy) {
  record("SetActivationPolicy {}", policy);
  // Any policy other than "accessory" or "prohibited" falls back to "regular", which also
  // activates the app. The other two leave active as it was.
  activationPolicy = policy == "accessory" || policy == "prohibited" ? policy : "regular";
  if (activationPolicy == "regular") active = true;
}
void App::SetBadge(const std::string& label) {
  record("SetBadge {}", label);
  badge = label;
}
void App::SetCookie(const P::Cookie& cookie, P::Done done) {
  record("SetCookie {} {} {}", cookie.Name, cookie.Domain, cookie.Path);
  // Replaces a cookie with the same name, path and exact domain. The new one goes to the end, so
  // setting a cookie again changes its place in ListCookies.
  std::erase_if(cookies, [&](const P::Cookie& c) {
    return c.Name == cookie.Name && c.Path == cookie.Path && c.Domain == cookie.Domain;
  });
  cookies.push_back(cookie);
  be_.Post([done = std::move(done), err = scriptedError("SetCookie")] {
    if (done) done(err);
  });
}
base::Status App::SetDockIcon(const P::Bytes& png) {
  record("SetDockIcon {}", png.size());
  // Empty bytes are accepted here and leave dockIcon empty, unlike Tray::SetImage, where they fail
  // as an invalid image.
  if (!png.empty() && !ValidPNG(png)) return base::Fail(P::ErrInvalidImage);
  dockIcon = png;
  return {};
}
void App::SetDockMenu(std::shared_ptr<P::Menu> menu) {
  record("SetDockMenu {}", menu ? menu->Items.size() : 0);
  dockMenu = std::move(menu);
}
base::Status App::SetJumpList(const P::JumpList& list) {
  record("SetJumpList {}", list.Tasks.size());
  return {};
}
void App::SetLanguages(const std::vector<std::string>& langs, bool rtl) {
  record("SetLanguages {} {}", joined(langs), rtl);
  languages = langs;
  rightToLeft = rtl;
}
base::Status App::SetOpenAtLogin(bool enable, const std::string& identifier, const std::string& name,
                                 const std::string& loginArgument) {
  record("SetOpenAtLogin {} {} {} {}", enable, identifier, name, loginArgument);
  if (auto err = scriptedError("SetOpenAtLogin")) return base::Fail(*err);
  openAtLogin = enable;
  return {};
}
void App::ShowAboutPanel(const P::AboutPanelOptions& opts) {
  record("ShowAboutPanel {}", opts.ApplicationName);
  active = true;
  aboutPanel = opts;
}
void App::Unhide() {
  record("Unhide");
  hidden = false;
}
// Reports ErrUnsupported in every case and leaves registeredSchemes untouched, so a registered
// scheme stays registered.
base::Status App::UnregisterURLScheme(const std::string& scheme, const std::string& a, const std::string& b) {
  record("UnregisterURLScheme {} {} {}", scheme, a, b);
  return base::Fail(P::ErrUnsupported);
}

// ---- Clipboard ----

void Clipboard::replace(transfer::Data data, bool own, std::function<void()> onRelease) {
  // The previous owner's callback must be taken out before onRelease_ is overwritten, or it would
  // be lost. It is posted, so it runs after the new content is in place and outside the caller's
  // stack.
  auto released = std::move(onRelease_);
  content_ = std::move(data);
  own_ = own;
  // lazy_ starts equal to own_, and only Flush clears it alone. Own content is therefore either
  // lazy or already flushed, and content that is not own is never lazy.
  lazy_ = own;
  onRelease_ = std::move(onRelease);
  if (released) be_.Post(std::move(released));
}

void Clipboard::OtherAppCopies(transfer::Data data) {
  record("OtherAppCopies");
  replace(std::move(data), false, {});
}

base::Result<std::string> Clipboard::OtherAppReads(std::string_view format) {
  return content_.Read(format);
}

std::vector<std::string> Clipboard::AvailableFormats() { return content_.Formats(); }

void Clipboard::Clear() {
  record("Clear");
  replace({}, false, {});
}

// Withdraws only own data that was never flushed. Flushed data and content from elsewhere remain
// on the clipboard after Close.
void Clipboard::Close() {
  record("Close");
  if (own_ && lazy_) replace({}, false, {});
}

// Turns own lazy data into materialised data so that it outlives Close. Content that is not own,
// or is already flushed, succeeds with nothing to do, even when persistent is false.
base::Status Clipboard::Flush() {
  record("Flush");
  // changeNext_ works once: the next Flush or ReadData, whichever comes first, fails and resets
  // it.
  if (changeNext_) {
    changeNext_ = false;
    return base::Fail(P::ErrClipboardChanged);
  }
  if (!own_ || !lazy_) return {};
  if (!persistent) return base::Fail(P::ErrClipboardNotPersistent);
  auto eager = content_.Materialize(content_.Formats());
  // Failing before the assignment keeps the lazy content and its flag, so Flush can be tried
  // again.
  if (!eager) return base::Fail(eager.error());
  content_ = std::move(*eager);
  lazy_ = false;
  return {};
}

// Leaves the internal drag-session format out of the list. ReadData uses this list when no formats
// are named, so it does not ask for that format by default either.
std::vector<transfer::Format> Clipboard::Formats() {
  auto all = content_.Formats();
  std::erase(all, transfer::Format(transfer::kDragSession));
  return all;
}

base::Result<transfer::Data> Clipboard::ReadData(const std::vector<transfer::Format>& formats) {
  record("ReadData {}", joined(formats));
  if (changeNext_) {
    changeNext_ = false;
    return base::Fail(P::ErrClipboardChanged);
  }
  const auto wanted = formats.empty() ? Formats() : formats;
  if (own_) {
    // This process's own data, materialised; formats none of it offers leave no items.
    auto d = content_.Materialize(wanted);
    // Own data that offers none of the wanted formats counts as an empty result, not a failure.
    // Other materialisation errors still reach the caller.
    if (!d && d.error().Is(transfer::ErrUnavailable)) return transfer::Data{};
    return d;
  }
  // One item per clipboard item, holding the requested formats it offers.
  std::vector<transfer::Item> items;
  for (const auto& item : content_.Items()) {
    std::vector<transfer::Representation> reps;
    for (const auto& f : wanted) {
      // A format requested twice must give one representation: asking for text/plain twice reads
      // it once per item.
      bool dup = std::any_of(reps.begin(), reps.end(), [&](const auto& r) { return r.format() == f; });
      if (dup) continue;
      auto b = item.Read(f);
      // A format that cannot be read from this item is skipped without an error, so one missing
      // format does not fail the whole read.
      if (b) reps.push_back(transfer::Bytes(f, *b));
    }
    items.push_back(transfer::NewItem(std::move(reps)));
  }
  return transfer::New(std::move(items));
}

std::string Clipboard::ReadHTML() { return content_.Read("text/html").value_or(""); }

P::Bytes Clipboard::ReadImage() {
  auto png = content_.Read("image/png");
  if (!png) return {};
  return P::Bytes(png->begin(), png->end());
}

std::string Clipboard::ReadText() { return content_.Read(transfer::kTextPlain).value_or(""); }

base::Status Clipboard::WriteData(const transfer::Data& data, std::function<void()> onRelease) {
  record("WriteData {}", joined(data.Formats()));
  // A failure here comes before replace, so the old content stays and the new onRelease is neither
  // stored nor called.
  if (auto err = scriptedError("WriteData")) return base::Fail(*err);
  replace(data, true, std::move(onRelease));
  return {};
}

// The markup is stored under both formats, so ReadText returns it with its tags. The content is
// marked as not own, so ReadData takes the item-by-item path and Flush has nothing to do.
void Clipboard::WriteHTML(const std::string& html) {
  record("WriteHTML {}", html);
  replace(transfer::New(transfer::NewItem(transfer::Bytes("text/html", html), transfer::Bytes("text/plain", html))),
          false, {});
}

base::Status Clipboard::WriteImage(const P::Bytes& png) {
  record("WriteImage {}", png.size());
  // Validation comes before replace, so bad bytes leave the current clipboard content alone.
  if (!ValidPNG(png)) return base::Fail(P::ErrInvalidImage);
  replace(transfer::New(transfer::NewItem(transfer::Bytes("image/png", std::string(png.begin(), png.end())))), false,
          {});
  return {};
}

void Clipboard::WriteText(const std::string& text) {
  record("WriteText {}", text);
  replace(transfer::TextData(text), false, {});
}

// ---- Dialogs ----

namespace {

// The next scripted answer, or the dismissed one.
template <typename A>
A nextAnswer(std::deque<A>& queue, A dismissed) {
  // Answers are used in the order they were queued, one per dialog. The queue is read when the
  // dialog is shown, so an answer queued afterwards goes to the next one.
  if (!queue.empty()) {
    dismissed = std::move(queue.front());
    queue.pop_front();
  }
  return dismissed;
}

}  // namespace

// Without a scripted answer the response equals the number of buttons: with two buttons, indexes 0
// and 1, it is 2. The checkbox then keeps its initial state.
void Dialogs::ShowMessageBox(std::shared_ptr<P::Window> parent, const P::MessageBoxOptions& opts,
                             std::function<void(P::MessageBoxResult, std::optional<base::Error>)> done) {
  record("ShowMessageBox {}", opts.Message);
  messageBoxes.emplace_back(opts, parent);
  // Dismissed: a response outside the buttons.
  auto a = nextAnswer(messageAnswers, MessageAnswer{{int(opts.Buttons.size()), opts.CheckboxChecked}, std::nullopt});
  be_.Post([done = std::move(done), a = std::move(a)] {
    if (done) done(a.result, a.err);
  });
}

void Dialogs::ShowOpenDialog(std::shared_ptr<P::Window> parent, const P::OpenDialogOptions& opts,
                             std::function<void(std::vector<std::string>, std::optional<base::Error>)> done) {
  record("ShowOpenDialog {}", opts.Title);
  openDialogs.emplace_back(opts, parent);
  auto a = nextAnswer(openAnswers, OpenAnswer{});
  be_.Post([done = std::move(done), a = std::move(a)] {
    if (done) done(a.paths, a.err);
  });
}

void Dialogs::ShowSaveDialog(std::shared_ptr<P::Window> parent, const P::SaveDialogOptions& opts,
                             std::function<void(std::string, std::optional<base::Error>)> done) {
  record("ShowSaveDialog {}", opts.Title);
  saveDialogs.emplace_back(opts, parent);
  auto a = nextAnswer(saveAnswers, SaveAnswer{});
  be_.Post([done = std::move(done), a = std::move(a)] {
    if (done) done(a.path, a.err);
  });
}

// ---- Shell ----

void Shell::Beep() { record("Beep"); }
// Icons are looked up by path alone; size is recorded but does not change the bytes returned. A
// path with no entry gives ErrUnsupported.
base::Result<P::Bytes> Shell::FileIcon(const std::string& path, int size) {
  record("FileIcon {} {}", path, size);
  if (auto err = scriptedError("FileIcon")) return base::Fail(*err);
  auto it = icons.find(path);
  if (it == icons.end()) return base::Fail(P::ErrUnsupported);
  return it->second;
}
base::Status Shell::OpenApplication(const std::string& path) {
  record("OpenApplication {}", path);
  if (auto err = scriptedError("OpenApplication")) return base::Fail(*err);
  opened.push_back(path);
  return {};
}
base::Status Shell::OpenExternal(const std::string& url) {
  record("OpenExternal {}", url);
  if (auto err = scriptedError("OpenExternal")) return base::Fail(*err);
  // A URL that does not parse fails and is not added to opened, the list shared with
  // OpenApplication and OpenPath.
  if (!transfer::ParseURL(url)) return base::Fail(base::Errorf("ruvi: cannot open {}", base::Quote(url)));
  opened.push_back(url);
  return {};
}
base::Status Shell::OpenPath(const std::string& path) {
  record("OpenPath {}", path);
  if (auto err = scriptedError("OpenPath")) return base::Fail(*err);
  opened.push_back(path);
  return {};
}
void Shell::ShowItemInFolder(const std::string& path) { record("ShowItemInFolder {}", path); }
base::Status Shell::TrashItem(const std::string& path) {
  record("TrashItem {}", path);
  if (auto err = scriptedError("TrashItem")) return base::Fail(*err);
  trashed.push_back(path);
  return {};
}

// ---- Screen ----

Screen::Screen()
    : displays{P::Display{.ID = 1,
                          .Label = "Built-in Display",
                          .Bounds = {0, 0, 1440, 900},
                          .WorkArea = {0, 25, 1440, 875},
                          .ScaleFactor = 2,
                          .Internal = true,
                          .Primary = true}} {}
P::Point Screen::CursorPoint() { return cursor; }
std::vector<P::Display> Screen::Displays() { return displays; }

// ---- Theme ----

bool Theme::effective() const {
  if (source == "dark") return true;
  if (source == "light") return false;
  return systemDark_;
}

void Theme::SetSystemDark(bool dark) {
  bool before = effective();
  systemDark_ = dark;
  // The event depends on the resulting look, not on the system value. With source "dark",
  // switching the system from light to dark stores the value but posts nothing.
  if (effective() != before) be_.PostApp([](P::AppHandler& h) { h.ThemeChanged(); });
}

// Posts ThemeChanged on every call, even when the preferences are equal to the old ones.
void Theme::SetPreferences(const P::Preferences& p) {
  preferences = p;
  be_.PostApp([](P::AppHandler& h) { h.ThemeChanged(); });
}

P::FontRendering Theme::FontRendering() { return fontRendering; }
bool Theme::IsDark() { return effective(); }
P::Preferences Theme::Preferences() { return preferences; }
void Theme::SetSource(const std::string& s) {
  record("SetSource {}", s);
  bool before = effective();
  source = s;
  if (effective() != before) be_.PostApp([](P::AppHandler& h) { h.ThemeChanged(); });
}
std::string Theme::UIFont() { return uiFont; }

// ---- Power and network ----

void Power::Event(const std::string& name) {
  // Events sent before Watch are dropped, not kept for later.
  if (!watching) return;
  be_.PostApp([name](P::AppHandler& h) { h.PowerEvent(name); });
}
std::chrono::nanoseconds Power::IdleTime() { return idle; }
// Counts overlapping requests; each returned function takes back just its own one.
std::function<void()> Power::KeepAwake(bool display, const std::string& reason) {
  record("KeepAwake {} {}", display, reason);
  ++*awake_;
  // The flag is shared by all copies of the returned function, so a second release does nothing.
  // With two requests active, releasing the first one twice leaves the count at 1, not 0.
  auto released = std::make_shared<bool>(false);
  return [count = awake_, released] {
    if (*released) return;
    *released = true;
    --*count;
  };
}
bool Power::OnBattery() { return onBattery; }
void Power::Watch() {
  record("Watch");
  watching = true;
}

void Network::Set(P::NetworkStatus s) {
  bool changed = !(s == status_);
  status_ = s;
  // The status is stored even when nobody is watching, so Status stays current. A change made
  // before Watch is not announced later.
  if (changed && watching) be_.PostApp([s](P::AppHandler& h) { h.NetworkChanged(s); });
}
P::NetworkStatus Network::Status() { return status_; }
void Network::Watch() {
  record("Watch");
  watching = true;
}

// ---- Secrets ----

base::Status Secrets::DeleteSecret(const std::string& service, const std::string& account) {
  record("DeleteSecret {} {}", service, account);
  if (auto err = scriptedError("DeleteSecret")) return base::Fail(*err);
  std::lock_guard lock(mu_);
  // Deleting an entry that does not exist succeeds, whereas Secret reports ErrSecretNotFound for
  // it.
  items_.erase({service, account});
  return {};
}
base::Result<P::Bytes> Secrets::Secret(const std::string& service, const std::string& account) {
  record("Secret {} {}", service, account);
  if (auto err = scriptedError("Secret")) return base::Fail(*err);
  std::lock_guard lock(mu_);
  auto it = items_.find({service, account});
  if (it == items_.end()) return base::Fail(P::ErrSecretNotFound);
  return it->second;
}
base::Status Secrets::SetSecret(const std::string& service, const std::string& account, const P::Bytes& value) {
  record("SetSecret {} {}", service, account);  // never the value
  if (auto err = scriptedError("SetSecret")) return base::Fail(*err);
  std::lock_guard lock(mu_);
  items_[{service, account}] = value;
  return {};
}

// ---- Tray ----

void Tray::Click() {
  be_.Post([h = handler_, gone = &destroyed] {
    // The destroyed flag is read when the event runs, so a click queued before Destroy does not
    // reach the handler.
    if (h && !*gone) h->Clicked();
  });
}
void Tray::RightClick() {
  be_.Post([h = handler_, gone = &destroyed] {
    if (h && !*gone) h->RightClicked();
  });
}
P::Rect Tray::Bounds() { return destroyed ? P::Rect{} : bounds; }
void Tray::Destroy() {
  record("Destroy");
  destroyed = true;
  menu.reset();
}
void Tray::PopUpMenu(std::shared_ptr<P::Menu> m) { record("PopUpMenu {}", m ? m->Items.size() : 0); }
base::Status Tray::SetImage(const P::Bytes& png, bool tmpl) {
  record("SetImage {} {}", png.size(), tmpl);
  if (!ValidPNG(png)) return base::Fail(P::ErrInvalidImage);
  image = png;
  templateImage = tmpl;
  return {};
}
void Tray::SetMenu(std::shared_ptr<P::Menu> m) {
  record("SetMenu {}", m ? m->Items.size() : 0);
  menu = std::move(m);
}
void Tray::SetTitle(const std::string& t) {
  record("SetTitle {}", t);
  title = t;
}
void Tray::SetToolTip(const std::string& t) {
  record("SetToolTip {}", t);
  toolTip = t;
}

// ---- FileWatch ----

bool FileWatch::Feed(const P::FileWatchNotice& notice) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  if (!notice.Err && !targets_.contains(notice.Target)) return false;
  // The callback runs with mu_ held, so a Close on another thread waits for it to finish, and no
  // callback starts once Close has returned.
  if (cb_) cb_(notice);
  return true;
}
std::map<std::uint64_t, P::FileWatchTarget> FileWatch::Targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}
bool FileWatch::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}
base::Status FileWatch::Add(const P::FileWatchTarget& target) {
  record("Add {} {}", target.ID, target.Path);
  if (auto err = scriptedError("Add")) return base::Fail(*err);
  std::lock_guard lock(mu_);
  if (closed_) return base::Fail(base::Error("ruvi: file watch is closed"));
  // Adding an ID that is already present replaces its target.
  targets_[target.ID] = target;
  return {};
}
void FileWatch::Close() {
  record("Close");
  std::lock_guard lock(mu_);
  closed_ = true;
  targets_.clear();
}
void FileWatch::Remove(std::uint64_t id) {
  record("Remove {}", id);
  std::lock_guard lock(mu_);
  targets_.erase(id);
}

// ---- Backend ----

Backend::Backend() = default;

Backend::~Backend() {
  // Surfaces point back at their windows; end them first.
  for (auto& w : windows_) {
    if (w->surface_) w->surface_->destroy();
  }
}

void Backend::PostApp(std::function<void(P::AppHandler&)> fn) {
  loop_.Post([this, fn = std::move(fn)] {
    // handler_ is checked when the event runs, not when it is posted.
    if (handler_) fn(*handler_);
  });
}

void Backend::RequestQuit() {
  // The handler decides: the loop quits only if QuitRequested returns true. Quit itself skips that
  // question.
  PostApp([this](P::AppHandler& h) {
    if (h.QuitRequested()) Quit();
  });
}

bool Backend::PressHotkey(std::int64_t id) {
  // Registration is checked at the moment of the press; unregistering afterwards does not withdraw
  // the event already posted.
  if (!hotkeys.contains(id)) return false;
  PostApp([id](P::AppHandler& h) { h.HotkeyPressed(id); });
  return true;
}

void Backend::ClickNotification(const std::string& id) {
  PostApp([id](P::AppHandler& h) { h.NotificationClicked(id); });
}

void Backend::ClickMenuItem(std::int64_t id) {
  PostApp([id](P::AppHandler& h) { h.MenuItemClicked(id); });
}

base::Result<std::vector<P::Application>> Backend::Applications() {
  record("Applications");
  if (auto err = scriptedError("Applications")) return base::Fail(*err);
  return applications;
}

base::Status Backend::Init(std::shared_ptr<P::AppHandler> handler, const P::AppOptions& opts) {
  record("Init {} {}", opts.Name, opts.ActivationPolicy);
  if (!loop_.IsMainThread()) base::Fatal("platformtest: Init called off the main thread");
  if (loop_.Started()) base::Fatal("platformtest: Init called twice; the backend is initialized once");
  // Returns before the handler is stored and the loop started, so a scripted failure leaves the
  // backend uninitialised.
  if (initError) return base::Fail(*initError);
  handler_ = std::move(handler);
  options = opts;
  // Follows the same fallback rule as App::SetActivationPolicy, but sets the field directly, so
  // the call is not recorded on App and active does not change.
  app_.activationPolicy =
      opts.ActivationPolicy == "accessory" || opts.ActivationPolicy == "prohibited" ? opts.ActivationPolicy : "regular";
  loop_.Start([this] {
    if (handler_) handler_->Dispatch();
  });
  return {};
}

base::Result<std::shared_ptr<P::FileWatch>> Backend::NewFileWatch(std::function<void(const P::FileWatchNotice&)> cb) {
  record("NewFileWatch");
  if (auto err = scriptedError("NewFileWatch")) return base::Fail(*err);
  auto w = std::make_shared<platformtest::FileWatch>(std::move(cb));
  watches_.push_back(w);
  return std::shared_ptr<P::FileWatch>(w);
}

base::Result<std::shared_ptr<P::Tray>> Backend::NewTray(std::shared_ptr<P::TrayHandler> handler) {
  record("NewTray");
  if (auto err = scriptedError("NewTray")) return base::Fail(*err);
  auto t = std::make_shared<platformtest::Tray>(*this, std::move(handler));
  trays_.push_back(t);
  return std::shared_ptr<P::Tray>(t);
}

base::Result<std::shared_ptr<P::Window>> Backend::NewWindow(const P::WindowOptions& opts,
                                                            std::shared_ptr<P::WindowHandler> handler) {
  record("NewWindow {}", opts.Title);
  if (auto err = scriptedError("NewWindow")) return base::Fail(*err);
  auto w = std::make_shared<platformtest::Window>(*this, opts, std::move(handler));
  // With surfaceless set, the window is still created but surface_ stays null, so users of it must
  // check, as the destructor does.
  if (opts.Surface && !surfaceless) {
    if (extendedSurfaces)
      w->surface_ = std::make_shared<platformtest::ExtendedSurface>(*this, *w);
    else
      w->surface_ = std::make_shared<platformtest::Surface>(*this, *w);
  }
  if (opts.Flyout) w->PlaceFlyout(*opts.Flyout, {opts.Width, opts.Height});
  windows_.push_back(w);
  return std::shared_ptr<P::Window>(w);
}

void Backend::PopupMenu(std::shared_ptr<P::Menu> menu, std::shared_ptr<P::Window>, std::optional<P::Point> at) {
  record("PopupMenu {} {}", menu ? menu->Items.size() : 0, at ? fmt::format("{},{}", at->X, at->Y) : "pointer");
  // The choice serves one popup and is then cleared. Its ID is not checked against the menu, and
  // the click is posted, so it arrives after PopupMenu returns.
  if (popupChoice) {
    ClickMenuItem(*popupChoice);
    popupChoice.reset();
  }
}

void Backend::Quit() {
  record("Quit");
  loop_.Quit();
}

base::Status Backend::RegisterHotkey(std::int64_t id, const std::string& accelerator) {
  record("RegisterHotkey {} {}", id, accelerator);
  if (auto err = scriptedError("RegisterHotkey")) return base::Fail(*err);
  hotkeys[id] = accelerator;
  return {};
}

void Backend::RemoveAllNotifications() {
  record("RemoveAllNotifications");
  notifications.clear();
}

void Backend::RemoveNotification(const std::string& id) {
  record("RemoveNotification {}", id);
  // ShowNotification does not replace entries with the same ID, so this may remove several.
  std::erase_if(notifications, [&](const P::Notification& n) { return n.ID == id; });
}

base::Status Backend::ReplaceFile(const std::string& destination, const std::string& source) {
  record("ReplaceFile {} {}", destination, source);
  std::error_code ec;
  // The error_code overload reports failure without throwing. An existing destination file is
  // replaced by the rename.
  std::filesystem::rename(source, destination, ec);  // files: test
  if (ec) return base::Fail(base::Errorf("ruvi: replace {}: {}", destination, ec.message()));
  return {};
}

base::Status Backend::Run() {
  record("Run");
  // Checked before readySent_ is set, so a failed Run does not use up the single Ready event.
  if (runError) return base::Fail(*runError);
  P::AppHandler* first = nullptr;
  if (!readySent_) {
    readySent_ = true;
    first = handler_.get();
  }
  // Only the first Run to get this far passes a Ready event; later ones pass an empty one.
  loop_.Run(first ? Loop::Event([this] {
    if (handler_) handler_->Ready();
  })
                  : Loop::Event{});
  return {};
}

void Backend::SetApplicationMenu(std::shared_ptr<P::Menu> menu) {
  record("SetApplicationMenu {}", menu ? menu->Items.size() : 0);
  applicationMenu = std::move(menu);
}

void Backend::ShowNotification(const P::Notification& n, P::Done done) {
  record("ShowNotification {}", n.ID);
  if (!notificationsSupported) {
    // As a platform without notifications answers: at once, on the caller's thread.
    if (done) done(P::ErrUnsupported);
    return;
  }
  std::optional<base::Error> err;
  // Denied permission takes precedence over a scripted error. In either case the notification is
  // not stored and done gets the error through the loop.
  if (!notificationsAllowed) {
    err = P::ErrNotificationsDenied;
  } else if (auto e = scriptedError("ShowNotification")) {
    err = e;
  } else {
    notifications.push_back(n);
  }
  loop_.Post([done = std::move(done), err] {
    if (done) done(err);
  });
}

void Backend::UnregisterHotkey(std::int64_t id) {
  record("UnregisterHotkey {}", id);
  hotkeys.erase(id);
}

void Backend::UpdateMenuItem(const P::MenuItem& item) {
  record("UpdateMenuItem {}", item.ID);
  // Updates are only collected for inspection; the item inside applicationMenu is not changed.
  menuUpdates.push_back(item);
}

void Backend::focusChanged(platformtest::Window* focused) {
  // Rewriting the flag on every window keeps at most one focused. Passing null clears them all.
  for (auto& w : windows_) w->focused = w.get() == focused;
}

}  // namespace ruvi::platformtest
