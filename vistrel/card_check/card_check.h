// The card check: one report on every clip of the folder or card shown. The
// clips' facts are read in the background (card_reader.h); a progress window with
// Cancel appears when the reading takes a moment; then one report window shows
// the findings and a row per clip, exports the report as CSV or as an HTML page
// (written in one step through the atomic-write helper), copies the table, and
// loads a clip in the main window when its row is clicked.
//
// Threads: main thread only; the readers' workers keep their clips in the reader
// and tell the main thread after each one through a Postfach, whose waker ends the
// check as soon as the last clip is through; a 100 ms timer keeps the progress
// window up to date. Errors: nothing here throws into Tk; a
// window that cannot be built is reported through `_log`, an export that cannot
// be written in the status line. Closing a window or the program while the check
// reads stops the reading and leaves no thread or child process behind.
#pragma once

#include <cstddef>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/card_check/card_report.h"
#include "vistrel/base/context.h"
#include "vistrel/base/progress_box.h"
#include "vistrel/base/postfach.h"

namespace vistrel {

class Browser;
class KartenLeser;
class DeepReader;

class CardCheck {
 public:
  CardCheck(Context& cx, Browser& browser);
  ~CardCheck();
  CardCheck(const CardCheck&) = delete;
  CardCheck& operator=(const CardCheck&) = delete;

  // Checks the clips of the folder shown; while a check reads, raises its window
  // instead. (Clip menu "Check card…", Ctrl+K) With `deep`, every frame of every
  // clip is then decoded in a second pass, the quick pass's report showing
  // meanwhile. (Clip menu "Check card deeply…")
  void pruefen(bool deep = false);
  // Stops the deep pass; the report keeps the quick pass's findings. (Cancel of
  // the deep pass's progress window)
  void deep_abbrechen();
  bool deep_laeuft() const { return _deep != nullptr; }
  // Stops the reading and closes the progress window; no report. (Cancel, the
  // progress window's close box)
  void abbrechen();
  // Stops the reading and closes both windows. (shutdown)
  void beenden();

  // Selects and loads the report's clip `clip` in the main window, entering its
  // folder again when the browser has moved on. (a click on a row)
  void zeile_waehlen(std::size_t clip);
  // Writes the report to `datei` in one step; false (with the reason in the status
  // line) when it cannot. (the export buttons after their file dialog)
  bool csv_schreiben(const std::string& datei);
  bool html_schreiben(const std::string& datei);
  // Where the exports' save dialog may start when the report's folder cannot be
  // written (a card mounted read-only): the render folder. (shell, once)
  void set_fallback_folder(std::function<std::string()> folder) { _fallback_folder = std::move(folder); }
  // The folder the exports' save dialog starts in: the report's folder when it can
  // be written, else the fallback folder, else the home folder. (export, tests)
  std::string export_folder() const;
  // Asks for a file in a save dialog and writes the report there as CSV or, with
  // `html`, as a web page. (the export buttons)
  void _exportieren(bool html);
  // The table as tab-separated text onto the clipboard. ("Copy")
  void kopieren();
  // Closes the report window. ("Done", the close box)
  void schliessen();

  bool laeuft() const { return _leser != nullptr || _deep != nullptr; }
  // The last report (kept after its window closed until the next check).
  const std::optional<KartenBericht>& bericht() const { return _bericht; }

  // ---- test accessors
  const tk::Widget& fortschritt_fenster() const { return _fortschritt.fenster(); }
  const tk::Widget& bericht_fenster() const { return _fenster; }
  const tk::Widget& tabelle_widget() const { return _tabelle; }
  const tk::Widget& funde_widget() const { return _funde; }
  const tk::Widget& zusammenfassung() const { return _summe; }
  const tk::Widget& list_order_widget() const { return _list_order; }
  const tk::Widget& decoded_label() const { return _decoded; }
  tk::Interp::JobId poll_job() const { return _poll_job; }  // the progress poll pending, 0 when none
  // The first text line of the table that shows clip `clip` (1-based Tk line).
  int zeile_von(std::size_t clip) const;
  // Orders the report's table by start timecode or as the list. ("List order")
  void set_row_order(RowOrder order);

 private:
  // A reader's worker has finished a clip: in the reader's box, read by `_reader_news`.
  enum class ReaderNews { ClipRead, ClipDecoded };
  Postfach<ReaderNews>& _news();
  void _reader_news();
  void _nachsehen();
  void _deep_starten();
  void _deep_nachsehen();
  void _fortschritt_zeigen();
  void _fortschritt_setzen();
  void _fortschritt_schliessen();
  void _bericht_zeigen();
  void _bericht_bauen();
  std::string _tabelle_fuellen();  // answers the longest line
  void _funde_fuellen();
  void _geklickt(int x, int y);
  bool _schreiben(const std::string& datei, const std::string& text, const std::string& was);

  Context& _cx;
  Browser& _browser;
  std::function<std::string()> _fallback_folder;  // set by `set_fallback_folder`

  std::unique_ptr<KartenLeser> _leser;     // while reading
  std::unique_ptr<DeepReader> _deep;       // while the deep pass decodes
  std::vector<std::size_t> _deep_clips;    // the report's clip of each deep job
  bool _deep_wanted = false;               // the check under way is a deep one
  std::string _ordner;                     // the folder being read
  std::optional<KartenBericht> _bericht;
  tk::Interp::JobId _poll_job = 0;
  tk::Interp::JobId _heben_job = 0;
  int _polls = 0;                          // polls of the current reading
  std::unique_ptr<Postfach<ReaderNews>> _news_box;  // made on first use; its box is shared with the readers' workers

  ProgressBox _fortschritt;
  // report window
  tk::Widget _fenster, _summe, _funde, _tabelle;
  std::optional<std::size_t> _gewaehlt;    // the clip whose row was last clicked
  std::vector<std::size_t> _rows;          // the clip of each table row, as filled
  RowOrder _order = RowOrder::StartTimecode;  // kept for the next report
  tk::Widget _list_order;                  // the "List order" check box
  tk::Widget _decoded;                     // says whether the pictures were decoded
};

}  // namespace vistrel
