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

// Runs a card check in one or two passes and shows the result in a report window. `check` hands
// the browser's clips to a reader; `_look_up` polls it, builds the report and, when a deep check
// was asked for, starts the decoding pass that `_look_up_deep` polls in the same way. The readers
// also post to a mailbox, so that `_reader_news` can finish a pass ahead of the next poll. Both
// passes share `_poll_job`, where 0 means that no poll is pending. The report data outlives its
// window, so row choice, export and copy work from `_report` and test whether the window exists.
constexpr int POLL_MS = 100;
// A check that is through within this many polls never shows its progress window.
constexpr int STILL_POLLS = 3;

// The folder's own name for titles and file names ("card" for the root).
std::string folder_name(const std::string& folder) {
  const std::string n = tavlo_core::base_name(folder);
  return n.empty() ? std::string("card") : tavlo_core::utf8_replace(n);
}

}  // namespace

CardCheck::CardCheck(Context& cx, Browser& browser) : _cx(cx), _browser(browser), _progress(cx) {}

CardCheck::~CardCheck() {
  try {
    // `end` makes Tk calls that may throw, and an exception leaving a destructor would terminate
    // the program.
    end();
  } catch (...) {
  }
}

// ---------------------------------------------------------------- reading

void CardCheck::check(bool deep) {
  // One check at a time: while either pass runs, a further request, deep or not, only raises the
  // progress window and repeats the message.
  if (_reader || _deep) {
    _progress.raise();
    _cx.say("The card check is still reading " + folder_name(_folder) + " \u2026");
    return;
  }
  // Every file, the pieces of a recording the list shows once among them.
  const std::vector<std::string> clips = _browser.all_clips();
  if (clips.empty()) {
    _cx.say("No clips to check here.", true);
    return;
  }
  std::vector<CardReader::Job> jobs;
  jobs.reserve(clips.size());
  for (const auto& p : clips) {
    // The camera's clip name on a P2 card whatever the list shows: the table has a
    // column for the file name beside it.
    std::string name = tavlo_core::p2_clip_name(p);
    jobs.push_back({p, name.empty() ? _browser.shown_name(p) : std::move(name)});
  }
  // Remembered for the whole check, because the browser may show another folder by the time the
  // report is made.
  _folder = _browser.folder();
  _polls = 0;
  _deep_wanted = deep;
  // The callback captures the mailbox's box and not this object, and it does nothing but post. The
  // result is picked up in `_reader_news` or in a poll.
  _reader =
      std::make_unique<CardReader>(std::move(jobs), 2, [box = _news().box()] { box->post(ReaderNews::ClipRead); });
  _cx.say("Checking " + count_text(static_cast<long long>(clips.size()), "clip", "clips") + " \u2026");
  _poll_job = _cx.tk().after(POLL_MS, [this] { _look_up(); });
}

Mailbox<CardCheck::ReaderNews>& CardCheck::_news() {
  // Made on first use and then kept, so both passes and later checks share one mailbox.
  if (!_news_box) _news_box = std::make_unique<Mailbox<ReaderNews>>([this] { _reader_news(); });
  return *_news_box;
}

void CardCheck::_reader_news() {
  _news_box->empty();
  // No poll pending: a poll is under way (a window it opens may run the loop) and
  // finishes the reading itself, or nothing reads any more.
  if (_poll_job == 0) return;
  const bool read = _reader && _reader->done();
  // `_look_up` releases the reader before it starts the deep pass, so a deep reader counts only
  // when `_reader` is gone, and the two flags can never both be true.
  const bool decoded = !_reader && _deep && _deep->finished();
  // News of a clip that is not the last ends here and leaves the pending poll in place to update
  // the progress.
  if (!read && !decoded) return;
  // The last clip is through: the report comes now instead of at the next poll.
  _cx.tk().after_cancel(_poll_job);
  _poll_job = 0;
  if (read)
    _look_up();
  else
    _look_up_deep();
}

