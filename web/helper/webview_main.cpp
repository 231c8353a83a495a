// vistrel-webview: one GTK 3 window holding one WebKitGTK web view, driven by the
// program over a pipe. Own process, own GLib loop, X11 backend forced.
//
// Channel: one JSON object per line. Requests arrive on standard input and carry an
// "id"; every request gets exactly one reply line with the same "id" and "ok".
// Events (no "id", an "ev" field) report what happened on their own: "ready",
// "title", "uri", "load-finished", "load-failed", "blocked", "message", "closed",
// "crashed". The channel is the descriptor standard output had at start; fd 1 is
// then pointed at standard error, so nothing a library prints can corrupt it.
//
// Two kinds of view, chosen at start and never changed:
//   --mode=player  the local player page: WebKit's sandbox off (it cannot grant
//                  read access to the footage), navigation only to file: URIs.
//   --mode=remote  the tools page: WebKit's sandbox on, no file access, navigation
//                  only within --home=<address>; only the script-message bodies
//                  "shop", "ende" and "click" of the handler "vistrel" are passed on.
//
// The process ends with its host: PR_SET_PDEATHSIG, then a check that the host
// given by --parent is still the parent; and at the end of standard input.
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "web/helper/x11_find.h"

namespace {

using json = nlohmann::json;

struct Helper {
  int channel = -1;     // the host's end of the pipe (former fd 1)
  bool remote = false;  // tools page (sandboxed) or player page
  std::string home;     // remote: navigation stays below this address
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string input;  // bytes of standard input not yet a whole line
};

Helper H;

void send_line(const json& j) {
  std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(H.channel, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      std::_Exit(0);  // the host is gone
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void event(const char* name, json fields = json::object()) {
  fields["ev"] = name;
  send_line(fields);
}

void reply(const json& request, bool ok, json fields = json::object()) {
  fields["id"] = request.value("id", 0);
  fields["ok"] = ok;
  send_line(fields);
}

std::string text_or_empty(const char* s) { return s ? s : ""; }

bool begins_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// ---- policy ------------------------------------------------------------------

// Where a navigation of the main frame may go.
bool navigation_allowed(const std::string& uri) {
  if (uri == "about:blank") return true;
  if (!H.remote) return begins_with(uri, "file:");
  if (!begins_with(uri, "https:") && !begins_with(uri, "http:")) return false;
  return H.home.empty() || begins_with(uri, H.home);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* req =
        webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
    event("blocked", {{"uri", text_or_empty(webkit_uri_request_get_uri(req))}, {"why", "new-window"}});
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    std::string uri = text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    if (!navigation_allowed(uri)) {
      event("blocked", {{"uri", uri}, {"why", "navigation"}});
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE && H.remote) {
    auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(rd)) {
      WebKitURIResponse* resp = webkit_response_policy_decision_get_response(rd);
      guint status = webkit_uri_response_get_status_code(resp);
      if (status >= 400) {
        // The server refused the page: show nothing rather than its error page.
        event("load-failed", {{"uri", text_or_empty(webkit_uri_response_get_uri(resp))},
                              {"error", "server said " + std::to_string(status)}});
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
  }
  return FALSE;
}

// ---- view events --------------------------------------------------------------

void on_title(GObject*, GParamSpec*, gpointer) {
  event("title", {{"text", text_or_empty(webkit_web_view_get_title(H.view))}});
}

void on_uri(GObject*, GParamSpec*, gpointer) {
  event("uri", {{"text", text_or_empty(webkit_web_view_get_uri(H.view))}});
}

void on_load_changed(WebKitWebView* v, WebKitLoadEvent e, gpointer) {
  if (e == WEBKIT_LOAD_FINISHED) event("load-finished", {{"uri", text_or_empty(webkit_web_view_get_uri(v))}});
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  // A navigation we ignored on purpose ends the load as "interrupted"; that was
  // already reported as "blocked".
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  event("load-failed", {{"uri", text_or_empty(uri)}, {"error", error ? error->message : "?"}});
  return FALSE;
}

void on_crashed(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  event("crashed", {{"reason", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory" : "crashed"}});
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    std::fprintf(stderr, "  [vistrel-webview] script message of another shape dropped\n");
    return;
  }
  gchar* body = jsc_value_to_string(value);
  std::string b = text_or_empty(body);
  g_free(body);
  if (b == "shop" || b == "ende" || b == "click")
    event("message", {{"body", b}});
  else
    std::fprintf(stderr, "  [vistrel-webview] script message dropped (%zu bytes)\n", b.size());
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  // The user closed the window: hide it and tell the host, which decides what
  // follows (it normally sends "close").
  gtk_widget_hide(H.window);
  event("closed");
  return TRUE;
}

// ---- requests -----------------------------------------------------------------

Window own_xid() {
  GdkWindow* w = gtk_widget_get_window(H.window);
  return w ? GDK_WINDOW_XID(w) : 0;
}

void on_eval_done(GObject* source, GAsyncResult* res, gpointer data) {
  json* request = static_cast<json*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (!value) {
    reply(*request, false, {{"error", error ? error->message : "?"}});
    if (error) g_error_free(error);
  } else {
    json out;
    if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) {
      out["result"] = nullptr;
    } else if (jsc_value_is_boolean(value)) {
      out["result"] = static_cast<bool>(jsc_value_to_boolean(value));
    } else if (jsc_value_is_number(value)) {
      out["result"] = jsc_value_to_double(value);
    } else {
      gchar* s = jsc_value_to_string(value);
      out["result"] = text_or_empty(s);
      g_free(s);
    }
    reply(*request, true, out);
    g_object_unref(value);
  }
  delete request;
}

void op_eval(const json& r) {
  const std::string script = r.value("script", "");
  if (r.value("want", false)) {
    webkit_web_view_evaluate_javascript(H.view, script.c_str(), -1, nullptr, nullptr, nullptr, on_eval_done,
                                        new json(r));
  } else {
    webkit_web_view_evaluate_javascript(H.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    reply(r, true);
  }
}

void op_load(const json& r) {
  const std::string uri = r.value("uri", "");
  if (!navigation_allowed(uri)) {
    reply(r, false, {{"error", "address not allowed for this view"}});
    return;
  }
  webkit_web_view_load_uri(H.view, uri.c_str());
  reply(r, true);
}

void op_frame(const json& r) {
  int w = std::max(1, r.value("w", 1)), h = std::max(1, r.value("h", 1));
  gtk_window_move(GTK_WINDOW(H.window), r.value("x", 0), r.value("y", 0));
  gtk_window_resize(GTK_WINDOW(H.window), w, h);
  reply(r, true);
}

void op_dock(const json& r) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(H.window));
  Window self = own_xid();
  Window host = r.contains("xid") ? static_cast<Window>(r.value("xid", 0ull))
                                  : vistrel_webview::find_top_level(dpy, r.value("title", ""), self);
  if (!host || host == self || !self) {
    reply(r, false, {{"error", "host window not found"}});
    return;
  }
  XSetTransientForHint(dpy, self, host);
  // Wait for the server: the caller may look at the hint as soon as the answer comes.
  XSync(dpy, False);
  reply(r, true, {{"xid", static_cast<unsigned long long>(host)}});
}

void op_undock(const json& r) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(H.window));
  if (Window self = own_xid()) {
    XDeleteProperty(dpy, self, XA_WM_TRANSIENT_FOR);
    XSync(dpy, False);
  }
  reply(r, true);
}

void op_state(const json& r) {
  int x = 0, y = 0, w = 0, h = 0;
  GdkWindow* gw = gtk_widget_get_window(H.window);
  if (gw && gtk_widget_get_visible(H.window)) {
    gdk_window_get_origin(gw, &x, &y);
    w = gdk_window_get_width(gw);
    h = gdk_window_get_height(gw);
  }
  reply(r, true,
        {{"visible", static_cast<bool>(gtk_widget_get_visible(H.window))},
         {"uri", text_or_empty(webkit_web_view_get_uri(H.view))},
         {"title", text_or_empty(webkit_web_view_get_title(H.view))},
         {"x", x},
         {"y", y},
         {"w", w},
         {"h", h},
         {"xid", static_cast<unsigned long long>(own_xid())}});
}

// Centred on the monitor the window is on (or the primary one).
void op_center(const json& r) {
  GdkDisplay* d = gtk_widget_get_display(H.window);
  GdkWindow* gw = gtk_widget_get_window(H.window);
  GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(d, gw) : gdk_display_get_primary_monitor(d);
  if (!m) m = gdk_display_get_monitor(d, 0);
  if (m) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(m, &area);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(H.window), &w, &h);
    gtk_window_move(GTK_WINDOW(H.window), area.x + std::max(0, (area.width - w) / 2),
                    area.y + std::max(0, (area.height - h) / 2));
  }
  reply(r, true);
}

