// Viewing copies rendered for real with ffmpeg: each kind's streams, the work and
// companion files, the copy loaded with its label, refusal of a second render,
// cancelling, a failing ffmpeg, shutdown in the middle, finding copies again, and
// names that a shell would misread.
#include "core/ffmpeg_report.h"
#include "tests/app/routes_support.h"
#include "tests/app/test_views/viewing_copy_test_view.h"

#include <fstream>

using vistrel::ViewingCopyTestView;

namespace routes_test {
namespace {

class Copy : public RoutesApp {
 protected:
  void set_kind(const std::string& art) { app().context().prefs().preview_quality = art; }

  // Starts the render of `clip` for the kind now chosen and answers the copy's path.
  std::string render_copy(const fs::path& clip) {
    const std::string target = routes().viewing_copy_path(clip.string());
    routes().start_viewing_copy(clip.string(), target);
    return target;
  }

  bool done(std::chrono::milliseconds limit = 120s) {
    // A finished copy is loaded at once; its facts arrive through the loop.
    return pump_until([&] { return !copy().running() && !app().player_view().loading(); }, limit);
  }
};

struct ArtFall {
  const char* art;
  const char* video;  // codec_name of the copy's picture
  const char* ton;    // codec_name of its sound
  const char* rate;   // r_frame_rate
  const char* label;  // monitor hint once loaded
  const char* title;  // the progress window's title
};

TEST_F(Copy, EachKindRendersPlaysAndIsLoadedWithItsLabel) {
  const ArtFall cases[] = {
      {"view", "h264", "aac", "25/1", "viewing copy", "Rendering preview"},
      {"edit", "prores", "pcm_s16le", "25/1", "editing copy", "Converting to ProRes"},
      {"deint", "h264", "aac", "50/1", "viewing copy", "Rendering deinterlaced (50p)"},
  };
  const auto clip = clip_with_sound(2.0);
  for (const auto& f : cases) {
    SCOPED_TRACE(f.art);
    load(clip);
    ASSERT_TRUE(app().player_view().player()->is_open());
    set_kind(f.art);
    const std::string target = render_copy(clip);
    EXPECT_EQ(fs::path(target).filename().string(),
              clip.stem().string() + "." + routes().clip_id_of(clip.string()) + "." + f.art + ".mov");
    ASSERT_TRUE(copy().running()) << status();
    EXPECT_TRUE(ViewingCopyTestView::box(copy()).exists()) << "the progress window is open";
    EXPECT_EQ(ip().call("wm", "title", ViewingCopyTestView::box(copy()).path), f.title);
    EXPECT_FALSE(fs::exists(target)) << "the copy gets its name only at the end";
    ASSERT_TRUE(done());
    ASSERT_TRUE(fs::exists(target)) << status();
    for (const char* companion : {".part.mov", ".log", ".progress"})
      EXPECT_FALSE(fs::exists(target + companion)) << companion;
    EXPECT_EQ(probe(target, "v:0", "codec_name"), f.video);
    EXPECT_EQ(probe(target, "a:0", "codec_name"), f.ton);
    EXPECT_EQ(probe(target, "v:0", "r_frame_rate"), f.rate);
    if (std::string(f.art) == "edit") {
      EXPECT_EQ(probe(target, "v:0", "profile"), "LT");
    }
    // Still the selected clip: the copy is loaded and plays in the engine.
    ASSERT_NE(app().player_view().project(), std::nullopt);
    EXPECT_EQ(app().player_view().project()->media_path, target);
    EXPECT_TRUE(app().player_view().player()->is_open());
    EXPECT_EQ(text_of(vistrel::PlayerViewTestView::monitor_hint_lbl(app().player_view())), f.label);
    EXPECT_EQ(routes().preview_source(), clip.string());
    EXPECT_FALSE(ViewingCopyTestView::box(copy()).exists()) << "the progress window closes";
  }
}

TEST_F(Copy, ReadyWhileAnotherClipIsShownSaysSoInsteadOfLoading) {
  const auto clip = clip_with_sound(2.0);
  const auto other = clip_with_sound(1.0);
  load(other);
  const std::string target = render_copy(clip);
  ASSERT_TRUE(done());
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(status(), "Preview ready \u2014 select the clip to watch it.  \u00B7  saved in " +
                          fs::path(target).parent_path().string());
  EXPECT_EQ(app().player_view().project()->media_path, other.string());
}

TEST_F(Copy, SecondRenderWhileOneRunsIsRefused) {
  const auto lang = clip_with_sound(20.0, "640x360");
  render_copy(lang);
  ASSERT_TRUE(copy().running());
  set_kind("edit");
  const std::string second = render_copy(clip_with_sound(2.0));
  EXPECT_EQ(status(), "Another render is still running.");
  EXPECT_FALSE(fs::exists(second + ".log")) << "nothing of the second render starts";
  copy().cancel_render();
  ASSERT_TRUE(done());
}

TEST_F(Copy, ProgressShowsPercentWithADurationAndSecondsWithout) {
  // With a duration the label counts percent and the bar follows.
  const auto lang = clip_with_sound(20.0, "640x360");
  const std::string target = render_copy(lang);
  // Until ffmpeg's first report there is no fraction yet; then percent.
  ASSERT_TRUE(pump_until(
      [&] {
        return ViewingCopyTestView::pct(copy()).exists() && text_of(ViewingCopyTestView::pct(copy())).ends_with(" %");
      },
      60s));
  const std::string percent = text_of(ViewingCopyTestView::pct(copy()));
  const int number = std::stoi(percent);
  EXPECT_GE(number, 0);
  EXPECT_LE(number, 100);
  EXPECT_FALSE(ViewingCopyTestView::bounces(copy()));
  EXPECT_NEAR(ViewingCopyTestView::bar(copy()).get() * 100, number, 1.0) << "the bar shows the same fraction";
  copy().cancel_render();
  ASSERT_TRUE(done());

  // A raw H.264 stream has no duration: the bar swings and the label counts seconds.
  const auto roh = vistrel_test::make_fixture(
      "routes_raw.h264",
      {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=20", "-c:v", "libx264", "-preset", "ultrafast", "-f", "h264"});
  render_copy(roh);
  ASSERT_TRUE(pump_until([&] { return ViewingCopyTestView::bounces(copy()); }, 30s));
  ASSERT_TRUE(pump_until([&] { return text_of(ViewingCopyTestView::pct(copy())).ends_with(" s"); }, 10s));
  const double a = ViewingCopyTestView::bar(copy()).get();
  pump(400ms);
  EXPECT_NE(ViewingCopyTestView::bar(copy()).get(), a) << "the bar swings";
  copy().cancel_render();
  ASSERT_TRUE(done());
}

TEST_F(Copy, CancelMidRenderLeavesOnlyTheLog) {
  const auto lang = clip_with_sound(20.0, "640x360");
  const std::string target = render_copy(lang);
  ASSERT_TRUE(pump_until([&] { return fs::exists(target + ".part.mov"); }, 30s));
  ViewingCopyTestView::cancel_button(copy()).invoke();
  EXPECT_EQ(status(), "Cancelling \u2026");
  ASSERT_TRUE(done(30s));
  EXPECT_EQ(status(), "Preview cancelled.");
  EXPECT_EQ(names_in(render()), std::vector<std::string>{fs::path(target).filename().string() + ".log"});
  EXPECT_FALSE(ViewingCopyTestView::box(copy()).exists());
  copy().cancel_render();
  EXPECT_EQ(status(), "Nothing to cancel.");
}

TEST_F(Copy, CloseBoxOfTheProgressWindowCancels) {
  const auto lang = clip_with_sound(20.0, "640x360");
  // Whether ffmpeg ends on the terminate request or the kill after it, it is a cancel.
  ViewingCopyTestView::set_kill_deadline(copy(), 1ms);
  const std::string target = render_copy(lang);
  ASSERT_TRUE(pump_until([&] { return fs::exists(target + ".part.mov"); }, 30s));
  const std::string cmd = ip().call("wm", "protocol", ViewingCopyTestView::box(copy()).path, "WM_DELETE_WINDOW");
  ip().call(cmd);
  ASSERT_TRUE(done(30s));
  EXPECT_EQ(status(), "Preview cancelled.");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target + ".part.mov"));
}

TEST_F(Copy, FailingFfmpegKeepsTheLogAndShowsItsLastLine) {
  const auto dir = vistrel_test::temp_dir("routes-fail");
  const auto broken = dir / "broken.mov";
  vistrel_test::write_file(broken, std::string(4096, '\x17'));
  const std::string target = render_copy(broken);
  ASSERT_TRUE(done(60s));
  ASSERT_TRUE(fs::exists(target + ".log"));
  std::ifstream in(target + ".log");
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string last = tavlo_core::last_line(log);
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(status(), "Preview failed: " + last);
  EXPECT_EQ(app().context().status_line().cget("-foreground"), std::string(vistrel::MARK));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target + ".part.mov"));
  EXPECT_FALSE(fs::exists(target + ".progress"));
  fs::remove_all(dir);
}

