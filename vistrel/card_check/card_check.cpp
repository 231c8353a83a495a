// The card check's windows: the progress window while the clips are read, and the
// report with its findings, its table and the export, copy and row-click actions.
#include "vistrel/card_check/card_check.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "core/fs_util.h"
#include "core/text_util.h"
#include "vistrel/browser/browser.h"
#include "vistrel/card_check/card_reader.h"
#include "vistrel/card_check/deep_reader.h"
#include "core/atomic_file.h"
#include "vistrel/base/clipboard.h"
#include "vistrel/base/counts.h"
#include "vistrel/base/palette.h"
#include "vistrel/base/window_head.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

constexpr int POLL_MS = 100;
// A check that is through within this many polls never shows its progress window.
constexpr int STILL_POLLS = 3;

// The folder's own name for titles and file names ("card" for the root).
std::string ordner_name(const std::string& ordner) {
  const std::string n = tavlo_core::base_name(ordner);
  return n.empty() ? std::string("card") : tavlo_core::utf8_replace(n);
}

}  // namespace

CardCheck::CardCheck(Context& cx, Browser& browser) : _cx(cx), _browser(browser), _fortschritt(cx) {}

CardCheck::~CardCheck() {
  try {
    beenden();
  } catch (...) {
  }
}

// ---------------------------------------------------------------- reading

void CardCheck::pruefen(bool deep) {
  if (_leser || _deep) {
    _fortschritt.heben();
    _cx.say("The card check is still reading " + ordner_name(_ordner) + " \u2026");
    return;
  }
  const std::vector<std::string>& clips = _browser.clips();
  if (clips.empty()) {
    _cx.say("No clips to check here.", true);
    return;
  }
  std::vector<KartenLeser::Auftrag> auftraege;
  auftraege.reserve(clips.size());
  for (const auto& p : clips) {
    // The camera's clip name on a P2 card whatever the list shows: the table has a
    // column for the file name beside it.
    std::string name = tavlo_core::p2_clip_name(p);
    auftraege.push_back({p, name.empty() ? _browser.anzeigename(p) : std::move(name)});
  }
  _ordner = _browser.folder();
  _polls = 0;
  _deep_wanted = deep;
  _leser = std::make_unique<KartenLeser>(std::move(auftraege), 2,
                                         [box = _news().box()] { box->einwerfen(ReaderNews::ClipRead); });
  _cx.say("Checking " + count_text(static_cast<long long>(clips.size()), "clip", "clips") + " \u2026");
  _poll_job = _cx.tk().after(POLL_MS, [this] { _nachsehen(); });
}

Postfach<CardCheck::ReaderNews>& CardCheck::_news() {
  if (!_news_box) _news_box = std::make_unique<Postfach<ReaderNews>>([this] { _reader_news(); });
  return *_news_box;
}

void CardCheck::_reader_news() {
  _news_box->leeren();
  // No poll pending: a poll is under way (a window it opens may run the loop) and
  // finishes the reading itself, or nothing reads any more.
  if (_poll_job == 0) return;
  const bool read = _leser && _leser->fertig();
  const bool decoded = !_leser && _deep && _deep->finished();
  if (!read && !decoded) return;
  // The last clip is through: the report comes now instead of at the next poll.
  _cx.tk().after_cancel(_poll_job);
  _poll_job = 0;
  if (read)
    _nachsehen();
  else
    _deep_nachsehen();
}

void CardCheck::_nachsehen() {
  _poll_job = 0;
  if (_news_box) _news_box->leeren();  // what a waker without its pipe never took
  if (!_leser) return;
  try {
    if (_leser->fertig()) {
      _fortschritt_schliessen();
      std::vector<KartenClip> clips = _leser->ergebnis();
      _leser.reset();
      _bericht = bericht_machen(_ordner, std::move(clips));
      _bericht->order = _order;
      _gewaehlt.reset();
      _bericht_zeigen();
      const std::size_t n = _bericht->funde.size();
      _cx.say("Card check: " + count_text(static_cast<long long>(_bericht->clips.size()), "clip", "clips") + ", " +
                  (n == 0 ? std::string("no findings.") : count_text(static_cast<long long>(n), "finding.", "findings.")),
              n > 0);
      if (_deep_wanted) _deep_starten();
      return;
    }
    if (++_polls == STILL_POLLS) _fortschritt_zeigen();
    _fortschritt_setzen();
  } catch (...) {
    _cx._log("card check");
  }
  if (_leser) _poll_job = _cx.tk().after(POLL_MS, [this] { _nachsehen(); });
}

