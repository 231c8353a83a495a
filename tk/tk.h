// A small, safe C++ binding to Tcl/Tk 8.6.
//
// Rules this binding enforces:
// - Every call into Tcl is an argument list (Tcl_EvalObjv over Tcl_Obj values).
//   Text from outside (file names, clip names, metadata) is passed as one argument
//   and never parsed as a script, so "[exec rm -rf ~].mov" stays a name.
// - Callbacks are Tcl commands that call std::function objects. Bind scripts carry
//   only our own command name and %-fields (Tk quotes each substituted field as a
//   list element).
// - Every C++ exception is caught where Tcl calls into C++ and handed to the error
//   handler; none ever unwinds through Tcl.
// - Tk's `send` command is removed at start-up: on X11 it lets any client of the
//   display run scripts in this process.
//
// Thread-safety: an Interp and everything reached through it belong to the thread
// that created it (the main thread). Workers never touch it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <tcl.h>

namespace tk {

// A failed Tcl call; what() is Tcl's own message.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Owns one reference to a Tcl_Obj. Move-only moves are noexcept; copies add a reference.
class Obj {
 public:
  Obj() = default;
  explicit Obj(Tcl_Obj* o) noexcept;  // adds a reference (o may be a fresh object)
  Obj(const Obj& other) noexcept;
  Obj(Obj&& other) noexcept;
  Obj& operator=(Obj other) noexcept;
  ~Obj();

  Tcl_Obj* get() const noexcept { return obj_; }
  explicit operator bool() const noexcept { return obj_ != nullptr; }
  std::string str() const;

 private:
  Tcl_Obj* obj_ = nullptr;
};

// Argument conversion: each argument of `call` becomes exactly one Tcl word.
Tcl_Obj* to_obj(std::string_view s);
Tcl_Obj* to_obj(const std::string& s);
Tcl_Obj* to_obj(const char* s);
Tcl_Obj* to_obj(double v);
Tcl_Obj* to_obj(bool v);
Tcl_Obj* to_obj(const Obj& o);
Tcl_Obj* to_obj(const std::vector<std::string>& list);  // one word holding a proper list
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Tcl_Obj* to_obj(T v) {
  return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v));
}
Tcl_Obj* to_obj(float v) = delete;  // say double

// The %-fields of an event, as Tk substituted them. Numeric fields that do not
// apply to the event read 0; text fields read "??" as Tk gives them.
struct Event {
  std::string widget;          // %W
  int x = 0, y = 0;            // %x %y (relative to the widget)
  int root_x = 0, root_y = 0;  // %X %Y (screen)
  int width = 0, height = 0;   // %w %h (Configure)
  std::string keysym;          // %K
  std::string text;            // %A
  int keycode = 0;             // %k
  int button = 0;              // %b
  int delta = 0;               // %D (MouseWheel)
  int state = 0;               // %s (modifier mask, when numeric)
  // Set by a handler to end the handling of this event (no further bindings run).
  bool stop = false;
};

using Callback = std::function<void(const std::vector<std::string>& args)>;
using EventFn = std::function<void(Event&)>;
using Action = std::function<void()>;

// Colours and fonts the themed layer (tk/themed.h) draws with. The program sets
// them once; the defaults are only a neutral dark look.
struct Theme {
  std::string bg = "#141E29";
  std::string panel = "#1B2A38";
  std::string card = "#24374D";
  std::string card_hover = "#2E4661";
  std::string card_selected = "#31506E";
  std::string border = "#3E566F";
  std::string trough = "#0F1822";
  std::string accent = "#2563EB";
  std::string accent_hover = "#1D4FD1";
  std::string dim = "#8A97A8";
  std::string place = "#6F8095";
  std::string mark = "#F7E27A";
  std::string text = "#E6EEF6";
  std::string font = "Helvetica 13";
};

// A widget of the themed layer: keeps its own drawing state in C++ and answers
// option changes by redrawing. Registered by path; forgotten when Tk destroys
// the window.
class Themed {
 public:
  virtual ~Themed() = default;
  // Sets one option ("-text", "-fill", "-state" ...). False when the widget has no
  // such option. May throw Error when Tk refuses a value.
  virtual bool set_option(std::string_view name, const std::string& value) = 0;
  // The colour children of this widget stand on (a rounded frame's fill).
  virtual std::string surface() const { return {}; }
};

class Interp {
 public:
  struct Options {
    bool with_tk = true;        // load Tk (needs DISPLAY); false: plain Tcl
    bool withdraw_root = true;  // hide "." at once, before it is ever mapped
  };

  Interp();
  explicit Interp(const Options& options);
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  Tcl_Interp* raw() const noexcept { return interp_; }
  bool has_tk() const noexcept { return has_tk_; }

  // ---- calls: every argument is one word, never parsed as a script
  template <class... A>
  std::string call(const A&... args) {
    Tcl_Obj* objv[] = {to_obj(args)...};
    return invoke(objv, sizeof...(A)).str();
  }
  template <class... A>
  Obj call_obj(const A&... args) {
    Tcl_Obj* objv[] = {to_obj(args)...};
    return invoke(objv, sizeof...(A));
  }
  template <class... A>
  long long call_int(const A&... args) {
    return as_int(call_obj(args...));
  }
  template <class... A>
  double call_double(const A&... args) {
    return as_double(call_obj(args...));
  }
  template <class... A>
  std::vector<std::string> call_list(const A&... args) {
    return as_list(call_obj(args...));
  }

