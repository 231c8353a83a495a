// The settings window: its controls, applying them (`_save`) and the render
// folder's chooser and opener.
#include "vistrel/dialogs/settings_dialog.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/text_util.h"
#include "vistrel/browser/browser.h"
#include "vistrel/dialogs/dialog_texts.h"
#include "vistrel/base/text.h"
#include "vistrel/routes/routes.h"
#include "vistrel/screen_modes/full_screen.h"
#include "vistrel/base/geometry.h"
#include "vistrel/base/palette.h"
#include "vistrel/base/tooltip.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

// Builds a settings window without a separate apply step: a change of a control runs _save, which
// reads all controls, stores the preferences and passes the result to the browser, the full screen
// and the preview. The constructor fills the controls from the stored preferences and then runs
// _save once; _close runs it a last time before the window goes. The size and folder entries are
// written back on each run, so they show the value in effect rather than the one typed. _closed
// keeps late widget events from saving once the window is being taken down.
constexpr int WIDTH = 430;
constexpr int HEIGHT = 990;
constexpr int MARGIN = 22;                  // the window's side margins
// 430 - 2 * 22 = 386 pixels.
constexpr int COLUMN = WIDTH - 2 * MARGIN;  // the width the controls share
constexpr const char* MUSTER_TC = "10:24:07:12";

}  // namespace

SettingsDialog::SettingsDialog(Context& cx, Browser& browser, Routes& routes, FullScreen& full_screen)
    : _cx(cx), _browser(browser), _routes(routes), _full_screen(full_screen) {
  // Return belongs to its entries (it applies what was typed), so no default button.
  _window = _cx.dialog_window("settings", "Vistrel Settings", [this] { _close(); });
  try {
    // _save reads every control, so the whole window has to be built before the first call below.
    // If building fails, the window is destroyed here, because the destructor does not run after a
    // throwing constructor.
    _build();
  } catch (...) {
    try {
      _window.destroy();
    } catch (...) {
    }
    throw;
  }
  _raise_job = _cx.raise_later(_window);
  // Applied once, so that the preview and the labels show the current state.
  _save();
}

SettingsDialog::~SettingsDialog() {
  // Set before the window is destroyed: an entry losing the focus can still send an event, and its
  // _save must then do nothing.
  _closed = true;
  _cx.tk().after_cancel(_raise_job);
  try {
    if (_window.exists()) _window.destroy();
  } catch (...) {
  }
}

// ---------------------------------------------------------------- building

tk::Widget SettingsDialog::_heading(const tk::Widget& parent, const std::string& text, const std::string& gap) {
  tk::LabelOptions lo;
  lo.text = text;
  lo.fg = c(TXT);
  lo.font = helvetica(15, true);
  lo.anchor = "w";
  tk::Widget l = tk::label(parent, lo);
  // The gap is a Tk padding pair, space above and space below: "18 6" leaves 18 pixels above the
  // heading and 6 under it.
  l.pack("-anchor", "w", "-fill", "x", "-pady", gap);
  return l;
}

tk::Widget SettingsDialog::_note(const tk::Widget& parent, const std::string& text) {
  tk::LabelOptions lo;
  lo.text = text;
  lo.fg = c(DIM);
  lo.font = helvetica(11);
  lo.anchor = "w";
  lo.justify = "left";
  lo.wraplength = COLUMN;
  tk::Widget l = tk::label(parent, lo);
  l.pack("-anchor", "w", "-fill", "x", "-pady", "2 4");
  return l;
}

tk::Widget SettingsDialog::_input(const tk::Widget& parent, const std::string& justify) {
  tk::Widget e = tk::make(parent, "entry", "-justify", justify, "-background", c(TROUGH), "-foreground", c(TXT),
                          "-insertbackground", c(TXT), "-relief", "flat", "-borderwidth", 4, "-highlightthickness", 1,
                          "-highlightbackground", c(BORDER), "-highlightcolor", c(ACCENT), "-selectbackground",
                          c(ACCENT), "-selectforeground", "#FFFFFF", "-font", helvetica(13));
  // The keypad's Enter has a key name of its own in Tk, so a binding to Return alone would miss
  // it.
  for (const char* sequence : {"<Return>", "<KP_Enter>", "<FocusOut>"})
    e.bind(sequence, [this](tk::Event&) { _save(); });
  return e;
}