// ---------------------------------------------------------------- deep pass

void CardCheck::_deep_starten() {
  std::vector<DeepReader::Job> jobs;
  _deep_clips.clear();
  for (const std::size_t i : rows(*_bericht)) {
    const KartenClip& k = _bericht->clips[i];
    if (!k.record || k.truncation.state == tavlo_core::Truncation::State::Unreadable) continue;
    jobs.push_back({k.pfad, k.record->duration()});
    _deep_clips.push_back(i);
  }
  _deep = std::make_unique<DeepReader>(std::move(jobs), 2,
                                       [box = _news().box()] { box->einwerfen(ReaderNews::ClipDecoded); });
  _fortschritt.oeffnen("cardcheck_deep", "Checking card deeply", "Decoding every frame of " + ordner_name(_ordner) + " \u2026",
                       200, [this] { deep_abbrechen(); });
  _poll_job = _cx.tk().after(POLL_MS, [this] { _deep_nachsehen(); });
}

void CardCheck::_deep_nachsehen() {
  _poll_job = 0;
  if (_news_box) _news_box->leeren();  // what a waker without its pipe never took
  if (!_deep || !_bericht) return;
  try {
    if (_deep->finished()) {
      std::vector<tavlo_core::DeepCheck> results = _deep->results();
      _deep.reset();
      _fortschritt_schliessen();
      std::vector<KartenClip> clips = std::move(_bericht->clips);
      for (std::size_t j = 0; j < results.size() && j < _deep_clips.size(); ++j) clips[_deep_clips[j]].deep = std::move(results[j]);
      const RowOrder order = _bericht->order;
      _bericht = bericht_machen(_ordner, std::move(clips));
      _bericht->order = order;
      _bericht->decoded = true;
      _bericht_zeigen();
      const std::size_t n = _bericht->funde.size();
      _cx.say("Deep card check: every frame decoded, " +
                  (n == 0 ? std::string("no findings.") : count_text(static_cast<long long>(n), "finding.", "findings.")),
              n > 0);
      return;
    }
    const std::size_t n = _deep->count(), g = _deep->done();
    std::string zahl = std::to_string(g) + " / " + std::to_string(n) + " clips";
    if (const auto left = _deep->seconds_left()) zahl += " \u00b7 " + tavlo_core::fmt_dur(*left) + " left";
    _fortschritt.setzen(n ? static_cast<double>(g) / static_cast<double>(n) : 1.0, zahl);
  } catch (...) {
    _cx._log("card check");
  }
  if (_deep) _poll_job = _cx.tk().after(POLL_MS, [this] { _deep_nachsehen(); });
}

void CardCheck::deep_abbrechen() {
  if (!_deep) return;
  _cx.tk().after_cancel(_poll_job);
  _poll_job = 0;
  _deep.reset();  // stops the decoding and joins the workers
  _fortschritt_schliessen();
  _cx.say("Deep card check cancelled; the report shows the quick check.");
}

void CardCheck::abbrechen() {
  _cx.tk().after_cancel(_poll_job);
  _poll_job = 0;
  const bool lief = _leser != nullptr || _deep != nullptr;
  _deep.reset();
  _leser.reset();  // stops the reads and joins the workers
  _fortschritt_schliessen();
  if (lief) _cx.say("Card check cancelled.");
}

