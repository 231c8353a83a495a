// The card check in the running window: started from the Clip menu and by
// Ctrl+K, its report window, a click on a row loading that clip, the exports and
// Copy, and cancelling or quitting while it reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/process.h"
#include "tests/app/card_support.h"
#include "tests/app/app_fixture.h"
#include "vistrel/card_check/card_check.h"
#include "vistrel/player_view/player_view.h"
#include "vistrel/routes/routes.h"
#include "vistrel/base/palette.h"
#include "tests/app/test_views/card_check_test_view.h"
#include "tests/support/recording_media.h"

using vistrel::CardCheckTestView;

namespace card_check_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using card_test::p2;

class CardCheckApp : public app_test::AppFixture {
 protected:
  void SetUp() override {
    card_ = vistrel_test::temp_dir("cc-card");
    auto two = p2("0003EF", "10:00:06:00");
    two.tracks = 2;
    vistrel_test::make_p2_card(card_, {p2("0001EF", "10:00:00:00"), p2("0002EF", "10:00:03:00"), two});
    app_test::Start s;
    s.start_folder = card_.string();
    start(s);
    ASSERT_TRUE(until_revealed());
    ASSERT_TRUE(pump_until([&] { return app().browser().folder() == card_.string(); }));
    reason_ = tavlo_core::running_children();  // the private X server
  }
  void TearDown() override {
    if (app_) app_->shutdown();
    AppFixture::TearDown();
    std::error_code ec;
    fs::remove_all(card_, ec);
    fs::remove_all(home_, ec);
  }
  vistrel::CardCheck& check() { return app().card_check(); }
  bool until_report() {
    return pump_until(
        [&] { return !CardCheckTestView::running(check()) && CardCheckTestView::report_window(check()).exists(); },
        60s);
  }
  std::string table_line(int line) {
    return CardCheckTestView::table_widget(check()).call("get", std::to_string(line) + ".0",
                                                         std::to_string(line) + ".end");
  }

  // The report's position of the clip named `name`.
  std::size_t position(const std::string& name) {
    const auto& clips = CardCheckTestView::report(check())->clips;
    for (std::size_t i = 0; i < clips.size(); ++i)
      if (clips[i].name == name) return i;
    ADD_FAILURE() << name << " is not in the report";
    return 0;
  }

  fs::path card_;
  std::size_t reason_ = 0;
};

TEST_F(CardCheckApp, MenuAndKeyOpenTheReportAndARowLoadsItsClip) {
  const std::string menu = vistrel::MenuKeysTestView::menubar(app().menu_keys()).path + ".clip";
  ASSERT_EQ(ip().call(menu, "entrycget", ip().call(menu, "index", "Check card\u2026"), "-accelerator"), "Ctrl+K");
  ip().call(menu, "invoke", "Check card\u2026");
  ASSERT_TRUE(until_report());

  ASSERT_TRUE(CardCheckTestView::report(check()));
  EXPECT_EQ(CardCheckTestView::report(check())->clips.size(), 3u);
  EXPECT_EQ(CardCheckTestView::summary(check()).cget("-text"), "3 clips \u00b7 1 finding");
  const std::string findings = CardCheckTestView::findings_widget(check()).call("get", "1.0", "end");
  EXPECT_NE(findings.find("Audio is 2 tracks \u00d7 1 ch where most clips have 4 tracks \u00d7 1 ch."),
            std::string::npos)
      << findings;
  EXPECT_NE(findings.find("PX0003"), std::string::npos) << "the finding names its clip";
  // The rows follow the list's order; each starts with the clip's name and ends
  // with its verdict.
  EXPECT_EQ(table_line(1).rfind("Clip", 0), 0u) << table_line(1);
  const std::size_t two = position("PX0003");
  for (const char* name : {"PX0001", "PX0002", "PX0003"}) {
    const std::string row = table_line(CardCheckTestView::row_of(check(), position(name)));
    EXPECT_EQ(row.rfind(name, 0), 0u) << row;
    const std::string verdict = position(name) == two ? "audio layout differs from the card" : "OK";
    EXPECT_EQ(row.substr(row.size() - verdict.size()), verdict) << row;
  }

  // A click on PX0003's row loads that clip in the main window, also after the
  // browser has moved to another folder.
  app().browser().show_volumes();
  pump(50ms);
  const tk::Widget& t = CardCheckTestView::table_widget(check());
  ip().call("update", "idletasks");
  const auto box = ip().call_list(t.path, "bbox", std::to_string(CardCheckTestView::row_of(check(), two)) + ".2");
  ASSERT_EQ(box.size(), 4u);
  const int x = std::stoi(box[0]) + 2, y = std::stoi(box[1]) + 2;
  ip().call("event", "generate", t.path, "<ButtonPress-1>", "-x", x, "-y", y, "-when", "now");
  ip().call("event", "generate", t.path, "<ButtonRelease-1>", "-x", x, "-y", y, "-when", "now");
  const std::string path = (card_ / "CONTENTS" / "VIDEO" / "0003EF.MXF").string();
  EXPECT_TRUE(pump_until([&] {
    return app().player_view().project() && app().player_view().project()->media_path == path;
  })) << "status: "
      << app().context().status_line().cget("-text");
  EXPECT_EQ(app().browser().folder(), card_.string());
  EXPECT_EQ(app().browser().chosen_clip(), path);

  // Done closes the report; Ctrl+K checks again.
  check().close();
  EXPECT_FALSE(CardCheckTestView::report_window(check()).exists());
  ip().call("focus", "-force", ".");
  ip().call("event", "generate", ".", "<Control-k>", "-when", "now");
  EXPECT_TRUE(CardCheckTestView::running(check()) || CardCheckTestView::report_window(check()).exists());
  ASSERT_TRUE(until_report());

  // Escape closes it as Done does.
  const tk::Widget window = CardCheckTestView::report_window(check());
  ASSERT_TRUE(pump_until([&] { return ip().call("winfo", "ismapped", window.path) == "1"; }));
  ip().call("focus", "-force", window.path);
  ip().call("event", "generate", window.path, "<KeyPress>", "-keysym", "Escape", "-when", "now");
  EXPECT_TRUE(pump_until([&] { return !window.exists(); })) << "Escape left the report open";
}

