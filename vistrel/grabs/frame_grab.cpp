/*
 * Runs a frame grab in two halves: the main thread notes the frame on screen and its timecode, and
 * a detached worker decodes and encodes it. Saving and copying both start in `_frame_on_screen`,
 * raise `_pending` and have their worker post one `Answer` to the mailbox; `_collect` takes the
 * answers out, lowers the count and reports. The window gathers format, colour and folder into
 * members that outlive it, then hands them to `save`.
 */
#include "vistrel/grabs/frame_grab.h"

#include <system_error>
#include <thread>
#include <utility>

#include "vistrel/base/palette.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

// The order counts: `format_named` compares by index. The first text must also match the initial
// value of `_format`, which the menu shows as its choice.
constexpr const char* FORMATS[] = {"PNG 16-bit", "PNG 8-bit", "TIFF 16-bit"};

// Any text that is neither of the two compared here gives the 16-bit PNG, so this never fails.
GrabFormat format_named(const std::string& name) {
  if (name == FORMATS[1]) return GrabFormat::Png8;
  if (name == FORMATS[2]) return GrabFormat::Tiff16;
  return GrabFormat::Png16;
}

}  // namespace

// A worker's answer: a file written, PNG bytes for the clipboard, or why not.
struct FrameGrab::Answer {
  // Picks the branch in `_collect` and the wording of a failure. A non-empty `error` outranks
  // `file` and `png`.
  bool for_clipboard = false;
  fs::path file;
  std::string png;
  std::string error;
};

FrameGrab::FrameGrab(Context& cx, Sources sources)
    : _cx(cx), _sources(std::move(sources)), _mailbox(std::make_unique<Mailbox<Answer>>([this] { _collect(); })) {}

// Grabs still running are not waited for: their threads hold the mailbox's box and their own data,
// not this object.
FrameGrab::~FrameGrab() { _close_dialog(); }

bool FrameGrab::possible() const {
  const auto* project = _sources.project ? _sources.project() : nullptr;
  tavlo_player::Player* player = _sources.player ? _sources.player() : nullptr;
  // `project` points to an optional, so the pointer, the record in it and its media path are
  // tested in that order, each guarding the next.
  return project && *project && !(*project)->media_path.empty() && player && player->is_open();
}

std::optional<FrameGrab::Frame> FrameGrab::_frame_on_screen(bool with_view_colour) {
  if (!possible()) {
    _cx.say("No clip with a picture is open.", true);
    return std::nullopt;
  }
  // The player and the record are used without null tests from here on; `possible()` above has
  // vouched for both. An open player may still have no frame to give, hence the second message.
  auto source = _sources.player()->grab_source(with_view_colour);
  if (!source) {
    _cx.say("No clip with a picture is open.", true);
    return std::nullopt;
  }
  const tavlo_core::LogProject& project = **_sources.project();
  Frame f{std::move(*source), project.media_path, {}};
  try {
    // Read from `f`, because `source` was moved from two lines up.
    f.timecode = project.tc(f.source.frame);
  } catch (const std::exception&) {
    // A clip without a usable rate: the name goes without a timecode.
  }
  return f;
}

// Every return before `_pending` is raised has already told the user why and leaves no answer to
// wait for.
void FrameGrab::save(GrabFormat format, bool with_view_colour, const fs::path& folder) {
  auto frame = _frame_on_screen(with_view_colour);
  if (!frame) return;
  // Said before the work starts: the folder is the user's to fix, and no frame
  // is decoded for nothing.
  if (std::string problem = folder_problem(folder); !problem.empty()) {
    _cx.say(problem, true);
    return;
  }
  // Name and texts are made here, not on the worker, so the creation time is the moment of the
  // request and not the end of the encoding.
  GrabJob job{std::move(frame->source), format, folder, grab_name(frame->clip_path, frame->timecode),
              grab_texts(frame->clip_path, frame->timecode)};
  ++_pending;
  _cx.say("Saving the frame\u2026");
  std::thread([box = _mailbox->box(), job = std::move(job)] {
    GrabResult r = save_grab(job);
    box->post(Answer{false, std::move(r.file), {}, std::move(r.error)});
  }).detach();
}

// Uses the view's colour whatever the window's check box says; that choice applies to saved files.
void FrameGrab::copy() {
  auto frame = _frame_on_screen(true);
  if (!frame) return;
  ++_pending;
  std::thread([box = _mailbox->box(), source = std::move(frame->source),
               text = grab_texts(frame->clip_path, frame->timecode)] {
    Answer a;
    a.for_clipboard = true;
    a.png = grab_png(source, text, &a.error);
    // `_collect` takes an empty error for success, so a failure without a reason needs a text
    // here.
    if (a.png.empty() && a.error.empty()) a.error = "the frame cannot be encoded";
    box->post(std::move(a));
  }).detach();
}