void CardCheck::beenden() {
  _cx.tk().after_cancel(_poll_job);
  _poll_job = 0;
  _deep.reset();
  _leser.reset();
  _fortschritt_schliessen();
  schliessen();
}

// ---------------------------------------------------------------- progress window

void CardCheck::_fortschritt_zeigen() {
  _fortschritt.oeffnen("cardcheck_progress", "Checking card", "Reading " + ordner_name(_ordner) + " \u2026", 84,
                       [this] { abbrechen(); });
}

void CardCheck::_fortschritt_setzen() {
  if (!_leser || !_fortschritt.offen()) return;
  const std::size_t n = _leser->anzahl();
  const std::size_t g = _leser->gelesen();
  _fortschritt.setzen(n ? static_cast<double>(g) / static_cast<double>(n) : 1.0,
                      std::to_string(g) + " / " + std::to_string(n));
}

void CardCheck::_fortschritt_schliessen() { _fortschritt.schliessen(); }

// ---------------------------------------------------------------- report window

void CardCheck::_bericht_zeigen() {
  schliessen();
  try {
    _bericht_bauen();
  } catch (...) {
    _cx._log("card check");
    schliessen();
  }
}

void CardCheck::_bericht_bauen() {
  tk::Interp& ip = _cx.tk();
  const std::string pfad = ip.child_path(".", "cardcheck");
  ip.call("toplevel", pfad, "-background", c(BG));
  _fenster = tk::Widget{&ip, pfad};
  ip.call("wm", "title", pfad, "Card check: " + ordner_name(_bericht->ordner));
  ip.call("wm", "geometry", pfad, "1060x640");
  ip.call("wm", "minsize", pfad, 640, 360);
  ip.call("wm", "protocol", pfad, "WM_DELETE_WINDOW",
          ip.command([this](const std::vector<std::string>&) { schliessen(); }, pfad));
  // Escape closes the report as Done does; bound on the window's own tag so it
  // works from every widget inside.
  ip.bind(pfad, "<Escape>", [this](tk::Event& e) {
    e.stop = true;
    schliessen();
  });

  window_head(_fenster, "Card check: " + ordner_name(_bericht->ordner), _bericht->ordner, 1000, 6);
  const std::size_t n = _bericht->funde.size();
  tk::LabelOptions so;
  so.text = count_text(static_cast<long long>(_bericht->clips.size()), "clip", "clips") + " \u00b7 " +
            (n == 0 ? std::string("no findings") : count_text(static_cast<long long>(n), "finding", "findings"));
  so.fg = n == 0 ? c(DIM) : c(MARK);
  so.font = helvetica(12);
  so.anchor = "w";
  _summe = tk::label(_fenster, so);
  _summe.pack("-anchor", "w", "-fill", "x", "-padx", 20, "-pady", "0 8");
  tk::LabelOptions dop;
  dop.text = _bericht->decoded ? "Every frame decoded."
                               : "Quick check: headers and indexes read, pictures not decoded (Clip \u203a Check card deeply\u2026 decodes every frame).";
  dop.fg = c(DIM);
  dop.font = helvetica(11);
  dop.anchor = "w";
  _decoded = tk::label(_fenster, dop);
  _decoded.pack("-anchor", "w", "-fill", "x", "-padx", 20, "-pady", "0 8");

  tk::Widget unten = tk::plain_frame(_fenster, c(BG));
  unten.pack("-side", "bottom", "-fill", "x", "-padx", 20, "-pady", "10 16");
  _cx.pill(unten, "Export CSV\u2026", [this] { _exportieren(false); }, "dark", 120, 32).pack("-side", "left");
  _cx.pill(unten, "Export HTML\u2026", [this] { _exportieren(true); }, "dark", 130, 32)
      .pack("-side", "left", "-padx", "8 0");
  _cx.pill(unten, "Copy", [this] { kopieren(); }, "dark", 90, 32).pack("-side", "left", "-padx", "8 0");
  _cx.pill(unten, "Done", [this] { schliessen(); }, "primary", 100, 32).pack("-side", "right");
  // The table by start timecode; the list's order on request.
  const std::string var = pfad + ".list_order";
  ip.call("set", var, _order == RowOrder::List ? 1 : 0);
  _list_order = tk::make(unten, "checkbutton", "-text", "List order", "-variable", var, "-background", c(BG),
                         "-foreground", c(TXT), "-selectcolor", c(TROUGH), "-activebackground", c(BG),
                         "-activeforeground", c(TXT), "-highlightthickness", 0, "-borderwidth", 0, "-font",
                         helvetica(12));
  _list_order.configure("-command", ip.command([this, var](const std::vector<std::string>&) {
    try {
      set_row_order(_cx.tk().call("set", var) == "1" ? RowOrder::List : RowOrder::StartTimecode);
    } catch (...) {
      _cx._log("card check");
    }
  }, _list_order.path));
  _list_order.pack("-side", "right", "-padx", "0 16");

  auto kasten = [&](const tk::Widget& eltern, int hoehe, const char* umbruch) {
    return tk::make(eltern, "text", "-background", c(TROUGH), "-foreground", c(TXT), "-font", menlo(11), "-wrap",
                    umbruch, "-height", hoehe, "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 1,
                    "-highlightbackground", c(BORDER), "-highlightcolor", c(BORDER), "-padx", 10, "-pady", 6,
                    "-insertbackground", c(TROUGH), "-selectbackground", c(ACCENT), "-selectforeground", "#FFFFFF",
                    "-cursor", "arrow");
  };
  auto leiste = [&](const tk::Widget& eltern, const char* richtung) {
    return tk::make(eltern, "scrollbar", "-orient", richtung, "-background", c(PANEL), "-troughcolor", c(TROUGH),
                    "-activebackground", c(BORDER), "-highlightthickness", 0, "-borderwidth", 0, "-relief", "flat",
                    "-elementborderwidth", 0, "-width", 10);
  };

  if (n > 0) {
    _funde = kasten(_fenster, static_cast<int>(std::min<std::size_t>(n, 6)), "word");
    _funde.pack("-fill", "x", "-padx", 20, "-pady", "0 10");
    _funde_fuellen();
  }

  tk::Widget rahmen = tk::plain_frame(_fenster, c(BG));
  rahmen.pack("-fill", "both", "-expand", 1, "-padx", 20);
  _tabelle = kasten(rahmen, 20, "none");
  tk::Widget senkrecht = leiste(rahmen, "vertical");
  tk::Widget waagrecht = leiste(rahmen, "horizontal");
  _tabelle.configure("-yscrollcommand", senkrecht.path + " set", "-xscrollcommand", waagrecht.path + " set");
  senkrecht.configure("-command", _tabelle.path + " yview");
  waagrecht.configure("-command", _tabelle.path + " xview");
  _tabelle.grid("-row", 0, "-column", 0, "-sticky", "nsew");
  senkrecht.grid("-row", 0, "-column", 1, "-sticky", "ns");
  waagrecht.grid("-row", 1, "-column", 0, "-sticky", "ew");
  ip.call("grid", "rowconfigure", rahmen.path, 0, "-weight", 1);
  ip.call("grid", "columnconfigure", rahmen.path, 0, "-weight", 1);
  const std::string laengste = _tabelle_fuellen();
  _tabelle.bind("<ButtonRelease-1>", [this](tk::Event& e) { _geklickt(e.x, e.y); });
  // As wide as the table when the screen allows, so that no verdict hides.
  try {
    const long long noetig = ip.call_int("font", "measure", menlo(11), laengste) + 90;
    const long long schirm = ip.call_int("winfo", "screenwidth", pfad) - 40;
    ip.call("wm", "geometry", pfad, std::to_string(std::clamp(noetig, 640LL, std::max(640LL, schirm))) + "x640");
  } catch (const tk::Error&) {
  }

  _cx.tk().after_cancel(_heben_job);
  _heben_job = _cx.spaeter_heben(_fenster);
}

