// The clip browser: the left column with its header, the folder shown, its entries
// and rows, the selection, sorting, thumbnails (the thumbnail maker and ffmpeg
// stills) and the marks pass. Selecting a clip hands it to the player view; the
// codec query, the needs-help rules and viewing copies are asked of the routes.
//
// Threads: main thread only; the thumbnail maker's worker hands its pictures over
// through its own queue, polled by `_thumb_body`. Errors: a folder that cannot be
// read is reported in the status line; nothing here throws into Tk except what a
// caller's own load raises (the select path passes the player view's errors on).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "services/tavlo_thumbs.h"
#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/base/context.h"
#include "vistrel/base/hintergrund.h"

namespace vistrel {

class ClipRow;
class PlayerForBrowser;
class Routes;

class Browser {
 public:
  // Makes the thumbnail maker when the thumbnail module is there.
  Browser(Context& cx, PlayerForBrowser& player_view, Routes& routes);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Called after the list was filled, so that the menus' commands follow the
  // folder's clips at once. (the App, once, before building)
  void on_clips_listed(std::function<void()> fn) { _clips_listed = std::move(fn); }

  // ---- building and the periodic work (shell)
  void _build_browser();                   // the column in grid row 0, column 0
  // Tick step 2 (and the list's own follow-ups): arranges only the rows near the
  // visible part (all when forced).
  void _sicht_nachfuehren(bool zwingend = false);
  void _thumb_body();                      // one thumbnail pass (every 400 ms)
  void _marken_pruefen();                  // one marks pass (every 3000 ms; after filling the list)
  // The codec answers that arrived, onto their rows' marks and corners (every
  // thumbnail pass).
  void _codecs_nachtragen();
  void _p2_namen_uebernehmen(bool an);     // the P2-name switch, from the preferences
  void laeufe_beenden();                   // shutdown: ends the ffmpeg stills, removes work files
  void thumbs_anhalten();                  // shutdown: stops the thumbnail maker
  void zeilen_loeschen();                  // the shell's destructor: the rows go first

  // ---- navigation (start-up, rows, header buttons, menus and keys)
  void enter_folder(const std::string& pfad);
  // Enters `ordner` and selects (and so loads) `clip` when the folder lists it;
  // otherwise selects nothing and warns in the status line, naming the file.
  // (start-up with a file argument)
  void ordner_mit_clip(const std::string& ordner, const std::string& clip);
  void show_volumes();
  void go_up();
  void go_down();
  void pick_folder();
  // The name a row shows: the P2 clip name when switched on, else the file name.
  // (rows, sorting, the player view's status line)
  std::string anzeigename(const std::string& pfad) const;

  // ---- the list (rows, keys, menus)
  void select_clip(int i);
  // Outlines the row of the clip in the player (the source of a viewing copy shown).
  // (the player view after each load's answer, filling the list)
  void mark_loaded_row();
  void next_clip();
  void prev_clip();
  void _fill_list();                       // enter_folder, re-sorting
  bool _liste_nach_oben();                 // enter_folder
  const tk::Widget& _zeile_bauen(std::size_t i);  // the row's widgets, made on first use (the list)
  std::vector<std::string> _clips_mit_web(const std::string& ordner, std::vector<std::string> clips);
  void _listen_sortieren();                // enter_folder, re-sorting

  // ---- sorting (the header's sort pair and its menu)
  void _sortmenue_zeigen(std::optional<tk::Pill> knopf = std::nullopt);
  void sortieren_nach(const std::string& art);
  void sortrichtung_umschalten();
  void _neu_sortieren();                   // after a change of criterion or direction
  double _hinzugefuegt(const std::string& pfad) const;  // the "added" date of a path (sorting)

  // ---- thumbnails (the thumbnail pass)
  std::string _ffthumb_pfad(const std::string& pfad) const;
  void _ffthumb_holen(const std::string& pfad);

  // ---- the column's width (the player view's wall)
  void breite_setzen(int px);

  // ---- reading (player view, shell, tests)
  const std::string& folder() const { return _folder; }
  const std::vector<std::string>& subfolders() const { return _subfolders; }
  const std::vector<std::string>& clips() const { return _clips; }
  const std::vector<std::shared_ptr<ClipRow>>& rows() const { return _rows; }
  std::optional<int> index() const { return _index; }
  // The path of the selected clip, "" when none is selected. (clip information)
  std::string gewaehlter_clip() const {
    return _index && *_index >= 0 && static_cast<std::size_t>(*_index) < _clips.size() ? _clips[*_index] : std::string();
  }
  void auswahl_vergessen() { _index.reset(); }  // test accessor
  // Sets the level shown without listing or arranging it (the benchmark times those
  // steps one by one). // test accessor
  void ebene_setzen(std::string ordner, std::vector<std::string> unterordner, std::vector<std::string> clips) {
    _folder = std::move(ordner);
    _subfolders = std::move(unterordner);
    _clips = std::move(clips);
  }