TEST_F(CardCheckApp, ExportsAndCopyCarryTheTable) {
  check().check();
  ASSERT_TRUE(until_report());
  const fs::path csv = home() / "card.csv";
  const fs::path html = home() / "card.html";
  ASSERT_TRUE(check().write_csv(csv.string()));
  ASSERT_TRUE(check().write_html(html.string()));
  EXPECT_EQ(vistrel_test::read_file(csv), vistrel::als_csv(*CardCheckTestView::report(check())));
  EXPECT_EQ(vistrel_test::read_file(html), vistrel::als_html(*CardCheckTestView::report(check())));
  EXPECT_FALSE(fs::exists(csv.string() + ".tmp"));

  // A folder that cannot take the file: said in the status line, nothing written.
  EXPECT_FALSE(check().write_csv((home() / "no such folder" / "card.csv").string()));
  EXPECT_NE(app().context().status_line().cget("-text").find("Cannot export the card check: writing '"),
            std::string::npos);

  check().copy();
  EXPECT_EQ(ip().call("clipboard", "get"), vistrel::als_text(*CardCheckTestView::report(check())));
}

// The export's save dialog starts beside the clips (in the render folder when the
// card's folder is gone), wears the window's dark palette, and the status line
// names the file written.
TEST_F(CardCheckApp, ExportDialogStartsBesideTheClipsInTheDarkPaletteAndTheFileIsNamed) {
  check().check();
  ASSERT_TRUE(until_report());
  const fs::path weg = card_.string() + "-moved";
  struct Case {
    const char* what;
    bool card_gone;
    std::string start;
  };
  const Case cases[] = {{"card in place", false, card_.string()},
                        {"card folder gone", true, app().routes().preview_folder()}};
  // Tk makes the dialog a child of its parent, the report window.
  const std::string w = CardCheckTestView::report_window(check()).path + ".__tk_filedialog";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.card_gone) fs::rename(card_, weg);
    const fs::path target = home() / (std::string(c.card_gone ? "b" : "a") + " export.csv");
    std::string start, background, list, input;
    bool seen = false;
    // The dialog runs its own loop: it is read and answered from a timer inside it.
    std::function<void()> look_up = [&] {
      if (!viewable(w)) {
        ip().after(50, look_up);
        return;
      }
      seen = true;
      try {
        start = ip().call("set", "::tk::dialog::file::__tk_filedialog(selectPath)");
        background = ip().call(w, "cget", "-background");
        list = ip().call(w + ".contents.icons.cHull.canvas", "cget", "-background");
        input = ip().call("ttk::style", "lookup", "TEntry", "-fieldbackground");
        ip().call(w + ".contents.f2.ent", "delete", 0, "end");
        ip().call(w + ".contents.f2.ent", "insert", 0, target.string());
        ip().call("::tk::dialog::file::OkCmd", w);
      } catch (const tk::Error& e) {
        ADD_FAILURE() << e.what();
        ip().call("::tk::dialog::file::CancelCmd", w);
      }
    };
    ip().after(50, look_up);
    CardCheckTestView::export_report(check(), false);
    ASSERT_TRUE(seen);
    EXPECT_EQ(fs::weakly_canonical(start), fs::weakly_canonical(c.start));
    EXPECT_EQ(background, std::string(vistrel::PANEL));
    EXPECT_EQ(list, std::string(vistrel::TROUGH));
    EXPECT_EQ(input, std::string(vistrel::TROUGH));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(app().context().status_line().cget("-text"), "Card check exported: " + target.string());
    if (c.card_gone) fs::rename(weg, card_);
  }
}

