// zr-webkit-host: the web engine under the WebKit stand-in. One host per process that
// uses web views: it starts a private X server (Xvfb -displayfd, so parallel hosts
// never share a display), holds one web context, and runs every web view of its peer
// as a WebKitWebView in a window of that display. It talks to the stand-in over the
// socket it was given (argv[1]) in the messages of wire.hpp, and ends when the socket
// closes. Decisions the engine waits for (policies, scheme requests) are kept until the
// stand-in answers them.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "standin/WebKit/host/filecheck.hpp"
#include "standin/WebKit/host/pages.hpp"
#include "standin/WebKit/host/view.hpp"
#include "standin/WebKit/host/wire.hpp"

using nlohmann::json;

namespace {

// The globals here are touched by main and by callbacks of the GTK main loop, so they carry no
// lock. This one stays -1 until main reads the descriptor from argv[1]; Send writes to it and
// OnSocket reads from it.
int g_sock = -1;
// The child's process id, or 0 when there is none. StopXvfb sets it back to 0, so its second call,
// from atexit after main's own, does nothing.
pid_t g_xvfb = 0;
WebKitWebContext* g_context = nullptr;

// One web view of the peer. The window holds the web view, so web is a borrowed pointer that ends
// with the window; ucm is a reference of the host's own, released in CloseView.
struct View {
  int id = 0;
  GtkWidget* window = nullptr;
  WebKitWebView* web = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  bool failed = false;  // the current load failed: its "finished" is not reported
  bool inspecting = false;  // the inspector was asked to show, and not to close since
};
// Keyed by the number the peer chose in "view.new", unlike the pending, task and request numbers,
// which the host counts itself.
std::map<int, std::unique_ptr<View>> g_views;

// A page's new window: the engine asked for a view at once ("create"), so the host makes
// it; once the page shows it the stand-in asks the opener's UI delegate, whose new
// WKWebView adopts it ("view.new" with "adopt") or refuses it. Its navigation decisions
// wait until then.
struct PendingView {
  // A view number and not a pointer: CloseView compares it to find the pending windows that go
  // with their opener.
  int opener = 0;
  WebKitWebView* web = nullptr;  // owned
  // Owned too. Adoption hands both references to the new View; a refusal, or the opener's closing,
  // releases them in DropPending.
  WebKitUserContentManager* ucm = nullptr;
  std::string url;
  int type = 5;
  bool gesture = false;
  // Each decision carries a reference taken in OnDecide. NewView replays and releases them, or
  // DropPending ignores and releases them.
  std::vector<std::pair<WebKitPolicyDecision*, WebKitPolicyDecisionType>> held;
};
// Numbers start at 1, so a "view.new" without "adopt", read as 0, matches no entry and gets a
// fresh view.
std::map<int, PendingView> g_pending;
int g_nextPending = 1;

// The returned pointer leads into the map's node: adding other entries leaves it valid, erasing
// this one ends it.
PendingView* PendingOf(WebKitWebView* web) {
  for (auto& [id, p] : g_pending)
    if (p.web == web) return &p;
  return nullptr;
}

// A scheme request the stand-in serves: the stream WebKit reads is a pipe the host
// writes the task's data into as it comes.
struct Task {
  int id = 0;
  int view = 0;
  WebKitURISchemeRequest* request = nullptr;
  int out = -1;  // write end of the pipe once the response head came
  // Bytes the pipe has not taken yet. Data that comes before the response head waits here too,
  // since there is no pipe to write to.
  std::string pending;
  bool finished = false;  // the stand-in ended the data
  // The main loop's source that waits for room in the pipe, or 0 when none waits. Pump checks it
  // so that a task never has two.
  guint watch = 0;
};
std::map<int, std::unique_ptr<Task>> g_tasks;
int g_nextTask = 1;

// Each entry holds a reference, because the engine waits for the decision after the signal handler
// has returned; the "answer" request uses it and drops it.
std::map<int, WebKitPolicyDecision*> g_decisions;
std::map<int, WebKitScriptDialog*> g_dialogs;
// One counter for decisions, dialogs, file choosers and permissions, so a number stands in at most
// one of their maps. It starts at 1, so an answer without "req", read as 0, finds nothing.
int g_nextReq = 1;

// A failed write means the peer is gone, and the process ends on the spot. _Exit skips the atexit
// handlers; Xvfb still ends, through the parent-death signal it set in StartXvfb.
void Send(const json& head, std::string_view data = {}) {
  const std::string m = wkwire::Encode(head, data);
  if (!wkwire::WriteAll(g_sock, m.data(), m.size())) std::_Exit(0);
}

// Null for a number that is missing, unknown or already closed; Handle turns that into an error
// reply when the request has an id.
View* ViewOf(const json& h) {
  auto it = g_views.find(h.value("view", 0));
  return it == g_views.end() ? nullptr : it->second.get();
}
// Finds nothing for a window still in g_pending, or for a view CloseView has erased. The signal
// handlers test for null because of that.
View* ViewOf(WebKitWebView* web) {
  for (auto& [id, v] : g_views)
    if (v->web == web) return v.get();
  return nullptr;
}

// --- the X server ---------------------------------------------------------------------

void StopXvfb() {
  if (g_xvfb > 0) {
    kill(g_xvfb, SIGTERM);
    // Waits until the server has really ended, so no zombie stays behind; the call blocks for as
    // long as that takes.
    waitpid(g_xvfb, nullptr, 0);
    g_xvfb = 0;
  }
}

// Starts Xvfb, which picks a free display and writes its number into a pipe.
bool StartXvfb() {
  int fds[2];
  // Both ends close on exec, so programs started by the host do not inherit them. Xvfb gets its
  // end through the dup below, which clears that flag on the copy.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // Read before the fork: if the parent dies before the child's prctl takes effect, no signal
  // would come. The child then sees another parent id and exits by itself.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    const int devnull = open("/dev/null", O_RDWR);  // files: system file
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    const int w = dup(fds[1]);  // without close-on-exec
    const std::string fd = std::to_string(w);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1920x1200x24",
           "-nolock", static_cast<char*>(nullptr));
    _exit(127);
  }
  g_xvfb = pid;
  // The parent must drop its write end. Otherwise the read loop would never see end of file when
  // Xvfb exits without writing a number, and the host would hang.
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // Nothing arrived: the exec failed or the server ended early. g_xvfb is already set, so main's
  // StopXvfb still reaps the child.
  if (number.empty()) return false;
  // GTK reads DISPLAY when it starts, so this has to come before gtk_init_check. The bytes "1",
  // "2" and a newline give number "12" and the display ":12".
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return true;
}

// --- the engine's sandbox -------------------------------------------------------------

// Why the engine's sandbox cannot run here, or empty when it can: bubblewrap confining
// a process as the engine confines a page's (its own process, network, IPC and host
// name, in a user namespace where one is needed), tried once.
std::string SandboxProblem() {
  // The command run inside is true, which does nothing, so a zero exit status shows that the
  // confinement itself could be set up. The options ending in -try let bwrap go on where that
  // namespace is not available.
  const char* argv[] = {"bwrap", "--unshare-user-try", "--unshare-pid", "--unshare-net", "--unshare-ipc",
                        "--unshare-uts", "--unshare-cgroup-try", "--die-with-parent", "--ro-bind", "/", "/",
                        "--proc", "/proc", "--dev", "/dev", "true", nullptr};
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // False here means that the program did not start at all, for example because bwrap is not on
  // the PATH. A start that then failed shows in the wait status below.
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr, nullptr, &err,
                    &status, &error)) {
    std::string why = error && error->message ? error->message : "bwrap cannot be started";
    if (error) g_error_free(error);
    return why;
  }
  std::string why;
  if (!g_spawn_check_wait_status(status, nullptr)) {
    // What bwrap wrote to its error output becomes the reason. The loop cuts the newlines at its
    // end because main prints the text in the middle of a sentence.
    why = err && *err ? err : "bwrap failed";
    while (!why.empty() && why.back() == '\n') why.pop_back();
  }
  g_free(err);
  return why;
}

