// What the tests read and drive inside the card check: its state, its windows and
// the export as the buttons run it.
#pragma once

#include <cstddef>
#include <optional>

#include "tk/tk.h"
#include "vistrel/card_check/card_check.h"
#include "vistrel/card_check/card_report.h"

namespace vistrel {

class CardCheckTestView {
 public:
  // Asks for a file in a save dialog and writes the report there, as the export
  // buttons do (`html`: the web page).
  static void export_report(CardCheck& c, bool html) { c._export(html); }
  // A check reads, or its deep pass decodes.
  static bool running(const CardCheck& c) { return c._reader != nullptr || c._deep != nullptr; }
  static bool deep_running(const CardCheck& c) { return c._deep != nullptr; }
  // The last report (kept after its window closed until the next check).
  static const std::optional<CardReport>& report(const CardCheck& c) { return c._report; }
  static const tk::Widget& progress_window(const CardCheck& c) { return c._progress.window(); }
  static const tk::Widget& report_window(const CardCheck& c) { return c._window; }
  static const tk::Widget& table_widget(const CardCheck& c) { return c._table; }
  static const tk::Widget& findings_widget(const CardCheck& c) { return c._findings; }
  static const tk::Widget& summary(const CardCheck& c) { return c._sum; }
  static const tk::Widget& list_order_widget(const CardCheck& c) { return c._list_order; }
  static const tk::Widget& decoded_label(const CardCheck& c) { return c._decoded; }
  // The progress poll pending, 0 when none.
  static tk::Interp::JobId poll_job(const CardCheck& c) { return c._poll_job; }
  // The first text line of the table that shows clip `clip` (1-based Tk line).
  static int row_of(const CardCheck& c, std::size_t clip) { return c._row_of(clip); }
};

}  // namespace vistrel
