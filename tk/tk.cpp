/*
 * Binds C++ to a Tcl interpreter and its Tk windows. Calls into Tcl go through Interp::invoke,
 * which turns a Tcl error into an Error exception; calls from Tcl arrive in trampolines, which run
 * the stored callable and pass an escaping exception to report, so none unwinds through Tcl's C
 * frames. Jobs are kept by id, watches and themed objects by window path. A window's DestroyNotify
 * reaches window_destroyed, which drops the themed object, runs the on_destroy actions and then
 * deletes the commands tied to that path. One counter, next_id_, numbers commands, jobs and child
 * paths.
 */
#include "tk/tk.h"

#include "tk/display_focus.h"

#include <cstdio>
#include <cstdlib>
#include <tk.h>

// Tcl 8.6 counts in int; later versions name the type Tcl_Size.
#ifndef TCL_SIZE_MAX
using Tcl_Size = int;
#endif

namespace tk {

// ---------------------------------------------------------------- Obj

Obj::Obj(Tcl_Obj* o) noexcept : obj_(o) {
  if (obj_) Tcl_IncrRefCount(obj_);
}
Obj::Obj(const Obj& other) noexcept : obj_(other.obj_) {
  if (obj_) Tcl_IncrRefCount(obj_);
}
Obj::Obj(Obj&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
// Taking the argument by value serves copy and move alike: the old object ends up in the parameter
// and is released on return, so self-assignment works too.
Obj& Obj::operator=(Obj other) noexcept {
  std::swap(obj_, other.obj_);
  return *this;
}
Obj::~Obj() {
  if (obj_) Tcl_DecrRefCount(obj_);
}
std::string Obj::str() const {
  if (!obj_) return {};
  Tcl_Size len = 0;
  const char* s = Tcl_GetStringFromObj(obj_, &len);
  return std::string(s, static_cast<std::size_t>(len));
}

// The new objects made by these overloads have a reference count of zero; the receiver must take a
// reference, as invoke does, or hand them to something that does.
Tcl_Obj* to_obj(std::string_view s) { return Tcl_NewStringObj(s.data(), static_cast<Tcl_Size>(s.size())); }
Tcl_Obj* to_obj(const std::string& s) { return Tcl_NewStringObj(s.data(), static_cast<Tcl_Size>(s.size())); }
Tcl_Obj* to_obj(const char* s) { return Tcl_NewStringObj(s ? s : "", -1); }
Tcl_Obj* to_obj(double v) { return Tcl_NewDoubleObj(v); }
Tcl_Obj* to_obj(bool v) { return Tcl_NewBooleanObj(v ? 1 : 0); }
// Answers the held object itself, not a copy, so it may be shared with other handles and must not
// be modified in place.
Tcl_Obj* to_obj(const Obj& o) { return o.get() ? o.get() : Tcl_NewObj(); }
// Tcl does the quoting: {"a b", "c"} stays a list of two elements, with the string form {a b} c.
Tcl_Obj* to_obj(const std::vector<std::string>& list) {
  Tcl_Obj* l = Tcl_NewListObj(0, nullptr);
  for (const auto& s : list) Tcl_ListObjAppendElement(nullptr, l, to_obj(s));
  return l;
}

// ---------------------------------------------------------------- records

struct Interp::CommandRecord {
  Interp* owner;
  std::shared_ptr<Callback> fn;  // shared: a callback may delete its own command
  std::string name;
};

// Tcl holds the raw address of a Job while it is pending, so jobs_ owns it through a unique_ptr
// and the Tcl handler must be withdrawn before the entry is erased.
struct Interp::Job {
  Interp* owner;
  JobId id;
  bool idle;
  // Stays null for idle jobs, which Tcl cancels by function and argument instead.
  Tcl_TimerToken token = nullptr;
  Action fn;
};

struct Interp::Watch {
  std::vector<Action> on_destroy;
  std::vector<std::string> commands;
};

namespace {

// Everything needed after the call is copied out first, because deleting the command frees rec.
// The script gets TCL_OK even when the callable throws.
int command_trampoline(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* rec = static_cast<Interp::CommandRecord*>(cd);
  std::shared_ptr<Callback> fn = rec->fn;  // keeps the callable alive if it deletes its command
  Interp* owner = rec->owner;
  std::string name = rec->name;
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(objc > 0 ? objc - 1 : 0));
  // objv[0] is the command name, so "cmd a b" arrives as {"a", "b"}.
  for (int i = 1; i < objc; ++i) {
    Tcl_Size len = 0;
    const char* s = Tcl_GetStringFromObj(objv[i], &len);
    args.emplace_back(s, static_cast<std::size_t>(len));
  }
  Tcl_ResetResult(interp);
  try {
    (*fn)(args);
  } catch (...) {
    owner->report(name, std::current_exception());
  }
  return TCL_OK;
}

void command_deleted(ClientData cd) { delete static_cast<Interp::CommandRecord*>(cd); }

// Bind callbacks answer TCL_BREAK when the handler asked to stop the event.
struct BindRecord {
  Interp* owner;
  std::shared_ptr<EventFn> fn;
  std::string name;
};

int to_int(const std::string& s) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  return end == s.c_str() ? 0 : static_cast<int>(v);
}

// The argument positions must match the order of the % fields in the script built by Interp::bind:
// 1 is %W, 2 is %x, and so on to 13 for %s.
int bind_trampoline(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* rec = static_cast<BindRecord*>(cd);
  std::shared_ptr<EventFn> fn = rec->fn;
  Interp* owner = rec->owner;
  std::string name = rec->name;
  auto arg = [&](int i) -> std::string {
    if (i >= objc) return {};
    Tcl_Size len = 0;
    const char* s = Tcl_GetStringFromObj(objv[i], &len);
    return std::string(s, static_cast<std::size_t>(len));
  };
  Event e;
  e.widget = arg(1);
  e.x = to_int(arg(2));
  e.y = to_int(arg(3));
  e.root_x = to_int(arg(4));
  e.root_y = to_int(arg(5));
  e.width = to_int(arg(6));
  e.height = to_int(arg(7));
  e.keysym = arg(8);
  e.text = arg(9);
  e.keycode = to_int(arg(10));
  e.button = to_int(arg(11));
  e.delta = to_int(arg(12));
  e.state = to_int(arg(13));
  Tcl_ResetResult(interp);
  try {
    (*fn)(e);
  } catch (...) {
    owner->report(name, std::current_exception());
  }
  // TCL_BREAK keeps Tk from running the bindings of the window's remaining tags. The flag counts
  // even if the handler threw after setting it.
  return e.stop ? TCL_BREAK : TCL_OK;
}

void bind_deleted(ClientData cd) { delete static_cast<BindRecord*>(cd); }

void timer_trampoline(ClientData cd) {
  auto* job = static_cast<Interp::Job*>(cd);
  job->owner->fire_job(job);
}

// StructureNotifyMask also delivers moves, resizes and mapping, which are ignored. Destruction
// comes once per window, so the record is freed here, after its contents are copied.
void destroy_handler(ClientData cd, XEvent* ev) {
  if (ev->type != DestroyNotify) return;
  auto* rec = static_cast<std::pair<Interp*, std::string>*>(cd);
  Interp* owner = rec->first;
  std::string path = rec->second;
  delete rec;
  owner->window_destroyed(path);
}

}  // namespace