// --- values ---------------------------------------------------------------------------

// A script value as the head's "value" (JSON) and "kind" ("undefined", "null", "string",
// "number", "boolean", "object").
void PutValue(json& out, JSCValue* v) {
  // A missing value counts as undefined, so the checks below can rely on v. Undefined and null
  // carry a "kind" but no "value".
  if (!v || jsc_value_is_undefined(v)) {
    out["kind"] = "undefined";
    return;
  }
  if (jsc_value_is_null(v)) {
    out["kind"] = "null";
    return;
  }
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out["kind"] = "string";
    out["value"] = s ? s : "";
    g_free(s);
    return;
  }
  if (jsc_value_is_number(v)) {
    out["kind"] = "number";
    out["value"] = jsc_value_to_double(v);
    return;
  }
  if (jsc_value_is_boolean(v)) {
    out["kind"] = "boolean";
    out["value"] = static_cast<bool>(jsc_value_to_boolean(v));
    return;
  }
  // What is left, arrays included, travels as JSON text. Where the engine has no JSON for it the
  // value is null; parsing runs without exceptions, so malformed text gives a discarded value
  // instead of a throw.
  char* s = jsc_value_to_json(v, 0);
  out["kind"] = "object";
  out["value"] = s ? json::parse(s, nullptr, false) : json();
  g_free(s);
}

// Builds the arguments of "call", one level per recursion. Integers are tested before numbers in
// general, since is_number holds for both: 3 becomes an int64 and 3.5 a double. The result is a
// floating reference, which the enclosing builder or the engine's call takes over.
GVariant* VariantOf(const json& j) {
  if (j.is_string()) return g_variant_new_string(j.get<std::string>().c_str());
  if (j.is_boolean()) return g_variant_new_boolean(j.get<bool>());
  if (j.is_number_integer()) return g_variant_new_int64(j.get<std::int64_t>());
  if (j.is_number()) return g_variant_new_double(j.get<double>());
  if (j.is_array()) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
    for (const json& e : j) g_variant_builder_add(&b, "v", VariantOf(e));
    return g_variant_builder_end(&b);
  }
  if (j.is_object()) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    for (auto& [k, e] : j.items()) g_variant_builder_add(&b, "{sv}", k.c_str(), VariantOf(e));
    return g_variant_builder_end(&b);
  }
  return g_variant_new_string("");
}

// Gives an empty object when there are no headers. Of a name that occurs twice the last value
// stays, as each one is assigned to the same key.
json HeadersOf(SoupMessageHeaders* h) {
  json out = json::object();
  if (!h) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, h);
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) out[name] = value;
  return out;
}

// --- engine signals -------------------------------------------------------------------

gboolean OnDecide(WebKitWebView* web, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  // Tested first, because a window not yet adopted has no View. TRUE tells the engine that the
  // decision comes later, which holds as long as a reference is kept.
  if (PendingView* p = PendingOf(web)) {
    p->held.emplace_back(WEBKIT_POLICY_DECISION(g_object_ref(d)), type);
    return TRUE;
  }
  View* v = ViewOf(web);
  // FALSE leaves the decision to the engine's default handling.
  if (!v) return FALSE;
  json ev{{"ev", "policy"}, {"view", v->id}};
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
    WebKitURIResponse* r = webkit_response_policy_decision_get_response(rd);
    ev["kind"] = "response";
    ev["url"] = webkit_uri_response_get_uri(r);
    ev["status"] = webkit_uri_response_get_status_code(r);
    const char* mime = webkit_uri_response_get_mime_type(r);
    ev["mime"] = mime ? mime : "";
    ev["length"] = static_cast<std::int64_t>(webkit_uri_response_get_content_length(r));
    ev["headers"] = HeadersOf(webkit_uri_response_get_http_headers(r));
    ev["mainFrame"] = static_cast<bool>(webkit_response_policy_decision_is_main_frame_main_resource(rd));
    ev["canShow"] = static_cast<bool>(webkit_response_policy_decision_is_mime_type_supported(rd));
  } else {
    auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(d);
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(nd);
    WebKitURIRequest* r = webkit_navigation_action_get_request(a);
    ev["kind"] = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "newWindow" : "action";
    ev["url"] = webkit_uri_request_get_uri(r);
    const char* method = webkit_uri_request_get_http_method(r);
    ev["method"] = method ? method : "GET";
    ev["type"] = static_cast<int>(webkit_navigation_action_get_navigation_type(a));
    ev["gesture"] = static_cast<bool>(webkit_navigation_action_is_user_gesture(a));
    ev["button"] = webkit_navigation_action_get_mouse_button(a);
    ev["modifiers"] = webkit_navigation_action_get_modifiers(a);
    ev["redirect"] = static_cast<bool>(webkit_navigation_action_is_redirect(a));
  }
  const int req = g_nextReq++;
  // Kept until the peer's "answer" names this number. NewView also calls this handler directly for
  // the held decisions of an adopted window, so they take the same path as new ones.
  g_decisions[req] = WEBKIT_POLICY_DECISION(g_object_ref(d));
  ev["req"] = req;
  Send(ev);
  return TRUE;
}

void StopTasksOf(int view);

void OnLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer) {
  View* v = ViewOf(web);
  if (!v) return;
  const char* phase = "start";
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // A new load clears the mark of the last one, or its own "finish" would be held back.
      v->failed = false;
      phase = "start";
      break;
    case WEBKIT_LOAD_REDIRECTED:
      phase = "redirect";
      break;
    case WEBKIT_LOAD_COMMITTED:
      phase = "commit";
      break;
    case WEBKIT_LOAD_FINISHED:
      // The engine reports a load as finished after a failure as well. Started, failed, finished
      // thus reaches the peer as "start" and "fail", with no "finish" behind it.
      if (v->failed) return;
      phase = "finish";
      break;
  }
  const char* uri = webkit_web_view_get_uri(web);
  Send({{"ev", "load"}, {"view", v->id}, {"phase", phase}, {"url", uri ? uri : ""}});
}

gboolean OnLoadFailed(WebKitWebView* web, WebKitLoadEvent event, char* uri, GError* error, gpointer) {
  View* v = ViewOf(web);
  if (!v) return FALSE;
  // Set before anything is sent, so that the finished event that follows this signal is recognised
  // in OnLoadChanged.
  v->failed = true;
  std::string domain = "other";
  if (error->domain == WEBKIT_NETWORK_ERROR) domain = "network";
  if (error->domain == WEBKIT_POLICY_ERROR) domain = "policy";
  // The failure is provisional when it came before the commit, that is, while the event was still
  // started or redirected; the page shown before is then still in place.
  Send({{"ev", "fail"},
        {"view", v->id},
        {"provisional", event != WEBKIT_LOAD_COMMITTED},
        {"url", uri ? uri : ""},
        {"domain", domain},
        {"code", error->code},
        {"message", error->message ? error->message : ""}});
  // Nothing reads the scheme tasks of a failed load any more. The peer hears "fail" first and then
  // a "taskStop" for each of them.
  StopTasksOf(v->id);
  // TRUE keeps the engine from loading its own error page in the view.
  return TRUE;
}

void OnTitle(WebKitWebView* web, GParamSpec*, gpointer) {
  View* v = ViewOf(web);
  if (!v) return;
  const char* t = webkit_web_view_get_title(web);
  Send({{"ev", "title"}, {"view", v->id}, {"title", t ? t : ""}});
}