void SettingsDialog::_build() {
  tk::Interp& ip = _cx.tk();
  const PrefValues& p = _cx.prefs();
  ip.call(_window.path, "configure", "-background", c(BG));
  ip.call("wm", "geometry", _window.path, std::to_string(WIDTH) + "x" + std::to_string(HEIGHT));
  tk::Widget content = tk::plain_frame(_window, c(BG));
  content.pack("-fill", "both", "-expand", 1, "-padx", MARGIN);
  auto order = [&](const std::string& gap) {
    tk::Widget r = tk::plain_frame(content, c(BG));
    r.pack("-fill", "x", "-pady", gap);
    return r;
  };
  auto caption = [&](const tk::Widget& parent, const std::string& text) {
    tk::LabelOptions lo;
    lo.text = text;
    lo.fg = c(TXT);
    lo.font = helvetica(13);
    tk::Widget l = tk::label(parent, lo);
    l.pack("-side", "left");
    return l;
  };
  auto check = [&](const tk::Widget& parent, const std::string& text, bool value) {
    tk::CheckOptions co;
    co.text = text;
    co.value = value;
    co.font = helvetica(13);
    // The new value passed in is ignored, since _save reads the state of all controls itself.
    co.command = [this](bool) { _save(); };
    tk::CheckBox k = tk::check_box(parent, co);
    k.pack("-anchor", "w", "-pady", "4 4");
    return k;
  };
  auto segments = [&](const tk::Widget& parent, std::vector<std::string> values, const std::string& value) {
    tk::SegmentedOptions so;
    so.values = std::move(values);
    so.value = value;
    so.font = helvetica(12);
    so.command = [this](const std::string&) { _save(); };
    tk::SegmentedButton s = tk::segmented_button(parent, so);
    s.pack("-side", "right");
    return s;
  };

  // ---- Timecode
  _heading(content, "Timecode", "18 6");
  _show_tc = check(content, "Show it in full screen", p.fs_show_tc);
  {
    tk::Widget r = order("6 4");
    caption(r, textf("Size  (%d\u2013%d pt)", TC_MIN, TC_MAX));
    tk::LabelOptions lo;
    lo.text = "pt";
    lo.fg = c(DIM);
    lo.font = helvetica(13);
    tk::label(r, lo).pack("-side", "right", "-padx", "6 0");
    // A fixed 86 px wide box holds the entry, whatever its font measures.
    tk::Widget box = tk::plain_frame(r, c(BG), 86, 28);
    // Without this the frame would shrink or grow to the size the entry asks for, and the fixed
    // width would be lost.
    ip.call("pack", "propagate", box.path, 0);
    box.pack("-side", "right");
    _size = _input(box, "right");
    _size.pack("-fill", "both", "-expand", 1);
    _set_entry(_size, std::to_string(p.fs_tc_size));
  }
  {
    tk::Widget r = order("6 4");
    caption(r, "Colour");
    _colour = segments(r, {"amber", "white", "green", "red", "blue"}, p.fs_tc_color);
  }
  _preview = tk::make(content, "canvas", "-height", 80, "-width", COLUMN, "-background", c(BG), "-highlightthickness",
                      0, "-borderwidth", 0);
  _preview.pack("-fill", "x", "-pady", "10 4");
  // The box is drawn to the canvas's width, so a change of size needs a new drawing.
  _preview.bind("<Configure>", [this](tk::Event&) { _draw_preview(); });
  {
    tk::LabelOptions lo;
    lo.fg = c(PLACE);
    lo.font = helvetica(11);
    lo.anchor = "w";
    _hint = tk::label(content, lo);
    _hint.pack("-anchor", "w", "-fill", "x");
  }

  // ---- Transport and timecode in full screen
  _heading(content, "Transport and timecode in full screen", "18 6");
  {
    tk::Widget r = order("4 4");
    caption(r, "Hide them after");
    // The segment texts also carry the value: hide_segment turns 1.5 into "1.5 s", and _save reads
    // it back with hide_seconds, which takes the number before the blank. "never" comes back as
    // 0.0. A new segment has to keep this form.
    _hide = segments(r, {"1.5 s", "3 s", "6 s", "never"}, hide_segment(p.fs_hide_after));
  }
  _hide_tc = check(content, "Hide the timecode as well", p.fs_hide_tc);
  _note(content,
        "They come back as soon as you move the mouse or press a key. Drag them by the handle on the left.\n"
        "In the floating monitor they sit in fixed strips above and below the picture \u2014 these three "
        "settings do not apply there.");
  {
    tk::Widget r = order("6 4");
    caption(r, "See-through");
    tk::LabelOptions lo;
    lo.fg = c(DIM);
    lo.font = helvetica(12);
    lo.width_px = 48;
    lo.anchor = "e";
    _alpha_value = tk::label(r, lo);
    _alpha_value.pack("-side", "right");
    tk::SliderOptions so;
    so.from = 0.35;
    so.to = 1.0;
    // 13 steps over a range of 0.65 make 0.05 a step: 0.35, 0.40 and so on up to 1.0.
    so.steps = 13;
    // Only the slider's position is limited. A stored 0.2 shows as 0.35 here, but _save keeps the
    // stored value as long as the slider has not been moved.
    so.value = std::clamp(p.fs_alpha, 0.35, 1.0);
    so.width = 190;
    so.command = [this](double) { _save(); };
    _alpha = tk::slider(r, so);
    _alpha.pack("-side", "right", "-padx", "0 8");
    // Read back from the slider instead of taken from the preference, because _save compares for
    // equality and needs exactly what an untouched slider answers.
    _alpha_start = _alpha.get();
  }

  // ---- Browser
  _heading(content, "Browser", "18 6");
  _thumbs = check(content, "Thumbnails for clips", p.show_thumbs);
  _colour_thumbs = check(content, "Thumbnails through the colour transform of each clip", p.colour_in_thumbnails);
  _p2_names = check(content, "Use clip names on P2 cards", p.p2_clip_names);
  _pieces = check(content, "Show each file of a recording split over several files", p.show_recording_pieces);
  _note(content, "P2 cards carry a real clip name; the file is only a running number.");
  _note(content, "Folders always show a folder icon and the number of clips inside.");

  // ---- Rendered clips
  _heading(content, "Rendered clips", "18 6");
  _note(content,
        "Where rendered clips are kept \u2014 the Vistrel-Render folder. They stay, so a clip is converted only "
        "once.");
  {
    tk::Widget r = order("6 4");
    _open = _cx.pill(
        r, "Open", [this] { _open_folder(); }, "dark", 64, 28);
    _open.pack("-side", "right", "-padx", "6 0");
    _choose = _cx.pill(
        r, "Choose\u2026", [this] { _choose_folder(); }, "dark", 92, 28);
    _choose.pack("-side", "right", "-padx", "6 0");
    _folder = _input(r, "left");
    _folder.pack("-side", "left", "-fill", "x", "-expand", 1);
    // A child of the entry, laid over its left edge by _mark_cut_folder when the beginning of the
    // path is scrolled out of sight.
    _folder_cut = tk::make(_folder, "label", "-text", "\u2026", "-background", c(TROUGH), "-foreground", c(DIM),
                           "-font", helvetica(13), "-borderwidth", 0, "-padx", 2, "-pady", 0);
    _folder.bind("<Configure>", [this](tk::Event&) { _mark_cut_folder(); });
    _folder.bind("<FocusIn>", [this](tk::Event&) { _mark_cut_folder(); });
    _folder.bind("<FocusOut>", [this](tk::Event&) {
      // After editing, the view goes back to the end of the path, where the folder's own name
      // stands.
      if (_folder.exists()) _folder.call("xview", "end");
      _mark_cut_folder();
    });
    _show_folder(_routes.preview_folder());
  }
  {
    // The colour transform of the picture baked into copies: one row, two boxes.
    tk::Widget r = order("4 4");
    caption(r, "Colour transform in");
    _colour_views = check(r, "viewing copies", p.colour_in_viewing_copies);
    _colour_edits = check(r, "ProRes copies", p.colour_in_editing_copies);
    // check() has already packed both boxes one below the other; packing them again with a side
    // moves them into the caption's row. Options not named here, such as the vertical padding,
    // keep their values.
    for (const tk::CheckBox* k : {&_colour_views, &_colour_edits}) k->pack("-side", "left", "-padx", "12 0");
  }

  tk::Widget bottom = tk::plain_frame(_window, c(BG));
  // Placed before the content in the packing order, so that the button row gets its space first
  // and the expanding content takes the rest.
  bottom.pack("-side", "bottom", "-fill", "x", "-padx", MARGIN, "-pady", "0 18", "-before", content.path);
  _done = _cx.pill(
      bottom, "Done", [this] { _close(); }, "primary", 100, 32);
  _done.pack("-side", "right");
}