void CardCheck::_look_up() {
  // The timer has fired, so its id is spent. Clearing it first also tells `_reader_news` that a
  // poll is under way, should the event loop run inside this call.
  _poll_job = 0;
  if (_news_box) _news_box->empty();  // what a waker without its pipe never took
  if (!_reader) return;
  try {
    if (_reader->done()) {
      _close_progress();
      // The result is taken out before the reset destroys the reader that holds it.
      std::vector<CardClip> clips = _reader->result();
      _reader.reset();
      _report = make_report(_folder, std::move(clips));
      // A new report knows nothing of the order picked earlier, so the choice kept in `_order` is
      // carried over.
      _report->order = _order;
      // The choice is a position in the clips of the previous report and would point at an
      // unrelated clip in this one.
      _chosen.reset();
      _show_report();
      const std::size_t n = _report->findings.size();
      _cx.say(
          "Card check: " + count_text(static_cast<long long>(_report->clips.size()), "clip", "clips") + ", " +
              (n == 0 ? std::string("no findings.") : count_text(static_cast<long long>(n), "finding.", "findings.")),
          n > 0);
      // The deep pass starts only after the quick report is on screen, which is why `cancel_deep`
      // can leave that report standing.
      if (_deep_wanted) _start_deep();
      return;
    }
    // The equality makes the window open once, on the third poll, about 300 ms after the start. A
    // reader that is done by then has already returned above.
    if (++_polls == STILL_POLLS) _show_progress();
    _set_progress();
  } catch (...) {
    _cx.log_exception("card check");
  }
  // Polls are single timers, so each one arms the next while the reader lives. After an exception
  // the reader decides too: if it still exists the poll is tried again, if it was already released
  // the polling ends.
  if (_reader) _poll_job = _cx.tk().after(POLL_MS, [this] { _look_up(); });
}

// ---------------------------------------------------------------- deep pass

void CardCheck::_start_deep() {
  std::vector<DeepReader::Job> jobs;
  _deep_clips.clear();
  // Jobs follow the table's row order, and `_deep_clips` notes which clip each job belongs to.
  // With rows 2, 0, 1 and clip 0 unreadable, `_deep_clips` becomes {2, 1}, so result 0 goes to
  // clip 2 and result 1 to clip 1.
  for (const std::size_t i : rows(*_report)) {
    const CardClip& k = _report->clips[i];
    // The job needs the duration from the record, so a clip without one is left out, as is a clip
    // whose truncation test could not read it.
    if (!k.record || k.truncation.state == tavlo_core::Truncation::State::Unreadable) continue;
    jobs.push_back({k.path, k.record->duration()});
    _deep_clips.push_back(i);
  }
  _deep =
      std::make_unique<DeepReader>(std::move(jobs), 2, [box = _news().box()] { box->post(ReaderNews::ClipDecoded); });
  // Unlike the quick pass, this one opens its progress window at once, without waiting for some
  // polls.
  _progress.open("cardcheck_deep", "Checking card deeply",
                 "Decoding every frame of " + folder_name(_folder) + " \u2026", 200, [this] { cancel_deep(); });
  _poll_job = _cx.tk().after(POLL_MS, [this] { _look_up_deep(); });
}