void handle(const json& r) {
  const std::string op = r.value("op", "");
  if (op == "ping") return reply(r, true);
  if (op == "load") return op_load(r);
  if (op == "eval") return op_eval(r);
  if (op == "title") {
    gtk_window_set_title(GTK_WINDOW(H.window), r.value("text", "").c_str());
    return reply(r, true);
  }
  if (op == "frame") return op_frame(r);
  if (op == "show") {
    gtk_widget_show_all(H.window);
    return reply(r, true, {{"xid", static_cast<unsigned long long>(own_xid())}});
  }
  if (op == "hide") {
    gtk_widget_hide(H.window);
    return reply(r, true);
  }
  if (op == "present") {
    gtk_widget_show_all(H.window);
    gtk_window_present(GTK_WINDOW(H.window));
    return reply(r, true);
  }
  if (op == "above") {
    gtk_window_set_keep_above(GTK_WINDOW(H.window), r.value("on", false));
    return reply(r, true);
  }
  if (op == "center") return op_center(r);
  if (op == "dock") return op_dock(r);
  if (op == "undock") return op_undock(r);
  if (op == "state") return op_state(r);
  if (op == "close") {
    reply(r, true);
    gtk_main_quit();
    return;
  }
  reply(r, false, {{"error", "unknown request"}});
}

