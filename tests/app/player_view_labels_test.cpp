// The labels of the player panel and the browser header fit the room they get: the
// facts and position labels shorten in a defined order (whole words, never a cut
// through one), and no label is cut by its column at the first window size, with
// the wall dragged to its limit, and at the smallest window.
#include <algorithm>
#include <sstream>

#include "tests/app/player_view_support.h"
#include "vistrel/player_view/label_fit.h"

namespace player_view_test {
namespace {

using vistrel::ClipFacts;
using vistrel::format_facts;
using vistrel::matching_form;
using vistrel::format_position;
using vistrel::Split;
using vistrel::split_time_bar;

// ---------------------------------------------------------------- the forms

TEST(LabelForms, FactsShortenFromTheCodecsEndToTheRateAlone) {
  struct Case {
    ClipFacts facts;
    std::vector<std::string> format;
  };
  const std::vector<Case> cases{
      {{1440, 1080, "29.97 fps", "AVC-Intra 50"},
       {"1440\u00D71080  \u00B7  29.97 fps  \u00B7  AVC-Intra 50",
        "1440\u00D71080 \u00B7 29.97 fps \u00B7 AVC-Intra 50", "1440\u00D71080 \u00B7 29.97 fps \u00B7 AVC-Intra\u2026",
        "1440\u00D71080 \u00B7 29.97 fps", "29.97 fps", ""}},
      // A codec of one word is never cut: it stays whole or goes.
      {{1920, 1080, "25 fps", "H.264"},
       {"1920\u00D71080  \u00B7  25 fps  \u00B7  H.264", "1920\u00D71080 \u00B7 25 fps \u00B7 H.264",
        "1920\u00D71080 \u00B7 25 fps", "25 fps", ""}},
      // Several words go one at a time from the end; runs of blanks make no words.
      {{720, 576, "25 fps", "Long  Codec Name"},
       {"720\u00D7576  \u00B7  25 fps  \u00B7  Long  Codec Name", "720\u00D7576 \u00B7 25 fps \u00B7 Long  Codec Name",
        "720\u00D7576 \u00B7 25 fps \u00B7 Long Codec\u2026", "720\u00D7576 \u00B7 25 fps \u00B7 Long\u2026",
        "720\u00D7576 \u00B7 25 fps", "25 fps", ""}},
      {{320, 180, "23.976 fps", ""},
       {"320\u00D7180  \u00B7  23.976 fps", "320\u00D7180 \u00B7 23.976 fps", "23.976 fps", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.front());
    EXPECT_EQ(format_facts(c.facts), c.format);
  }
  EXPECT_EQ(format_position("12.3 s", "1:05"), (std::vector<std::string>{"12.3 s / 1:05", "12.3 s", ""}));
}

TEST(LabelForms, TheLongestFormThatFitsIsChosen) {
  const auto format = format_facts({1440, 1080, "29.97 fps", "AVC-Intra 50"});
  const auto sign = [](const std::string& s) {  // one pixel per character
    int n = 0;
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
    return n;
  };
  struct Case {
    int space;
    std::string form;
  };
  const std::vector<Case> cases{
      {1000, format[0]}, {40, format[0]}, {39, format[1]}, {36, format[1]}, {35, format[2]},
      {34, format[2]},   {33, format[3]}, {21, format[3]}, {20, format[4]}, {9, format[4]},
      {8, ""},           {0, ""},         {-5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.space);
    EXPECT_EQ(matching_form(format, sign, c.space), c.form);
  }
  EXPECT_EQ(matching_form({}, sign, 100), "");
}

TEST(LabelForms, TheBarStaysCentredUnlessTheFactsNeedMore) {
  struct Case {
    int bar, timecode_text, facts, position;
    Split split;
  };
  const std::vector<Case> cases{
      {908, 275, 300, 171, {317, 316}},  // the whole line fits the equal share
      {908, 275, 0, 171, {317, 316}},    // no clip yet
      {908, 275, 369, 171, {264, 369}},  // more for the facts, the position keeps its room
      {908, 275, 500, 171, {171, 462}},  // the position's room is the limit
      {398, 275, 369, 171, {62, 61}},    // too narrow to favour either: the equal share
      {200, 275, 369, 171, {0, 0}},      // narrower than the timecode
      {908, 275, 369, -4, {264, 369}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bar * 1000 + c.facts);
    const Split t = split_time_bar(c.bar, c.timecode_text, c.facts, c.position);
    EXPECT_EQ(t.links, c.split.links);
    EXPECT_EQ(t.right, c.split.right);
  }
}

// ---------------------------------------------------------------- in the window

// The clips with the widest facts lines.
struct WideClip {
  const char* name;
  std::string full;  // the whole facts line
};

fs::path p2_avc_intra_card() {
  // An anamorphic AVC-Intra 50 picture (1440×1080, 4:3 pixels, 10 bit 4:2:0 intra)
  // at 29.97 with a drop-frame start, in a P2 card's clip folder.
  const auto mxf = vistrel_test::make_fixture(
      "pv_labels_p2_avci50.mxf",
      {"-f", "lavfi", "-i", "testsrc2=size=1440x1080:rate=30000/1001", "-frames:v", "6", "-vf", "setsar=4/3", "-c:v",
       "libx264", "-pix_fmt", "yuv420p10le", "-x264-params", "keyint=1", "-timecode", "01:00:00;00"});
  const auto card = vistrel_test::temp_dir("pv-labels-p2");
  fs::create_directories(card / "CONTENTS" / "VIDEO");
  fs::copy_file(mxf, card / "CONTENTS" / "VIDEO" / "0001AB.MXF");
  return card / "CONTENTS" / "VIDEO" / "0001AB.MXF";
}

fs::path full_hd_avc_intra() {  // "AVC-Intra 100"
  return vistrel_test::make_fixture("pv_labels_avci100.mov",
                                    {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30000/1001", "-frames:v", "6",
                                     "-c:v", "libx264", "-pix_fmt", "yuv422p10le", "-x264-params", "keyint=1"});
}

fs::path full_hd_prores_proxy() {  // "ProRes 422 Proxy", the longest name the core gives a codec
  return vistrel_test::make_fixture("pv_labels_prores_proxy.mov",
                                    {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "3", "-c:v",
                                     "prores_ks", "-profile:v", "0"});
}

fs::path long_codec_name() {  // a codec outside the table: its name upper-cased, ten letters
  return vistrel_test::make_fixture(
      "pv_labels_mpeg1.mpg", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=24000/1001", "-frames:v", "6", "-c:v",
                              "mpeg1video", "-q:v", "8"});
}

class PanelLabels : public PlayerViewApp {
 protected:
  // "Modified", the widest text of the sort button.
  std::string prefs_text() const override { return R"({"list_sort": "modified", "list_sort_desc": false})"; }