// ---------------------------------------------------------------- entries

std::string SettingsDialog::_entry(const tk::Widget& entry) const {
  // An entry that is gone reads as an empty string rather than raising a Tk error.
  return entry.exists() ? entry.call("get") : std::string();
}

void SettingsDialog::_set_entry(const tk::Widget& entry, const std::string& text) const {
  if (!entry.exists()) return;
  entry.call("delete", 0, "end");
  entry.call("insert", 0, text);
}

void SettingsDialog::_show_folder(const std::string& path) {
  if (!_folder.exists()) return;
  _set_entry(_folder, path);
  // A long path shows its end, and the tooltip set next holds the whole of it. The mark comes last
  // because it depends on this scroll position.
  _folder.call("xview", "end");
  set_tooltip(_folder, path);
  _mark_cut_folder();
}

void SettingsDialog::_mark_cut_folder() {
  if (!_folder.exists() || !_folder_cut.exists()) return;
  tk::Interp& ip = _cx.tk();
  // While the user types in the entry the mark stays away, as it would cover the text at the left
  // edge.
  const bool editing = ip.call("focus") == _folder.path;
  const auto view = ip.call_list(_folder.path, "xview");
  // xview answers two fractions, the start and the end of the visible part. "0.25 1" means that
  // the first quarter is hidden on the left, so the mark is due; "0 1" means that everything fits.
  const bool cut = !view.empty() && std::stod(view.front()) > 0.0;
  if (cut && !editing)
    ip.call("place", _folder_cut.path, "-x", 1, "-rely", 0.5, "-anchor", "w");
  else
    ip.call("place", "forget", _folder_cut.path);
}

