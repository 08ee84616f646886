// The host's page captures, printing and cookies: the engine's picture of a view's
// visible region as PNG bytes; the page printed as PDF bytes through GTK's file printer
// on the paper, orientation and margins asked for, with or without backgrounds;
// the cookies of the context's cookie manager, listed, added, deleted and cleared.
// Cookies travel as JSON objects: "name", "value", "domain", "path", "expires" (seconds
// since the epoch, absent for a session cookie), "secure", "httpOnly", "sameSite"
// ("none", "lax" or "strict").
#include "standin/WebKit/host/pages.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "standin/WebKit/host/wire.hpp"

namespace zrhost {
namespace {

struct Waiting {
  int id;
  Sender send;
};

void OnPNG(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Waiting> w(static_cast<Waiting*>(data));
  GError* error = nullptr;
  cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &error);
  nlohmann::json re{{"re", w->id}};
  if (!s) {
    re["error"] = error && error->message ? error->message : "no snapshot";
    if (error) g_error_free(error);
    w->send(re, {});
    return;
  }
  std::string png;
  const cairo_status_t st = cairo_surface_write_to_png_stream(
      s,
      +[](void* closure, const unsigned char* d, unsigned int n) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(d), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  re["width"] = cairo_image_surface_get_width(s);
  re["height"] = cairo_image_surface_get_height(s);
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) {
    re["error"] = cairo_status_to_string(st);
    png.clear();
  }
  w->send(re, png);
}

struct Printing {
  int id;
  Sender send;
  int fd;  // the page's file, no one's but this host's
  bool failed = false;
  std::string message;
};

void OnPrintFailed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto* p = static_cast<Printing*>(data);
  p->failed = true;
  p->message = error && error->message ? error->message : "printing failed";
}

// The whole page the printer wrote into fd, or why not. A page that cannot travel in
// one message is refused before anything is allocated for it.
std::string PageOf(int fd, std::string& error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = std::string("the printed page cannot be looked at: ") + std::strerror(errno);
    return {};
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > wkwire::kMaxData) {
    error = "the printed page is too large to hand over: " + std::to_string(size) + " bytes, at most " +
            std::to_string(wkwire::kMaxData);
    return {};
  }
  std::string page;
  try {
    page.resize(size);
  } catch (const std::bad_alloc&) {
    error = "no memory for the printed page of " + std::to_string(size) + " bytes";
    return {};
  }
  std::size_t got = 0;
  while (got < page.size()) {
    const ssize_t n = ::pread(fd, page.data() + got, page.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("the printed page cannot be read: ") + (n < 0 ? std::strerror(errno) : "it shrank");
      return {};
    }
    got += static_cast<std::size_t>(n);
  }
  return page;
}

void OnPrintFinished(WebKitPrintOperation* op, gpointer data) {
  std::unique_ptr<Printing> p(static_cast<Printing*>(data));
  std::string page;
  if (!p->failed) page = PageOf(p->fd, p->message);
  ::close(p->fd);
  const bool ok = !p->failed && p->message.empty();
  nlohmann::json re{{"re", p->id}, {"ok", ok}};
  if (!ok) re["error"] = p->message;
  p->send(re, page);
  g_object_unref(op);
}

void Print(const nlohmann::json& h, WebKitWebView* web, Sender send);

// A print waiting for the empty page of a view that never loaded one.
struct BlankFirst {
  nlohmann::json h;
  Sender send;
  gulong handler = 0;
};

void OnBlankLoaded(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::unique_ptr<BlankFirst> b(static_cast<BlankFirst*>(data));
  g_signal_handler_disconnect(web, b->handler);
  Print(b->h, web, b->send);
}