  int geo(const tk::Widget& w, const char* what) { return static_cast<int>(w.winfo_int(what)); }
  int geo(const std::string& path, const char* what) { return static_cast<int>(ip().call_int("winfo", what, path)); }

  void window_size(int w, int h) {
    ip().call("wm", "geometry", ".", std::to_string(w) + "x" + std::to_string(h));
    ASSERT_TRUE(pump_until([&] { return geo(".", "width") == w && geo(".", "height") == h; }, 10s))
        << "the window is " << geo(".", "width") << "x" << geo(".", "height");
    pump(200ms);
  }

  void drag_wall(int dx) {
    const std::string wall = vistrel::PlayerViewTestView::wall(app().player_view()).path;
    const int x0 = geo(vistrel::PlayerViewTestView::wall(app().player_view()), "rootx");
    ip().call("event", "generate", wall, "<ButtonPress-1>", "-rootx", x0, "-rooty", 300, "-x", 2, "-y", 300);
    ip().call("event", "generate", wall, "<B1-Motion>", "-rootx", x0 + dx, "-rooty", 300, "-x", 2 + dx, "-y", 300,
              "-state", 256);
    ip().call("event", "generate", wall, "<ButtonRelease-1>", "-rootx", x0 + dx, "-rooty", 300, "-x", 2 + dx, "-y",
              300);
    pump(200ms);
  }

