// The card check: one report on every clip of the folder or card shown. The
// clips' facts are read in the background (card_reader.h); a progress window with
// Cancel appears when the reading takes a moment; then one report window shows
// the findings and a row per clip, exports the report as CSV or as an HTML page
// (written in one step through the atomic-write helper), copies the table, and
// loads a clip in the main window when its row is clicked.
//
// Threads: main thread only; the readers' workers keep their clips in the reader
// and tell the main thread after each one through a Mailbox, whose waker ends the
// check as soon as the last clip is through; a 100 ms timer keeps the progress
// window up to date. Errors: nothing here throws into Tk; a
// window that cannot be built is reported through `log_exception`, an export that cannot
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
#include "vistrel/base/mailbox.h"

namespace vistrel {

class Browser;
class CardCheckTestView;  // tests read and drive the window through this; defined under tests/
class CardReader;
class DeepReader;

class CardCheck {
 public:
  CardCheck(Context& cx, Browser& browser);
  ~CardCheck();
  CardCheck(const CardCheck&) = delete;
  CardCheck& operator=(const CardCheck&) = delete;

  // Checks the clips of the folder shown; while a check reads, raises its window
  // instead. With `deep`, every frame of every clip is then decoded in a second
  // pass, the quick pass's report showing meanwhile. (MenuKeys: Clip menu "Check
  // card…", Ctrl+K; "Check card deeply…")
  void check(bool deep = false);
  // Stops the deep pass; the report keeps the quick pass's findings. (Cancel of
  // the deep pass's progress window)
  void cancel_deep();
  // Stops the reading and closes the progress window; no report. (Cancel, the
  // progress window's close box)
  void cancel();
  // Stops the reading and closes both windows. (App's shutdown, the destructor)
  void end();

  // Selects and loads the report's clip `clip` in the main window, entering its
  // folder again when the browser has moved on. (a click on a row)
  void choose_row(std::size_t clip);
  // Writes the report to `file` in one step; false (with the reason in the status
  // line) when it cannot. (the export buttons after their file dialog)
  bool write_csv(const std::string& file);
  bool write_html(const std::string& file);
  // Where the exports' save dialog may start when the report's folder cannot be
  // written (a card mounted read-only): the render folder. (App, once)
  void set_fallback_folder(std::function<std::string()> folder) { _fallback_folder = std::move(folder); }
  // The table as tab-separated text onto the clipboard. ("Copy")
  void copy();
  // Closes the report window. ("Done", the close box, a new check, end)
  void close();

 private:
  friend class CardCheckTestView;

  // The folder the exports' save dialog starts in: the report's folder when it can
  // be written, else the fallback folder, else the home folder. (_export)
  std::string _export_folder() const;
  // Asks for a file in a save dialog and writes the report there as CSV or, with
  // `html`, as a web page. (the export buttons)
  void _export(bool html);
  // The first text line of the table that shows clip `clip` (1-based Tk line).
  int _row_of(std::size_t clip) const;
  // Orders the report's table by start timecode or as the list. ("List order")
  void _set_row_order(RowOrder order);
  // A reader's worker has finished a clip: in the reader's box, read by `_reader_news`.
  enum class ReaderNews { ClipRead, ClipDecoded };
  Mailbox<ReaderNews>& _news();
  void _reader_news();
  void _look_up();
  void _start_deep();
  void _look_up_deep();
  void _show_progress();
  void _set_progress();
  void _close_progress();
  void _show_report();
  void _build_report();
  std::string _fill_table();  // answers the longest line
  void _fill_findings();
  void _clicked(int x, int y);
  bool _write(const std::string& file, const std::string& text, const std::string& was);

  Context& _cx;
  Browser& _browser;
  std::function<std::string()> _fallback_folder;  // set by `set_fallback_folder`

  std::unique_ptr<CardReader> _reader;   // while reading
  std::unique_ptr<DeepReader> _deep;     // while the deep pass decodes
  std::vector<std::size_t> _deep_clips;  // the report's clip of each deep job
  bool _deep_wanted = false;             // the check under way is a deep one
  std::string _folder;                   // the folder being read
  std::optional<CardReport> _report;
  tk::Interp::JobId _poll_job = 0;
  tk::Interp::JobId _raise_job = 0;
  int _polls = 0;                                  // polls of the current reading
  std::unique_ptr<Mailbox<ReaderNews>> _news_box;  // made on first use; its box is shared with the readers' workers

  ProgressBox _progress;
  // report window
  tk::Widget _window, _sum, _findings, _table;
  std::optional<std::size_t> _chosen;         // the clip whose row was last clicked
  std::vector<std::size_t> _rows;             // the clip of each table row, as filled
  RowOrder _order = RowOrder::StartTimecode;  // kept for the next report
  tk::Widget _list_order;                     // the "List order" check box
  tk::Widget _decoded;                        // says whether the pictures were decoded
};

}  // namespace vistrel