void CardCheck::_look_up_deep() {
  _poll_job = 0;
  if (_news_box) _news_box->empty();  // what a waker without its pipe never took
  // The results are merged into the existing report, so without one there is nothing to attach
  // them to.
  if (!_deep || !_report) return;
  try {
    if (_deep->finished()) {
      std::vector<tavlo_core::DeepCheck> results = _deep->results();
      _deep.reset();
      _close_progress();
      std::vector<CardClip> clips = std::move(_report->clips);
      // `_deep_clips` translates a job number back into a clip position; the double bound keeps
      // the loop inside both lists should their lengths differ.
      for (std::size_t j = 0; j < results.size() && j < _deep_clips.size(); ++j)
        clips[_deep_clips[j]].deep = std::move(results[j]);
      const RowOrder order = _report->order;
      // The report is made anew from the completed clips, so its findings are those of the whole
      // check and not of the decoding alone. Order and decoded mark have to be set again on the
      // new object.
      _report = make_report(_folder, std::move(clips));
      _report->order = order;
      _report->decoded = true;
      _show_report();
      const std::size_t n = _report->findings.size();
      _cx.say(
          "Deep card check: every frame decoded, " +
              (n == 0 ? std::string("no findings.") : count_text(static_cast<long long>(n), "finding.", "findings.")),
          n > 0);
      return;
    }
    const std::size_t n = _deep->count(), g = _deep->done();
    std::string number = std::to_string(g) + " / " + std::to_string(n) + " clips";
    // The remaining time is added only when the reader can give an estimate.
    if (const auto left = _deep->seconds_left()) number += " \u00b7 " + tavlo_core::fmt_dur(*left) + " left";
    // With 3 of 12 clips done the bar stands at 0.25. Without jobs it is shown full, which also
    // avoids dividing by zero.
    _progress.set(n ? static_cast<double>(g) / static_cast<double>(n) : 1.0, number);
  } catch (...) {
    _cx.log_exception("card check");
  }
  if (_deep) _poll_job = _cx.tk().after(POLL_MS, [this] { _look_up_deep(); });
}

void CardCheck::cancel_deep() {
  if (!_deep) return;
  _cx.tk().after_cancel(_poll_job);
  // With the id at 0, news that a worker posted before it stopped is ignored by `_reader_news`.
  _poll_job = 0;
  _deep.reset();  // stops the decoding and joins the workers
  _close_progress();
  _cx.say("Deep card check cancelled; the report shows the quick check.");
}

void CardCheck::cancel() {
  _cx.tk().after_cancel(_poll_job);
  _poll_job = 0;
  // Noted before the resets below, which would make both pointers null and the message impossible.
  const bool lief = _reader != nullptr || _deep != nullptr;
  _deep.reset();
  _reader.reset();  // stops the reads and joins the workers
  _close_progress();
  if (lief) _cx.say("Card check cancelled.");
}

// The silent counterpart of `cancel`: it gives no message and also closes the report window. The
// destructor relies on it to stop the timer and the workers before the members go away.
void CardCheck::end() {
  _cx.tk().after_cancel(_poll_job);
  _poll_job = 0;
  _deep.reset();
  _reader.reset();
  _close_progress();
  close();
}

// ---------------------------------------------------------------- progress window

void CardCheck::_show_progress() {
  _progress.open("cardcheck_progress", "Checking card", "Reading " + folder_name(_folder) + " \u2026", 84,
                 [this] { cancel(); });
}

void CardCheck::_set_progress() {
  // Polls before the third find no progress window open and change nothing.
  if (!_reader || !_progress.open()) return;
  const std::size_t n = _reader->count();
  const std::size_t g = _reader->read();
  _progress.set(n ? static_cast<double>(g) / static_cast<double>(n) : 1.0,
                std::to_string(g) + " / " + std::to_string(n));
}

void CardCheck::_close_progress() { _progress.close(); }

// ---------------------------------------------------------------- report window

void CardCheck::_show_report() {
  // Closing first keeps it to one report window and clears the handles that `_build_report` fills
  // again.
  close();
  try {
    _build_report();
  } catch (...) {
    _cx.log_exception("card check");
    // Removes a window that was only partly built. `_report` stays, so its data can still be
    // written or copied.
    close();
  }
}