// A page message the extension forwarded with its frame: (name, main frame, frame URL,
// kind, JSON value).
gboolean OnUserMessage(WebKitWebView* web, WebKitUserMessage* message, gpointer) {
  View* v = ViewOf(web);
  // FALSE passes messages with another name on to other handlers.
  if (!v || g_strcmp0(webkit_user_message_get_name(message), "zr-post") != 0) return FALSE;
  GVariant* p = webkit_user_message_get_parameters(message);
  // The type is checked before unpacking, because g_variant_get needs a value that fits its format
  // exactly. A message of the wrong shape is dropped and still counts as handled.
  if (!p || !g_variant_is_of_type(p, G_VARIANT_TYPE("(sbsss)"))) return TRUE;
  const char *name, *url, *kind, *value;
  gboolean main;
  // The & in the format gives pointers into the message's own data: they are not freed here, and
  // the JSON below copies what they point to.
  g_variant_get(p, "(&sb&s&s&s)", &name, &main, &url, &kind, &value);
  json ev{{"ev", "message"}, {"view", v->id}, {"name", name}, {"mainFrame", static_cast<bool>(main)},
          {"frameURL", url}, {"kind", kind}};
  // An empty text means the message has a kind but no value, as with undefined, and "value" is
  // then left out of the event.
  if (*value) ev["value"] = json::parse(value, nullptr, false);
  Send(ev);
  return TRUE;
}

// The folder a page may read file: URLs from (empty: none), for the extension.
void SetReadAccess(View& v, const std::string& folderURL) {
  // Stays empty when the URL is empty or names no local file, since g_filename_from_uri then
  // returns null. Handle calls this before it starts the load, so the new folder is sent ahead of
  // the page that needs it.
  std::string folder;
  if (!folderURL.empty()) {
    char* path = g_filename_from_uri(folderURL.c_str(), nullptr, nullptr);
    if (path) folder = path;
    g_free(path);
  }
  webkit_web_view_send_message_to_page(v.web, webkit_user_message_new("zr-read-access", g_variant_new_string(folder.c_str())),
                                       nullptr, nullptr, nullptr);
}

// The folder of a file URL ("file:///a/b.html" → "file:///a/").
std::string FolderOf(const std::string& url) {
  if (url.rfind("file:", 0) != 0) return {};
  const auto slash = url.rfind('/');
  return slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
}

// A page's alert, confirm or prompt: held until the program's UI delegate answers.
gboolean OnScriptDialog(WebKitWebView* web, WebKitScriptDialog* dialog, gpointer) {
  View* v = ViewOf(web);
  if (!v) return FALSE;
  const char* kind = "alert";
  json ev{{"ev", "dialog"}, {"view", v->id}};
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: kind = "alert"; break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: kind = "confirm"; break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      kind = "prompt";
      ev["default"] = webkit_script_dialog_prompt_get_default_text(dialog)
                          ? webkit_script_dialog_prompt_get_default_text(dialog)
                          : "";
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: kind = "beforeunload"; break;
  }
  ev["kind"] = kind;
  const char* msg = webkit_script_dialog_get_message(dialog);
  ev["message"] = msg ? msg : "";
  const char* uri = webkit_web_view_get_uri(web);
  ev["frameURL"] = uri ? uri : "";
  const int req = g_nextReq++;
  // The reference and the TRUE below keep the dialog open after this handler returns; the page's
  // script stands still until AnswerDialog closes it.
  g_dialogs[req] = webkit_script_dialog_ref(dialog);
  ev["req"] = req;
  Send(ev);
  return TRUE;
}

void AnswerDialog(const json& h) {
  auto it = g_dialogs.find(h.value("req", 0));
  if (it == g_dialogs.end()) return;
  WebKitScriptDialog* d = it->second;
  // Taken out of the map first, so a second answer with the same number finds nothing. The
  // reference lives on in d until the end of the method.
  g_dialogs.erase(it);
  // An answer without "ok" counts as cancelled.
  const bool ok = h.value("ok", false);
  switch (webkit_script_dialog_get_dialog_type(d)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(d, ok);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // No text answers null, as a cancelled prompt does.
      if (ok && h.contains("text") && h["text"].is_string())
        webkit_script_dialog_prompt_set_text(d, h["text"].get<std::string>().c_str());
      break;
    default:
      break;
  }
  // Closing is what lets the page's script go on, so the result must be set before it.
  webkit_script_dialog_close(d);
  webkit_script_dialog_unref(d);
}

void OnTerminated(WebKitWebView* web, WebKitWebProcessTerminationReason, gpointer) {
  // The View stays in g_views, so later requests for it still find it.
  if (View* v = ViewOf(web)) Send({{"ev", "terminated"}, {"view", v->id}});
}

// window.close() in a page the program may close: the UI delegate hears of it.
void OnClose(WebKitWebView* web, gpointer) {
  if (View* v = ViewOf(web)) Send({{"ev", "close"}, {"view", v->id}});
}

// Open file choosers by request number, each with a reference that AnswerChooser releases.
std::map<int, WebKitFileChooserRequest*> g_choosers;

// A page's file input: held until the UI delegate's open panel answers.
gboolean OnFileChooser(WebKitWebView* web, WebKitFileChooserRequest* request, gpointer) {
  View* v = ViewOf(web);
  if (!v) return FALSE;
  const int req = g_nextReq++;
  g_choosers[req] = WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request));
  const char* uri = webkit_web_view_get_uri(web);
  Send({{"ev", "openPanel"},
        {"view", v->id},
        {"req", req},
        {"multiple", static_cast<bool>(webkit_file_chooser_request_get_select_multiple(request))},
        {"frameURL", uri ? uri : ""}});
  return TRUE;
}

void AnswerChooser(const json& h) {
  auto it = g_choosers.find(h.value("req", 0));
  if (it == g_choosers.end()) return;
  WebKitFileChooserRequest* r = it->second;
  g_choosers.erase(it);
  std::vector<std::string> files;
  if (h.contains("files") && h["files"].is_array())
    for (const json& f : h["files"])
      if (f.is_string() && !f.get<std::string>().empty()) files.push_back(f.get<std::string>());
  // No usable path means cancel: this covers a missing "files", a value that is not an array, and
  // a list of empty strings.
  if (files.empty()) {
    webkit_file_chooser_request_cancel(r);
  } else {
    // The engine wants a null-terminated array of C strings. The pointers lead into files, which
    // therefore has to outlive the call and must not change in between.
    std::vector<const char*> list;
    for (const std::string& f : files) list.push_back(f.c_str());
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(r, list.data());
  }
  g_object_unref(r);
}

// Pages asking for a permission WebKit's own API has no delegate method for
// (geolocation, notifications, ...) are refused, as the platform's default is;
// camera and microphone go to the UI delegate.
std::map<int, WebKitPermissionRequest*> g_permissions;