void FrameGrab::_collect() {
  // `empty()` hands out the waiting answers; it is not a test for emptiness.
  for (Answer& a : _mailbox->empty()) {
    --_pending;
    if (!a.error.empty()) {
      // A failed save brings a whole sentence from `save_grab`, a failed copy just the bare
      // reason, so the copy alone gets a lead-in.
      _cx.say(a.for_clipboard ? "The frame cannot be copied: " + a.error : a.error, true);
    } else if (a.for_clipboard) {
      // True means the bytes are queued for the clipboard's own thread.
      if (_clipboard.offer(std::move(a.png)))
        _cx.say("Frame copied to the clipboard.");
      else
        _cx.say("The frame cannot be put on the clipboard.", true);
    } else {
      _cx.say("Frame saved: " + a.file.string());
    }
  }
}

// With a limit of 2 s, `hand_over` adds a margin of 1 s, so the wait ends after about 3 s at the
// latest.
void FrameGrab::hand_over_clipboard() {
  // Bounded, so quitting never hangs on a manager that does not answer.
  _handed_over = _clipboard.hand_over(std::chrono::seconds(2));
}

// ---------------------------------------------------------------- the window

void FrameGrab::open_dialog() {
  tk::Interp& ip = _cx.tk();
  try {
    if (_window && _window.exists()) {
      ip.call("raise", _window.path);
      return;
    }
    _window = _cx.dialog_window(
        "grab_frame", "Save frame", [this] { _close_dialog(); }, [this] { _save_from_dialog(); });
    tk::Widget body = tk::plain_frame(_window, c(PANEL));
    body.pack("-fill", "both", "-expand", 1, "-padx", 16, "-pady", 14);

    tk::Widget row = tk::plain_frame(body, c(PANEL));
    row.pack("-fill", "x", "-pady", "0 8");
    tk::label(row, {.text = "Format", .fg = c(TXT), .font = helvetica(13)}).pack("-side", "left");
    // Format and colour go into the members as they are changed, so they survive "Cancel" and show
    // again at the next opening.
    _format_menu = tk::option_menu(row, {.values = {FORMATS[0], FORMATS[1], FORMATS[2]},
                                         .value = _format,
                                         .width = 130,
                                         .command = [this](const std::string& v) { _format = v; }});
    _format_menu.pack("-side", "right");

    _with_colour = tk::check_box(body, {.text = "with the colour transform of the view",
                                        .value = _view_colour,
                                        .font = helvetica(13),
                                        .command = [this](bool on) { _view_colour = on; }});
    _with_colour.pack("-anchor", "w", "-pady", "0 8");

    tk::Widget where = tk::plain_frame(body, c(PANEL));
    where.pack("-fill", "x", "-pady", "0 12");
    // Packed before the path: Tk gives out space in packing order, so a long path is cut rather
    // than the button.
    _cx.pill(
           where, "Choose\u2026", [this] { _choose_folder(); }, "dark", 92, 28)
        .pack("-side", "right", "-padx", "8 0");
    // While no folder was chosen here, the render folder is asked for afresh, so a change to it is
    // followed.
    const std::string folder = _folder.empty() ? _sources.render_folder() : _folder.string();
    _folder_label = tk::label(where, {.text = folder, .fg = c(DIM), .font = helvetica(12), .anchor = "w"});
    _folder_label.pack("-side", "left", "-fill", "x", "-expand", 1);

    tk::Widget buttons = tk::plain_frame(body, c(PANEL));
    buttons.pack("-fill", "x");
    _cx.pill(
           buttons, "Save", [this] { _save_from_dialog(); }, "primary", 90, 30)
        .pack("-side", "right");
    _cx.pill(
           buttons, "Cancel", [this] { _close_dialog(); }, "dark", 90, 30)
        .pack("-side", "right", "-padx", "0 8");
    _cx.raise_later(_window);
  } catch (const std::exception&) {
    // A window that failed halfway is taken down, so the next call builds a new one instead of
    // raising a partial one.
    _cx.log_exception("Save frame");
    _close_dialog();
  }
}

void FrameGrab::_choose_folder() {
  tk::Interp& ip = _cx.tk();
  const std::string now = _folder.empty() ? _sources.render_folder() : _folder.string();
  std::error_code ec;
  std::string chosen;
  try {
    if (fs::is_directory(now, ec))
      chosen = ip.call("tk_chooseDirectory", "-title", "Where should the frame go?", "-parent", _window.path,
                       "-initialdir", now);
    else
      chosen = ip.call("tk_chooseDirectory", "-title", "Where should the frame go?", "-parent", _window.path);
  } catch (const tk::Error& e) {
    _cx.say(std::string("Cannot open the folder dialog: ") + e.what(), true);
    return;
  }
  // Empty after a cancel. The chooser runs the event loop, so the window and its label may be gone
  // by now.
  if (chosen.empty() || !_window.exists()) return;
  _folder = chosen;
  _cx.configure(_folder_label, {{"-text", chosen}});
}

void FrameGrab::_save_from_dialog() {
  const fs::path folder = _folder.empty() ? fs::path(_sources.render_folder()) : _folder;
  // Closing resets `_window` alone; format and colour are still there for `save`.
  _close_dialog();
  save(format_named(_format), _view_colour, folder);
}

// May run repeatedly, also from the destructor, so nothing may escape; the handle is cleared even
// when destroying throws.
void FrameGrab::_close_dialog() {
  try {
    if (_window && _window.exists()) _window.destroy();
  } catch (...) {
  }
  _window = {};
}

}  // namespace vistrel
