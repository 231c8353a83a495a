// The clip list on the real App under Xvfb: the visible window over hundreds of
// rows, scrolling, selection, sorting and the header.
#include "tests/app/browser_support.h"

#include <set>

using namespace browser_test;

namespace {

class BrowserList : public BrowserApp {
 protected:
  // A folder of `n` clips clip_000.mov … (sparse, so sizes cost nothing) and `folder`
  // sub-folders.
  fs::path big_folder(int n, int folder = 0) {
    const fs::path dir = scratch("list-big");
    char name[32];
    for (int i = 0; i < n; ++i) {
      std::snprintf(name, sizeof name, "clip_%03d.mov", i);
      sparse(dir / name, 1 << 20);
    }
    for (int i = 0; i < folder; ++i) fs::create_directories(dir / ("dir_" + std::to_string(i)));
    return dir;
  }

  int canvas_height() {
    return static_cast<int>(vistrel::BrowserTestView::list(app().browser()).canvas.winfo_int("height"));
  }
  double canvas_top() {
    return app().tk().call_double(vistrel::BrowserTestView::list(app().browser()).canvas.path, "canvasy", 0);
  }

  // The arranged windows must be: top spacer, rows first … last − 1, bottom spacer.
  void expect_arrangement() {
    const auto [first, last] = vistrel::BrowserTestView::view(app().browser());
    std::vector<std::string> want{vistrel::BrowserTestView::space_top(app().browser()).path};
    for (int i = first; i < last; ++i) want.push_back(app().browser().rows()[i]->widget().path);
    want.push_back(vistrel::BrowserTestView::space_bottom(app().browser()).path);
    EXPECT_EQ(arranged(app()), want);
    const int h = vistrel::BrowserTestView::row_height(app().browser());
    const int n = static_cast<int>(app().browser().rows().size());
    // The rows' frame carries only the arranged rows and sits where they belong on
    // the canvas (an X window wraps beyond 32767 px); the scroll region spans all rows.
    EXPECT_EQ(vistrel::BrowserTestView::space_top(app().browser()).winfo_int("reqheight"), 1);
    EXPECT_EQ(vistrel::BrowserTestView::space_bottom(app().browser()).winfo_int("reqheight"), 1);
    const std::string& canvas = vistrel::BrowserTestView::list(app().browser()).canvas.path;
    const auto at = app().tk().call_list(canvas, "coords", "inner");
    ASSERT_EQ(at.size(), 2u);
    EXPECT_NEAR(std::stod(at[1]), first > 0 ? first * h - 1 : 0, 0.5);
    const auto region = app().tk().call_list(canvas, "cget", "-scrollregion");
    ASSERT_EQ(region.size(), 4u);
    EXPECT_NEAR(std::stod(region[3]) - std::stod(region[1]), static_cast<double>(n) * h, 2.0);
    EXPECT_EQ(vistrel::BrowserTestView::view(app().browser()),
              vistrel::view_window(canvas_top(), canvas_height(), h, n));
  }
};

TEST_F(BrowserList, HundredsOfRowsArrangeOnlyTheVisibleWindow) {
  const fs::path dir = big_folder(500, 3);
  app().browser().enter_folder(dir.string());
  ASSERT_EQ(app().browser().rows().size(), 503u);
  pump(300ms);
  const int h = vistrel::BrowserTestView::row_height(app().browser());
  ASSERT_GT(h, 8);
  ASSERT_GT(canvas_height(), 50);

  // About the visible rows plus six beyond the lower edge.
  const auto [first, last] = vistrel::BrowserTestView::view(app().browser());
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, canvas_height() / h + 1 + 6);
  expect_arrangement();

  // The scroll bar covers the whole list.
  pump(200ms);
  const auto region =
      app().tk().call_list(vistrel::BrowserTestView::list(app().browser()).canvas.path, "cget", "-scrollregion");
  ASSERT_EQ(region.size(), 4u);
  EXPECT_NEAR(std::stod(region[3]) - std::stod(region[1]), 503.0 * h, 2.0);