gboolean OnPermission(WebKitWebView* web, WebKitPermissionRequest* request, gpointer) {
  View* v = ViewOf(web);
  // Denied at once, without asking the peer, are requests other than camera or microphone and
  // those from a web view without a View.
  if (!v || !WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  auto* um = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  const bool audio = webkit_user_media_permission_is_for_audio_device(um);
  const bool video = webkit_user_media_permission_is_for_video_device(um);
  const int req = g_nextReq++;
  g_permissions[req] = WEBKIT_PERMISSION_REQUEST(g_object_ref(request));
  const char* uri = webkit_web_view_get_uri(web);
  Send({{"ev", "media"},
        {"view", v->id},
        {"req", req},
        {"type", audio && video ? 2 : video ? 0 : 1},  // camera 0, microphone 1, both 2
        {"frameURL", uri ? uri : ""}});
  return TRUE;
}

// A missing "allow" counts as a refusal, and an unknown or repeated number is ignored.
void AnswerPermission(const json& h) {
  auto it = g_permissions.find(h.value("req", 0));
  if (it == g_permissions.end()) return;
  if (h.value("allow", false))
    webkit_permission_request_allow(it->second);
  else
    webkit_permission_request_deny(it->second);
  g_object_unref(it->second);
  g_permissions.erase(it);
}

gboolean OnReadyToShow(WebKitWebView* web, gpointer);

// The engine needs the new window's view now; the program decides later.
GtkWidget* OnCreate(WebKitWebView* opener, WebKitNavigationAction* action, gpointer) {
  View* v = ViewOf(opener);
  // Returning null refuses the window; the page's window.open then gives it none.
  if (!v) return nullptr;
  PendingView p;
  p.opener = v->id;
  p.ucm = webkit_user_content_manager_new();
  // The widget starts with a floating reference; sinking it makes the host the owner while no
  // window holds the view. The engine requires the new view to be related to its opener. It gets a
  // settings object of its own, so settings applied at adoption do not change the opener.
  p.web = WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager", p.ucm, "settings",
                   webkit_settings_new(), nullptr)));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  p.url = uri ? uri : "";
  p.type = static_cast<int>(webkit_navigation_action_get_navigation_type(action));
  p.gesture = webkit_navigation_action_is_user_gesture(action);
  // Connected now, since the new window can ask about its navigation before it is adopted;
  // OnDecide then holds the question. NewView connects the remaining signals at adoption.
  g_signal_connect(p.web, "decide-policy", G_CALLBACK(OnDecide), nullptr);
  g_signal_connect(p.web, "ready-to-show", G_CALLBACK(OnReadyToShow), nullptr);
  // Taken before p is moved into the map. The entry must be there on return, as PendingOf and
  // OnReadyToShow look for it.
  GtkWidget* w = GTK_WIDGET(p.web);
  g_pending[g_nextPending++] = std::move(p);
  return w;
}

// The page showed its new window: now the window's features are known.
gboolean OnReadyToShow(WebKitWebView* web, gpointer) {
  for (auto& [id, p] : g_pending) {
    if (p.web != web) continue;
    GdkRectangle g{};
    // A page asking for a window of 400 by 300 without a position gives 0, 0, 400, 300: the event
    // then has "width" and "height" but neither "x" nor "y".
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(web), &g);
    json ev{{"ev", "create"}, {"view", p.opener}, {"pending", id}, {"url", p.url}, {"type", p.type}, {"gesture", p.gesture}};
    // The engine reports no feature as 0; a page that gave none gets nil features.
    if (g.x || g.y) ev["x"] = g.x, ev["y"] = g.y;
    if (g.width > 0 && g.height > 0) ev["width"] = g.width, ev["height"] = g.height;
    Send(ev);
    break;
  }
  return FALSE;
}

// Frees what the entry owns but leaves it in g_pending; the caller erases it. The held decisions
// are answered with ignore before the view goes, so the engine is not left waiting for them.
void DropPending(PendingView& p) {
  for (auto& [d, type] : p.held) {
    webkit_policy_decision_ignore(d);
    g_object_unref(d);
  }
  p.held.clear();
  gtk_widget_destroy(GTK_WIDGET(p.web));
  g_object_unref(p.web);
  g_object_unref(p.ucm);
}

// --- scheme tasks ---------------------------------------------------------------------

void CloseTask(Task& t) {
  // The watch goes before the descriptor it polls. Once closed, the number could be given to
  // another file, and the source would then wait on the wrong one.
  if (t.watch) g_source_remove(t.watch);
  t.watch = 0;
  // For the engine, closing the write end is the end of the response body.
  if (t.out >= 0) close(t.out);
  t.out = -1;
}

// Ends a task without telling the peer, for tasks the peer finished or failed itself; StopTask is
// the way that reports. The Task is destroyed here, so a caller holding a reference to it must not
// use it afterwards.
void EndTask(int id) {
  auto it = g_tasks.find(id);
  if (it == g_tasks.end()) return;
  CloseTask(*it->second);
  g_object_unref(it->second->request);
  g_tasks.erase(it);
}

// A task WebKit no longer reads: the stand-in hears that it stopped.
void StopTask(int id) {
  auto it = g_tasks.find(id);
  if (it == g_tasks.end()) return;
  // Sent before EndTask, which erases the entry that the view number is read from.
  Send({{"ev", "taskStop"}, {"task", id}, {"view", it->second->view}});
  EndTask(id);
}

void StopTasksOf(int view) {
  // The numbers are collected first, because StopTask erases from g_tasks and would break a loop
  // running over it.
  std::vector<int> ids;
  for (auto& [id, t] : g_tasks)
    if (t->view == view) ids.push_back(id);
  for (int id : ids) StopTask(id);
}

gboolean Flush(gint, GIOCondition, gpointer data);

// Writes what is pending without blocking; the rest waits for the pipe to drain.
void Pump(Task& t) {
  // Without a pipe yet, the loop does not run and the data stays for a later call.
  while (!t.pending.empty() && t.out >= 0) {
    // The pipe does not block, so a write may take just a part. With 100000 bytes pending and room
    // for 65536, the first write leaves 34464, the next one reports EAGAIN, and the watch brings
    // Flush back when there is room.
    const ssize_t w = write(t.out, t.pending.data(), t.pending.size());
    if (w > 0) {
      t.pending.erase(0, static_cast<std::size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      if (!t.watch) t.watch = g_unix_fd_add(t.out, G_IO_OUT, Flush, GINT_TO_POINTER(t.id));
      return;
    }
    // An error such as EPIPE arrives here as a return value because main ignores SIGPIPE. t no
    // longer exists after this call, hence the return right behind it.
    StopTask(t.id);  // the reader is gone
    return;
  }
  // The task ends when the peer has ended the data and the pipe has taken the last byte; closing
  // sooner would cut the body short.
  if (t.pending.empty() && t.finished) EndTask(t.id);
}

gboolean Flush(gint, GIOCondition, gpointer data) {
  // The callback carries the task's number and not a pointer, so a task that ended meanwhile is
  // simply not found.
  auto it = g_tasks.find(GPOINTER_TO_INT(data));
  if (it == g_tasks.end()) return G_SOURCE_REMOVE;
  // Returning G_SOURCE_REMOVE ends this source, so its number is forgotten first. Otherwise
  // CloseTask would remove it a second time, and Pump could not set a new watch.
  it->second->watch = 0;
  Pump(*it->second);
  return G_SOURCE_REMOVE;
}

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* web = webkit_uri_scheme_request_get_web_view(request);
  View* v = ViewOf(web);
  // The engine still needs an answer, so the request is finished with an error instead of being
  // left open.
  if (!v) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no web view");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto t = std::make_unique<Task>();
  t->id = g_nextTask++;
  t->view = v->id;
  // The request is answered after this handler returns, in TaskResponse or on "task.fail", so the
  // task keeps a reference until EndTask.
  t->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  // The request's body is read to its end here, in the main loop, and travels as the data part of
  // the "task" message.
  std::string body;
  if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
    char buf[16384];
    gssize n;
    while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0) body.append(buf, n);
    g_object_unref(in);
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  json ev{{"ev", "task"},
          {"task", t->id},
          {"view", v->id},
          {"url", webkit_uri_scheme_request_get_uri(request)},
          {"method", method ? method : "GET"},
          {"headers", HeadersOf(webkit_uri_scheme_request_get_http_headers(request))}};
  // Stored before the message goes out, so that the peer's answer finds it. t is empty from here
  // on; ev was filled before the move.
  g_tasks[t->id] = std::move(t);
  Send(ev, body);
}