void CardCheck::_funde_fuellen() {
  _funde.configure("-state", "normal");
  _funde.call("delete", "1.0", "end");
  for (std::size_t i = 0; i < _bericht->funde.size(); ++i) {
    const Fund& f = _bericht->funde[i];
    std::string namen;
    for (std::size_t k : f.clips) namen += (namen.empty() ? "" : ", ") + tavlo_core::utf8_replace(_bericht->clips[k].name);
    _funde.call("insert", "end", "\u2022 " + f.text + " ", "", namen, "namen", i + 1 < _bericht->funde.size() ? "\n" : "");
  }
  _funde.call("tag", "configure", "namen", "-foreground", c(MARK));
  _funde.configure("-state", "disabled");
}

int CardCheck::zeile_von(std::size_t clip) const {
  const auto it = std::find(_rows.begin(), _rows.end(), clip);
  return static_cast<int>(it == _rows.end() ? clip : static_cast<std::size_t>(it - _rows.begin())) + 2;
}

void CardCheck::set_row_order(RowOrder order) {
  _order = order;
  if (!_bericht) return;
  _bericht->order = order;
  if (!_tabelle.exists()) return;
  _tabelle_fuellen();
  if (_gewaehlt) {
    const std::string z = std::to_string(zeile_von(*_gewaehlt));
    _tabelle.call("tag", "add", "gewaehlt", z + ".0", z + ".0 lineend + 1 char");
  }
}

