// The browser column: header with title, navigation and sort controls, the path
// line and the scrollable list.
#include <cstdio>

#include "vistrel/browser/browser.h"
#include "vistrel/routes/routes.h"
#include "vistrel/base/palette.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/browser/clip_row.h"

namespace vistrel {

namespace {

std::string colour(std::string_view c) { return std::string(c); }
std::vector<std::string> pair(int a, int b) { return {std::to_string(a), std::to_string(b)}; }

}  // namespace

Browser::Browser(Context& cx, PlayerForBrowser& player_view, Routes& routes)
    : _cx(cx), _player_view(player_view), _routes(routes) {
  // Codec labels arrive in batches: a worker's ring wakes the loop, which brings
  // every answer waiting to its row.
  _codecs_ready = std::make_unique<Mailbox<bool>>([this] {
    try {
      _add_later_codecs();
    } catch (...) {
      _cx.log_exception("codec marks");
    }
  });
  _routes.on_codecs_ready([box = _codecs_ready->box()] { box->post(true); });
  // A big folder's listing arrives from its worker.
  _levels_read = std::make_unique<Mailbox<LevelAnswer>>([this] {
    try {
      _take_levels();
    } catch (...) {
      _cx.log_exception("folder");
    }
  });
  if (const auto* api = _cx.thumbs_api()) {
    try {
      _thumb_maker = api->make_thumb_maker();
      _thumbs_ready = std::make_unique<Mailbox<bool>>([this] {
        try {
          _take_thumbs();
        } catch (...) {
          _cx.log_exception("thumbnails");
        }
      });
      // The box is shared: a ring after the browser went lands in a box nobody reads.
      _thumb_maker->on_ready([box = _thumbs_ready->box()] { box->post(true); });
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ThumbMaker: %s\n", e.what());
    }
  }
}

Browser::~Browser() {
  _routes.on_codecs_ready({});
  _rows.clear();
  if (_thumb_maker) _thumb_maker->on_ready({});
  _thumb_maker.reset();
}

void Browser::delete_rows() { _rows.clear(); }

void Browser::end_runs() { vistrel::end_runs(_ffthumb_running); }

void Browser::pause_thumbs() {
  if (!_thumb_maker) return;
  _thumb_maker->stop();
  _thumb_maker->on_ready({});  // the shutdown takes no more pictures
}

void Browser::set_width(int px) { _cx.configure(_browser, {{"-width", std::to_string(px)}}); }

void Browser::build_browser() {
  tk::Interp& ip = _cx.tk();
  tk::FrameOptions fo;
  fo.fill = colour(PANEL);
  fo.radius = 12;
  fo.width = _cx.prefs().browser_width;
  _browser = tk::rounded_frame(_cx.root(), fo);
  // The column keeps its width whatever its content asks for.
  ip.call("pack", "propagate", _browser.path, 0);
  _browser.grid("-row", 0, "-column", 0, "-sticky", "nsw", "-padx", pair(12, 0), "-pady", pair(12, 0));

  // Header: title on the left; from the right the sort pair, "Folder…", "Volumes", "↰".
  _head = tk::plain_frame(_browser);
  _head.pack("-side", "top", "-fill", "x", "-padx", 10, "-pady", pair(10, 4));
  _title = tk::label(_head, {.text = "Media", .fg = colour(TXT), .font = helvetica(14, true)});
  _title.pack("-side", "left");
  _sortbox = _sort_pair(_head);
  _sortbox.pack("-side", "right", "-padx", pair(5, 0));
  _folder_btn = _cx.pill(
      _head, "Folder\u2026", [this] { pick_folder(); }, "ghost", 62, 26, helvetica(11));
  _folder_btn.pack("-side", "right");
  _volumes_btn = _cx.pill(
      _head, "Volumes", [this] { show_volumes(); }, "ghost", 60, 26, helvetica(11));
  _volumes_btn.pack("-side", "right", "-padx", pair(0, 4));
  _up_btn = _cx.pill(
      _head, "\u21b0", [this] { go_up(); }, "ghost", 28, 26, helvetica(13));
  _up_btn.pack("-side", "right", "-padx", pair(0, 4));
  _set_sort_buttons();
  _head.bind("<Configure>", [this](tk::Event&) {
    _cx.tk().after_idle([this] {
      try {
        _fit_head();
      } catch (...) {
        _cx.log_exception("layout");
      }
    });
  });

  _path_row = tk::label(_browser, {.text = "", .fg = colour(PLACE), .font = menlo(9), .anchor = "w"});
  _path_row.pack("-side", "top", "-fill", "x", "-padx", 12, "-pady", pair(0, 6));

  _list = tk::scrollable_frame(_browser);
  _list.frame.pack("-side", "top", "-fill", "both", "-expand", 1, "-padx", 6, "-pady", pair(0, 10));
}

void Browser::_fit_head() {
  if (!_head.exists()) return;
  if (_head.winfo_int("width") <= 1) return;
  auto req = [](const tk::Widget& w) { return w.exists() ? w.winfo_int("reqwidth") : 0; };
  const long long needed =
      req(_up_btn) + req(_volumes_btn) + req(_folder_btn) + 8 + req(_sortbox) + 5 + req(_title) + 8;
  const std::string layout = _head.winfo_int("width") >= needed ? "voll" : "ohne_titel";
  // Acting only on a change keeps one adjustment from triggering the next.
  if (layout == _head_layout) return;
  _head_layout = layout;
  const bool shown = !_cx.tk().call("winfo", "manager", _title.path).empty();
  if (layout == "voll" && !shown) {
    _title.pack("-side", "left");
  } else if (layout == "ohne_titel" && shown) {
    _cx.tk().call("pack", "forget", _title.path);
  }
}

}  // namespace vistrel