Task* TaskOf(const json& h) {
  auto it = g_tasks.find(h.value("task", 0));
  return it == g_tasks.end() ? nullptr : it->second.get();
}

void TaskResponse(const json& h) {
  Task* t = TaskOf(h);
  // A second response for the same task is ignored: the pipe exists and the request has been
  // answered.
  if (!t || t->out >= 0) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // The write end alone is non-blocking, because Pump writes in the main loop and must not stall
  // it when the engine reads slowly.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  t->out = fds[1];
  // TRUE gives the read end to the stream, which closes it; the host has just the write end left
  // to close.
  GInputStream* in = g_unix_input_stream_new(fds[0], TRUE);
  // A length of -1 means unknown: the body then ends when the pipe is closed.
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(in, h.value("length", std::int64_t(-1)));
  webkit_uri_scheme_response_set_status(r, h.value("status", 200), nullptr);
  const std::string mime = h.value("mime", std::string());
  if (!mime.empty()) webkit_uri_scheme_response_set_content_type(r, mime.c_str());
  if (h.contains("headers") && h["headers"].is_object()) {
    SoupMessageHeaders* hs = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto& [k, val] : h["headers"].items())
      if (val.is_string()) soup_message_headers_append(hs, k.c_str(), val.get<std::string>().c_str());
    webkit_uri_scheme_response_set_http_headers(r, hs);  // takes the headers
  }
  // The engine starts reading here, while the data follows later through the pipe. The stream and
  // the response can be released below, as the engine holds what it still needs.
  webkit_uri_scheme_request_finish_with_response(t->request, r);
  g_object_unref(r);
  g_object_unref(in);
}

// --- views ----------------------------------------------------------------------------

void ApplySettings(View& v, const json& s) {
  WebKitSettings* st = webkit_web_view_get_settings(v.web);
  // Apart from "userAgent", a key is taken as the name of a boolean property of the engine's
  // settings. The lookup by name makes unknown keys, and values that are not boolean, fall through
  // without effect. An empty user agent brings back the engine's own.
  for (auto& [k, val] : s.items()) {
    if (k == "userAgent" && val.is_string()) {
      webkit_settings_set_user_agent(st, val.get<std::string>().empty() ? nullptr : val.get<std::string>().c_str());
    } else if (val.is_boolean() && g_object_class_find_property(G_OBJECT_GET_CLASS(st), k.c_str())) {
      g_object_set(st, k.c_str(), static_cast<gboolean>(val.get<bool>()), nullptr);
    }
  }
}

// WebKit's own registration defines window.webkit.messageHandlers.<name>; the
// extension posts them with their frame (OnUserMessage), so WebKit's own signal, which
// tells no frame, is not used.
void AddHandler(View& v, const std::string& name) {
  webkit_user_content_manager_register_script_message_handler(v.ucm, name.c_str());
}

void AddScript(View& v, const json& s) {
  // Without "mainOnly" and "atStart" the script runs in the top frame alone, at the document's
  // start. The null lists put no limit on the URLs.
  WebKitUserScript* us = webkit_user_script_new(
      s.value("source", std::string()).c_str(),
      s.value("mainOnly", true) ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      s.value("atStart", true) ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(v.ucm, us);
  webkit_user_script_unref(us);
}

void NewView(const json& h) {
  auto v = std::make_unique<View>();
  v->id = h.value("view", 0);
  std::vector<std::pair<WebKitPolicyDecision*, WebKitPolicyDecisionType>> held;
  bool adopt = false;
  // A number that matches no pending window leads to a fresh view, just as no number does.
  auto adopted = g_pending.find(h.value("adopt", 0));
  if (adopted != g_pending.end()) {
    adopt = true;
    v->ucm = adopted->second.ucm;
    v->web = adopted->second.web;  // the pending view's reference becomes the window's below
    held = std::move(adopted->second.held);
    // Erased before the held decisions are replayed. While the entry exists, OnDecide would find
    // it and hold them again.
    g_pending.erase(adopted);
  } else {
    v->ucm = webkit_user_content_manager_new();
    v->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_context, "user-content-manager",
                                          v->ucm, nullptr));
  }
  WebKitSettings* st = webkit_web_view_get_settings(v->web);
  webkit_settings_set_hardware_acceleration_policy(st, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(st, TRUE);
  // Applied after the two defaults above, so a boolean setting from the peer can override them.
  if (h.contains("settings")) ApplySettings(*v, h["settings"]);
  for (const json& n : h.value("handlers", json::array())) AddHandler(*v, n.get<std::string>());
  for (const json& s : h.value("scripts", json::array())) AddScript(*v, s);
  // A top-level window (no window manager runs): it can take the keyboard focus.
  v->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(v->window), FALSE);
  // Sizes below 1 are raised to 1, since GTK expects a positive window size.
  const int w = std::max(1, h.value("width", 800)), hh = std::max(1, h.value("height", 600));
  gtk_window_set_default_size(GTK_WINDOW(v->window), w, hh);
  gtk_window_move(GTK_WINDOW(v->window), 0, 0);
  // The container takes its own hold on the view: it sinks the floating reference of a fresh one
  // and adds a reference to an adopted one, whose earlier reference is then surplus.
  gtk_container_add(GTK_CONTAINER(v->window), GTK_WIDGET(v->web));
  // An adopted view already has its "decide-policy" handler from OnCreate; a second connection
  // would report its decisions twice.
  if (adopt)
    g_object_unref(v->web);  // the window holds it now
  else
    g_signal_connect(v->web, "decide-policy", G_CALLBACK(OnDecide), nullptr);
  g_signal_connect(v->web, "close", G_CALLBACK(OnClose), nullptr);
  g_signal_connect(v->web, "run-file-chooser", G_CALLBACK(OnFileChooser), nullptr);
  g_signal_connect(v->web, "permission-request", G_CALLBACK(OnPermission), nullptr);
  g_signal_connect(v->web, "create", G_CALLBACK(OnCreate), nullptr);
  g_signal_connect(v->web, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
  g_signal_connect(v->web, "load-failed", G_CALLBACK(OnLoadFailed), nullptr);
  g_signal_connect(v->web, "notify::title", G_CALLBACK(OnTitle), nullptr);
  g_signal_connect(v->web, "web-process-terminated", G_CALLBACK(OnTerminated), nullptr);
  g_signal_connect(v->web, "user-message-received", G_CALLBACK(OnUserMessage), nullptr);
  g_signal_connect(v->web, "script-dialog", G_CALLBACK(OnScriptDialog), nullptr);
  gtk_widget_show_all(v->window);
  WebKitWebView* web = v->web;
  // The View has to be in the map before the loop below, because OnDecide looks it up by web view.
  // The plain pointer was saved above since v is empty after the move.
  g_views[v->id] = std::move(v);
  // What the new window's page waited for goes to its new delegates now.
  for (auto& [d, type] : held) {
    OnDecide(web, d, type, nullptr);
    // OnDecide took a reference of its own for g_decisions, so the one from the pending window is
    // released.
    g_object_unref(d);
  }
}

void CloseView(const json& h) {
  auto it = g_views.find(h.value("view", 0));
  if (it == g_views.end()) return;
  // Done while the window still exists: the peer hears "taskStop" for the open tasks, and their
  // pipes are closed before the page goes.
  StopTasksOf(it->first);
  // New windows the program never decided on go with their opener.
  for (auto p = g_pending.begin(); p != g_pending.end();) {
    // erase returns the next entry, so the loop moves on by itself after a removal and by ++p
    // otherwise; using the erased iterator would be invalid.
    if (p->second.opener == it->first) {
      DropPending(p->second);
      p = g_pending.erase(p);
    } else {
      ++p;
    }
  }
  // Destroying the window also takes down the web view inside it, so web is not released
  // separately.
  gtk_widget_destroy(it->second->window);
  g_object_unref(it->second->ucm);
  g_views.erase(it);
}

