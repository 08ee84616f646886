// The host's page captures and printing: the engine's picture of a view's visible
// region as PNG bytes, and the page printed into a PDF file through GTK's file printer
// on the paper, orientation and margins asked for, with or without backgrounds.
#include "standin/WebKit/host/pages.hpp"

#include <algorithm>
#include <memory>
#include <string>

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
  bool failed = false;
  std::string message;
};

void OnPrintFailed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto* p = static_cast<Printing*>(data);
  p->failed = true;
  p->message = error && error->message ? error->message : "printing failed";
}

void OnPrintFinished(WebKitPrintOperation* op, gpointer data) {
  std::unique_ptr<Printing> p(static_cast<Printing*>(data));
  nlohmann::json re{{"re", p->id}, {"ok", !p->failed}};
  if (p->failed) re["error"] = p->message;
  p->send(re, {});
  g_object_unref(op);
}

// Prints the page into h["path"] as PDF. The paper comes as set (a landscape page with
// width and height exchanged); GTK takes the portrait paper and the orientation.
void Print(const nlohmann::json& h, WebKitWebView* web, Sender send) {
  const std::string path = h.value("path", std::string());
  const double w = h.value("width", 612.0), ht = h.value("height", 792.0);
  const bool landscape = h.value("orientation", 0) == 1;
  const double pw = landscape ? ht : w, ph = landscape ? w : ht;
  webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(web), h.value("backgrounds", false));
  GtkPrintSettings* ps = gtk_print_settings_new();
  gtk_print_settings_set_printer(ps, "Print to File");
  gtk_print_settings_set(ps, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  gtk_print_settings_set(ps, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri : "");
  g_free(uri);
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
  auto* p = new Printing{h.value("id", 0), send};
  g_signal_connect(op, "failed", G_CALLBACK(OnPrintFailed), p);
  g_signal_connect(op, "finished", G_CALLBACK(OnPrintFinished), p);
  webkit_print_operation_print(op);
}

}  // namespace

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