  // Loads a clip and waits until the tick has written its position.
  void load_and_show(const fs::path& clip) {
    load(clip);
    ASSERT_TRUE(app().player_view().player()->is_open()) << status();
    ASSERT_TRUE(
        pump_until([&] { return !text_of(vistrel::PlayerViewTestView::pos_lbl(app().player_view())).empty(); }, 10s));
    pump(200ms);
  }

  // A label shows its whole text: it got at least the width it asked for, and it lies
  // wholly inside `inside` (the bar or column that would cut it).
  void expect_whole(const tk::Widget& label, const tk::Widget& inside) {
    const std::string cls = ip().call("winfo", "class", label.path);
    SCOPED_TRACE(label.path + (cls == "Label" ? " \"" + text_of(label) + "\"" : " " + cls));
    EXPECT_TRUE(viewable(label.path));
    EXPECT_LE(geo(label, "reqwidth"), geo(label, "width"));
    const int x = geo(label, "rootx"), ix = geo(inside, "rootx");
    EXPECT_GE(x, ix);
    EXPECT_LE(x + geo(label, "width"), ix + geo(inside, "width"));
    if (cls == "Label") {
      EXPECT_LE(measure(label, text_of(label)), geo(label, "width")) << "the text is wider than its label";
    }
    if (cls != "Canvas") return;
    // A drawn button's text lies whole inside its own canvas.
    for (const auto& item : ip().call_list(label.path, "find", "all")) {
      if (ip().call(label.path, "type", item) != "text") continue;
      std::istringstream box(ip().call(label.path, "bbox", item));
      int x0 = 0, y0 = 0, x1 = 0;
      box >> x0 >> y0 >> x1;
      EXPECT_GE(x0, 0) << ip().call(label.path, "itemcget", item, "-text");
      EXPECT_LE(x1, geo(label, "width")) << ip().call(label.path, "itemcget", item, "-text");
    }
  }
  bool viewable(const std::string& path) { return ip().call_int("winfo", "viewable", path) == 1; }

  int measure(const tk::Widget& label, const std::string& text) {
    return static_cast<int>(ip().call_int("font", "measure", label.cget("-font"), "-displayof", label.path, text));
  }
  // The width of a column of the timecode bar.
  int column_width(int column) {
    const auto box =
        ip().call("grid", "bbox", vistrel::PlayerViewTestView::time_bar(app().player_view()).path, column, 0);
    std::istringstream in(box);
    int x = 0, y = 0, w = 0;
    in >> x >> y >> w;
    return w;
  }

  // The facts label shows `forms[0]` when that fits its column, else the longest of
  // the defined short forms that does; the position label likewise; the timecode
  // and the speed label whole; all of them inside the bar.
  void expect_bar_fits(const std::vector<std::string>& forms) {
    const auto& pv = app().player_view();
    const std::string shown = text_of(vistrel::PlayerViewTestView::len_lbl(pv));
    const auto it = std::find(forms.begin(), forms.end(), shown);
    ASSERT_NE(it, forms.end()) << "not one of the defined forms: \"" << shown << "\"";
    const int room = column_width(2);
    if (it != forms.begin()) {
      EXPECT_GT(measure(vistrel::PlayerViewTestView::len_lbl(pv), *(it - 1)), room) << "a longer form would fit";
    }
    if (!shown.empty())
      expect_whole(vistrel::PlayerViewTestView::len_lbl(pv), vistrel::PlayerViewTestView::time_bar(pv));
    const std::string pos = text_of(vistrel::PlayerViewTestView::pos_lbl(pv));
    if (!pos.empty()) expect_whole(vistrel::PlayerViewTestView::pos_lbl(pv), vistrel::PlayerViewTestView::time_bar(pv));
    EXPECT_LE(measure(vistrel::PlayerViewTestView::pos_lbl(pv), pos), column_width(0));
    expect_whole(vistrel::PlayerViewTestView::tc_big(pv), vistrel::PlayerViewTestView::time_bar(pv));
    expect_whole(vistrel::PlayerViewTestView::speed_lbl(pv), vistrel::PlayerViewTestView::time_bar(pv));
    expect_whole(vistrel::PlayerViewTestView::time_bar(pv),
                 tk::Widget{&ip(), ip().call("winfo", "parent", vistrel::PlayerViewTestView::time_bar(pv).path)});
  }
};

TEST_F(PanelLabels, FactsLineIsWholeAtTheFirstSizeAndShortensOnPurposeBesideTheNarrowestColumn) {
  struct Case {
    fs::path clip;
    std::vector<std::string> forms;
  };
  const std::vector<Case> cases{
      {p2_avc_intra_card(), format_facts({1440, 1080, "29.97 fps", "AVC-Intra 50"})},
      {full_hd_avc_intra(), format_facts({1920, 1080, "29.97 fps", "AVC-Intra 100"})},
      {full_hd_prores_proxy(), format_facts({1920, 1080, "25 fps", "ProRes 422 Proxy"})},
      {long_codec_name(), format_facts({1920, 1080, "23.976 fps", "MPEG1VIDEO"})},
  };
  window_size(1280, 800);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip.string());
    load_and_show(c.clip);
    EXPECT_EQ(text_of(vistrel::PlayerViewTestView::len_lbl(app().player_view())), c.forms.front());
    expect_bar_fits(c.forms);
  }