// What an asynchronous engine call needs to reply. Handle allocates one per call, and the callback
// takes it over in a unique_ptr, so it is freed on each way out. It carries numbers, not pointers,
// as the view may be closed before the answer.
struct Pending {
  int id;
  int view;
};

// A script's answer: its value, or the engine's error text (and whether the page threw).
void ReplyScript(int id, JSCValue* value, GError* error) {
  // Takes over both value and error and releases them. "re" repeats the request's id, which is how
  // the peer matches the reply; when an error is set, no value is reported.
  json re{{"re", id}};
  if (error) {
    re["error"] = error->message ? error->message : "";
    re["scriptError"] = error->domain == WEBKIT_JAVASCRIPT_ERROR;
    g_error_free(error);
  } else {
    PutValue(re, value);
  }
  if (value) g_object_unref(value);
  Send(re);
}

// Each asynchronous call has to be finished with its own _finish function, which is why the two
// script callbacks differ in nothing else.
void OnScriptDone(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &error);
  ReplyScript(p->id, value, error);
}

void OnAsyncDone(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &error);
  ReplyScript(p->id, value, error);
}

void OnSnapshot(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GError* error = nullptr;
  cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &error);
  json re{{"re", p->id}};
  std::string pixels;
  if (!s) {
    re["error"] = error && error->message ? error->message : "no snapshot";
    if (error) g_error_free(error);
    Send(re);
    return;
  }
  // Unpremultiplied RGBA rows, top to bottom.
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s),
                                                    cairo_image_surface_get_height(s));
  // The snapshot is painted onto an image of known format, since the pixel loop reads ARGB32 words
  // directly. The source operator copies the alpha values as they are instead of blending onto the
  // empty image.
  cairo_t* cr = cairo_create(img);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Cairo may still hold drawing back; the flush makes the memory current before it is read.
  cairo_surface_flush(img);
  const int w = cairo_image_surface_get_width(img), h = cairo_image_surface_get_height(img);
  // A row in memory may be longer than its pixels, so the input is stepped by stride, while the
  // output is packed at w * 4 bytes a row.
  const int stride = cairo_image_surface_get_stride(img);
  const unsigned char* d = cairo_image_surface_get_data(img);
  pixels.resize(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(d + std::size_t(y) * stride);
    for (int x = 0; x < w; ++x) {
      const std::uint32_t px = row[x];
      const unsigned a = px >> 24;
      unsigned r = (px >> 16) & 255, g = (px >> 8) & 255, b = px & 255;
      // Cairo stores colours multiplied by alpha. With a = 128, a stored red of 64 becomes 64 *
      // 255 / 128 = 127. At 255 nothing changes, and 0 is left out because it would divide by
      // zero.
      if (a > 0 && a < 255) {
        r = r * 255 / a;
        g = g * 255 / a;
        b = b * 255 / a;
      }
      // In an image 10 pixels wide, the pixel at x = 3, y = 2 starts at byte (2 * 10 + 3) * 4 =
      // 92.
      char* o = pixels.data() + (std::size_t(y) * w + x) * 4;
      o[0] = char(r), o[1] = char(g), o[2] = char(b), o[3] = char(a);
    }
  }
  cairo_surface_destroy(img);
  cairo_surface_destroy(s);
  re["width"] = w;
  re["height"] = h;
  Send(re, pixels);
}

// --- input ----------------------------------------------------------------------------
// AppKit's events as GTK's, delivered to the view's window as the X server would.

GdkModifierType Modifiers(unsigned long flags) {
  // Bits 17 to 20 are AppKit's shift, control, option and command. Shift with command, 131072 +
  // 1048576 = 1179648, gives GDK_SHIFT_MASK with GDK_META_MASK; other bits are dropped.
  unsigned m = 0;
  if (flags & (1ul << 17)) m |= GDK_SHIFT_MASK;
  if (flags & (1ul << 18)) m |= GDK_CONTROL_MASK;
  if (flags & (1ul << 19)) m |= GDK_MOD1_MASK;
  if (flags & (1ul << 20)) m |= GDK_META_MASK;
  return GdkModifierType(m);
}

// The view's window takes keys: GTK hears that it has the focus.
void Focus(View& v) {
  GdkWindow* top = gtk_widget_get_window(v.window);
  if (!top) return;
  gtk_widget_grab_focus(GTK_WIDGET(v.web));
  gdk_window_focus(top, GDK_CURRENT_TIME);
  // With no window manager to hand out the focus, the event is made here, so that GTK treats the
  // window as active and the page shows its caret and receives keys.
  GdkEvent* f = gdk_event_new(GDK_FOCUS_CHANGE);
  // Freeing the event also releases its window, so the event gets a reference of its own; the
  // mouse and key events below do the same.
  f->focus_change.window = GDK_WINDOW(g_object_ref(top));
  f->focus_change.send_event = TRUE;
  f->focus_change.in = TRUE;
  gtk_widget_send_focus_change(v.window, f);
  gdk_event_free(f);
  gtk_window_present_with_time(GTK_WINDOW(v.window), GDK_CURRENT_TIME);
  gtk_window_set_focus(GTK_WINDOW(v.window), GTK_WIDGET(v.web));
}

void Mouse(View& v, const json& h) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(v.web));
  if (!gw) return;
  GdkDevice* dev = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gw)));
  const std::string type = h.value("type", std::string());
  const double x = h.value("x", 0.0), y = h.value("y", 0.0);
  const GdkModifierType state = Modifiers(h.value("modifiers", 0ul));
  const int button = h.value("button", 1);
  // A press moves the keyboard focus to the view before the page sees it, so that a clicked field
  // can take keys at once.
  if (type == "down") Focus(v);
  auto send = [&](GdkEventType t) {
    GdkEvent* e = gdk_event_new(t);
    // Motion and button events share these members under their own structs.
    auto place = [&](auto& ev) {
      ev.window = GDK_WINDOW(g_object_ref(gw));
      ev.send_event = TRUE;
      ev.time = GDK_CURRENT_TIME;
      // Root and view coordinates are the same, because the undecorated window was placed at 0, 0
      // and the view fills it.
      ev.x = ev.x_root = x;
      ev.y = ev.y_root = y;
    };
    if (t == GDK_MOTION_NOTIFY) {
      place(e->motion);
      // Button 1 goes into the state as held, so the page takes the motion as a drag; with another
      // number it is a plain move.
      e->motion.state = state | (button == 1 ? GDK_BUTTON1_MASK : 0);
    } else {
      place(e->button);
      e->button.button = button;
      e->button.state = state;
    }
    gdk_event_set_device(e, dev);
    gtk_main_do_event(e);
    gdk_event_free(e);
  };
  if (type == "enter" || type == "leave") {
    // The pointer crossing the view's edge: the page's hover begins or ends.
    GdkEvent* e = gdk_event_new(type == "enter" ? GDK_ENTER_NOTIFY : GDK_LEAVE_NOTIFY);
    e->crossing.window = GDK_WINDOW(g_object_ref(gw));
    e->crossing.send_event = TRUE;
    e->crossing.time = GDK_CURRENT_TIME;
    e->crossing.x = e->crossing.x_root = x;
    e->crossing.y = e->crossing.y_root = y;
    e->crossing.mode = GDK_CROSSING_NORMAL;
    e->crossing.detail = GDK_NOTIFY_ANCESTOR;
    e->crossing.state = state;
    gdk_event_set_device(e, dev);
    gtk_main_do_event(e);
    gdk_event_free(e);
  } else if (type == "down") {
    // The pointer is moved to the place first, so the page has its hover state there before the
    // button goes down.
    send(GDK_MOTION_NOTIFY);
    send(GDK_BUTTON_PRESS);
    // GDK reports a double click as a press followed by a double-press event. The first "down"
    // with "clicks" 1 sends one press, the second with "clicks" 2 sends both.
    if (h.value("clicks", 1) == 2) send(GDK_2BUTTON_PRESS);
  } else if (type == "up") {
    send(GDK_BUTTON_RELEASE);
  } else {
    // Any other type, an unknown one included, counts as a motion.
    send(GDK_MOTION_NOTIFY);
  }
}