  // Dragging the scroll bar to the middle: the next tick arranges the right rows.
  vistrel::BrowserTestView::list(app().browser()).canvas.call("yview", "moveto", 0.5);
  pump(200ms);
  const int middle = static_cast<int>(canvas_top()) / h;
  EXPECT_NEAR(middle, 251, 2);
  EXPECT_EQ(vistrel::BrowserTestView::view(app().browser()).first, middle - 6);
  expect_arrangement();
}

TEST_F(BrowserList, OneWheelStepRearrangesOnlyRowsThatEnterOrLeave) {
  app().browser().enter_folder(big_folder(300).string());
  pump(300ms);
  vistrel::BrowserTestView::list(app().browser()).canvas.call("yview", "moveto", 0.3);
  pump(200ms);
  const auto before = arranged(app());
  const auto view_before = vistrel::BrowserTestView::view(app().browser());

  // A wheel step down over a row (X11 buttons 4 and 5).
  app().tk().call("event", "generate",
                  vistrel::ClipRowTestView::namelbl(*app().browser().rows()[view_before.first + 8]).path, "<Button-5>");
  pump(200ms);
  const auto after = arranged(app());
  const auto view_after = vistrel::BrowserTestView::view(app().browser());
  EXPECT_GT(canvas_top(), 0.3 * 300 * vistrel::BrowserTestView::row_height(app().browser()));
  expect_arrangement();
  // Rows kept in both windows keep their place; only the edges moved.
  const int moved = std::abs(view_after.first - view_before.first) + std::abs(view_after.second - view_before.second);
  EXPECT_LE(moved, 4);
  std::size_t shared = 0;
  for (const auto& w : after) shared += std::count(before.begin(), before.end(), w);
  EXPECT_GE(shared, after.size() - 4);
}

TEST_F(BrowserList, SelectionClicksAndTheEnds) {
  const fs::path dir = big_folder(5, 1);
  app().browser().enter_folder(dir.string());
  ASSERT_EQ(app().browser().index(), std::optional<int>(0));

  // A click on any part of a clip row selects it; the row shows the selection colours.
  app().tk().call("event", "generate", vistrel::ClipRowTestView::sublbl(*app().browser().rows()[3]).path, "<Button-1>",
                  "-x", 1, "-y", 1);
  pump(100ms);
  EXPECT_EQ(app().browser().index(), std::optional<int>(2));
  for (std::size_t i = 0; i < app().browser().rows().size(); ++i) {
    const bool sel = i == 3;
    EXPECT_EQ(vistrel::ClipRowTestView::selected(*app().browser().rows()[i]), sel) << i;
    EXPECT_EQ(vistrel::ClipRowTestView::namelbl(*app().browser().rows()[i]).cget("-background"),
              std::string(sel ? vistrel::CARD_SEL : vistrel::CARD))
        << i;
    EXPECT_EQ(vistrel::ClipRowTestView::namelbl(*app().browser().rows()[i]).cget("-foreground"),
              std::string(vistrel::TXT))
        << i;
  }

  const struct {
    void (vistrel::Browser::*step)();
    int start, want;
  } cases[] = {
      {&vistrel::Browser::next_clip, 3, 4},
      {&vistrel::Browser::next_clip, 4, 4},  // at the end the last clip is loaded again
      {&vistrel::Browser::prev_clip, 1, 0},
      {&vistrel::Browser::prev_clip, 0, 0},
  };
  for (const auto& c : cases) {
    app().browser().select_clip(c.start);
    (app().browser().*c.step)();
    EXPECT_EQ(app().browser().index(), std::optional<int>(c.want)) << c.start;
    EXPECT_TRUE(vistrel::ClipRowTestView::selected(*app().browser().rows()[1 + c.want]));
    EXPECT_EQ(app().browser().loading_until(), 0.0);  // the loading deadline is over after the load
  }
  // Invalid indices change nothing.
  app().browser().select_clip(99);
  app().browser().select_clip(-1);
  EXPECT_EQ(app().browser().index(), std::optional<int>(0));
}