std::string CardCheck::_tabelle_fuellen() {
  _rows = rows(*_bericht);
  const auto zeilen = tabelle(*_bericht);
  const auto& kopf = spalten();
  // Each column as wide as its widest cell; names with line breaks show them as blanks.
  std::vector<std::size_t> breite(kopf.size(), 0);
  auto zeichen = [](const std::string& s) {
    std::size_t n = 0;
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
    return n;
  };
  auto flach = [](std::string s) {
    for (char& ch : s)
      if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
    return s;
  };
  for (std::size_t k = 0; k < kopf.size(); ++k) breite[k] = zeichen(kopf[k]);
  for (const auto& z : zeilen)
    for (std::size_t k = 0; k < z.size(); ++k) breite[k] = std::max(breite[k], zeichen(flach(z[k])));
  auto zeile_text = [&](const std::vector<std::string>& z) {
    std::string t;
    for (std::size_t k = 0; k < z.size(); ++k) {
      const std::string zelle = flach(z[k]);
      t += zelle;
      if (k + 1 < z.size()) t += std::string(breite[k] - zeichen(zelle) + 2, ' ');
    }
    return t;
  };
  _tabelle.configure("-state", "normal");
  _tabelle.call("delete", "1.0", "end");
  std::string laengste = zeile_text(kopf);
  _tabelle.call("insert", "end", laengste, "kopf");
  for (std::size_t i = 0; i < zeilen.size(); ++i) {
    const bool gut = zeilen[i].back() == "OK";
    const std::string text = zeile_text(zeilen[i]);
    if (zeichen(text) > zeichen(laengste)) laengste = text;
    _tabelle.call("insert", "end", "\n" + text, gut ? "gut" : "schlecht");
  }
  _tabelle.call("tag", "configure", "kopf", "-foreground", c(DIM));
  _tabelle.call("tag", "configure", "schlecht", "-foreground", c(MARK));
  _tabelle.call("tag", "configure", "gewaehlt", "-background", c(CARD_SEL));
  _tabelle.configure("-state", "disabled");
  return laengste;
}

void CardCheck::_geklickt(int x, int y) {
  try {
    if (!_tabelle.exists()) return;
    const std::string index = _tabelle.call("index", "@" + std::to_string(x) + "," + std::to_string(y));
    const int zeile = std::stoi(index.substr(0, index.find('.')));
    if (zeile < 2 || static_cast<std::size_t>(zeile - 2) >= _rows.size()) return;  // the column heads
    zeile_waehlen(_rows[static_cast<std::size_t>(zeile - 2)]);
  } catch (...) {
    _cx._log("card check");
  }
}