void CardCheck::_build_report() {
  tk::Interp& ip = _cx.tk();
  const std::string path = ip.child_path(".", "cardcheck");
  ip.call("toplevel", path, "-background", c(BG));
  // Stored right after the toplevel is created, so that `close` can destroy it if a later step
  // throws.
  _window = tk::Widget{&ip, path};
  ip.call("wm", "title", path, "Card check: " + folder_name(_report->folder));
  ip.call("wm", "geometry", path, "1060x640");
  ip.call("wm", "minsize", path, 640, 360);
  // Without this handler Tk would destroy the window by itself, and the handles, `_rows` and the
  // pending raise job would not be cleared by `close`.
  ip.call("wm", "protocol", path, "WM_DELETE_WINDOW",
          ip.command([this](const std::vector<std::string>&) { close(); }, path));
  // Escape closes the report as Done does; bound on the window's own tag so it
  // works from every widget inside.
  ip.bind(path, "<Escape>", [this](tk::Event& e) {
    e.stop = true;
    close();
  });

  window_head(_window, "Card check: " + folder_name(_report->folder), _report->folder, 1000, 6);
  const std::size_t n = _report->findings.size();
  tk::LabelOptions so;
  so.text = count_text(static_cast<long long>(_report->clips.size()), "clip", "clips") + " \u00b7 " +
            (n == 0 ? std::string("no findings") : count_text(static_cast<long long>(n), "finding", "findings"));
  so.fg = n == 0 ? c(DIM) : c(MARK);
  so.font = helvetica(12);
  so.anchor = "w";
  _sum = tk::label(_window, so);
  _sum.pack("-anchor", "w", "-fill", "x", "-padx", 20, "-pady", "0 8");
  tk::LabelOptions dop;
  dop.text = _report->decoded ? "Every frame decoded."
                              : "Quick check: headers and indexes read, pictures not decoded (Clip \u203a Check card "
                                "deeply\u2026 decodes every frame).";
  dop.fg = c(DIM);
  dop.font = helvetica(11);
  dop.anchor = "w";
  _decoded = tk::label(_window, dop);
  _decoded.pack("-anchor", "w", "-fill", "x", "-padx", 20, "-pady", "0 8");

  // Packed before the table, because Tk's packer hands out space in packing order: when the window
  // gets small, the table shrinks and the buttons stay visible.
  tk::Widget bottom = tk::plain_frame(_window, c(BG));
  bottom.pack("-side", "bottom", "-fill", "x", "-padx", 20, "-pady", "10 16");
  _cx.pill(
         bottom, "Export CSV\u2026", [this] { _export(false); }, "dark", 120, 32)
      .pack("-side", "left");
  _cx.pill(
         bottom, "Export HTML\u2026", [this] { _export(true); }, "dark", 130, 32)
      .pack("-side", "left", "-padx", "8 0");
  _cx.pill(
         bottom, "Copy", [this] { copy(); }, "dark", 90, 32)
      .pack("-side", "left", "-padx", "8 0");
  _cx.pill(
         bottom, "Done", [this] { close(); }, "primary", 100, 32)
      .pack("-side", "right");
  // The table by start timecode; the list's order on request.
  const std::string var = path + ".list_order";
  // Set before the checkbutton exists, so that it opens in the state of `_order`, which outlasts
  // the single window.
  ip.call("set", var, _order == RowOrder::List ? 1 : 0);
  _list_order =
      tk::make(bottom, "checkbutton", "-text", "List order", "-variable", var, "-background", c(BG), "-foreground",
               c(TXT), "-selectcolor", c(TROUGH), "-activebackground", c(BG), "-activeforeground", c(TXT),
               "-highlightthickness", 0, "-borderwidth", 0, "-font", helvetica(12));
  // Configured in a second step because the command is registered under the widget's path, which
  // is known only once the widget has been made.
  _list_order.configure(
      "-command", ip.command(
                      [this, var](const std::vector<std::string>&) {
                        try {
                          // Tk changes the variable before it runs the command, so the value read
                          // here is already the new state.
                          _set_row_order(_cx.tk().call("set", var) == "1" ? RowOrder::List : RowOrder::StartTimecode);
                        } catch (...) {
                          _cx.log_exception("card check");
                        }
                      },
                      _list_order.path));
  _list_order.pack("-side", "right", "-padx", "0 16");

  // Shared by the findings and the table. The insertion cursor has the colour of the background,
  // so it does not show in these read-only texts.
  auto box = [&](const tk::Widget& parent, int height, const char* wrap) {
    return tk::make(parent, "text", "-background", c(TROUGH), "-foreground", c(TXT), "-font", menlo(11), "-wrap", wrap,
                    "-height", height, "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 1,
                    "-highlightbackground", c(BORDER), "-highlightcolor", c(BORDER), "-padx", 10, "-pady", 6,
                    "-insertbackground", c(TROUGH), "-selectbackground", c(ACCENT), "-selectforeground", "#FFFFFF",
                    "-cursor", "arrow");
  };
  auto bar = [&](const tk::Widget& parent, const char* direction) {
    return tk::make(parent, "scrollbar", "-orient", direction, "-background", c(PANEL), "-troughcolor", c(TROUGH),
                    "-activebackground", c(BORDER), "-highlightthickness", 0, "-borderwidth", 0, "-relief", "flat",
                    "-elementborderwidth", 0, "-width", 10);
  };

  if (n > 0) {
    // Two findings get two lines, forty get six; the rest is reached by scrolling.
    _findings = box(_window, static_cast<int>(std::min<std::size_t>(n, 6)), "word");
    _findings.pack("-fill", "x", "-padx", 20, "-pady", "0 10");
    _fill_findings();
  }

  tk::Widget frame = tk::plain_frame(_window, c(BG));
  frame.pack("-fill", "both", "-expand", 1, "-padx", 20);
  _table = box(frame, 20, "none");
  tk::Widget vertical = bar(frame, "vertical");
  tk::Widget horizontal = bar(frame, "horizontal");
  // Scrollbar and text are linked both ways: the text reports its visible part to the bars, and
  // the bars move the text.
  _table.configure("-yscrollcommand", vertical.path + " set", "-xscrollcommand", horizontal.path + " set");
  vertical.configure("-command", _table.path + " yview");
  horizontal.configure("-command", _table.path + " xview");
  _table.grid("-row", 0, "-column", 0, "-sticky", "nsew");
  vertical.grid("-row", 0, "-column", 1, "-sticky", "ns");
  horizontal.grid("-row", 1, "-column", 0, "-sticky", "ew");
  // Only the table's cell has weight, so all extra space goes to the table and the scrollbars keep
  // their width.
  ip.call("grid", "rowconfigure", frame.path, 0, "-weight", 1);
  ip.call("grid", "columnconfigure", frame.path, 0, "-weight", 1);
  const std::string longest = _fill_table();
  _table.bind("<ButtonRelease-1>", [this](tk::Event& e) { _clicked(e.x, e.y); });
  // As wide as the table when the screen allows, so that no verdict hides.
  try {
    const long long needed = ip.call_int("font", "measure", menlo(11), longest) + 90;
    const long long screen = ip.call_int("winfo", "screenwidth", path) - 40;
    // The inner maximum keeps the upper bound at 640 or more, as `std::clamp` requires. A table
    // needing 1290 px gets 1290 on a 1440 px screen (limit 1400) but 1240 on a 1280 px screen.
    ip.call("wm", "geometry", path, std::to_string(std::clamp(needed, 640LL, std::max(640LL, screen))) + "x640");
  } catch (const tk::Error&) {
  }

  _cx.tk().after_cancel(_raise_job);
  _raise_job = _cx.raise_later(_window);
}

