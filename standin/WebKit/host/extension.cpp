// The web host's web-process extension (loaded by every page of the host): it hands page
// messages to the host with the frame that posted them, and confines a page's file:
// requests to the folder its program allowed it to read, as the host judges them
// (filecheck.hpp: the page's process may be in the engine's sandbox).
//
// Page messages: WebKit itself defines window.webkit.messageHandlers.<name> for the
// names the host registered; this extension puts a proxy over that object in each frame,
// so posting goes through zrPost here, which knows the frame (main or not, its URL).
// What exists stays WebKit's answer: a name that was not registered is still undefined.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <string>

#include "standin/WebKit/host/filecheck.hpp"

namespace {

// Read-access folders by page id (empty: none).
std::map<guint64, std::string> g_folders;
// The host's file-check socket (its initialization data).
std::string g_checks;

struct Post {
  WebKitWebPage* page;
  WebKitFrame* frame;
};

void OnPost(GPtrArray* args, gpointer data) {
  auto* p = static_cast<Post*>(data);
  if (args->len < 2) return;
  auto* name = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* body = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
  char* n = jsc_value_to_string(name);
  std::string kind, value;
  if (jsc_value_is_undefined(body)) {
    kind = "undefined";
  } else if (jsc_value_is_null(body)) {
    kind = "null";
  } else if (jsc_value_is_string(body)) {
    kind = "string";
  } else if (jsc_value_is_number(body)) {
    kind = "number";
  } else if (jsc_value_is_boolean(body)) {
    kind = "boolean";
  } else {
    kind = "object";
  }
  if (kind != "undefined" && kind != "null") {
    char* json = jsc_value_to_json(body, 0);
    value = json ? json : "null";
    g_free(json);
  }
  const char* uri = webkit_frame_get_uri(p->frame);
  GVariant* params = g_variant_new("(sbsss)", n ? n : "", webkit_frame_is_main_frame(p->frame), uri ? uri : "",
                                   kind.c_str(), value.c_str());
  g_free(n);
  webkit_web_page_send_message_to_view(p->page, webkit_user_message_new("zr-post", params), nullptr, nullptr, nullptr);
}

void OnWindowCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn = jsc_value_new_function_variadic(ctx, nullptr, G_CALLBACK(OnPost), new Post{page, frame},
                                                 +[](gpointer d) { delete static_cast<Post*>(d); }, G_TYPE_NONE);
  JSCValue* install = jsc_context_evaluate(ctx,
                                           "(function (post) {"
                                           "  const w = window.webkit;"
                                           "  if (!w || !w.messageHandlers) return;"
                                           "  const handlers = w.messageHandlers, made = new Map();"
                                           "  const proxy = new Proxy({}, { get(_, name) {"
                                           "    if (typeof name !== 'string' || !handlers[name]) return undefined;"
                                           "    if (!made.has(name)) made.set(name, Object.freeze({"
                                           "      postMessage(body) { post(name, body); } }));"
                                           "    return made.get(name); } });"
                                           "  Object.defineProperty(w, 'messageHandlers', { value: proxy });"
                                           "})",
                                           -1);
  if (install && jsc_value_is_function(install)) {
    JSCValue* r = jsc_value_function_call(install, JSC_TYPE_VALUE, fn, G_TYPE_NONE);
    if (r) g_object_unref(r);
  }
  if (install) g_object_unref(install);
  g_object_unref(fn);
  g_object_unref(ctx);
}

gboolean OnSendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri || g_ascii_strncasecmp(uri, "file:", 5) != 0) return FALSE;
  auto it = g_folders.find(webkit_web_page_get_id(page));
  if (it == g_folders.end() || it->second.empty()) return TRUE;
  char* path = g_filename_from_uri(uri, nullptr, nullptr);
  const bool ok = path && zrhost::AskInside(g_checks, path, it->second);  // files: the starter's checking socket
  g_free(path);
  return ok ? FALSE : TRUE;  // TRUE refuses the request
}

gboolean OnPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "zr-read-access") != 0) return FALSE;
  GVariant* v = webkit_user_message_get_parameters(message);
  g_folders[webkit_web_page_get_id(page)] = v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
  return TRUE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnPageMessage), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  auto* v = const_cast<GVariant*>(data);
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) g_checks = g_variant_get_string(v, nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowCleared), nullptr);
}