// Prints the page as PDF and answers with its bytes (a view that never loaded a page
// prints an empty one, as the platform's does). The printer writes by path, much later:
// it is given a file of this host's own that no name in any folder reaches, a memory
// file through its descriptor's entry in /proc, so no folder swapped for a link on the
// way can lead the page elsewhere, and a kill leaves nothing behind. The paper comes as
// set (a landscape page with width and height exchanged); GTK takes the portrait paper
// and the orientation.
void Print(const nlohmann::json& h, WebKitWebView* web, Sender send) {
  if (!webkit_web_view_get_uri(web)) {
    auto* b = new BlankFirst{h, send};
    b->handler = g_signal_connect(web, "load-changed", G_CALLBACK(OnBlankLoaded), b);
    webkit_web_view_load_html(web, "<html><body></body></html>", "about:blank");
    return;
  }
  const int fd = ::memfd_create("page.pdf", MFD_CLOEXEC);
  if (fd < 0) {
    send({{"re", h.value("id", 0)}, {"ok", false}, {"error", std::string("no file to print into: ") + std::strerror(errno)}},
         {});
    return;
  }
  const double w = h.value("width", 612.0), ht = h.value("height", 792.0);
  const bool landscape = h.value("orientation", 0) == 1;
  const double pw = landscape ? ht : w, ph = landscape ? w : ht;
  webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(web), h.value("backgrounds", false));
  GtkPrintSettings* ps = gtk_print_settings_new();
  gtk_print_settings_set_printer(ps, "Print to File");
  gtk_print_settings_set(ps, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(ps, GTK_PRINT_SETTINGS_OUTPUT_URI, ("file:///proc/self/fd/" + std::to_string(fd)).c_str());
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* paper = gtk_paper_size_new_custom("ruvi", "ruvi", pw, ph, GTK_UNIT_POINTS);
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_paper_size_free(paper);
  gtk_page_setup_set_orientation(setup, landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup, h.value("top", 0.0), GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(setup, h.value("right", 0.0), GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(setup, h.value("bottom", 0.0), GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(setup, h.value("left", 0.0), GTK_UNIT_POINTS);
  WebKitPrintOperation* op = webkit_print_operation_new(web);
  webkit_print_operation_set_print_settings(op, ps);
  webkit_print_operation_set_page_setup(op, setup);
  g_object_unref(ps);
  g_object_unref(setup);
  auto* p = new Printing{h.value("id", 0), send, fd};
  g_signal_connect(op, "failed", G_CALLBACK(OnPrintFailed), p);
  g_signal_connect(op, "finished", G_CALLBACK(OnPrintFinished), p);
  webkit_print_operation_print(op);  // files: this host's own memory file, reached by its descriptor
}

// --- cookies ----------------------------------------------------------------------------

WebKitCookieManager* CookieManager(WebKitWebContext* ctx) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(ctx));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

nlohmann::json CookieJson(SoupCookie* c) {
  const char* site = "none";
  switch (soup_cookie_get_same_site_policy(c)) {
    case SOUP_SAME_SITE_POLICY_LAX: site = "lax"; break;
    case SOUP_SAME_SITE_POLICY_STRICT: site = "strict"; break;
    default: break;
  }
  nlohmann::json j{{"name", soup_cookie_get_name(c)},
                   {"value", soup_cookie_get_value(c)},
                   {"domain", soup_cookie_get_domain(c)},
                   {"path", soup_cookie_get_path(c)},
                   {"secure", static_cast<bool>(soup_cookie_get_secure(c))},
                   {"httpOnly", static_cast<bool>(soup_cookie_get_http_only(c))},
                   {"sameSite", site}};
  if (GDateTime* e = soup_cookie_get_expires(c)) j["expires"] = g_date_time_to_unix(e);
  return j;
}

// A new SoupCookie of the JSON (the caller frees it).
SoupCookie* CookieOf(const nlohmann::json& j) {
  SoupCookie* c = soup_cookie_new(j.value("name", std::string()).c_str(), j.value("value", std::string()).c_str(),
                                  j.value("domain", std::string()).c_str(), j.value("path", std::string("/")).c_str(), -1);
  if (j.contains("expires") && j["expires"].is_number()) {
    GDateTime* e = g_date_time_new_from_unix_utc(j["expires"].get<std::int64_t>());
    soup_cookie_set_expires(c, e);
    g_date_time_unref(e);
  }
  soup_cookie_set_secure(c, j.value("secure", false));
  soup_cookie_set_http_only(c, j.value("httpOnly", false));
  const std::string site = j.value("sameSite", std::string("none"));
  soup_cookie_set_same_site_policy(c, site == "lax"      ? SOUP_SAME_SITE_POLICY_LAX
                                      : site == "strict" ? SOUP_SAME_SITE_POLICY_STRICT
                                                         : SOUP_SAME_SITE_POLICY_NONE);
  return c;
}

void OnAllCookies(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Waiting> w(static_cast<Waiting*>(data));
  GError* error = nullptr;
  GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(src), res, &error);
  nlohmann::json re{{"re", w->id}, {"cookies", nlohmann::json::array()}};
  if (error) {
    re["error"] = error->message ? error->message : "no cookies";
    g_error_free(error);
  }
  for (GList* l = list; l; l = l->next) re["cookies"].push_back(CookieJson(static_cast<SoupCookie*>(l->data)));
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  w->send(re, {});
}

// The answer of a change: done, or the engine's error.
template <gboolean (*Finish)(WebKitCookieManager*, GAsyncResult*, GError**)>
void OnCookieChanged(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Waiting> w(static_cast<Waiting*>(data));
  GError* error = nullptr;
  nlohmann::json re{{"re", w->id}};
  if (!Finish(WEBKIT_COOKIE_MANAGER(src), res, &error)) {
    re["error"] = error && error->message ? error->message : "refused";
  }
  if (error) g_error_free(error);
  w->send(re, {});
}

void OnDataCleared(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Waiting> w(static_cast<Waiting*>(data));
  GError* error = nullptr;
  nlohmann::json re{{"re", w->id}};
  if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(src), res, &error))
    re["error"] = error && error->message ? error->message : "refused";
  if (error) g_error_free(error);
  w->send(re, {});
}