// ---------------------------------------------------------------- applying

void SettingsDialog::_save() {
  if (_closed || !open()) return;
  try {
    // This is a reference to the live record, not a copy. Whatever has to be compared with the old
    // state must be read before take_over_settings below.
    PrefValues& p = _cx.prefs();
    // 1.-4.
    const bool show_tc = _show_tc.get();
    const double hide_after = hide_seconds(_hide.get());
    // A stored value between the slider's steps is not changed by merely opening
    // the window: the slider counts once it has been moved.
    if (_alpha.get() != _alpha_start) _alpha_moved = true;
    // A stored 0.87 lies between two steps and stays 0.87 until the slider is moved. From then on
    // the slider counts, even when it is moved back to its start, because _alpha_moved is never
    // reset here.
    const double alpha = _alpha_moved ? to_hundredths(_alpha.get()) : p.fs_alpha;
    const bool hide_tc = _hide_tc.get();
    // 5. The size, limited and written back; a number outside the range is said.
    const int old_size = p.fs_tc_size;
    const std::string old_colour = p.fs_tc_color;
    // An entry holding "abc" gives old_size back, and a blank one gives 26. The entry is then
    // overwritten, so unusable text does not stay on view.
    const TcSize g = read_tc_size(_entry(_size), old_size);
    _set_entry(_size, std::to_string(g.value));
    if (g.outside)
      _cx.say(textf("Timecode size must be between %d and %d pt \u2014 using %d.", TC_MIN, TC_MAX, g.value), true);
    // 6.
    std::string colour = _colour.get();
    // With no segment chosen the colour stays as it was, so an empty name is not stored.
    if (colour.empty()) colour = old_colour;
    // 7.
    const bool thumbs = _thumbs.get();
    const bool p2 = _p2_names.get();
    // Compared here, while the record still holds the old values; the browser is told further
    // down, after the new ones are in effect.
    const bool new_list = thumbs != p.show_thumbs || p2 != p.p2_clip_names;
    const bool pieces = _pieces.get();
    const bool new_level = pieces != p.show_recording_pieces;
    // 8. The render folder. The entry shows the folder in effect; while the default
    //    is in effect and the entry still shows it, the preference stays empty, so
    //    the default keeps following the videos folder.
    std::string folder(tavlo_core::trim(_entry(_folder)));
    // Clearing the entry also leads to an empty preference, and _show_folder below then fills in
    // the folder that is in effect.
    if (p.preview_dir.empty() && folder == _routes.preview_folder()) folder.clear();
    // 9. Into the table, through the one normaliser into the record, into the file.
    _cx.remember_pref("fs_show_tc", show_tc);
    _cx.remember_pref("fs_hide_after", hide_after);
    _cx.remember_pref("fs_alpha", alpha);
    _cx.remember_pref("fs_hide_tc", hide_tc);
    _cx.remember_pref("fs_tc_size", g.value);
    _cx.remember_pref("fs_tc_color", colour);
    _cx.remember_pref("show_thumbs", thumbs);
    _cx.remember_pref("p2_clip_names", p2);
    _cx.remember_pref("show_recording_pieces", pieces);
    _cx.remember_pref("colour_in_viewing_copies", _colour_views.get());
    _cx.remember_pref("colour_in_editing_copies", _colour_edits.get());
    // This comparison also has to come before the record changes, or the thumbnails would keep
    // their old look.
    const bool thumbs_looks_change = _colour_thumbs.get() != p.colour_in_thumbnails;
    _cx.remember_pref("colour_in_thumbnails", _colour_thumbs.get());
    _cx.remember_pref("preview_dir", folder);
    // From here on the record is read instead of the local values, because the normaliser may have
    // changed what was passed in.
    _cx.take_over_settings();
    _browser.apply_p2_names(p.p2_clip_names);
    if (thumbs_looks_change) _browser.refresh_thumbnails();
    _cx.save_prefs();
    // The folder in effect can differ from the typed one, for example when the entry was left
    // empty, so it is asked for again.
    _show_folder(_routes.preview_folder());
    // 10.
    _cx.configure(_alpha_value, {{"-text", textf("%d %%", static_cast<int>(std::lround(p.fs_alpha * 100.0)))}});
    _cx.configure(_hint, {{"-text", p.fs_tc_size > TC_PREVIEW_MAX
                                        ? textf("shown smaller here \u2014 %d pt on screen", p.fs_tc_size)
                                        : std::string()}});
    _draw_preview();
    // 11.-12.
    if (p.fs_tc_size != old_size || p.fs_tc_color != old_colour) _full_screen.rebuild_floats();
    _full_screen.apply_fs_settings(fs_settings(p));
    // 13.
    if (new_level)
      _browser.read_again();
    else if (new_list)
      _browser.fill_list();
  } catch (...) {
    // Callbacks from Tk end up here, so nothing may escape. A failure skips the remaining steps,
    // but preferences already handed over are not taken back.
    _cx.log_exception("settings");
  }
}