TEST_F(Copy, ShutdownDuringARenderLeavesNoFfmpegAndNoWorkFile) {
  const auto lang = clip_with_sound(20.0, "640x360");
  const std::string target = render_copy(lang);
  ASSERT_TRUE(pump_until([&] { return fs::exists(target + ".part.mov"); }, 30s));
  // The ffmpeg child of this render (its progress file names it).
  std::vector<pid_t> ffmpeg;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream cmd(e.path() / "cmdline");
    std::string row((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    if (row.find(target + ".progress") != std::string::npos) ffmpeg.push_back(std::stoi(e.path().filename()));
  }
  ASSERT_EQ(ffmpeg.size(), 1u);
  end();
  EXPECT_NE(::kill(ffmpeg[0], 0), 0) << "ffmpeg still runs after the shutdown";
  EXPECT_FALSE(fs::exists(target + ".part.mov"));
  EXPECT_FALSE(fs::exists(target + ".progress"));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Copy, CopyIsFoundAgainAfterARestartButNotAfterTheSourceChanges) {
  const auto dir = vistrel_test::temp_dir("routes-again");
  const auto clip = dir / "A001C003.mp4";
  fs::copy_file(clip_with_sound(1.0), clip);
  const std::string target = render_copy(clip);
  ASSERT_TRUE(done());
  ASSERT_TRUE(fs::exists(target));
  end();
  start();
  EXPECT_EQ(routes().find_preview(clip.string()), target);
  end();
  // A changed source is a new identity: the old copy is not taken for it.
  {
    std::ofstream off(clip, std::ios::app | std::ios::binary);
    off << "more";
  }
  start();
  EXPECT_EQ(routes().find_preview(clip.string()), "");
  fs::remove_all(dir);
}

TEST_F(Copy, NamesWithBlanksQuotesBracketsDollarAndALeadingDashRender) {
  const auto dir = vistrel_test::temp_dir("routes-names");
  const auto clip = dir / "-a 'b' \"c\" [d] $e; f.mp4";
  fs::copy_file(clip_with_sound(1.0), clip);
  const std::string target = render_copy(clip);
  ASSERT_TRUE(done());
  ASSERT_TRUE(fs::exists(target)) << status();
  EXPECT_EQ(fs::path(target).filename().string().rfind("-a 'b' \"c\" [d] $e; f.", 0), 0u);
  EXPECT_EQ(probe(target, "v:0", "codec_name"), "h264");
  fs::remove_all(dir);
}

TEST_F(Copy, ConvertToProResRendersOnceThenLoadsTheExistingCopy) {
  const auto clip = clip_with_sound(1.0);
  app().tk().call("focus", "-force", ".");
  // No clip yet.
  routes().to_prores();
  EXPECT_EQ(status(), "No clip selected.");
  load(clip);
  ip().call("event", "generate", ".", "<Control-e>", "-when", "now");
  ASSERT_TRUE(copy().running()) << status();
  EXPECT_EQ(app().context().prefs().preview_quality, "edit");
  ASSERT_TRUE(done());
  const std::string target = routes().viewing_copy_path(clip.string());
  EXPECT_TRUE(target.ends_with(".edit.mov"));
  ASSERT_EQ(app().player_view().project()->media_path, target);
  EXPECT_EQ(text_of(vistrel::PlayerViewTestView::monitor_hint_lbl(app().player_view())), "editing copy");
  // The status line names the copy and says where it was saved.
  EXPECT_EQ(status().rfind(fs::path(target).filename().string(), 0), 0u) << status();
  EXPECT_TRUE(status().ends_with("saved in " + fs::path(target).parent_path().string())) << status();
  // On the copy itself.
  routes().to_prores();
  EXPECT_EQ(status(), "This is already a rendered clip.");
  // Back on the source: the copy is there already.
  load(clip);
  routes().to_prores();
  EXPECT_FALSE(copy().running());
  ASSERT_TRUE(pump_until([&] { return !app().player_view().loading(); }));
  EXPECT_EQ(app().player_view().project()->media_path, target);
}

TEST_F(Copy, OpenRenderFolderCreatesTheFolder) {
  ASSERT_FALSE(fs::exists(render()));
  routes().show_render_folder();
  EXPECT_TRUE(fs::is_directory(render()));
  EXPECT_EQ(status().find("Cannot open the render folder"), std::string::npos) << status();
}

}  // namespace
}  // namespace routes_test