void CardCheck::_fill_findings() {
  // A disabled Tk text ignores insertions and deletions from the program too, so it is enabled for
  // the filling and locked again afterwards.
  _findings.configure("-state", "normal");
  _findings.call("delete", "1.0", "end");
  for (std::size_t i = 0; i < _report->findings.size(); ++i) {
    const Fund& f = _report->findings[i];
    std::string names;
    for (std::size_t k : f.clips)
      names += (names.empty() ? "" : ", ") + tavlo_core::utf8_replace(_report->clips[k].name);
    // Tk takes texts and tags in turn here: the finding without a tag, the names tagged "namen",
    // then a line break. The last finding gets no break, so no empty line follows it.
    _findings.call("insert", "end", "\u2022 " + f.text + " ", "", names, "namen",
                   i + 1 < _report->findings.size() ? "\n" : "");
  }
  _findings.call("tag", "configure", "namen", "-foreground", c(MARK));
  _findings.configure("-state", "disabled");
}

int CardCheck::_row_of(std::size_t clip) const {
  const auto it = std::find(_rows.begin(), _rows.end(), clip);
  return static_cast<int>(it == _rows.end() ? clip : static_cast<std::size_t>(it - _rows.begin())) + 2;
}

void CardCheck::_set_row_order(RowOrder order) {
  // Kept even without a report, so that the next one starts in this order.
  _order = order;
  if (!_report) return;
  _report->order = order;
  if (!_table.exists()) return;
  _fill_table();
  // Refilling deleted the marked text. `_chosen` names a clip and not a row, so the mark can be
  // set again wherever that clip now stands.
  if (_chosen) {
    const std::string z = std::to_string(_row_of(*_chosen));
    _table.call("tag", "add", "gewaehlt", z + ".0", z + ".0 lineend + 1 char");
  }
}