void SettingsDialog::_draw_preview() {
  if (!_preview.exists()) return;
  const PrefValues& p = _cx.prefs();
  tk::Interp& ip = _cx.tk();
  // The sample is limited to TC_PREVIEW_MAX so that it fits the 80 pixel high canvas; the hint set
  // in _save names the real size in that case.
  _preview_pt = std::clamp(p.fs_tc_size, TC_MIN, TC_PREVIEW_MAX);
  _preview_colour = c(tc_colour(p.fs_tc_color));
  // Canvas items have no transparency in Tk, so the see-through look is imitated with one colour
  // mixed from the panel's and a nearly black one.
  _preview_reason = mix(PANEL, {16, 16, 18}, p.fs_alpha);
  // Tk reports a width of 1 until the window has been laid out, so the first drawing falls back on
  // the 386 pixels of COLUMN.
  const long long b = std::max<long long>(ip.call_int("winfo", "width", _preview.path), COLUMN);
  _preview.call("delete", "all");
  std::vector<std::string> points;
  // Pixels count from 0, so the last ones inside are b - 1 and 79; at a width of 386 the box
  // reaches from 0 to 385.
  for (double v : tk::rounded_rect_points(0, 0, static_cast<double>(b - 1), 79, 16))
    points.push_back(std::to_string(v));
  _preview.call("create", "polygon", points, "-fill", _preview_reason, "-outline", c(BORDER), "-tags", "kasten");
  _preview.call("create", "text", b / 2, 40, "-text", MUSTER_TC, "-fill", _preview_colour, "-font",
                menlo(_preview_pt, true), "-anchor", "center", "-tags", "tc");
}

