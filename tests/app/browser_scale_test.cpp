// A folder of ten thousand clips on the real App under Xvfb, with the real
// thumbnail maker and codec reader: the first rows show at once, the loop keeps
// its pace while pictures and labels are made, the keys move through the whole
// list, and the work and memory stay with the rows near the view.
#include "tests/app/browser_support.h"
#include "tests/support/tick_gaps.h"

#include <cstdio>
#include <ctime>

using namespace browser_test;

namespace {

using vistrel::BrowserTestView;
using vistrel::ClipRowTestView;

using vistrel_test::TickGaps;

class BrowserScale : public BrowserApp {
 protected:
  // `n` hard links of one short real clip: a big folder in a second.
  fs::path linked_folder(const std::string& tag, int n) {
    const fs::path dir = scratch(tag);
    const fs::path clip = h264_clip(1.0);
    char name[32];
    for (int i = 0; i < n; ++i) {
      std::snprintf(name, sizeof name, "c%05d.mp4", i);
      fs::create_hard_link(clip, dir / name);
    }
    return dir;
  }

  bool arranged_rows_named() {
    const auto [first, last] = BrowserTestView::view(app().browser());
    if (last <= first) return false;
    for (int i = first; i < last; ++i) {
      const auto& r = *app().browser().rows()[i];
      if (!r.built() || text_of(ClipRowTestView::namelbl(r)).empty()) return false;
    }
    return true;
  }

  // Rows on screen (the arranged window less its margin) all show their picture
  // and their codec label.
  bool visible_rows_done() {
    const auto [first, last] = BrowserTestView::view(app().browser());
    const int from = first == 0 ? 0 : first + vistrel::VIEW_MARGIN;
    const int to = std::max(from + 1, last - vistrel::VIEW_MARGIN);
    for (int i = from; i < to && i < static_cast<int>(app().browser().rows().size()); ++i) {
      const auto& r = *app().browser().rows()[i];
      const auto m = ClipRowTestView::mark_state(r);
      if (ClipRowTestView::img(r).empty() || !m || m->first != "H.264") return false;
    }
    return true;
  }

  // The folder's listing has arrived (a big folder is read on a worker).
  bool listed(int n) {
    return app().browser().clips().size() + app().browser().subfolders().size() == static_cast<std::size_t>(n);
  }

  bool loaded(int i) {
    const auto& p = app().player_view().project();
    return p && p->media_path == app().browser().clips()[i];
  }

