// The clip information window.
#include "vistrel/dialogs/info_dialog.h"

#include <filesystem>

#include "vistrel/browser/browser.h"
#include "vistrel/dialogs/dialog_texts.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/base/feld_messungen.h"
#include "vistrel/base/clipboard.h"
#include "vistrel/base/palette.h"
#include "vistrel/base/window_head.h"

namespace vistrel {

namespace fs = std::filesystem;

InfoDialog::InfoDialog(Context& cx, Browser& browser, PlayerView& player_view, FeldMessungen& messungen)
    : _cx(cx), _browser(browser), _player_view(player_view), _messungen(messungen) {
  // The window describes the clip in the player, which is not the selected one when
  // the selected clip could not be read.
  _pfad = _player_view.project() ? _player_view.project()->media_path : _browser.gewaehlter_clip();
  // Decided before the text is first written, so that it already says "measuring".
  if (_player_view.project() && !_pfad.empty() && _messungen.stand(_pfad) != FeldMessungen::Stand::Fertig) {
    const std::string ffmpeg = _cx.werkzeug_pfad("ffmpeg");
    if (!ffmpeg.empty()) _misst = _messungen.messen(_pfad, ffmpeg);
  }
  if (_misst) _hoerer = _messungen.anmelden([this] { _messung_abholen(); });
  _fenster = _cx.dialog_fenster("info", "Clip information", [this] { _schliessen(); }, [this] { _schliessen(); });
  try {
    _bauen();
  } catch (...) {
    if (_hoerer) _messungen.abmelden(_hoerer);
    _hoerer = 0;
    try {
      _fenster.destroy();
    } catch (...) {
    }
    throw;
  }
  _heben_job = _cx.spaeter_heben(_fenster);
}

InfoDialog::~InfoDialog() {
  if (_hoerer) _messungen.abmelden(_hoerer);
  _cx.tk().after_cancel(_heben_job);
  try {
    if (_fenster.exists()) _fenster.destroy();
  } catch (...) {
  }
}

void InfoDialog::_bauen() {
  tk::Interp& ip = _cx.tk();
  ip.call(_fenster.path, "configure", "-background", c(BG));
  ip.call("wm", "geometry", _fenster.path, "620x560");

  const WindowHead kopf =
      window_head(_fenster, _pfad.empty() ? std::string("no clip") : _browser.anzeigename(_pfad),
                  _pfad.empty() ? std::string() : fs::path(_pfad).parent_path().string(), 560, 10);
  _titel = kopf.titel;
  _ordner_lbl = kopf.ort;

  tk::Widget unten = tk::plain_frame(_fenster, c(BG));
  unten.pack("-side", "bottom", "-fill", "x", "-padx", 20, "-pady", "10 16");
  _kopieren_knopf = _cx.pill(unten, "Copy", [this] { _kopieren(); }, "dark", 90, 32);
  _kopieren_knopf.pack("-side", "left");
  _fertig = _cx.pill(unten, "Done", [this] { _schliessen(); }, "primary", 100, 32);
  _fertig.pack("-side", "right");

  _kasten = tk::make(_fenster, "text", "-background", c(TROUGH), "-foreground", c(TXT), "-font", menlo(12),
                     "-wrap", "word", "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 1,
                     "-highlightbackground", c(BORDER), "-highlightcolor", c(BORDER), "-padx", 10, "-pady", 8,
                     "-insertbackground", c(TXT), "-selectbackground", c(ACCENT), "-selectforeground", "#FFFFFF");
  _kasten.pack("-fill", "both", "-expand", 1, "-padx", 20);
  _fuellen();
}

std::string InfoDialog::_text() const {
  InfoLage lage;
  const auto& project = _player_view.project();
  const auto& probe = _player_view.probe();
  lage.project = project ? &*project : nullptr;
  lage.probe = probe ? &*probe : nullptr;
  lage.pfad = _pfad;
  lage.messung = _pfad.empty() ? std::nullopt : _messungen.ergebnis(_pfad);
  lage.misst = _misst;
  return info_text(lage);
}

void InfoDialog::_fuellen() {
  if (!_kasten.exists()) return;
  _kasten.configure("-state", "normal");
  _kasten.call("delete", "1.0", "end");
  // A long value wraps under itself, past the column of labels.
  const long long einzug = _cx.tk().call_int("font", "measure", menlo(12), std::string(INFO_LABEL_COLUMN, ' '));
  _kasten.call("tag", "configure", "wert", "-lmargin2", einzug);
  _kasten.call("insert", "1.0", _text(), "wert");
  _kasten.configure("-state", "disabled");
}

void InfoDialog::_messung_abholen() {
  if (!_misst || _messungen.stand(_pfad) == FeldMessungen::Stand::Laeuft) return;
  // The outcome is in the memory (a result, or one that said nothing).
  _misst = false;
  _messungen.abmelden(_hoerer);
  _hoerer = 0;
  if (!offen()) return;   // a late result for a closed window is dropped
  try {
    _fuellen();
  } catch (...) {
    _cx._log("clip information");
  }
}

std::string InfoDialog::kasten_text() const {
  if (!_kasten.exists()) return {};
  std::string text = _kasten.call("get", "1.0", "end");
  // Tk's text always ends in a line break of its own.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void InfoDialog::_kopieren() {
  try {
    in_zwischenablage(_fenster, kasten_text());
    _cx.say("Clip information copied.");
  } catch (...) {
    // The clipboard is a convenience; nothing to tell.
  }
}

void InfoDialog::_schliessen() {
  try {
    if (_fenster.exists()) _fenster.destroy();
  } catch (...) {
  }
}

}  // namespace vistrel