// ---------------------------------------------------------------- Interp

Interp::Interp() : Interp(Options{}) {}

Interp::Interp(const Options& options) {
  interp_ = Tcl_CreateInterp();
  if (!interp_) throw Error("creating the Tcl interpreter failed");
  if (Tcl_Init(interp_) != TCL_OK) {
    // Tcl's script library is missing: commands still work, only `init.tcl`
    // conveniences (unknown, auto-loading) are absent. Tk needs it, so fail then.
    if (options.with_tk) {
      // The message belongs to the interpreter, so it is copied before the deletion. A constructor
      // that throws gets no destructor call, hence the cleanup by hand.
      std::string msg = Tcl_GetStringResult(interp_);
      Tcl_DeleteInterp(interp_);
      interp_ = nullptr;
      throw Error("starting Tcl: " + msg);
    }
  }
  if (options.with_tk) {
    if (Tk_Init(interp_) != TCL_OK) {
      std::string msg = Tcl_GetStringResult(interp_);
      Tcl_DeleteInterp(interp_);
      interp_ = nullptr;
      throw Error("starting Tk: " + msg);
    }
    has_tk_ = true;
    display_ = detail::display_of(interp_);
    // Incoming `send` requests would run any script of any X client; deleting the
    // command also removes this interpreter from the display's registry.
    Tcl_DeleteCommand(interp_, "send");
    if (options.withdraw_root) call("wm", "withdraw", ".");
    // Tk's default background error handler opens a dialog; ours reports quietly.
    define("bgerror", [this](const std::vector<std::string>& args) {
      std::fprintf(stderr, "Tk: %s\n", args.empty() ? "?" : args[0].c_str());
    });
  }
}