TEST_F(BrowserList, SortingKeepsTheSelectionWithoutReloading) {
  const fs::path dir = big_folder(6, 2);
  app().browser().enter_folder(dir.string());
  app().browser().select_clip(2);
  ASSERT_EQ(fs::path(app().browser().clips()[2]).filename(), "clip_002.mov");

  app().browser().toggle_sort_direction();
  EXPECT_EQ(status(), "Sort order: descending");  // no "Reading …": not loaded again
  EXPECT_TRUE(vistrel::pref_bool(app().context().prefs_table(), "list_sort_desc", false));
  EXPECT_EQ(base_names(app().browser().clips()).front(), "clip_005.mov");
  EXPECT_EQ(base_names(app().browser().subfolders()).front(), "dir_1");
  ASSERT_TRUE(app().browser().index().has_value());
  EXPECT_EQ(fs::path(app().browser().clips()[*app().browser().index()]).filename(), "clip_002.mov");
  EXPECT_TRUE(vistrel::ClipRowTestView::selected(*app().browser().rows()[2 + *app().browser().index()]));
  EXPECT_EQ(vistrel::BrowserTestView::sort_dir_btns(app().browser()).front().text(), "\u2191");

  // The criterion menu lists the long labels and sorts by the chosen one.
  vistrel::BrowserTestView::show_sort_menu(app().browser());
  const std::string menu = ".vistrel_sortmenue";
  ASSERT_TRUE(app().tk().exists(menu));
  EXPECT_EQ(app().tk().call(menu, "entrycget", 0, "-label"), "Date Added");
  EXPECT_EQ(app().tk().call(menu, "entrycget", 1, "-label"), "Date Modified");
  EXPECT_EQ(app().tk().call(menu, "entrycget", 2, "-label"), "Name");
  app().tk().call(menu, "invoke", 1);
  app().tk().call(menu, "unpost");
  EXPECT_EQ(status(), "Sorted by date modified");
  EXPECT_EQ(vistrel::pref_text(app().context().prefs_table(), "list_sort", ""), "modified");
  EXPECT_EQ(vistrel::BrowserTestView::sort_btns(app().browser()).front().text(), "Modified");

  // Folder rows stay above clip rows in every order; after idle the first clip row
  // is scrolled to the top.
  pump(200ms);
  for (std::size_t i = 0; i < app().browser().rows().size(); ++i)
    EXPECT_EQ(app().browser().rows()[i]->is_folder, i < 2) << i;

  // Equal times (all made within moments, modification times set equal) sort by name.
  for (int i = 0; i < 6; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "clip_%03d.mov", i);
    fs::last_write_time(dir / name, fs::last_write_time(dir / "clip_000.mov"));
  }
  vistrel::BrowserTestView::resort(app().browser());
  EXPECT_EQ(base_names(app().browser().clips()).front(), "clip_005.mov");
  EXPECT_EQ(base_names(app().browser().clips()).back(), "clip_000.mov");
}

TEST_F(BrowserList, DirectionInTheVolumesViewOnlyFlipsTheArrow) {
  app().browser().show_volumes();
  const auto before = app().browser().subfolders();
  app().browser().toggle_sort_direction();
  EXPECT_EQ(app().browser().subfolders(), before);
  EXPECT_EQ(vistrel::BrowserTestView::sort_dir_btns(app().browser()).front().text(), "\u2191");
  EXPECT_TRUE(vistrel::pref_bool(app().context().prefs_table(), "list_sort_desc", false));
}

TEST_F(BrowserList, ThumbnailsOffGivesFilmStrips) {
  const fs::path dir = big_folder(3);
  app().context().prefs().show_thumbs = false;
  app().browser().enter_folder(dir.string());
  for (const auto& r : app().browser().rows()) EXPECT_FALSE(r->hat_holder());
  app().context().prefs().show_thumbs = true;
  app().browser().fill_list();
  for (const auto& r : app().browser().rows()) EXPECT_TRUE(r->hat_holder());
}

TEST_F(BrowserList, HeaderDropsTheTitleWhenNarrow) {
  ASSERT_TRUE(pump_until([&] { return vistrel::BrowserTestView::head(app().browser()).winfo_int("width") > 1; }, 5s));
  const struct {
    int width;
    bool title;
  } cases[] = {{200, false}, {600, true}, {200, false}};
  for (const auto& c : cases) {
    app().tk().call("grid", "columnconfigure", ".", 0, "-minsize", c.width);
    vistrel::BrowserTestView::column(app().browser()).configure("-width", c.width);
    pump(300ms);
    EXPECT_EQ(!app().tk().call("winfo", "manager", vistrel::BrowserTestView::title(app().browser()).path).empty(),
              c.title)
        << c.width;
  }
}