gboolean on_input(GIOChannel*, GIOCondition, gpointer) {
  char buf[8192];
  ssize_t n = ::read(0, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return TRUE;
  if (n <= 0) {
    gtk_main_quit();  // the host closed the channel or went away
    return FALSE;
  }
  H.input.append(buf, static_cast<std::size_t>(n));
  std::size_t nl;
  while ((nl = H.input.find('\n')) != std::string::npos) {
    std::string line = H.input.substr(0, nl);
    H.input.erase(0, nl + 1);
    json r = json::parse(line, nullptr, false);
    if (r.is_discarded() || !r.is_object()) {
      send_line({{"ev", "bad-request"}});
      continue;
    }
    handle(r);
  }
  return TRUE;
}

// ---- start ----------------------------------------------------------------------

struct Args {
  pid_t parent = 0;
  bool remote = false;
  std::string home;
  int width = 900, height = 620;
};

Args parse_args(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string_view s = argv[i];
    if (begins_with(s, "--parent="))
      a.parent = static_cast<pid_t>(std::atol(argv[i] + 9));
    else if (s == "--mode=remote")
      a.remote = true;
    else if (s == "--mode=player")
      a.remote = false;
    else if (begins_with(s, "--home="))
      a.home = std::string(s.substr(7));
  }
  if (a.remote) a.width = 780, a.height = 520;
  return a;
}

void tie_to_parent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The host may have died before the line above took effect.
  if (parent > 0 && ::getppid() != parent) std::_Exit(0);
}

void keep_channel_clean() {
  H.channel = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (H.channel < 0) std::_Exit(3);
  ::dup2(2, 1);
}

WebKitWebView* make_view() {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(context, H.remote ? TRUE : FALSE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (H.remote) {
    if (webkit_user_content_manager_register_script_message_handler(ucm, "vistrel"))
      g_signal_connect(ucm, "script-message-received::vistrel", G_CALLBACK(on_script_message), nullptr);
  }
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, nullptr));
  WebKitSettings* s = webkit_web_view_get_settings(view);
  webkit_settings_set_media_playback_requires_user_gesture(s, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(s, H.remote ? FALSE : TRUE);
  webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  // Composited video sometimes painted a paused frame black after a seek, and it stayed
  // black until the next seek; painting the page in software shows every settled frame
  // and opens a 1080p clip no slower.
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (H.remote) {
    GdkRGBA dark{15 / 255.0, 23 / 255.0, 32 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &dark);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_crashed), nullptr);
  g_object_unref(context);
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  Args a = parse_args(argc, argv);
  tie_to_parent(a.parent);
  keep_channel_clean();
  ::signal(SIGPIPE, SIG_IGN);
  ::setenv("GDK_BACKEND", "x11", 1);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "  [vistrel-webview] cannot open the X display\n");
    send_line({{"ev", "failed"}, {"error", "cannot open the X display"}});
    return 1;
  }
  H.remote = a.remote;
  H.home = a.home;
  H.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(H.window), a.width, a.height);
  // Not plain "Vistrel": that is the main window's title, which docking looks for.
  gtk_window_set_title(GTK_WINDOW(H.window), a.remote ? "Vistrel Tools" : "Vistrel Web");
  if (a.remote) {
    gtk_window_set_resizable(GTK_WINDOW(H.window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(H.window), GDK_WINDOW_TYPE_HINT_DIALOG);
  } else {
    GdkGeometry g{};
    g.min_width = 480;
    g.min_height = 360;
    gtk_window_set_geometry_hints(GTK_WINDOW(H.window), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  H.view = make_view();
  gtk_container_add(GTK_CONTAINER(H.window), GTK_WIDGET(H.view));
  g_signal_connect(H.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  gtk_widget_realize(H.window);

  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  event("ready", {{"xid", static_cast<unsigned long long>(own_xid())}, {"pid", static_cast<long>(::getpid())}});
  gtk_main();
  gtk_widget_destroy(H.window);
  return 0;
}