Interp::~Interp() {
  // From here on fire_job drops actions instead of running them.
  dying_ = true;
  for (auto& [id, job] : jobs_) {
    if (job->idle)
      Tcl_CancelIdleCall(timer_trampoline, job.get());
    else
      Tcl_DeleteTimerHandler(job->token);
  }
  // Safe only after the loop above has withdrawn the handlers, since Tcl held raw pointers to
  // these jobs.
  jobs_.clear();
  if (interp_) {
    if (has_tk_) {
      // Evaluated directly rather than through call, so a Tcl error here is ignored instead of
      // being thrown out of the destructor. The destroy handlers run now, while watches_ and
      // themed_ still exist.
      Tcl_Obj* objv[] = {to_obj("destroy"), to_obj(".")};
      for (auto* o : objv) Tcl_IncrRefCount(o);
      Tcl_EvalObjv(interp_, 2, objv, TCL_EVAL_GLOBAL);
      for (auto* o : objv) Tcl_DecrRefCount(o);
    }
    Tcl_DeleteInterp(interp_);
    // Let Tk finish what the destruction queued for this interpreter.
    while (Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) {
    }
    detail::forget_stale_focus(display_);
    interp_ = nullptr;
  }
  watches_.clear();
  themed_.clear();
}

Obj Interp::invoke(Tcl_Obj* const* objv, std::size_t n) {
  // A reference on each word keeps new zero-count objects alive during the evaluation and lets the
  // matching decrement free them.
  for (std::size_t i = 0; i < n; ++i) Tcl_IncrRefCount(objv[i]);
  int rc = Tcl_EvalObjv(interp_, static_cast<int>(n), const_cast<Tcl_Obj**>(objv), TCL_EVAL_GLOBAL);
  // The handle must take its reference before Tcl_ResetResult, which drops the interpreter's own.
  Obj result(Tcl_GetObjResult(interp_));
  std::string message;
  if (rc == TCL_ERROR) message = result.str();
  for (std::size_t i = 0; i < n; ++i) Tcl_DecrRefCount(objv[i]);
  Tcl_ResetResult(interp_);
  if (rc == TCL_ERROR) throw Error(message);
  return result;
}

// Text that is no integer is tried as a double and cut towards zero: "12.9" gives 12 and "-12.9"
// gives -12. A null handle or other text throws.
long long Interp::as_int(const Obj& o) {
  Tcl_WideInt v = 0;
  if (!o || Tcl_GetWideIntFromObj(nullptr, o.get(), &v) != TCL_OK) {
    double d = 0;
    if (o && Tcl_GetDoubleFromObj(nullptr, o.get(), &d) == TCL_OK) return static_cast<long long>(d);
    throw Error("expected a whole number, got \"" + o.str() + "\"");
  }
  return v;
}

double Interp::as_double(const Obj& o) {
  double v = 0;
  if (!o || Tcl_GetDoubleFromObj(nullptr, o.get(), &v) != TCL_OK)
    throw Error("expected a number, got \"" + o.str() + "\"");
  return v;
}

// Besides numbers, Tcl's boolean words such as yes, off and true are accepted.
bool Interp::as_bool(const Obj& o) {
  int v = 0;
  if (!o || Tcl_GetBooleanFromObj(nullptr, o.get(), &v) != TCL_OK)
    throw Error("expected a boolean, got \"" + o.str() + "\"");
  return v != 0;
}

std::vector<std::string> Interp::as_list(const Obj& o) {
  std::vector<std::string> out;
  if (!o) return out;
  Tcl_Size n = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(nullptr, o.get(), &n, &items) != TCL_OK)
    throw Error("expected a list, got \"" + o.str() + "\"");
  out.reserve(static_cast<std::size_t>(n));
  for (Tcl_Size i = 0; i < n; ++i) out.push_back(Obj(items[i]).str());
  return out;
}

// With an existing window as owner the command is deleted along with that window; otherwise it
// lasts until delete_command or the end of the interpreter.
std::string Interp::command(Callback fn, const std::string& owner) {
  std::string name = "::vistrel_cb" + std::to_string(next_id_++);
  auto* rec = new CommandRecord{this, std::make_shared<Callback>(std::move(fn)), name};
  Tcl_CreateObjCommand(interp_, name.c_str(), command_trampoline, rec, command_deleted);
  if (!owner.empty() && has_tk_ && exists(owner)) {
    watch(owner);
    // The exists check matters: for a missing window watch adds no entry, and operator[] would
    // then insert a null pointer.
    watches_[owner]->commands.push_back(name);
  }
  return name;
}