  // The one place where a Tcl command runs. Takes the fresh objects of objv
  // (refcount 0 or more) and releases them. Throws Error on TCL_ERROR.
  Obj invoke(Tcl_Obj* const* objv, std::size_t n);

  long long as_int(const Obj& o);
  double as_double(const Obj& o);
  bool as_bool(const Obj& o);
  std::vector<std::string> as_list(const Obj& o);

  // ---- commands
  // Registers a Tcl command that calls fn with its arguments; answers its unique
  // name. With `owner` (a window path) the command is deleted when that window is
  // destroyed, so per-widget callbacks do not pile up.
  std::string command(Callback fn, const std::string& owner = {});
  // Creates or replaces a command with a fixed name ("exit", "bgerror" ...).
  void define(const std::string& name, Callback fn);
  void delete_command(const std::string& name);
  bool command_exists(const std::string& name);

  // ---- timers (Tcl timer handlers, no scripts involved)
  using JobId = std::uint64_t;  // 0 is never a job
  JobId after(int ms, Action fn);
  JobId after_idle(Action fn);
  void after_cancel(JobId id);  // a finished or unknown id is ignored
  bool pending(JobId id) const;

  // ---- events
  // Adds (add = true) or sets a binding of `tag` (a window path, a class or "all").
  // With a window path as tag, the callback command dies with that window.
  void bind(const std::string& tag, const std::string& sequence, EventFn fn, bool add = true);
  // Calls fn once when the window is destroyed (Tk's DestroyNotify for exactly it).
  void on_destroy(const std::string& path, Action fn);

  // ---- event loop
  // One event; with wait = false answers false when none was ready.
  bool do_one_event(bool wait = true);
  // Handles events for `duration` (timers, X events, idle work), then returns.
  void pump(std::chrono::milliseconds duration);
  // Handles events until pred() is true or `limit` has passed; answers pred().
  bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit);
  void update_idletasks();

  // ---- windows
  bool exists(const std::string& path);
  // A fresh child path of `parent` ("." or ".x"), e.g. ".x.pill17".
  std::string child_path(const std::string& parent, std::string_view stem);

  // ---- themed layer support
  Theme theme;
  void register_themed(const std::string& path, std::shared_ptr<Themed> w);
  Themed* themed(const std::string& path) const;
  // The colour a child of `path` stands on: the themed surface, else its -background.
  std::string surface_of(const std::string& path);
  // Name of a 1×1 transparent photo image: a label that shows it measures -width
  // in pixels instead of characters.
  const std::string& blank_image();

  // ---- errors
  // Receives every exception caught at a Tcl → C++ boundary, with a short place
  // name. The default writes one line to standard error.
  using ErrorHandler = std::function<void(const std::string& where, std::exception_ptr e)>;
  void set_error_handler(ErrorHandler h);
  void report(const std::string& where, std::exception_ptr e) noexcept;

  // Internal records; public so the C trampolines in tk.cpp can reach them.
  struct CommandRecord;
  struct Job;
  struct Watch;
  void fire_job(Job* job) noexcept;
  void window_destroyed(const std::string& path) noexcept;

 private:
  void watch(const std::string& path);

  Tcl_Interp* interp_ = nullptr;
  bool has_tk_ = false;
  void* display_ = nullptr;  // Tk's record of the main window's display (it outlives the windows)
  bool dying_ = false;
  std::uint64_t next_id_ = 1;
  std::unordered_map<JobId, std::unique_ptr<Job>> jobs_;
  std::unordered_map<std::string, std::unique_ptr<Watch>> watches_;
  std::unordered_map<std::string, std::shared_ptr<Themed>> themed_;
  std::string blank_image_;
  ErrorHandler on_error_;
};

// A window path together with its interpreter. Cheap to copy; may outlive the
// window (calls on a destroyed window throw Error; `exists` tells).
struct Widget {
  Interp* ip = nullptr;
  std::string path;

  explicit operator bool() const noexcept { return ip != nullptr && !path.empty(); }
  bool exists() const { return *this && ip->exists(path); }

  // path <args...>, e.g. w.call("configure", "-text", name)
  template <class... A>
  std::string call(const A&... args) const {
    return ip->call(path, args...);
  }
  template <class... A>
  void configure(const A&... args) const {
    ip->call(path, "configure", args...);
  }
  std::string cget(const std::string& option) const { return ip->call(path, "cget", option); }
  template <class... A>
  void pack(const A&... args) const {
    ip->call("pack", path, args...);
  }
  template <class... A>
  void grid(const A&... args) const {
    ip->call("grid", path, args...);
  }
  template <class... A>
  void place(const A&... args) const {
    ip->call("place", path, args...);
  }
  long long winfo_int(const char* what) const { return ip->call_int("winfo", what, path); }
  void bind(const std::string& sequence, EventFn fn, bool add = true) const {
    ip->bind(path, sequence, std::move(fn), add);
  }
  void destroy() const;
  std::vector<std::string> children() const { return ip->call_list("winfo", "children", path); }
};

// Creates a plain Tk widget of `type` ("frame", "label", "canvas" ...) under parent,
// with options. Answers the new widget.
template <class... A>
Widget make(const Widget& parent, const char* type, const A&... options) {
  Widget w{parent.ip, parent.ip->child_path(parent.path, type)};
  parent.ip->call(type, w.path, options...);
  return w;
}

}  // namespace tk