std::string CardCheck::_fill_table() {
  // Has to come before the local `rows` below, which hides the function of that name. `_rows` must
  // match the text line by line, because `_clicked` and `_row_of` translate through it.
  _rows = rows(*_report);
  const auto rows = table(*_report);
  const auto& head = columns();
  // Each column as wide as its widest cell; names with line breaks show them as blanks.
  std::vector<std::size_t> width(head.size(), 0);
  // Counts UTF-8 characters by skipping continuation bytes, so that "Ä1" counts as 2 although it
  // has 3 bytes; padding by bytes would shift the columns.
  auto sign = [](const std::string& s) {
    std::size_t n = 0;
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
    return n;
  };
  // Replaces character for character, which leaves the width unchanged. A line break left in a
  // cell would also split the row and upset the mapping from text line to clip.
  auto flat = [](std::string s) {
    for (char& ch : s)
      if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
    return s;
  };
  for (std::size_t k = 0; k < head.size(); ++k) width[k] = sign(head[k]);
  // Relies on no row having more cells than there are heads, since `width` is sized by the heads.
  for (const auto& z : rows)
    for (std::size_t k = 0; k < z.size(); ++k) width[k] = std::max(width[k], sign(flat(z[k])));
  auto row_text = [&](const std::vector<std::string>& z) {
    std::string t;
    for (std::size_t k = 0; k < z.size(); ++k) {
      const std::string cell = flat(z[k]);
      t += cell;
      // Fills up to the column width plus two blanks: a cell of 5 characters in a column of 8 gets
      // 5 blanks. The last cell gets none, so rows have no trailing blanks.
      if (k + 1 < z.size()) t += std::string(width[k] - sign(cell) + 2, ' ');
    }
    return t;
  };
  _table.configure("-state", "normal");
  _table.call("delete", "1.0", "end");
  std::string longest = row_text(head);
  _table.call("insert", "end", longest, "kopf");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The last column holds the verdict, and anything other than exactly "OK" colours the whole
    // row as a finding.
    const bool gut = rows[i].back() == "OK";
    const std::string text = row_text(rows[i]);
    if (sign(text) > sign(longest)) longest = text;
    // The break goes before the row and not after it, so row i stands on line i + 2 and the text
    // ends without an empty line.
    _table.call("insert", "end", "\n" + text, gut ? "gut" : "schlecht");
  }
  _table.call("tag", "configure", "kopf", "-foreground", c(DIM));
  _table.call("tag", "configure", "schlecht", "-foreground", c(MARK));
  _table.call("tag", "configure", "gewaehlt", "-background", c(CARD_SEL));
  _table.configure("-state", "disabled");
  return longest;
}

void CardCheck::_clicked(int x, int y) {
  try {
    if (!_table.exists()) return;
    const std::string index = _table.call("index", "@" + std::to_string(x) + "," + std::to_string(y));
    const int row = std::stoi(index.substr(0, index.find('.')));
    if (row < 2 || static_cast<std::size_t>(row - 2) >= _rows.size()) return;  // the column heads
    choose_row(_rows[static_cast<std::size_t>(row - 2)]);
  } catch (...) {
    _cx.log_exception("card check");
  }
}

