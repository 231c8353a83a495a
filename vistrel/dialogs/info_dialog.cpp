// The clip information window.
#include "vistrel/dialogs/info_dialog.h"

#include <filesystem>

#include "vistrel/browser/browser.h"
#include "vistrel/colour/colour.h"
#include "vistrel/dialogs/dialog_texts.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/base/field_measurements.h"
#include "vistrel/base/clipboard.h"
#include "vistrel/base/palette.h"
#include "vistrel/base/window_head.h"

namespace vistrel {

namespace fs = std::filesystem;

// Shows a text about the player's clip in a read-only box and writes it again when a background
// measurement of the field order ends. The constructor fixes the path, asks for the measurement if
// none is done, subscribes to its end and only then builds the window. _fill has _text gather the
// state of the player, the colour and the measurement, and puts the result into the box. _measures
// and _listener describe the wait, and _collect_measurement resets both. Closing takes down the
// window only; the subscription can last until the destructor.
InfoDialog::InfoDialog(Context& cx, Browser& browser, PlayerView& player_view, FieldMeasurements& measurements,
                       const Colour& colour)
    : _cx(cx), _browser(browser), _player_view(player_view), _measurements(measurements), _colour(colour) {
  // The window describes the clip in the player, which is not the selected one when
  // the selected clip could not be read.
  _path = _player_view.project() ? _player_view.project()->media_path : _browser.chosen_clip();
  // Decided before the text is first written, so that it already says "measuring".
  if (_player_view.project() && !_path.empty() && _measurements.stand(_path) != FieldMeasurements::Stand::Done) {
    const std::string ffmpeg = _cx.tool_path("ffmpeg");
    // Without ffmpeg _measures stays false, so there is no subscription and the text does not
    // promise a measurement.
    if (!ffmpeg.empty()) _measures = _measurements.measure(_path, ffmpeg);
  }
  if (_measures) _listener = _measurements.subscribe([this] { _collect_measurement(); });
  _window = _cx.dialog_window(
      "info", "Clip information", [this] { _close(); }, [this] { _close(); });
  try {
    _build();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the subscription,
    // which captures this object, has to be undone here.
    if (_listener) _measurements.unsubscribe(_listener);
    _listener = 0;
    try {
      // A second failure is swallowed so that the rethrow below passes on the first one, the real
      // reason.
      _window.destroy();
    } catch (...) {
    }
    throw;
  }
  _raise_job = _cx.raise_later(_window);
}

InfoDialog::~InfoDialog() {
  if (_listener) _measurements.unsubscribe(_listener);
  // The raise is still pending when the window goes away quickly, so its job is cancelled by the
  // id kept from the constructor.
  _cx.tk().after_cancel(_raise_job);
  try {
    if (_window.exists()) _window.destroy();
  } catch (...) {
  }
}

void InfoDialog::_build() {
  tk::Interp& ip = _cx.tk();
  ip.call(_window.path, "configure", "-background", c(BG));
  ip.call("wm", "geometry", _window.path, "620x560");

  const WindowHead head = window_head(_window, _path.empty() ? std::string("no clip") : _browser.shown_name(_path),
                                      _path.empty() ? std::string() : fs::path(_path).parent_path().string(), 560, 10);
  _title = head.title;
  _folder_lbl = head.ort;

  tk::Widget bottom = tk::plain_frame(_window, c(BG));
  // Packed before the text box, because Tk hands out space in packing order: in a small window the
  // box shrinks and the buttons stay visible.
  bottom.pack("-side", "bottom", "-fill", "x", "-padx", 20, "-pady", "10 16");
  _copy_button = _cx.pill(
      bottom, "Copy", [this] { _copy(); }, "dark", 90, 32);
  _copy_button.pack("-side", "left");
  _done = _cx.pill(
      bottom, "Done", [this] { _close(); }, "primary", 100, 32);
  _done.pack("-side", "right");

  _box = tk::make(_window, "text", "-background", c(TROUGH), "-foreground", c(TXT), "-font", menlo(12), "-wrap", "word",
                  "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 1, "-highlightbackground", c(BORDER),
                  "-highlightcolor", c(BORDER), "-padx", 10, "-pady", 8, "-insertbackground", c(TXT),
                  "-selectbackground", c(ACCENT), "-selectforeground", "#FFFFFF");
  _box.pack("-fill", "both", "-expand", 1, "-padx", 20);
  _fill();
}

std::string InfoDialog::_text() const {
  InfoSituation situation;
  const auto& project = _player_view.project();
  const auto& probe = _player_view.probe();
  // These are borrowed pointers into the player's state. They are used only until info_text
  // returns, so the situation must not be kept.
  situation.project = project ? &*project : nullptr;
  situation.probe = probe ? &*probe : nullptr;
  situation.path = _path;
  situation.measurement = _path.empty() ? std::nullopt : _measurements.result(_path);
  situation.measures = _measures;
  if (const auto& recording = _player_view.recording()) situation.recording = &*recording;
  if (project) {
    if (const auto& found = _colour.detected())
      situation.encoding = found->said + "  (" + found->where + ")";
    situation.colour_shown = _colour.current().label();
  }
  return info_text(situation);
}

void InfoDialog::_fill() {
  if (!_box.exists()) return;
  // A disabled text widget ignores insert and delete from the program too, so it is enabled for
  // the change and locked again afterwards.
  _box.configure("-state", "normal");
  _box.call("delete", "1.0", "end");
  // A long value wraps under itself, past the column of labels.
  const long long indent = _cx.tk().call_int("font", "measure", menlo(12), std::string(INFO_LABEL_COLUMN, ' '));
  // The margin is the width of 23 blanks in the box's own font: 22 characters of label and one
  // blank. At 7 pixels a character that would be 161 pixels.
  _box.call("tag", "configure", "wert", "-lmargin2", indent);
  _box.call("insert", "1.0", _text(), "wert");
  _box.configure("-state", "disabled");
}

void InfoDialog::_collect_measurement() {
  // The notice does not say which clip it is about, so the state of this window's own path is
  // asked; while that still runs, the subscription stays.
  if (!_measures || _measurements.stand(_path) == FieldMeasurements::Stand::Running) return;
  // The outcome is in the memory (a result, or one that said nothing).
  _measures = false;
  _measurements.unsubscribe(_listener);
  // Zero marks the subscription as gone, so the destructor does not cancel it a second time.
  _listener = 0;
  if (!open()) return;  // a late result for a closed window is dropped
  try {
    _fill();
  } catch (...) {
    _cx.log_exception("clip information");
  }
}

std::string InfoDialog::_box_text() const {
  if (!_box.exists()) return {};
  std::string text = _box.call("get", "1.0", "end");
  // Tk's text always ends in a line break of its own.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void InfoDialog::_copy() {
  try {
    in_clipboard(_window, _box_text());
    _cx.say("Clip information copied.");
  } catch (...) {
    // The clipboard is a convenience; nothing to tell.
  }
}

// Runs as a command of the window itself, so it destroys only the Tk window; the object stays
// until Dialogs sweeps it out.
void InfoDialog::_close() {
  try {
    if (_window.exists()) _window.destroy();
  } catch (...) {
  }
}

}  // namespace vistrel
