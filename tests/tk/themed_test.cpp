// The themed layer: drawing geometry, state and commands of each widget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/support/xvfb.h"
#include "tk/themed.h"

namespace {

using namespace std::chrono_literals;

// Drives the themed widgets against a real Tk interpreter and reads the results back with Tk's own
// commands, such as cget, itemcget, find and winfo. SetUp gives every fixture test a new
// interpreter and a visible root window. A test builds a widget, packs it and calls settle(),
// because sizes and drawn items are only dependable after the event loop has run. Commands write
// into locals captured by reference, which shows both that a report came and that none came when
// it should not.
class Themed : public ::testing::Test {
 protected:
  void SetUp() override {
    vistrel_test::ensure_display();
    ip = std::make_unique<tk::Interp>();
    ip->call("wm", "deiconify", ".");
    // A known colour on the root, so that the rounded frame's test can tell the backdrop from the
    // card's own fill.
    ip->call(".", "configure", "-background", "#141E29");
    root = tk::Widget{ip.get(), "."};
  }
  // Runs the event loop for 80 ms, long enough for packing, mapping and drawing to take effect.
  void settle() { ip->pump(80ms); }
  std::unique_ptr<tk::Interp> ip;
  tk::Widget root;
};

TEST(RoundedRect, SixtyEightPointsOnTheCorners) {
  auto pts = tk::rounded_rect_points(0, 0, 200, 100, 40);
  // The list alternates x and y, so point i sits at index 2 * i. 68 points are 17 for each of four
  // corners: points 0 to 16 run from (160, 0) to (200, 40), the whole top-right arc.
  ASSERT_EQ(pts.size(), 68u * 2);
  // Starts at the top edge of the top-right corner, ends at the top edge of the top-left one.
  EXPECT_NEAR(pts[0], 160, 1e-9);
  EXPECT_NEAR(pts[1], 0, 1e-9);
  EXPECT_NEAR(pts[16 * 2], 200, 1e-9);
  EXPECT_NEAR(pts[16 * 2 + 1], 40, 1e-9);
  EXPECT_NEAR(pts[67 * 2], 40, 1e-9);
  EXPECT_NEAR(pts[67 * 2 + 1], 0, 1e-9);
  // The radius never exceeds half the shorter side.
  auto small = tk::rounded_rect_points(0, 0, 20, 10, 40);
  // The radius of 40 has to come down to 5, half of the height 10. Used as given, the first point
  // would lie at x = 20 - 40 = -20, outside the box.
  for (std::size_t i = 0; i < small.size(); i += 2) {
    EXPECT_GE(small[i], -1e-9);
    EXPECT_LE(small[i], 20 + 1e-9);
    EXPECT_LE(small[i + 1], 10 + 1e-9);
  }
}

TEST_F(Themed, PillHoverClickDisable) {
  int clicks = 0;
  tk::Pill p = tk::pill_button(root, {.text = "Play",
                                      .command = [&] { ++clicks; },
                                      .fill = "#24374D",
                                      .hover = "#2E4661",
                                      .fg = "#E6EEF6",
                                      .width = 90,
                                      .height = 32});
  p.pack();
  settle();
  // Looks the item up again on each call, so the check still holds if a redraw replaced the shape.
  // The list comes in stacking order, and back() is the topmost shape.
  auto shape_fill = [&] {
    auto items = ip->call_list(p.path, "find", "withtag", "shape");
    return ip->call(p.path, "itemcget", items.back(), "-fill");
  };
  EXPECT_EQ(shape_fill(), "#24374D");
  // event generate handles the event before it returns, so the new fill can be read without
  // settling again.
  ip->call("event", "generate", p.path, "<Enter>");
  EXPECT_EQ(shape_fill(), "#2E4661");
  ip->call("event", "generate", p.path, "<Leave>");
  EXPECT_EQ(shape_fill(), "#24374D");
  // The release alone triggers the command, provided the pointer is inside the 90 x 32 area; no
  // press comes before it.
  ip->call("event", "generate", p.path, "<ButtonRelease-1>", "-x", 10, "-y", 10);
  EXPECT_EQ(clicks, 1);
  ip->call("event", "generate", p.path, "<ButtonRelease-1>", "-x", 500, "-y", 10);  // released outside
  EXPECT_EQ(clicks, 1);
  // Disabling goes through the widget object found by path, and the handle p sees the change:
  // invoke() then leaves the count at 1.
  ip->themed(p.path)->set_option("-state", "disabled");
  p.invoke();
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(p.enabled());
  EXPECT_EQ(ip->call_int("winfo", "reqwidth", p.path), 90);
  // A command that destroys its own button.
  p.set_command([&] { p.destroy(); });
  // The pill has to be enabled again, or the command that destroys it would not run.
  ip->themed(p.path)->set_option("-state", "normal");
  p.invoke();
  EXPECT_FALSE(p.exists());
  // The lookup by path must forget a destroyed widget, so that old handles find nothing instead of
  // a dangling pointer.
  EXPECT_EQ(ip->themed(p.path), nullptr);
  p.invoke();  // a handle of a destroyed button does nothing
}

TEST_F(Themed, PillWidthIsTheLeastWidthAndAWiderTextWidensIt) {
  const std::string font = "Helvetica 11";
  // Measured with the pill's own font at run time, since the pixel width of a text differs between
  // machines.
  auto text_w = [&](const std::string& t) { return static_cast<int>(ip->call_int("font", "measure", font, t)); };
  tk::Pill p = tk::pill_button(root, {.text = "ok", .width = 60, .height = 26, .font = font});
  p.pack();
  settle();
  EXPECT_EQ(ip->call_int("winfo", "reqwidth", p.path), 60);
  struct Case {
    std::string text;
    int least;  // the width asked for: the fixed width, or the text with 4 px to each end
  };
  // The long text comes first, so the second case also proves that the pill shrinks back to 60 and
  // does not keep its widest size. A text of 100 px, for example, asks for 108.
  for (const Case& c : {Case{"Modified and more", text_w("Modified and more") + 8}, Case{"Name", 60}}) {
    SCOPED_TRACE(c.text);
    ip->themed(p.path)->set_option("-text", c.text);
    settle();
    EXPECT_EQ(ip->call_int("winfo", "reqwidth", p.path), std::max(60, c.least));
    // reqwidth is what the pill asks for and width is what the packer gave it; both have to follow
    // the new text.
    EXPECT_EQ(ip->call_int("winfo", "width", p.path), std::max(60, c.least));
  }
}

TEST_F(Themed, RoundedFrameIsTheSurfaceOfItsChildren) {
  tk::Widget f = tk::rounded_frame(root, {.fill = "#1B2A38", .radius = 12, .width = 200, .height = 100});
  f.pack();
  tk::Widget l = tk::label(f, {.text = "on the card"});
  tk::Pill ghost = tk::pill_button(f, {.text = "ghost", .fill = ""});
  l.pack();
  ghost.pack();
  settle();
  // The surface is the colour children should blend into. The label and the pill with no fill of
  // its own both take it as their background.
  EXPECT_EQ(ip->surface_of(f.path), "#1B2A38");
  EXPECT_EQ(l.cget("-background"), "#1B2A38");
  EXPECT_EQ(ghost.cget("-background"), "#1B2A38");
  // The frame's own corners show the colour it stands on.
  EXPECT_EQ(f.cget("-background"), "#141E29");
  // The rounded shape is drawn on a child canvas named .bg, not on the frame itself.
  EXPECT_FALSE(ip->call_list(f.path + ".bg", "find", "withtag", "shape").empty());
}

TEST_F(Themed, LabelWidthInPixels) {
  tk::Widget l = tk::label(root, {.text = "00:00:00:00", .anchor = "w", .width_px = 200});
  l.pack();
  settle();
  // Tk's own -width counts characters for a text label, so asking for exactly 200 pixels takes
  // extra work in the themed label.
  EXPECT_EQ(ip->call_int("winfo", "reqwidth", l.path), 200);
}

TEST_F(Themed, SliderSnapsToStepsAndReports) {
  std::vector<double> seen;
  tk::Slider s =
      tk::slider(root, {.from = 0.0, .to = 1.0, .steps = 20, .value = 0.5, .width = 96, .command = [&](double v) {
                          seen.push_back(v);
                        }});
  s.pack();
  settle();
  EXPECT_DOUBLE_EQ(s.get(), 0.5);
  // 20 steps over 0 to 1 make each step 0.05. The press at x = 0 gives 0.0; one pixel of 96 is
  // about 0.01, less than half a step, so the next motion changes nothing.
  ip->call("event", "generate", s.path, "<ButtonPress-1>", "-x", 0, "-y", 8);
  ip->call("event", "generate", s.path, "<B1-Motion>", "-x", 1, "-y", 8);  // same step: no report
  ip->call("event", "generate", s.path, "<B1-Motion>", "-x", 96, "-y", 8);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_DOUBLE_EQ(seen[0], 0.0);
  EXPECT_DOUBLE_EQ(seen[1], 1.0);
  // 0.33 * 20 = 6.6, which rounds to step 7, or 0.35.
  s.set(0.33);
  EXPECT_NEAR(s.get(), 0.35, 1e-9) << "snapped to a twentieth";
  EXPECT_EQ(seen.size(), 2u) << "set does not report";
}

TEST_F(Themed, CheckBoxOptionMenuSegmentsProgress) {
  std::vector<bool> checks;
  tk::CheckBox c = tk::check_box(root, {.text = "Audio scrub", .command = [&](bool v) { checks.push_back(v); }});
  c.pack();
  std::vector<std::string> chosen;
  tk::OptionMenu m = tk::option_menu(root, {.values = {"0.5\u00D7", "1\u00D7", "2\u00D7"},
                                            .value = "1\u00D7",
                                            .command = [&](const std::string& v) { chosen.push_back(v); }});
  m.pack();
  std::vector<std::string> segs;
  tk::SegmentedButton sb = tk::segmented_button(
      root,
      {.values = {"full", "F1", "F2"}, .value = "full", .command = [&](const std::string& v) { segs.push_back(v); }});
  sb.pack();
  tk::ProgressBar bar = tk::progress_bar(root, {});
  bar.pack();
  settle();

  // Starts unchecked, so two toggles report true and then false. set() below changes the state
  // without a report.
  c.toggle();
  c.toggle();
  EXPECT_EQ(checks, (std::vector<bool>{true, false}));
  c.set(true);
  EXPECT_TRUE(c.get());
  EXPECT_EQ(checks.size(), 2u);

  EXPECT_EQ(m.get(), "1\u00D7");
  // Menu entries count from 0, so 2 picks the third value. Invoking the entry follows the path of
  // a user's choice and therefore reports.
  ip->call(m.menu().path, "invoke", 2);
  EXPECT_EQ(m.get(), "2\u00D7");
  EXPECT_EQ(chosen, std::vector<std::string>{"2\u00D7"});
  EXPECT_EQ(m.text(), "2\u00D7  \u25BE");

  // choose() acts as a click and runs the command.
  sb.choose("F2");
  EXPECT_EQ(sb.get(), "F2");
  EXPECT_EQ(segs, std::vector<std::string>{"F2"});

  // Values outside 0 to 1 are clamped, so 1.7 becomes 1.0 and -1 becomes 0.0.
  bar.set(1.7);
  EXPECT_EQ(bar.get(), 1.0);
  bar.set(-1);
  EXPECT_EQ(bar.get(), 0.0);
  bar.set(0.5);
  settle();
  EXPECT_FALSE(ip->call_list(bar.path, "find", "withtag", "bar").empty());
}

TEST_F(Themed, ScrollableFrameExposesItsCanvas) {
  tk::ScrollableFrame s = tk::scrollable_frame(root, "#1B2A38");
  s.frame.pack("-fill", "both", "-expand", 1);
  // A fixed window size keeps the toplevel from growing to fit all 40 rows, which would leave
  // nothing to scroll.
  ip->call("wm", "geometry", ".", "300x200");
  for (int i = 0; i < 40; ++i) tk::label(s.inner, {.text = "row " + std::to_string(i)}).pack("-fill", "x");
  settle();
  EXPECT_EQ(ip->call("winfo", "class", s.canvas.path), "Canvas");
  auto region = ip->call_list(s.canvas.path, "cget", "-scrollregion");
  ASSERT_EQ(region.size(), 4u);
  // The region is left, top, right, bottom, so element 3 is the lower edge of the content.
  EXPECT_GT(std::stoi(region[3]), 200) << "the content is taller than the view";
  ip->call(s.canvas.path, "yview", "moveto", 1.0);
  // canvasy 0 turns the top of the view into a canvas coordinate; it is 0 at the start of the list
  // and positive once scrolled.
  EXPECT_GT(ip->call_double(s.canvas.path, "canvasy", 0), 0.0);
  // The wheel over a row scrolls the list.
  ip->call(s.canvas.path, "yview", "moveto", 0.0);
  auto rows = ip->call_list("winfo", "children", s.inner.path);
  // Button 5 is the wheel turned down on X11. The event goes to the row itself, so the scrolling
  // has to work from the children and not just from the canvas.
  ip->call("event", "generate", rows[3], "<Button-5>");
  EXPECT_GT(ip->call_double(s.canvas.path, "canvasy", 0), 0.0);
}

}  // namespace