// The platform's virtual key codes of keys without characters, as GDK key values.
guint SpecialKey(unsigned code) {
  // 0 means that the key is not in the table, and Key then goes by the event's characters.
  switch (code) {
    case 36: return GDK_KEY_Return;
    case 48: return GDK_KEY_Tab;
    case 51: return GDK_KEY_BackSpace;
    case 53: return GDK_KEY_Escape;
    case 117: return GDK_KEY_Delete;
    case 123: return GDK_KEY_Left;
    case 124: return GDK_KEY_Right;
    case 125: return GDK_KEY_Down;
    case 126: return GDK_KEY_Up;
    default: return 0;
  }
}

void Key(View& v, const json& h) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(v.web));
  if (!gw) return;
  const std::string chars = h.value("characters", std::string());
  // The table goes first, so Return is sent as a key and not as the character it carries. For "a"
  // with key code 0 the table has no entry, and the character gives GDK_KEY_a.
  guint keyval = SpecialKey(h.value("keyCode", 0u));
  if (!keyval && !chars.empty()) keyval = gdk_unicode_to_keyval(g_utf8_get_char_validated(chars.c_str(), -1));
  // A key with neither a table entry nor characters is dropped.
  if (!keyval) return;
  GdkDisplay* d = gdk_window_get_display(gw);
  GdkEvent* e = gdk_event_new(h.value("type", std::string()) == "up" ? GDK_KEY_RELEASE : GDK_KEY_PRESS);
  e->key.window = GDK_WINDOW(g_object_ref(gw));
  e->key.send_event = TRUE;
  e->key.time = GDK_CURRENT_TIME;
  e->key.keyval = keyval;
  e->key.state = Modifiers(h.value("modifiers", 0ul));
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // The event also needs a hardware key code, which is looked up backwards from the key value; the
  // first place in the keymap that produces it is used. Without a match the event goes out with
  // just the key value.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(d), keyval, &keys, &n) && n > 0) {
    e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    e->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(d)));
  gtk_main_do_event(e);
  gdk_event_free(e);
}

// --- requests -------------------------------------------------------------------------

void Handle(wkwire::Message& m) {
  // Dispatches one request. Operations down to the cookies need no open view; those after the
  // lookup of v do. An id of 0 means that the peer wants no reply, and a reply repeats the id as
  // "re". The order matters, since the first match returns.
  const json& h = m.head;
  const std::string op = h.value("op", std::string());
  const int id = h.value("id", 0);
  if (op == "view.new") return NewView(h);
  if (op == "scheme") {
    const std::string name = h.value("name", std::string());
    webkit_web_context_register_uri_scheme(g_context, name.c_str(), OnSchemeRequest, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(g_context),
                                                                 name.c_str());
    return;
  }
  if (op == "answer") {
    auto it = g_decisions.find(h.value("req", 0));
    if (it == g_decisions.end()) return;
    // An answer without "use" refuses the navigation.
    const std::string use = h.value("use", std::string("ignore"));
    if (use == "allow")
      webkit_policy_decision_use(it->second);
    else if (use == "download")
      webkit_policy_decision_download(it->second);
    else
      webkit_policy_decision_ignore(it->second);
    g_object_unref(it->second);
    g_decisions.erase(it);
    return;
  }
  if (op == "dialog") return AnswerDialog(h);
  if (op == "openPanel") return AnswerChooser(h);
  if (op == "media") return AnswerPermission(h);
  if (op == "create.refuse") {
    auto it = g_pending.find(h.value("pending", 0));
    if (it == g_pending.end()) return;
    DropPending(it->second);
    g_pending.erase(it);
    return;
  }
  if (op == "task.response") return TaskResponse(h);
  if (op == "task.data") {
    if (Task* t = TaskOf(h)) {
      // Data is kept even before "task.response" has made the pipe.
      t->pending += m.data;
      Pump(*t);
    }
    return;
  }
  if (op == "task.finish") {
    if (Task* t = TaskOf(h)) {
      // Pump ends the task right away when nothing is pending; otherwise Flush does so after the
      // last bytes.
      t->finished = true;
      Pump(*t);
    }
    return;
  }
  if (op == "task.fail") {
    Task* t = TaskOf(h);
    if (!t) return;
    // An error can be reported while the request is unanswered. After the response head the engine
    // is already reading the pipe, and EndTask closes that.
    if (t->out < 0) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, h.value("message", std::string("failed")).c_str());
      webkit_uri_scheme_request_finish_error(t->request, e);
      g_error_free(e);
    }
    EndTask(t->id);
    return;
  }
  // The unary plus turns the lambda into a plain function pointer, which works because it captures
  // nothing. A true result means that the request has been dealt with.
  if (zrhost::HandleCookies(h, g_context, +[](const json& head, std::string_view data) { Send(head, data); })) return;
  View* v = ViewOf(h);
  if (!v) {
    if (id) Send({{"re", id}, {"error", "no such web view"}});
    return;
  }
  if (op == "view.close") return CloseView(h);
  if (op == "view.size") {
    gtk_window_resize(GTK_WINDOW(v->window), std::max(1, h.value("width", 1)), std::max(1, h.value("height", 1)));
    return;
  }
  if (op == "settings") return ApplySettings(*v, h["settings"]);
  if (op == "handler.add") return AddHandler(*v, h.value("name", std::string()));
  if (op == "handler.remove") {
    webkit_user_content_manager_unregister_script_message_handler(v->ucm, h.value("name", std::string()).c_str());
    return;
  }
  if (op == "script.add") return AddScript(*v, h);
  if (op == "scripts.clear") return webkit_user_content_manager_remove_all_scripts(v->ucm);
  if (op == "load") {
    SetReadAccess(*v, h.value("readAccess", std::string()));
    WebKitURIRequest* r = webkit_uri_request_new(h.value("url", std::string()).c_str());
    webkit_web_view_load_request(v->web, r);
    g_object_unref(r);
    return;
  }
  if (op == "html") {
    const std::string base = h.value("base", std::string());
    // A page from text may read the folder of its base URL when that is a file: URL, and nothing
    // otherwise.
    SetReadAccess(*v, FolderOf(base));
    webkit_web_view_load_html(v->web, m.data.c_str(), base.empty() ? nullptr : base.c_str());
    return;
  }
  if (op == "reload") return h.value("origin", false) ? webkit_web_view_reload_bypass_cache(v->web) : webkit_web_view_reload(v->web);
  if (op == "stop") return webkit_web_view_stop_loading(v->web);
  if (op == "terminate") return webkit_web_view_terminate_web_process(v->web);
  if (op == "inspector") {
    WebKitWebInspector* i = webkit_web_view_get_inspector(v->web);
    const std::string what = h.value("do", std::string());
    if (what == "show") webkit_web_inspector_show(i);
    if (what == "close") webkit_web_inspector_close(i);
    // Another "do" leaves the flag alone, so a request with an id can just ask whether the
    // inspector is visible.
    if (what == "show" || what == "close") v->inspecting = what == "show";
    // A show makes the inspector's page at once and asks the page's web process, whose
    // answer makes the page again when a close came first; that page is never shown
    // and the engine drops it later by itself. So the inspector is visible while it was
    // asked to show and not to close, and the engine has its page.
    if (id) Send({{"re", id}, {"visible", v->inspecting && webkit_web_inspector_get_web_view(i) != nullptr}});
    return;
  }
  if (op == "mouse") return Mouse(*v, h);
  if (op == "key") return Key(*v, h);
  if (op == "back") return webkit_web_view_go_back(v->web);
  if (op == "forward") return webkit_web_view_go_forward(v->web);
  if (op == "zoom") return webkit_web_view_set_zoom_level(v->web, h.value("zoom", 1.0));
  if (op == "background") {
    // White at full opacity, or fully transparent when the peer says that the view draws no
    // background.
    GdkRGBA c{1, 1, 1, h.value("draws", true) ? 1.0 : 0.0};
    webkit_web_view_set_background_color(v->web, &c);
    return;
  }
  if (op == "get") {
    const char* url = webkit_web_view_get_uri(v->web);
    const char* title = webkit_web_view_get_title(v->web);
    const char* ua = webkit_settings_get_user_agent(webkit_web_view_get_settings(v->web));
    Send({{"re", id},
          {"url", url ? url : ""},
          {"title", title ? title : ""},
          {"canGoBack", static_cast<bool>(webkit_web_view_can_go_back(v->web))},
          {"canGoForward", static_cast<bool>(webkit_web_view_can_go_forward(v->web))},
          {"loading", static_cast<bool>(webkit_web_view_is_loading(v->web))},
          {"progress", webkit_web_view_get_estimated_load_progress(v->web)},
          {"zoom", webkit_web_view_get_zoom_level(v->web)},
          {"userAgent", ua ? ua : ""}});
    return;
  }
  if (op == "eval") {
    const std::string script = h.value("script", std::string());
    webkit_web_view_evaluate_javascript(v->web, script.c_str(), -1, nullptr, nullptr, nullptr, OnScriptDone,
                                        new Pending{id, v->id});
    return;
  }
  if (op == "call") {
    const std::string body = h.value("script", std::string());
    // Without arguments the engine gets null. VariantOf turns the object into the a{sv} dictionary
    // that the call expects, each key becoming a name the script can use.
    GVariant* args = h.contains("args") && h["args"].is_object() && !h["args"].empty() ? VariantOf(h["args"]) : nullptr;
    webkit_web_view_call_async_javascript_function(v->web, body.c_str(), -1, args, nullptr, nullptr, nullptr,
                                                   OnAsyncDone, new Pending{id, v->id});
    return;
  }
  if (op == "snapshot") {
    webkit_web_view_get_snapshot(v->web, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 OnSnapshot, new Pending{id, v->id});
    return;
  }
  // Asked last, so the operations above take precedence; what it does not know either ends in the
  // error reply below.
  if (zrhost::HandlePage(h, v->web, +[](const json& head, std::string_view data) { Send(head, data); })) return;
  if (id) Send({{"re", id}, {"error", "unknown request " + op}});
}