  void press(const char* sequence) {
    ip().call("focus", "-force", ".");
    ip().call("event", "generate", ".", sequence, "-when", "now");
  }
};

TEST_F(BrowserScale, TenThousandClipsShowAtOnceAndTheLoopKeepsItsPace) {
  constexpr int N = 10000;
  const fs::path dir = linked_folder("scale-10k", N);
  TickGaps gaps(ip());

  // Entering: the folder is read on a worker, the first rows are named at once and
  // the loop keeps its pace meanwhile (the strict figures are the bench's). The
  // measurement takes in the call itself.
  gaps.restart();
  app().browser().enter_folder(dir.string());
  EXPECT_TRUE(pump_until([&] { return listed(N) && arranged_rows_named(); }, 10s)) << "the first rows were not named";
  ASSERT_EQ(app().browser().clips().size(), static_cast<std::size_t>(N));
  EXPECT_LT(gaps.longest_ms(), 150.0) << "entering the folder stalled the loop (wall clock " << gaps.longest_wall_ms()
                                      << " ms)";
  EXPECT_EQ(text_of(ClipRowTestView::namelbl(*app().browser().rows()[0])), "c00000.mp4");
  // The rows' frame fits into an X window (which wraps beyond 32767 px and then
  // shows a few rows only).
  const tk::Widget& inner = BrowserTestView::list(app().browser()).inner;
  ip().update_idletasks();
  EXPECT_LT(inner.winfo_int("reqheight"), 32767);
  EXPECT_EQ(inner.winfo_int("height"), inner.winfo_int("reqheight"));

  // Pictures and labels of the rows on screen arrive while the loop keeps its pace.
  gaps.restart();
  EXPECT_TRUE(pump_until([&] { return visible_rows_done(); }, 60s)) << "the rows on screen got no pictures";
  // Under two other busy builds a scheduler slice alone can take tens of ms; a pass
  // over every row of this folder took seconds.
  EXPECT_LT(gaps.longest_ms(), 150.0) << "the loop stalled while pictures and labels were made (wall clock "
                                      << gaps.longest_wall_ms() << " ms)";
  // The work followed the view: no ffmpeg still for rows the maker serves, nothing
  // ordered for rows far below.
  EXPECT_TRUE(BrowserTestView::ffthumb_running(app().browser()).empty());
  for (const auto& [source, row] : BrowserTestView::orders(app().browser()))
    EXPECT_LT(row, static_cast<std::size_t>(vistrel::DROP_ROWS + 100)) << source;

  // Down, End, Page Down and Page Up move the selection and load the clip.
  const struct {
    const char* key;
    int start;
    std::function<int(int page)> want;
  } keys[] = {
      {"<Down>", 0, [](int) { return 1; }},
      {"<End>", 1, [](int) { return N - 1; }},
      {"<Home>", N - 1, [](int) { return 0; }},
      {"<Next>", 0, [](int page) { return page; }},
      {"<Next>", N - 3, [](int) { return N - 1; }},
      {"<Prior>", N - 1, [](int page) { return N - 1 - page; }},
  };
  const int h = BrowserTestView::row_height(app().browser());
  ASSERT_GT(h, 8);
  const int page =
      static_cast<int>(BrowserTestView::list(app().browser()).canvas.winfo_int("height")) / h - 1;
  ASSERT_GT(page, 1);
  for (const auto& k : keys) {
    app().browser().select_clip(k.start);
    gaps.restart();
    press(k.key);
    const int want = k.want(page);
    EXPECT_EQ(app().browser().index(), std::optional<int>(want)) << k.key << " from " << k.start;
    EXPECT_TRUE(ClipRowTestView::selected(*app().browser().rows()[want])) << k.key;
    // The clip's facts arrive through the loop.
    EXPECT_TRUE(pump_until([&] { return loaded(want); }, 20s)) << k.key << " did not load clip " << want;
    // The selected row is in view and arranged.
    const auto [first, last] = BrowserTestView::view(app().browser());
    EXPECT_TRUE(want >= first && want < last) << k.key;
    EXPECT_TRUE(app().browser().rows()[want]->built()) << k.key;
    // … and on screen inside the list.
    ip().update_idletasks();
    const tk::Widget& canvas = BrowserTestView::list(app().browser()).canvas;
    const long long top = canvas.winfo_int("rooty");
    const long long y = app().browser().rows()[want]->widget().winfo_int("rooty");
    EXPECT_GE(y, top - 1) << k.key;
    EXPECT_LE(y + h - 4, top + canvas.winfo_int("height") + 1) << k.key;
  }

  // Paging through the list a page at a time and then to its end: each step moves
  // rows' widgets to the rows that enter and the loop keeps its pace, pictures and
  // labels arriving in between.
  app().browser().select_clip(0);
  ASSERT_TRUE(pump_until([&] { return loaded(0); }, 20s));
  gaps.restart();
  for (int k = 1; k <= 25; ++k) {
    press("<Next>");
    ASSERT_EQ(app().browser().index(), std::optional<int>(k * page)) << "page " << k;
    EXPECT_TRUE(pump_until([&] { return loaded(k * page); }, 20s)) << "page " << k << " did not load its clip";
  }
  EXPECT_TRUE(pump_until([&] { return visible_rows_done(); }, 60s)) << "the rows paged to got no pictures";
  press("<End>");
  EXPECT_TRUE(pump_until([&] { return loaded(N - 1); }, 20s));
  EXPECT_LT(gaps.longest_ms(), 150.0) << "paging stalled the loop (wall clock " << gaps.longest_wall_ms() << " ms)";

  // At the end of the list: its rows get pictures and labels, while the work left
  // near the top was withdrawn and the rows there gave up pictures and widgets.
  press("<End>");
  gaps.restart();
  EXPECT_TRUE(pump_until([&] { return visible_rows_done(); }, 60s)) << "the last rows got no pictures";
  EXPECT_LT(gaps.longest_ms(), 150.0) << "the loop stalled at the end of the list (wall clock "
                                      << gaps.longest_wall_ms() << " ms)";
  EXPECT_TRUE(ClipRowTestView::img(*app().browser().rows()[0]).empty());
  EXPECT_FALSE(app().browser().rows()[0]->built());
  EXPECT_EQ(ClipRowTestView::name(*app().browser().rows()[0]), "c00000.mp4");  // its state stays
  for (const auto& [source, row] : BrowserTestView::orders(app().browser()))
    EXPECT_GT(row, static_cast<std::size_t>(N - vistrel::DROP_ROWS - 100)) << source;
  // Widgets and pictures are held near the view only.
  const auto [first, last] = BrowserTestView::view(app().browser());
  EXPECT_LE(BrowserTestView::built_rows(app().browser()), static_cast<std::size_t>(last - first));
  EXPECT_LE(BrowserTestView::spare_rows(app().browser()), 3 * vistrel::SPARE_ROWS);  // three kinds of rows
  EXPECT_LE(BrowserTestView::pictured_rows(app().browser()),
            static_cast<std::size_t>(last - first + 2 * vistrel::DROP_ROWS));
  EXPECT_LE(BrowserTestView::thumbs(app().browser()).size(), vistrel::PICTURE_CAP);

  // Back at the top the first rows are built again and get their pictures back.
  press("<Home>");
  EXPECT_TRUE(pump_until([&] { return visible_rows_done(); }, 60s)) << "the first rows did not get pictures back";
  EXPECT_EQ(text_of(ClipRowTestView::namelbl(*app().browser().rows()[0])), "c00000.mp4");
  EXPECT_TRUE(ClipRowTestView::selected(*app().browser().rows()[0]));
}

TEST_F(BrowserScale, TwoThousandSubfoldersListAndSummariseOnlyWhatIsShown) {
  constexpr int N = 2000;
  const fs::path dir = scratch("scale-folders");
  const fs::path clip = h264_clip(1.0);
  char name[32];
  for (int i = 0; i < N; ++i) {
    std::snprintf(name, sizeof name, "day_%04d", i);
    fs::create_directories(dir / name);
    fs::create_hard_link(clip, dir / name / "a.mp4");
    if (i % 2) fs::create_hard_link(clip, dir / name / "b.mp4");
  }
  TickGaps gaps(ip());
  app().browser().enter_folder(dir.string());
  EXPECT_TRUE(pump_until([&] { return listed(N) && arranged_rows_named(); }, 10s));
  ASSERT_EQ(app().browser().subfolders().size(), static_cast<std::size_t>(N));
  // Each row shown summarises its folder.
  EXPECT_EQ(text_of(ClipRowTestView::sublbl(*app().browser().rows()[0])), "1 clip");
  EXPECT_EQ(text_of(ClipRowTestView::sublbl(*app().browser().rows()[1])), "2 clips");
  // Scrolling to the end: the rows there are summarised as they come into view.
  gaps.restart();
  BrowserTestView::list(app().browser()).canvas.call("yview", "moveto", 1.0);
  EXPECT_TRUE(pump_until([&] { return app().browser().rows()[N - 1]->built(); }, 10s));
  EXPECT_EQ(text_of(ClipRowTestView::sublbl(*app().browser().rows()[N - 1])), "2 clips");
  EXPECT_LT(gaps.longest_ms(), 150.0) << "wall clock " << gaps.longest_wall_ms() << " ms";
  EXPECT_FALSE(app().browser().rows()[0]->built());
}

// A P2 card of 2,000 clips, shown under the names the camera gave them.
class BrowserScaleP2 : public BrowserScale {
 protected:
  std::string prefs_text() const override {
    return R"({"list_sort": "name", "list_sort_desc": false, "p2_clip_names": true})";
  }
};

TEST_F(BrowserScaleP2, TwoThousandClipsOfACardShowAtOnceUnderTheirCameraNames) {
  constexpr int N = 2000;
  const fs::path card = scratch("scale-p2");
  std::vector<vistrel_test::P2Clip> clips;
  const fs::path picture = vistrel_test::p2_picture("25", 25, "10:00:00:00");
  const fs::path sound = vistrel_test::p2_sound(1);
  char id[16], name[32];
  for (int i = 0; i < N; ++i) {
    vistrel_test::P2Clip c;
    std::snprintf(id, sizeof id, "%04dAB", i);
    std::snprintf(name, sizeof name, "Take %04d", i);
    c.id = id;
    c.name = name;
    c.picture = picture;
    c.sound = sound;
    c.tracks = 1;
    c.start_tc = "10:00:00:00";
    c.frames = 25;
    clips.push_back(c);
  }
  vistrel_test::make_p2_card(card, clips);
  TickGaps gaps(ip());
  gaps.restart();
  app().browser().enter_folder(card.string());
  EXPECT_TRUE(pump_until([&] { return app().browser().clips().size() == static_cast<std::size_t>(N) && arranged_rows_named(); }, 10s));
  ASSERT_EQ(app().browser().clips().size(), static_cast<std::size_t>(N));
  EXPECT_LT(gaps.longest_ms(), 150.0) << "entering the card stalled the loop (wall clock " << gaps.longest_wall_ms()
                                      << " ms)";
  // The folder row CONTENTS comes first, then the clips by their camera names.
  const std::size_t first_clip = app().browser().subfolders().size();
  EXPECT_EQ(text_of(ClipRowTestView::namelbl(*app().browser().rows()[first_clip])), "Take 0000");
  gaps.restart();
  press("<End>");
  EXPECT_TRUE(pump_until([&] { return loaded(N - 1); }, 20s));
  EXPECT_TRUE(pump_until(
      [&] {
        const auto& last = *app().browser().rows().back();
        return last.built() && !ClipRowTestView::img(last).empty();
      },
      60s))
      << "the last clip got no picture";
  EXPECT_EQ(text_of(ClipRowTestView::namelbl(*app().browser().rows().back())), "Take 1999");
  EXPECT_LT(gaps.longest_ms(), 150.0) << "wall clock " << gaps.longest_wall_ms() << " ms";
  EXPECT_FALSE(app().browser().rows()[first_clip]->built());
}

}  // namespace