TEST_F(CardCheckApp, CancelAndQuitWhileReadingLeaveNothingRunning) {
  const fs::path many = vistrel_test::temp_dir("cc-many");
  const fs::path pic = vistrel_test::p2_picture("25", 75, "10:00:00:00");
  // Enough clips that the reading is still under way when it is stopped (each
  // check below is stopped long before it could read them all).
  for (int i = 0; i < 2000; ++i) fs::create_hard_link(pic, many / ("clip" + std::to_string(i) + ".mxf"));
  app().browser().enter_folder(many.string());
  // A folder this big is listed on a worker.
  ASSERT_TRUE(pump_until([&] { return app().browser().clips().size() == 2000u; }, 20s));

  check().check();
  ASSERT_TRUE(CardCheckTestView::running(check()));
  check().check();  // a second ask while reading starts nothing new
  EXPECT_TRUE(CardCheckTestView::running(check()));
  check().cancel();
  EXPECT_FALSE(CardCheckTestView::running(check()));
  EXPECT_FALSE(CardCheckTestView::progress_window(check()).exists());
  EXPECT_FALSE(CardCheckTestView::report_window(check()).exists());
  EXPECT_EQ(app().context().status_line().cget("-text"), "Card check cancelled.");

  // The progress window shows while a long folder is read; its close box cancels.
  check().check();
  ASSERT_TRUE(pump_until([&] { return CardCheckTestView::progress_window(check()).exists(); }));
  EXPECT_TRUE(CardCheckTestView::running(check()));
  const std::string cmd =
      ip().call("wm", "protocol", CardCheckTestView::progress_window(check()).path, "WM_DELETE_WINDOW");
  ip().call(cmd);
  EXPECT_FALSE(CardCheckTestView::running(check()));
  EXPECT_FALSE(CardCheckTestView::progress_window(check()).exists());

  // Quitting while it reads ends the reading with the window.
  check().check();
  app().shutdown();
  EXPECT_FALSE(CardCheckTestView::running(check()));
  EXPECT_LE(tavlo_core::running_children(), reason_);
  std::error_code ec;
  fs::remove_all(many, ec);
}