// A name too long for its column ends in "…" before its extension, and the whole
// name shows as a tooltip; a short name stays whole.
TEST_F(BrowserList, LongNamesEndInAnEllipsisBeforeTheExtensionWithTheWholeNameAsTooltip) {
  const fs::path dir = scratch("list-long");
  const std::string lang = "avcintra100_1080p25_op1a_interview_second_unit_take_14_extra.mxf";
  sparse(dir / lang, 1 << 20);
  sparse(dir / "short.mov", 1 << 20);
  app().browser().enter_folder(dir.string());
  const auto row = [&](const std::string& name) {
    for (const auto& r : app().browser().rows())
      if (vistrel::ClipRowTestView::name(*r) == name) return r;
    ADD_FAILURE() << name << " has no row";
    return app().browser().rows().front();
  };
  const auto lang_row = row(lang);
  ASSERT_TRUE(pump_until([&] {
    return lang_row->built() && vistrel::ClipRowTestView::namelbl(*lang_row).cget("-text") != lang;
  })) << "the long name was never shortened";
  const std::string shown = vistrel::ClipRowTestView::namelbl(*lang_row).cget("-text");
  EXPECT_TRUE(shown.ends_with("\u2026.mxf")) << shown;
  EXPECT_EQ(lang.rfind(shown.substr(0, shown.size() - std::string("\u2026.mxf").size()), 0), 0u) << shown;
  const std::string column = app().tk().call("winfo", "parent", vistrel::ClipRowTestView::namelbl(*lang_row).path);
  EXPECT_LE(app().tk().call_int("font", "measure", vistrel::ClipRowTestView::namelbl(*lang_row).cget("-font"), shown),
            app().tk().call_int("winfo", "width", column));
  EXPECT_EQ(vistrel::ClipRowTestView::namelbl(*row("short.mov")).cget("-text"), "short.mov");

  // The pointer resting on the name shows it whole; leaving takes the tooltip away.
  app().tk().call("event", "generate", vistrel::ClipRowTestView::namelbl(*lang_row).path, "<Enter>", "-x", 2, "-y", 2);
  ASSERT_TRUE(pump_until([&] { return app().tk().exists(".tooltip.text"); }, 5s));
  EXPECT_EQ(app().tk().call(".tooltip.text", "cget", "-text"), lang);
  app().tk().call("event", "generate", vistrel::ClipRowTestView::namelbl(*lang_row).path, "<Leave>");
  EXPECT_TRUE(pump_until([&] { return !app().tk().exists(".tooltip"); }, 5s));
}