void SettingsDialog::_close() {
  if (_closed) return;
  // Has to run before _closed is set, since _save returns at once afterwards. This way a size or
  // folder typed without Return is still applied.
  _save();
  _closed = true;
  tk::Interp& ip = _cx.tk();
  try {
    // Releasing the grab may fail, for instance when the window is already gone; closing goes on
    // regardless.
    ip.call("grab", "release", _window.path);
  } catch (const tk::Error&) {
  }
  try {
    if (_window.exists()) _window.destroy();
  } catch (...) {
  }
}

// ---------------------------------------------------------------- the render folder

void SettingsDialog::_choose_folder() {
  tk::Interp& ip = _cx.tk();
  const std::string now = _routes.preview_folder();
  std::error_code ec;
  std::string start = now;
  // The chooser starts in the render folder, or in its parent while the folder does not exist yet.
  // If that is missing too, no start folder is passed and Tk picks its own.
  if (!fs::is_directory(start, ec)) start = fs::path(now).parent_path().string();
  if (!fs::is_directory(start, ec)) start.clear();
  std::string chosen;
  try {
    if (start.empty())
      chosen = ip.call("tk_chooseDirectory", "-title", "Where should rendered clips be kept?", "-parent", _window.path);
    else
      chosen = ip.call("tk_chooseDirectory", "-title", "Where should rendered clips be kept?", "-parent", _window.path,
                       "-initialdir", start);
  } catch (const tk::Error& e) {
    _cx.say(std::string("Cannot open the folder dialog: ") + e.what(), true);
    return;
  }
  // An empty answer means that the user cancelled. The window is checked as well, because events
  // keep running while the chooser is up and may have closed it.
  if (chosen.empty() || !open()) return;
  _show_folder(chosen);
  // _save takes the folder from the entry, so the choice has to be shown there first.
  _save();
}

void SettingsDialog::_open_folder() {
  // What the entry shows now counts, also when Return was not pressed.
  _save();
  // Asked for only after saving, so that it is the folder just applied.
  const std::string folder = _routes.preview_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Catches a path that exists but is no folder, even if creating it reported no error; xdg-open
  // would otherwise open it as a file.
  if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  std::string error;
  if (ec)
    error = "'" + folder + "': " + ec.message();
  else
    _cx.start_program({"xdg-open", folder}, &error);
  // One message covers both failures: a folder that could not be made and a program that did not
  // start.
  if (!error.empty()) _cx.say(textf("Cannot open the preview folder: %s", error.c_str()), true);
}

}  // namespace vistrel