// Defining a name again replaces the command, and Tcl frees the earlier record through
// command_deleted.
void Interp::define(const std::string& name, Callback fn) {
  auto* rec = new CommandRecord{this, std::make_shared<Callback>(std::move(fn)), name};
  Tcl_CreateObjCommand(interp_, name.c_str(), command_trampoline, rec, command_deleted);
}

void Interp::delete_command(const std::string& name) {
  if (interp_) Tcl_DeleteCommand(interp_, name.c_str());
}

bool Interp::command_exists(const std::string& name) {
  Tcl_CmdInfo info;
  return Tcl_GetCommandInfo(interp_, name.c_str(), &info) != 0;
}

// A negative delay counts as 0. Even then the action runs only from the event loop, so the job is
// in jobs_ before it can fire.
Interp::JobId Interp::after(int ms, Action fn) {
  auto job = std::make_unique<Job>(Job{this, next_id_++, false, nullptr, std::move(fn)});
  job->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, timer_trampoline, job.get());
  JobId id = job->id;
  jobs_.emplace(id, std::move(job));
  return id;
}

Interp::JobId Interp::after_idle(Action fn) {
  auto job = std::make_unique<Job>(Job{this, next_id_++, true, nullptr, std::move(fn)});
  Tcl_DoWhenIdle(timer_trampoline, job.get());
  JobId id = job->id;
  jobs_.emplace(id, std::move(job));
  return id;
}

// An id that has fired or was cancelled is no longer in jobs_, so cancelling it again does
// nothing.
void Interp::after_cancel(JobId id) {
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  if (it->second->idle)
    Tcl_CancelIdleCall(timer_trampoline, it->second.get());
  else
    Tcl_DeleteTimerHandler(it->second->token);
  jobs_.erase(it);
}

bool Interp::pending(JobId id) const { return jobs_.count(id) != 0; }

void Interp::fire_job(Job* job) noexcept {
  auto it = jobs_.find(job->id);
  if (it == jobs_.end()) return;
  // The action moves to a local because the erase below frees the Job, after which the job pointer
  // must not be used.
  Action fn = std::move(it->second->fn);
  jobs_.erase(it);  // before the call: the action may schedule or cancel freely
  if (dying_) return;
  try {
    fn();
  } catch (...) {
    report("after", std::current_exception());
  }
}

void Interp::bind(const std::string& tag, const std::string& sequence, EventFn fn, bool add) {
  std::string name = "::vistrel_ev" + std::to_string(next_id_++);
  auto* rec = new BindRecord{this, std::make_shared<EventFn>(std::move(fn)), name};
  Tcl_CreateObjCommand(interp_, name.c_str(), bind_trampoline, rec, bind_deleted);
  std::string script = name + " %W %x %y %X %Y %w %h %K %A %k %b %D %s";
  // A leading "+" makes Tk append to the existing binding instead of replacing it.
  if (add) script = "+" + script;
  try {
    call("bind", tag, sequence, script);
  } catch (...) {
    // Deleting the command also frees rec through bind_deleted.
    Tcl_DeleteCommand(interp_, name.c_str());
    throw;
  }
  // Only a window path starts with a dot. Bindings on class tags or "all" have no window to end
  // with, so their commands stay.
  if (!tag.empty() && tag[0] == '.' && exists(tag)) {
    watch(tag);
    watches_[tag]->commands.push_back(name);
  }
}

void Interp::on_destroy(const std::string& path, Action fn) {
  if (!exists(path)) return;
  watch(path);
  watches_[path]->on_destroy.push_back(std::move(fn));
}

// Installs one destroy handler per path, however often it is called. window_destroyed removes the
// entry, so a later window with the same path gets its own handler.
void Interp::watch(const std::string& path) {
  if (watches_.count(path)) return;
  Tk_Window main = Tk_MainWindow(interp_);
  if (!main) return;
  Tk_Window win = Tk_NameToWindow(interp_, path.c_str(), main);
  if (!win) {
    // Tk_NameToWindow leaves an error message in the interpreter when the lookup fails.
    Tcl_ResetResult(interp_);
    return;
  }
  watches_[path] = std::make_unique<Watch>();
  auto* rec = new std::pair<Interp*, std::string>(this, path);
  Tk_CreateEventHandler(win, StructureNotifyMask, destroy_handler, rec);
}