// Rows that leave the list's window hand their widgets to rows that enter it: paging
// makes no new windows, and every row shows its own name, summary, colours, picture,
// warnings and mark, never those of the row that had the widgets before.
TEST_F(BrowserList, RowsLeavingTheWindowHandTheirWidgetsToRowsEntering) {
  const fs::path dir = big_folder(300, 2);
  // A long name deep in the list, shortened to its column, and a clip of another size.
  const std::string lang = "clip_150_avcintra100_1080p25_op1a_interview_second_unit_take_14_extra.mxf";
  sparse(dir / lang, 1 << 20);
  sparse(dir / "clip_151_small.mov", 1000);
  app().browser().enter_folder(dir.string());
  ASSERT_EQ(app().browser().rows().size(), 304u);
  pump(300ms);
  const auto& rows = app().browser().rows();
  tk::Interp& ip = app().tk();
  // Near the top: the selected clip, a warned clip with its corner, a marked clip.
  app().browser().select_clip(0);
  rows[5]->set_warn(true);
  rows[5]->set_corner(true);
  rows[6]->set_mark("PREVIEW", true);

  const auto manager = [&](const tk::Widget& w) { return w ? ip.call("winfo", "manager", w.path) : std::string(); };
  const auto expect_own_state = [&](std::size_t i) {
    const auto& r = *rows[i];
    ASSERT_TRUE(r.built()) << i;
    const tk::Widget& label = vistrel::ClipRowTestView::namelbl(r);
    const std::string font = label.cget("-font");
    const int room = static_cast<int>(ip.call_int("winfo", "width", ip.call("winfo", "parent", label.path)));
    EXPECT_EQ(label.cget("-text"),
              vistrel::name_to_fit(
                  vistrel::ClipRowTestView::name(r),
                  [&](const std::string& t) { return static_cast<int>(ip.call_int("font", "measure", font, t)); },
                  room))
        << i;
    EXPECT_EQ(vistrel::ClipRowTestView::full_name(r), vistrel::ClipRowTestView::name(r)) << i;  // the tooltip
    EXPECT_EQ(text_of(vistrel::ClipRowTestView::sublbl(r)), vistrel::ClipRowTestView::sub(r)) << i;
    const std::string& fill = vistrel::ClipRowTestView::selected(r) ? ip.theme.card_selected : ip.theme.card;
    EXPECT_EQ(label.cget("-background"), fill) << i;
    EXPECT_EQ(vistrel::ClipRowTestView::sublbl(r).cget("-background"), fill) << i;
    EXPECT_EQ(manager(vistrel::ClipRowTestView::warning_icon(r)) == "place", r.warn()) << i;
    EXPECT_EQ(manager(vistrel::ClipRowTestView::corner_icon(r)) == "place", vistrel::ClipRowTestView::corner_on(r))
        << i;
    if (r.hat_holder() && !r.warn()) {
      EXPECT_EQ(vistrel::ClipRowTestView::holder_picture(r).cget("-image"), vistrel::ClipRowTestView::img(r)) << i;
    }
    const auto& mark = vistrel::ClipRowTestView::mark_state(r);
    EXPECT_EQ(manager(vistrel::ClipRowTestView::mark(r)) == "grid", mark && !mark->first.empty()) << i;
  };
  const auto expect_window = [&] {
    ip.update_idletasks();
    expect_arrangement();
    const auto [first, last] = vistrel::BrowserTestView::view(app().browser());
    for (int i = first; i < last; ++i) expect_own_state(static_cast<std::size_t>(i));
  };
  const auto scroll_to = [&](double fraction) {
    vistrel::BrowserTestView::list(app().browser()).canvas.call("yview", "moveto", fraction);
    app().browser().follow_view();
    expect_window();
  };
  expect_window();
  // Once the list has been through a window of clip rows only, it has every widget it needs.
  scroll_to(0.5);
  scroll_to(0.0);
  const auto windows_before = vistrel::BrowserTestView::list(app().browser()).inner.children();
  const std::set<std::string> known(windows_before.begin(), windows_before.end());
  for (double fraction : {0.5, 0.47, 0.52, 1.0, 0.0, 0.3}) {
    SCOPED_TRACE(fraction);
    scroll_to(fraction);
  }
  // Page by page through the whole list with the keys, and back.
  for (int k = 0; k < 20; ++k) app().browser().page_down();
  expect_window();
  app().browser().last_clip();
  expect_window();
  app().browser().first_clip();
  expect_window();
  for (const auto& w : vistrel::BrowserTestView::list(app().browser()).inner.children())
    EXPECT_TRUE(known.contains(w)) << w << " is a window made while paging";
}

TEST(NameToFit, CutsTheStemAtACharacterAndKeepsTheExtension) {
  // One unit per character (UTF-8 continuation bytes do not count).
  const auto width = [](const std::string& s) {
    int n = 0;
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
    return n;
  };
  const struct {
    const char* name;
    int room;
    const char* shown;
  } cases[] = {
      {"short.mov", 20, "short.mov"},
      {"avcintra100_1080p25_op1a.mxf", 14, "avcintra1\u2026.mxf"},
      {"no_extension_at_all", 10, "no_extens\u2026"},
      {"Interview \u00C4\u00D6\u00DC \u6771\u4EAC\u6771\u4EAC.mov", 16, "Interview \u00C4\u2026.mov"},
      {"take.with.dots.and.a.long.tail.mp4", 12, "take.wi\u2026.mp4"},
      {"a_name_with_a_long_extension.backup_copy", 12, "a_name_with\u2026"},
      {"abcdefgh.mxf", 3, "\u2026.mxf"},
  };
  for (const auto& c : cases) EXPECT_EQ(vistrel::name_to_fit(c.name, width, c.room), c.shown) << c.name;
}

}  // namespace