void CardCheck::zeile_waehlen(std::size_t clip) {
  if (!_bericht || clip >= _bericht->clips.size()) return;
  _gewaehlt = clip;
  if (_tabelle.exists()) {
    const std::string z = std::to_string(zeile_von(clip));
    _tabelle.call("tag", "remove", "gewaehlt", "1.0", "end");
    _tabelle.call("tag", "add", "gewaehlt", z + ".0", z + ".0 lineend + 1 char");
  }
  const std::string& pfad = _bericht->clips[clip].pfad;
  try {
    const auto& clips = _browser.clips();
    const auto it = std::find(clips.begin(), clips.end(), pfad);
    if (_browser.folder() == _bericht->ordner && it != clips.end())
      _browser.select_clip(static_cast<int>(it - clips.begin()));
    else
      _browser.ordner_mit_clip(_bericht->ordner, pfad);
  } catch (...) {
    _cx._log("card check");
  }
}

// ---------------------------------------------------------------- export and copy

bool CardCheck::_schreiben(const std::string& datei, const std::string& text, const std::string& was) {
  std::string fehler;
  if (!tavlo_core::replace_file(datei, text, &fehler)) {
    _cx.say("Cannot export the " + was + ": " + tavlo_core::utf8_replace(fehler), true);
    return false;
  }
  _cx.say("Card check exported: " + tavlo_core::utf8_replace(datei));
  return true;
}

bool CardCheck::csv_schreiben(const std::string& datei) {
  return _bericht && _schreiben(datei, als_csv(*_bericht), "card check");
}

bool CardCheck::html_schreiben(const std::string& datei) {
  return _bericht && _schreiben(datei, als_html(*_bericht), "card check");
}

std::string CardCheck::export_folder() const {
  auto writable = [](const std::string& ordner) {
    std::error_code ec;
    return !ordner.empty() && std::filesystem::is_directory(ordner, ec) && ::access(ordner.c_str(), W_OK) == 0;
  };
  if (_bericht && writable(_bericht->ordner)) return _bericht->ordner;
  if (_fallback_folder) {
    const std::string ordner = _fallback_folder();
    std::error_code ec;
    std::filesystem::create_directories(ordner, ec);
    if (writable(ordner)) return ordner;
  }
  const char* home = std::getenv("HOME");
  return home ? home : "/";
}

void CardCheck::_exportieren(bool html) {
  if (!_bericht) return;
  std::string datei;
  try {
    const std::string endung = html ? ".html" : ".csv";
    const std::string art = html ? "{{HTML page} {.html .htm}}" : "{{CSV table} {.csv}}";
    datei = _cx.tk().call("tk_getSaveFile", "-parent", _fenster.exists() ? _fenster.path : std::string("."), "-title",
                          html ? "Export the card check as a web page" : "Export the card check as CSV",
                          "-initialdir", export_folder(), "-initialfile", ordner_name(_bericht->ordner) + " check" + endung,
                          "-defaultextension",
                          endung, "-filetypes", art);
  } catch (...) {
    _cx._log("card check");
    return;
  }
  if (datei.empty()) return;  // the dialog was cancelled
  if (html)
    html_schreiben(datei);
  else
    csv_schreiben(datei);
}

void CardCheck::kopieren() {
  if (!_bericht) return;
  try {
    in_zwischenablage(_fenster.exists() ? _fenster : tk::Widget{&_cx.tk(), "."}, als_text(*_bericht));
    _cx.say("Card check copied.");
  } catch (...) {
    // The clipboard is a convenience; nothing to tell.
  }
}

void CardCheck::schliessen() {
  _cx.tk().after_cancel(_heben_job);
  _heben_job = 0;
  try {
    if (_fenster.exists()) _fenster.destroy();
  } catch (...) {
  }
  _fenster = {};
  _summe = {};
  _funde = {};
  _tabelle = {};
  _list_order = {};
  _decoded = {};
  _rows.clear();
}

}  // namespace vistrel