void Interp::window_destroyed(const std::string& path) noexcept {
  auto it = watches_.find(path);
  // Erased before the actions run, so themed(path) already answers null inside them.
  themed_.erase(path);
  if (it == watches_.end()) return;
  // The watch leaves the map before any action runs, so an action may change watches_ without
  // disturbing this loop.
  std::unique_ptr<Watch> w = std::move(it->second);
  watches_.erase(it);
  for (auto& fn : w->on_destroy) {
    try {
      fn();
    } catch (...) {
      report("destroy", std::current_exception());
    }
  }
  if (interp_ && !Tcl_InterpDeleted(interp_))
    for (const auto& name : w->commands) Tcl_DeleteCommand(interp_, name.c_str());
}

bool Interp::do_one_event(bool wait) { return Tcl_DoOneEvent(TCL_ALL_EVENTS | (wait ? 0 : TCL_DONT_WAIT)) != 0; }

// The timer writes to a local variable, which is sound because the loop ends only once it has
// fired. A slow event handler can stretch the wait beyond the duration.
void Interp::pump(std::chrono::milliseconds duration) {
  bool done = false;
  Tcl_TimerToken t = Tcl_CreateTimerHandler(
      static_cast<int>(duration.count()), [](ClientData cd) { *static_cast<bool*>(cd) = true; }, &done);
  while (!done) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  (void)t;
}

// The predicate is tested before the first event, so one that already holds returns at once. It is
// asked again at the end, so a change just at the limit still counts.
bool Interp::pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  bool done = false;
  Tcl_TimerToken t = Tcl_CreateTimerHandler(
      static_cast<int>(limit.count()), [](ClientData cd) { *static_cast<bool*>(cd) = true; }, &done);
  // A short heartbeat so that a predicate changed by a worker is seen without an event.
  while (!done && !pred()) {
    Tcl_TimerToken beat = Tcl_CreateTimerHandler(
        10, [](ClientData) {}, nullptr);
    Tcl_DoOneEvent(TCL_ALL_EVENTS);
    Tcl_DeleteTimerHandler(beat);
  }
  // An unfired timer still points at the local flag and must go before the return.
  if (!done) Tcl_DeleteTimerHandler(t);
  return pred();
}

// Runs idle work only, not timers or window events, and includes idle work queued meanwhile; an
// action that keeps rescheduling itself would keep this looping.
void Interp::update_idletasks() {
  while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
  }
}

bool Interp::exists(const std::string& path) {
  if (!has_tk_ || path.empty() || !interp_) return false;
  Tk_Window main = Tk_MainWindow(interp_);
  if (!main) return false;
  Tk_Window win = Tk_NameToWindow(interp_, path.c_str(), main);
  if (!win) {
    Tcl_ResetResult(interp_);
    return false;
  }
  return true;
}

// The root's dot is dropped to avoid a double one: stem "btn" with number 7 gives ".btn7" under
// "." and ".f3.btn7" under ".f3".
std::string Interp::child_path(const std::string& parent, std::string_view stem) {
  std::string p = (parent == "." ? std::string() : parent) + "." + std::string(stem) + std::to_string(next_id_++);
  return p;
}

void Interp::register_themed(const std::string& path, std::shared_ptr<Themed> w) {
  themed_[path] = std::move(w);
  watch(path);
}

// The pointer is borrowed: it is good until the window is destroyed or the path is registered
// again.
Themed* Interp::themed(const std::string& path) const {
  auto it = themed_.find(path);
  return it == themed_.end() ? nullptr : it->second.get();
}

// Asks the themed object first, then Tk's -background option. Widgets without that option, such as
// ttk ones, make cget fail and get the theme background.
std::string Interp::surface_of(const std::string& path) {
  if (Themed* t = themed(path)) {
    std::string s = t->surface();
    if (!s.empty()) return s;
  }
  try {
    return call(path, "cget", "-background");
  } catch (const Error&) {
    return theme.bg;
  }
}

const std::string& Interp::blank_image() {
  if (blank_image_.empty()) {
    blank_image_ = "::vistrel_blank";
    call("image", "create", "photo", blank_image_, "-width", 1, "-height", 1);
  }
  return blank_image_;
}

void Interp::set_error_handler(ErrorHandler h) { on_error_ = std::move(h); }

// Rethrowing recovers the exception's type for the message. If the installed handler itself
// throws, the same catch clauses print that exception, which keeps the noexcept promise.
void Interp::report(const std::string& where, std::exception_ptr e) noexcept {
  try {
    if (on_error_) {
      on_error_(where, e);
      return;
    }
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "Error in %s: %s\n", where.c_str(), ex.what());
  } catch (...) {
    std::fprintf(stderr, "Error in %s\n", where.c_str());
  }
}

void Widget::destroy() const {
  if (exists()) ip->call("destroy", path);
}

}  // namespace tk