void CardCheck::choose_row(std::size_t clip) {
  if (!_report || clip >= _report->clips.size()) return;
  // Stored whether or not the table exists, so that `_set_row_order` can mark the row again.
  _chosen = clip;
  if (_table.exists()) {
    const std::string z = std::to_string(_row_of(clip));
    _table.call("tag", "remove", "gewaehlt", "1.0", "end");
    // The extra character takes in the line break, which makes Tk draw the background to the right
    // edge and not just behind the text.
    _table.call("tag", "add", "gewaehlt", z + ".0", z + ".0 lineend + 1 char");
  }
  const std::string& path = _report->clips[clip].path;
  try {
    // Selecting within the list is enough while the browser still shows the report's folder. If it
    // has moved on, or the file cannot be selected there, the folder is opened together with the
    // clip.
    if (_browser.folder() != _report->folder || !_browser.select_file(path))
      _browser.folder_with_clip(_report->folder, path);
  } catch (...) {
    _cx.log_exception("card check");
  }
}

// ---------------------------------------------------------------- export and copy

bool CardCheck::_write(const std::string& file, const std::string& text, const std::string& was) {
  std::string error;
  if (!tavlo_core::replace_file(file, text, &error)) {
    _cx.say("Cannot export the " + was + ": " + tavlo_core::utf8_replace(error), true);
    return false;
  }
  _cx.say("Card check exported: " + tavlo_core::utf8_replace(file));
  return true;
}

bool CardCheck::write_csv(const std::string& file) { return _report && _write(file, als_csv(*_report), "card check"); }

bool CardCheck::write_html(const std::string& file) {
  return _report && _write(file, als_html(*_report), "card check");
}

// Picks the folder the save dialog starts in: the card's own if it is writable, then the fallback
// folder, then the home folder, and "/" without HOME. A write-protected card fails the first test.
std::string CardCheck::_export_folder() const {
  auto writable = [](const std::string& folder) {
    std::error_code ec;
    return !folder.empty() && std::filesystem::is_directory(folder, ec) && ::access(folder.c_str(), W_OK) == 0;
  };
  if (_report && writable(_report->folder)) return _report->folder;
  if (_fallback_folder) {
    const std::string folder = _fallback_folder();
    std::error_code ec;
    // The error code is not examined, because `writable` then decides whether the folder can be
    // used, whether it was created now or existed before.
    std::filesystem::create_directories(folder, ec);
    if (writable(folder)) return folder;
  }
  const char* home = std::getenv("HOME");
  return home ? home : "/";
}

void CardCheck::_export(bool html) {
  if (!_report) return;
  std::string file;
  try {
    const std::string extension = html ? ".html" : ".csv";
    const std::string art = html ? "{{HTML page} {.html .htm}}" : "{{CSV table} {.csv}}";
    // The suggested name comes from the card's folder: "A001" gives "A001 check.csv". If the
    // report window has been closed, the dialog belongs to the main window.
    file = _cx.tk().call("tk_getSaveFile", "-parent", _window.exists() ? _window.path : std::string("."), "-title",
                         html ? "Export the card check as a web page" : "Export the card check as CSV", "-initialdir",
                         _export_folder(), "-initialfile", folder_name(_report->folder) + " check" + extension,
                         "-defaultextension", extension, "-filetypes", art);
  } catch (...) {
    _cx.log_exception("card check");
    return;
  }
  if (file.empty()) return;  // the dialog was cancelled
  if (html)
    write_html(file);
  else
    write_csv(file);
}

void CardCheck::copy() {
  if (!_report) return;
  try {
    in_clipboard(_window.exists() ? _window : tk::Widget{&_cx.tk(), "."}, als_text(*_report));
    _cx.say("Card check copied.");
  } catch (...) {
    // The clipboard is a convenience; nothing to tell.
  }
}

// Closes the window but keeps `_report`, `_chosen` and `_order`. The pending raise is cancelled
// first, so that it cannot run for a window that is gone, and the handles are emptied even if
// destroying the window throws.
void CardCheck::close() {
  _cx.tk().after_cancel(_raise_job);
  _raise_job = 0;
  try {
    if (_window.exists()) _window.destroy();
  } catch (...) {
  }
  _window = {};
  _sum = {};
  _findings = {};
  _table = {};
  _list_order = {};
  _decoded = {};
  _rows.clear();
}

}  // namespace vistrel