  // ---- test accessors
  const tk::ScrollableFrame& liste() const { return _liste; }
  const tk::Widget& spalte() const { return _browser; }
  const tk::Widget& kopf() const { return _kopf; }
  const tk::Widget& titel() const { return _titel; }
  const tk::Widget& pfadzeile() const { return _pfadzeile; }
  const std::vector<tk::Pill>& sort_btns() const { return _sort_btns; }
  const std::vector<tk::Pill>& sort_dir_btns() const { return _sort_dir_btns; }
  const tk::Widget& platz_oben() const { return _platz_oben; }
  const tk::Widget& platz_unten() const { return _platz_unten; }
  std::pair<int, int> sicht() const { return _sicht; }
  int zeilenhoehe() const { return _zeilenhoehe; }
  const std::map<std::string, std::string>& thumbs() const { return _thumbs; }
  std::map<std::string, HintergrundLauf>& ffthumb_laeuft() { return _ffthumb_laeuft; }
  const std::set<std::string>& ffthumb_leer() const { return _ffthumb_leer; }
  std::size_t thumbs_aufgegeben() const { return _thumb_aufgegeben.size(); }  // test accessor
  std::size_t thumb_auftraege() const { return _thumb_auftraege; }            // test accessor
  tavlo_thumbs::ThumbMaker* thumb_maker() const { return _thumb_maker.get(); }
  double laedt_bis() const { return _laedt_bis; }

 private:
  void _ordner_betreten(const std::string& ordner, const std::string& wunsch);
  void _volumes_zeigen();
  std::pair<std::string, bool> _sortierung() const;
  void _sortknoepfe_setzen();
  tk::Widget _sortpaar(const tk::Widget& eltern);
  void _ersten_clip_zeigen();
  int _zeilenhoehe_messen();
  void _zeile_zeigen(int nummer);
  void _kopf_anpassen();
  void _zeile_geklickt(const std::string& widget);
  void _ffthumb_einsammeln();
  void _zeile_markieren(ClipRow& r, const std::vector<std::string>& kopien, const std::string& ro, bool sichtbar);
  std::string _bild_aus_png(const std::string& key, const std::string* base64, const std::string* datei);

  Context& _cx;
  PlayerForBrowser& _player_view;
  Routes& _routes;
  std::function<void()> _clips_listed;     // set by `on_clips_listed`

  // widgets
  tk::Widget _browser, _kopf, _titel, _pfadzeile, _sortbox;
  tk::Pill _hoch_btn, _volumes_btn, _ordner_btn;
  tk::ScrollableFrame _liste;
  std::vector<tk::Pill> _sort_btns, _sort_dir_btns;
  tk::Widget _platz_oben, _platz_unten;    // the two spacers (empty: none)

  // the level shown
  std::string _folder;
  std::vector<std::string> _subfolders;
  std::vector<std::string> _clips;
  std::vector<std::shared_ptr<ClipRow>> _rows;
  std::optional<int> _index;               // selected clip

  // the list's bookkeeping
  std::string _kopf_layout;                // "voll" or "ohne_titel" once fitted
  std::map<std::string, std::size_t> _zeile_nach_pfad;  // row frame path -> position in rows
  bool _rad_gebunden = false;              // wheel follow-up bound (once per run)
  bool _sicht_geplant = false;             // an idle follow-up of the list is pending
  int _zeilenhoehe = 0;
  std::pair<int, int> _sicht{0, 0};
  double _laedt_bis = 0.0;                 // wall-clock second until which a selected clip loads

  // thumbnails
  std::unique_ptr<tavlo_thumbs::ThumbMaker> _thumb_maker;
  std::map<std::string, std::string> _thumbs;          // key -> Tk image name
  std::map<std::string, int> _thumb_versuche;
  // clips whose thumbnail failed -> their identity (mtime s, ns, size) then
  std::map<std::string, std::tuple<long long, long long, long long>> _thumb_aufgegeben;
  int _thumb_durchgang = 0;                // thumbnail passes, for the look at given-up clips
  std::size_t _thumb_auftraege = 0;        // orders accepted by the maker and ffmpeg stills started
  std::map<std::string, HintergrundLauf> _ffthumb_laeuft;
  std::set<std::string> _ffthumb_leer;
  bool _ffthumb_moeglich = true;
};

}  // namespace vistrel