gboolean OnSocket(gint fd, GIOCondition cond, gpointer) {
  if (cond & (G_IO_HUP | G_IO_ERR)) {
    // A closed peer may have left messages behind. While there is input they are still read, and
    // the loop ends when none is left or a read fails.
    if (!(cond & G_IO_IN)) {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }
  }
  wkwire::Message m;
  if (!wkwire::Read(fd, m)) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  Handle(m);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: zr-webkit-host <socket fd> <data folder, or \"\" for none> [<file-check folder> "
                 "<its descriptor>]\n");
    return 2;
  }
  // The host ends with the process that started it. Once the handler further down is set, the
  // signal leaves the main loop, so the normal way out is taken.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A write to a closed socket or pipe then returns an error, which Send and Pump handle, instead
  // of ending the process.
  signal(SIGPIPE, SIG_IGN);
  g_sock = std::atoi(argv[1]);
  // Set before the first child is started: a child that inherited the socket would hold it open,
  // and the peer would not see it close when the host ends.
  fcntl(g_sock, F_SETFD, FD_CLOEXEC);
  // The data folders as the view of its own shows them (zr-webkit-view), or "": none.
  const std::string data = argv[2];
  // Without the two optional arguments this is -1, no file-check socket is made, and the extension
  // receives an empty path.
  const int checksFd = argc > 4 ? zrhost::HandedFolder(argv[4]) : -1;
  setenv("GDK_BACKEND", "x11", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  if (!StartXvfb()) {
    Send({{"ev", "fatal"}, {"message", "cannot start Xvfb"}});
    // Called directly, as the exit handler is registered further down, after a successful start.
    StopXvfb();
    return 1;
  }
  atexit(StopXvfb);
  if (!gtk_init_check(&argc, &argv)) {
    Send({{"ev", "fatal"}, {"message", "cannot open the X display"}});
    return 1;
  }
  // Without a data folder (no home) nothing of the pages is kept on disk.
  WebKitWebsiteDataManager* dm =
      data.empty() ? webkit_website_data_manager_new_ephemeral()
                   : webkit_website_data_manager_new("base-data-directory", (data + "/WebsiteData").c_str(),
                                                     "base-cache-directory", (data + "/Caches").c_str(), nullptr);
  g_context = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  // Ended with its parent (SIGTERM, maybe more than once): the exit handlers still
  // remove the X server and the file-check socket.
  g_unix_signal_add(SIGTERM, +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
  }, nullptr);
  // Every page's process runs in the engine's sandbox wherever the machine allows it;
  // where it cannot (no namespaces for it), pages run unconfined, said once here, and
  // the extension's file checks still keep them to their folders.
  // The socket as the extension reaches it: in the folder as the view shows it.
  const std::string checks =
      zrhost::StartFileChecks(checksFd) ? std::string(argv[3]) + "/" + zrhost::kFileCheckSocket : std::string();
  // Exit handlers run in reverse order, so the file checks stop before StopXvfb's handler runs.
  atexit(zrhost::StopFileChecks);
  const std::string problem = SandboxProblem();
  if (problem.empty()) {
    // Has to be set before the context starts its first page process, and views are not made until
    // the socket is watched further down.
    webkit_web_context_set_sandbox_enabled(g_context, TRUE);
    if (!checks.empty()) {
      char* dir = g_path_get_dirname(checks.c_str());
      // The folder and not the socket itself is shown to the page's process; TRUE makes it
      // read-only there.
      webkit_web_context_add_path_to_sandbox(g_context, dir, TRUE);
      g_free(dir);
    }
  } else {
    std::fprintf(stderr, "zr-webkit-host: the web engine's sandbox cannot run here (%s); pages run without it\n",
                 problem.c_str());
  }
  // The extension receives the socket's path as its start-up data, or an empty string when there
  // are no checks to ask.
  webkit_web_context_set_web_extensions_initialization_user_data(g_context, g_variant_new_string(checks.c_str()));
  // The extension sits beside the program, in a folder of its own (WebKit loads every
  // module of that folder).
  char self[4096] = {};
  // readlink writes no terminating zero. The cleared buffer and the one byte held back provide it.
  if (readlink("/proc/self/exe", self, sizeof self - 1) > 0) {
    std::string dir = self;
    // The name after the last slash is replaced: "/opt/x/zr-webkit-host" gives
    // "/opt/x/zr-webkit-extension".
    dir = dir.substr(0, dir.rfind('/')) + "/zr-webkit-extension";
    webkit_web_context_set_web_extensions_directory(g_context, dir.c_str());  // files: the build's own folder beside the program
  }
  // Watched last, so that no request is handled before the context is set up; "ready" then tells
  // the peer whether pages are confined.
  g_unix_fd_add(g_sock, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), OnSocket, nullptr);
  Send({{"ev", "ready"}, {"sandbox", problem.empty()}});
  gtk_main();
  StopXvfb();
  return 0;
}