// The engine's kinds of website data by the platform's type names.
WebKitWebsiteDataTypes DataTypesOf(const nlohmann::json& names) {
  int types = 0;
  for (const auto& n : names) {
    const std::string t = n.is_string() ? n.get<std::string>() : std::string();
    if (t == "WKWebsiteDataTypeCookies") types |= WEBKIT_WEBSITE_DATA_COOKIES;
    if (t == "WKWebsiteDataTypeDiskCache") types |= WEBKIT_WEBSITE_DATA_DISK_CACHE;
    if (t == "WKWebsiteDataTypeMemoryCache") types |= WEBKIT_WEBSITE_DATA_MEMORY_CACHE;
    if (t == "WKWebsiteDataTypeLocalStorage") types |= WEBKIT_WEBSITE_DATA_LOCAL_STORAGE;
    if (t == "WKWebsiteDataTypeIndexedDBDatabases") types |= WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES;
  }
  return static_cast<WebKitWebsiteDataTypes>(types);
}

}  // namespace

bool HandleCookies(const nlohmann::json& h, WebKitWebContext* ctx, Sender send) {
  const std::string op = h.value("op", std::string());
  if (op != "cookies.all" && op != "cookies.add" && op != "cookies.delete" && op != "data.remove") return false;
  // The engine's data store crashes when asked before the context has had a web view:
  // one that is never shown keeps it alive.
  static WebKitWebView* keeper = [ctx] {
    GtkWidget* v = webkit_web_view_new_with_context(ctx);
    g_object_ref_sink(v);
    return WEBKIT_WEB_VIEW(v);
  }();
  (void)keeper;
  auto* w = new Waiting{h.value("id", 0), send};
  if (op == "cookies.all") {
    webkit_cookie_manager_get_all_cookies(CookieManager(ctx), nullptr, OnAllCookies, w);
  } else if (op == "cookies.add" || op == "cookies.delete") {
    SoupCookie* c = CookieOf(h.value("cookie", nlohmann::json::object()));
    if (op == "cookies.add")
      webkit_cookie_manager_add_cookie(CookieManager(ctx), c, nullptr,
                                       OnCookieChanged<webkit_cookie_manager_add_cookie_finish>, w);
    else
      webkit_cookie_manager_delete_cookie(CookieManager(ctx), c, nullptr,
                                          OnCookieChanged<webkit_cookie_manager_delete_cookie_finish>, w);
    soup_cookie_free(c);
  } else {
    // Everything, of any age: the platform's removals here are all since the distant past.
    webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(ctx),
                                      DataTypesOf(h.value("types", nlohmann::json::array())), 0, nullptr,
                                      OnDataCleared, w);
  }
  return true;
}

bool HandlePage(const nlohmann::json& h, WebKitWebView* web, Sender send) {
  const std::string op = h.value("op", std::string());
  const int id = h.value("id", 0);
  if (op == "snapshot.png") {
    webkit_web_view_get_snapshot(web, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, OnPNG,
                                 new Waiting{id, send});
    return true;
  }
  if (op == "print") {
    Print(h, web, send);
    return true;
  }
  return false;
}

}  // namespace zrhost