  drag_wall(5000);
  ASSERT_EQ(app().context().prefs().browser_width, geo(".", "width") - 458) << "the wall is at its limit";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip.string());
    load_and_show(c.clip);
    EXPECT_NE(text_of(vistrel::PlayerViewTestView::len_lbl(app().player_view())), c.forms.front())
        << "the whole line has no room here";
    expect_bar_fits(c.forms);
  }

  // Back to the first width: the whole line returns without a reload.
  drag_wall(-5000);
  ASSERT_TRUE(pump_until(
      [&] { return text_of(vistrel::PlayerViewTestView::len_lbl(app().player_view())) == cases.back().forms.front(); },
      5s))
      << text_of(vistrel::PlayerViewTestView::len_lbl(app().player_view()));
  expect_bar_fits(cases.back().forms);
  fs::remove_all(cases.front().clip.parent_path().parent_path().parent_path());
}

TEST_F(PanelLabels, PanelAndBrowserHeaderLabelsAreWholeInTheSmallestWindow) {
  window_size(1140, 800);
  const auto p2 = p2_avc_intra_card();
  load_and_show(p2);
  const auto& pv = app().player_view();
  expect_bar_fits(format_facts({1440, 1080, "29.97 fps", "AVC-Intra 50"}));

  // Every label and button text of the player column lies whole inside the column.
  const tk::Widget column{&ip(), ip().call("winfo", "parent", vistrel::PlayerViewTestView::time_bar(pv).path)};
  std::vector<std::string> open{column.path};
  int checked = 0;
  while (!open.empty()) {
    const std::string w = open.back();
    open.pop_back();
    for (const auto& child : tk::Widget{&ip(), w}.children()) open.push_back(child);
    if (w == column.path || !viewable(w)) continue;
    const std::string cls = ip().call("winfo", "class", w);
    if (cls != "Label" && cls != "Canvas") continue;
    if (cls == "Label" && ip().call(w, "cget", "-text").empty()) continue;
    if (cls == "Canvas" && w == vistrel::PlayerViewTestView::scrub_canvas(pv).path)
      continue;  // stretches with the column
    expect_whole(tk::Widget{&ip(), w}, column);
    ++checked;
  }
  EXPECT_GT(checked, 10) << "the walk found the panel's labels and buttons";

  // The browser header: what it shows lies whole inside it.
  const auto& head = vistrel::BrowserTestView::head(app().browser());
  for (const auto& child : head.children()) {
    if (!viewable(child)) continue;
    expect_whole(tk::Widget{&ip(), child}, head);
  }
  for (const auto& p : vistrel::BrowserTestView::sort_btns(app().browser())) expect_whole(p, head);
  for (const auto& p : vistrel::BrowserTestView::sort_dir_btns(app().browser())) expect_whole(p, head);
  fs::remove_all(p2.parent_path().parent_path().parent_path());
}

}  // namespace
}  // namespace player_view_test