TEST_F(CardCheckApp, TheTableRunsByStartTimecodeOrInListOrder) {
  const fs::path dir = vistrel_test::temp_dir("cc-order");
  fs::create_hard_link(vistrel_test::p2_picture("25", 75, "12:00:00:00"), dir / "a.mxf");
  fs::create_hard_link(vistrel_test::p2_picture("25", 75, "11:00:00:00"), dir / "b.mxf");
  app().browser().enter_folder(dir.string());
  ASSERT_EQ(app().browser().clips().size(), 2u);
  // The list by name, a first: the other way round from the timecodes.
  app().browser().sort_by("name");
  if (fs::path(app().browser().clips().front()).filename() != "a.mxf") app().browser().toggle_sort_direction();
  ASSERT_EQ(fs::path(app().browser().clips().front()).filename(), "a.mxf");
  check().check();
  ASSERT_TRUE(until_report());
  EXPECT_EQ(table_line(2).rfind("b.mxf", 0), 0u) << "recorded first: " << table_line(2);
  EXPECT_EQ(table_line(3).rfind("a.mxf", 0), 0u) << table_line(3);
  EXPECT_EQ(CardCheckTestView::row_of(check(), position("b.mxf")), 2);

  ip().call(CardCheckTestView::list_order_widget(check()).path, "invoke");
  EXPECT_EQ(CardCheckTestView::report(check())->order, vistrel::RowOrder::List);
  EXPECT_EQ(table_line(2).rfind("a.mxf", 0), 0u) << table_line(2);
  EXPECT_EQ(CardCheckTestView::row_of(check(), position("b.mxf")), 3);
  // A click on the second row loads the clip shown there.
  check().choose_row(position("b.mxf"));
  EXPECT_TRUE(pump_until([&] {
    return app().player_view().project() && app().player_view().project()->media_path == (dir / "b.mxf").string();
  }));
  // The choice holds for the next report.
  check().check();
  ASSERT_TRUE(until_report());
  EXPECT_EQ(table_line(2).rfind("a.mxf", 0), 0u) << table_line(2);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST_F(CardCheckApp, ARecordingTheListShowsOnceIsCheckedFileByFileAndItsSeamsAreNoFinding) {
  const fs::path card = vistrel_test::temp_dir("cc-recording") / "CARD";
  recording_media::make_p2_recording(card, {"0001AB", "0002AB", "0003AB"});
  vistrel::Browser& b = app().browser();
  b.enter_folder(card.string());
  ASSERT_TRUE(pump_until([&] { return b.folder() == card.string() && b.clips().size() == 1u; }, 30s));
  check().check();
  ASSERT_TRUE(until_report());
  const auto& report = *CardCheckTestView::report(check());
  ASSERT_EQ(report.clips.size(), 3u) << "every file of the recording is read";
  for (const auto& f : report.findings)
    EXPECT_NE(f.art, vistrel::Finding::SpanBreak) << "the seams run on: " << f.text;
  // A row of a later file selects the recording's row and plays the recording from that file.
  const fs::path third = card / "CONTENTS" / "VIDEO" / "0003AB.MXF";
  std::size_t at = 0;
  while (at < report.clips.size() && report.clips[at].path != third.string()) ++at;
  ASSERT_LT(at, report.clips.size());
  check().choose_row(at);
  EXPECT_TRUE(pump_until([&] {
    return app().player_view().project() && app().player_view().project()->media_path == third.string() &&
           !app().player_view().loading();
  }));
  EXPECT_EQ(b.index(), 0);
  EXPECT_EQ(b.folder(), card.string()) << "the folder is not entered again";
}

TEST_F(CardCheckApp, TheDeepPassFindsDamagedPicturesAfterTheQuickReport) {
  const fs::path dir = vistrel_test::temp_dir("cc-deep");
  // Intra-only pictures from 01:00:00:00; in the second copy one picture at
  // 00:00:02:00 has a run of zeros in its middle (its header intact).
  const fs::path clip = vistrel_test::make_fixture(
      "cc_deep_intra.mov", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "4", "-c:v", "libx264",
                            "-preset", "ultrafast", "-x264-params", "keyint=1", "-timecode", "01:00:00:00"});
  const auto probe = tavlo_core::run({"ffprobe", "-v", "quiet", "-select_streams", "v:0", "-show_entries",
                                      "packet=pos,size", "-of", "csv=p=0:nk=0", clip.string()});
  std::istringstream lines(probe.out);
  std::string line;
  for (int i = 0; i <= 50; ++i) std::getline(lines, line);
  std::size_t pos = 0, size = 0;
  for (std::istringstream cells(line); std::getline(cells, line, ',');) {
    if (line.rfind("pos=", 0) == 0) pos = std::stoul(line.substr(4));
    if (line.rfind("size=", 0) == 0) size = std::stoul(line.substr(5));
  }
  ASSERT_GT(size, 0u) << probe.out.substr(0, 200);
  ASSERT_GT(pos, 0u) << line;
  std::string bytes = vistrel_test::read_file(clip);
  vistrel_test::write_file(dir / "good.mov", bytes);
  bytes.replace(pos + size / 3, std::min<std::size_t>(400, size / 2),
                std::string(std::min<std::size_t>(400, size / 2), '\0'));
  vistrel_test::write_file(dir / "bad.mov", bytes);
  app().browser().enter_folder(dir.string());
  ASSERT_EQ(app().browser().clips().size(), 2u);

  const std::string menu = vistrel::MenuKeysTestView::menubar(app().menu_keys()).path + ".clip";
  ip().call(menu, "invoke", "Check card deeply\u2026");
  ASSERT_TRUE(pump_until([&] { return CardCheckTestView::report_window(check()).exists(); }, 60s));
  if (CardCheckTestView::deep_running(check())) {
    // The quick report shows while the deep pass decodes, and does not call the clips fine.
    EXPECT_NE(CardCheckTestView::decoded_label(check()).cget("-text").find("not decoded"), std::string::npos);
    EXPECT_FALSE(CardCheckTestView::report(check())->decoded);
  }
  ASSERT_TRUE(pump_until(
      [&] { return !CardCheckTestView::running(check()) && CardCheckTestView::report_window(check()).exists(); },
      120s));
  ASSERT_TRUE(CardCheckTestView::report(check())->decoded);
  EXPECT_EQ(CardCheckTestView::decoded_label(check()).cget("-text"), "Every frame decoded.");
  const auto& b = *CardCheckTestView::report(check());
  // The copies share their timecode range (a finding of its own); one of them decodes badly.
  std::vector<const vistrel::Fund*> decode;
  for (const auto& f : b.findings)
    if (f.art == vistrel::Finding::DecodeErrors) decode.push_back(&f);
  ASSERT_EQ(decode.size(), 1u);
  EXPECT_EQ(b.clips[decode[0]->clips.at(0)].name, "bad.mov");
  EXPECT_NE(decode[0]->text.find("the first at 01:00:02:00 (picture)"), std::string::npos) << decode[0]->text;
  EXPECT_EQ(b.findings.front().art, vistrel::Finding::DecodeErrors) << "damage comes first";
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST_F(CardCheckApp, EachPassEndsWhenItsLastClipIsThroughNotAtTheNextPoll) {
  // The progress polls stop: only the readers' news can end the passes.
  check().check(true);
  ASSERT_TRUE(CardCheckTestView::running(check()));
  ip().after_cancel(CardCheckTestView::poll_job(check()));
  ASSERT_TRUE(pump_until([&] { return CardCheckTestView::deep_running(check()); }, 60s))
      << "the quick pass waited for a poll";
  EXPECT_TRUE(CardCheckTestView::report_window(check()).exists());
  ip().after_cancel(CardCheckTestView::poll_job(check()));
  ASSERT_TRUE(pump_until([&] { return !CardCheckTestView::running(check()); }, 60s))
      << "the deep pass waited for a poll";
  ASSERT_TRUE(CardCheckTestView::report(check()));
  EXPECT_TRUE(CardCheckTestView::report(check())->decoded);
  EXPECT_EQ(CardCheckTestView::report(check())->clips.size(), 3u);
  EXPECT_EQ(CardCheckTestView::poll_job(check()), 0u) << "no poll is left behind";
}

TEST_F(CardCheckApp, CancellingTheDeepPassKeepsTheQuickReport) {
  const fs::path many = vistrel_test::temp_dir("cc-deep-many");
  const fs::path pic = vistrel_test::p2_picture("25", 75, "10:00:00:00");
  // Far more than could be decoded before the cancel below.
  for (int i = 0; i < 400; ++i) fs::create_hard_link(pic, many / ("clip" + std::to_string(i) + ".mxf"));
  app().browser().enter_folder(many.string());
  check().check(true);
  ASSERT_TRUE(pump_until([&] { return CardCheckTestView::deep_running(check()); }, 60s));
  EXPECT_TRUE(CardCheckTestView::report_window(check()).exists()) << "the quick report shows while the deep pass runs";
  EXPECT_TRUE(pump_until([&] { return CardCheckTestView::progress_window(check()).exists(); }));
  check().cancel_deep();
  EXPECT_FALSE(CardCheckTestView::running(check()));
  EXPECT_FALSE(CardCheckTestView::progress_window(check()).exists());
  EXPECT_TRUE(CardCheckTestView::report_window(check()).exists());
  EXPECT_FALSE(CardCheckTestView::report(check())->decoded);
  std::error_code ec;
  fs::remove_all(many, ec);
}

TEST_F(CardCheckApp, NoClipsIsSaidAndNothingStarts) {
  app().browser().show_volumes();
  check().check();
  EXPECT_FALSE(CardCheckTestView::running(check()));
  EXPECT_EQ(app().context().status_line().cget("-text"), "No clips to check here.");
}

}  // namespace
}  // namespace card_check_test
