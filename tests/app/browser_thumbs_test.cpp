// Thumbnails and marks on the real App under Xvfb, with the real thumbnail maker,
// ffmpeg and ffprobe: pictures arriving, the ffmpeg still fallback, viewing-copy
// marks, codec marks, and the limits on background children.
#include "tests/app/browser_support.h"
#include "tests/app/test_views/routes_test_view.h"

#include <cstdio>

using vistrel::RoutesTestView;

using namespace browser_test;

namespace {

class BrowserThumbs : public BrowserApp {
 protected:
  void SetUp() override {
    render_ = scratch("render");
    BrowserApp::SetUp();
  }
  std::string prefs_text() const override {
    return R"({"list_sort": "name", "list_sort_desc": false, "preview_dir": ")" + render_.string() + R"("})";
  }
  const fs::path& render() const { return render_; }

  // Pumps until `pred`, checking at every step that no more than two ffmpeg stills
  // run (the codec query starts no child at all: counted by its own test).
  bool pump_limited(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto ende = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < ende) {
      EXPECT_LE(vistrel::BrowserTestView::ffthumb_running(app().browser()).size(), 2u);
      if (pred()) return true;
      pump(50ms);
    }
    return pred();
  }

  bool all_rows_have_pictures() {
    for (const auto& r : app().browser().rows())
      if (!r->is_folder && vistrel::ClipRowTestView::img(*r).empty()) return false;
    return true;
  }

  fs::path render_;
};

TEST_F(BrowserThumbs, MakerPicturesArriveWithoutFfmpeg) {
  const fs::path dir = scratch("thumbs-h264");
  for (int i = 0; i < 4; ++i) copy_to(h264_clip(), dir / ("take_" + std::to_string(i) + ".mp4"));
  app().browser().enter_folder(dir.string());
  bool ffmpeg_seen = false;
  const bool da = pump_limited(
      [&] {
        ffmpeg_seen = ffmpeg_seen || !vistrel::BrowserTestView::ffthumb_running(app().browser()).empty();
        return all_rows_have_pictures();
      },
      30s);
  EXPECT_TRUE(da);
  EXPECT_FALSE(ffmpeg_seen);
  for (const auto& r : app().browser().rows()) {
    EXPECT_FALSE(r->warn());
    EXPECT_EQ(app().tk().call("image", "width", vistrel::ClipRowTestView::img(*r)), "76");
  }
  EXPECT_FALSE(fs::exists(vistrel::cache_dir() / "thumbs"));
  // Codec marks arrive from the background query, in the muted colours.
  EXPECT_TRUE(pump_limited(
      [&] {
        app().browser().check_marks();
        return vistrel::ClipRowTestView::mark_state(*app().browser().rows().back()) ==
               std::make_pair(std::string("H.264"), false);
      },
      20s));
  EXPECT_EQ(RoutesTestView::codec_cache(app().routes()).at((dir / "take_0.mp4").string()), "h264");
}

TEST_F(BrowserThumbs, PictureReachesItsRowWithoutWaitingForThePass) {
  // The pass's timer stops before the folder opens: one pass by hand orders the
  // pictures, and only the maker's ring can bring them into their rows.
  ip().after_cancel(vistrel::AppTestView::thumb_job(app()));
  const fs::path dir = scratch("thumbs-ring");
  for (int i = 0; i < 3; ++i) copy_to(h264_clip(), dir / ("ring_" + std::to_string(i) + ".mp4"));
  app().browser().enter_folder(dir.string());
  app().browser().thumb_pass();
  ASSERT_EQ(vistrel::BrowserTestView::thumb_jobs(app().browser()), 3u);
  ASSERT_TRUE(pump_until([&] { return all_rows_have_pictures(); }, 30s)) << "the pictures waited for a pass";
  for (const auto& r : app().browser().rows()) {
    EXPECT_FALSE(r->warn());
    EXPECT_EQ(vistrel::BrowserTestView::thumbs(app().browser()).at("clip:" + r->path), vistrel::ClipRowTestView::img(*r));
  }
}

TEST_F(BrowserThumbs, FfmpegStillWhenTheMakerGivesNothing) {
  // A maker that accepts no more orders gives no picture, as for a clip it cannot
  // read: from the fifth pass the list turns to ffmpeg, two at a time.
  vistrel::BrowserTestView::thumb_maker(app().browser())->stop();
  const fs::path dir = scratch("thumbs-ff");
  for (int i = 0; i < 4; ++i) copy_to(h264_clip(), dir / ("still_" + std::to_string(i) + ".mov"));
  copy_to(vistrel_test::cover_only(), dir / "zz_sound_only.mp4");
  app().browser().enter_folder(dir.string());

  const std::string muted = (dir / "zz_sound_only.mp4").string();
  EXPECT_TRUE(pump_limited(
      [&] {
        for (const auto& r : app().browser().rows())
          if (r->path != muted && vistrel::ClipRowTestView::img(*r).empty()) return false;
        return app().browser().rows().back()->warn();
      },
      60s));
  for (const auto& r : app().browser().rows()) {
    if (r->path == muted) continue;
    const std::string still = vistrel::BrowserTestView::ffthumb_path(app().browser(), r->path);
    EXPECT_TRUE(fs::exists(still)) << still;
    EXPECT_FALSE(fs::exists(still + ".part.png"));
    EXPECT_EQ(vistrel::BrowserTestView::thumbs(app().browser()).at("ff:" + still), vistrel::ClipRowTestView::img(*r));
    EXPECT_FALSE(r->warn());
  }
  // ffmpeg found no picture in the sound-only clip: the large warning, no retry.
  EXPECT_TRUE(vistrel::BrowserTestView::ffthumb_empty(app().browser()).contains(muted));
  pump(2500ms);
  EXPECT_FALSE(vistrel::BrowserTestView::ffthumb_running(app().browser()).contains(muted));
  EXPECT_TRUE(app().browser().rows().back()->warn());
  EXPECT_FALSE(fs::exists(vistrel::BrowserTestView::ffthumb_path(app().browser(), muted)));
}

TEST_F(BrowserThumbs, ViewingCopyInTheRenderFolderMarksTheClip) {
  const fs::path dir = scratch("thumbs-copy");
  copy_to(h264_clip(), dir / "A001C003.mp4");
  copy_to(h264_clip(), dir / "A001C004.mp4");
  app().browser().enter_folder(dir.string());
  const std::string clip = (dir / "A001C003.mp4").string();
  const std::string id = app().routes().clip_id_of(clip);

  const struct {
    const char* art;
    const char* mark;
  } cases[] = {{"view", "PREVIEW"}, {"edit", "PRORES"}};
  for (const auto& c : cases) {
    const fs::path copy = render() / ("A001C003." + id + "." + c.art + ".mov");
    copy_to(h264_clip(3.0), copy);
    // The row stays the source's: its own codec (once read), then the copy it has.
    const auto expected = std::make_pair("H.264 \u00B7 " + std::string(c.mark), true);
    const auto without_copy = std::make_pair(std::string("H.264"), false);
    EXPECT_TRUE(pump_until(
        [&] {
          app().browser().check_marks();
          return vistrel::ClipRowTestView::mark_state(*app().browser().rows()[0]) == expected &&
                 vistrel::ClipRowTestView::mark_state(*app().browser().rows()[1]) == without_copy;
        },
        20s))
        << c.art << ": " << vistrel::ClipRowTestView::mark_state(*app().browser().rows()[0])->first;
  }
  // The known copy is the picture source of the clip's thumbnail.
  ASSERT_TRUE(RoutesTestView::previews(app().routes()).contains(clip));
  const std::string source = RoutesTestView::previews(app().routes()).at(clip);
  EXPECT_TRUE(
      pump_until([&] { return vistrel::BrowserTestView::thumbs(app().browser()).contains("clip:" + source); }, 20s));

  // A work file of an interrupted render does not count; a touched source gets a
  // new identity and its old copies no longer match.
  fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::seconds(5));
  EXPECT_NE(app().routes().clip_id_of(clip), id);
  copy_to(h264_clip(), render() / ("A001C003." + app().routes().clip_id_of(clip) + ".view.mov.part.mov"));
  app().browser().check_marks();
  EXPECT_NE(vistrel::ClipRowTestView::mark_state(*app().browser().rows()[0])->first, "PREVIEW");
  EXPECT_NE(vistrel::ClipRowTestView::mark_state(*app().browser().rows()[0])->first, "PRORES");
  EXPECT_TRUE(app().routes().find_preview(clip) == source);  // remembered copies stay known
}

TEST_F(BrowserThumbs, RowSymbolsFollowTheirState) {
  const fs::path dir = scratch("thumbs-row");
  sparse(dir / "a.mov");
  sparse(dir / "b.mov");
  app().browser().enter_folder(dir.string());
  auto& r = *app().browser().rows()[0];
  tk::Interp& ip = app().tk();

  r.set_warn(true);
  EXPECT_TRUE(r.warn());
  r.set_corner(true);
  r.set_mark("PREVIEW", true);
  r.set_mark("PREVIEW", true);  // a repeat changes nothing
  EXPECT_EQ(vistrel::ClipRowTestView::mark_state(r), std::make_pair(std::string("PREVIEW"), true));
  // The warning symbols were created later and still act on the row when clicked.
  ASSERT_TRUE(vistrel::ClipRowTestView::warning_icon(r).exists());
  ASSERT_TRUE(vistrel::ClipRowTestView::corner_icon(r).exists());
  EXPECT_EQ(ip.call("winfo", "manager", vistrel::ClipRowTestView::warning_icon(r).path), "place");
  EXPECT_EQ(ip.call("winfo", "manager", vistrel::ClipRowTestView::corner_icon(r).path), "place");
  EXPECT_EQ(ip.call("winfo", "manager", vistrel::ClipRowTestView::holder_picture(r).path),
            "");  // the picture is hidden
  for (const tk::Widget* w : {&vistrel::ClipRowTestView::warning_icon(r), &vistrel::ClipRowTestView::corner_icon(r)}) {
    app().browser().select_clip(1);
    ip.call("event", "generate", w->path, "<Button-1>", "-x", 1, "-y", 1);
    pump(50ms);
    EXPECT_EQ(app().browser().index(), std::optional<int>(0)) << w->path;
  }

  r.set_mark("", true);
  EXPECT_EQ(vistrel::ClipRowTestView::mark_state(r), std::make_pair(std::string(), true));
  r.set_warn(false);
  EXPECT_FALSE(r.warn());
  EXPECT_EQ(ip.call("winfo", "manager", vistrel::ClipRowTestView::warning_icon(r).path), "");
  EXPECT_EQ(ip.call("winfo", "manager", vistrel::ClipRowTestView::holder_picture(r).path), "pack");
  r.set_corner(false);
  EXPECT_FALSE(vistrel::ClipRowTestView::corner_on(r));
  EXPECT_EQ(ip.call("winfo", "manager", vistrel::ClipRowTestView::corner_icon(r).path), "");
}

TEST_F(BrowserThumbs, ClosingWithStillsRunningLeavesNoChild) {
  // The private X server (and its window manager) are children of this process too.
  const std::size_t before = tavlo_core::running_children();
  const fs::path dir = scratch("thumbs-close");
  for (int i = 0; i < 3; ++i) copy_to(h264_clip(), dir / ("c" + std::to_string(i) + ".mov"));
  vistrel::BrowserTestView::thumb_maker(app().browser())->stop();
  app().browser().enter_folder(dir.string());
  vistrel::BrowserTestView::fetch_ffthumb(app().browser(), (dir / "c0.mov").string());
  vistrel::BrowserTestView::fetch_ffthumb(app().browser(), (dir / "c1.mov").string());
  vistrel::BrowserTestView::fetch_ffthumb(app().browser(), (dir / "c2.mov").string());  // a third waits
  EXPECT_EQ(vistrel::BrowserTestView::ffthumb_running(app().browser()).size(), 2u);
  app().shutdown();
  EXPECT_EQ(tavlo_core::running_children(), before);
}

TEST_F(BrowserThumbs, UnreadableClipsCostOneAttemptUntilTheyChange) {
  // A card of empty files: each row in view gets one order, then nothing more is
  // asked and nothing more is written to standard error while the window idles.
  // Rows far below are not tried until the list is scrolled there.
  const fs::path dir = scratch("thumbs-empty");
  constexpr std::size_t N = 2000;
  for (std::size_t i = 0; i < N; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "e%04zu.mov", i);
    vistrel_test::write_file(dir / name, "");
  }
  app().browser().enter_folder(dir.string());
  // A folder this big is listed on a worker.
  ASSERT_TRUE(pump_until([&] { return app().browser().clips().size() == N; }, 20s));
  auto arranged_warn = [&] {
    const auto [first, last] = vistrel::BrowserTestView::view(app().browser());
    for (int i = first; i < last; ++i)
      if (!app().browser().rows()[i]->warn()) return false;
    return last > first;
  };
  EXPECT_TRUE(pump_limited(arranged_warn, 120s)) << vistrel::BrowserTestView::thumbs_given_up(app().browser())
                                                 << " given up";
  const std::size_t jobs = vistrel::BrowserTestView::thumb_jobs(app().browser());
  EXPECT_LE(jobs, static_cast<std::size_t>(vistrel::BrowserTestView::view(app().browser()).second +
                                           vistrel::NEAR_ROWS))
      << "one attempt per file at most, and none for rows far below";
  EXPECT_TRUE(vistrel::BrowserTestView::ffthumb_running(app().browser()).empty());
  EXPECT_FALSE(app().browser().rows().back()->warn()) << "a row far below was tried";

  testing::internal::CaptureStderr();
  pump(2500ms);  // six thumbnail passes
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(vistrel::BrowserTestView::thumb_jobs(app().browser()), jobs) << "no retries";
  EXPECT_EQ(err, "") << "standard error stays quiet while idle";

  // Scrolled to the end, the rows there get their one attempt too.
  app().browser().select_clip(static_cast<int>(N) - 1);
  EXPECT_TRUE(pump_limited(arranged_warn, 120s));
  EXPECT_TRUE(app().browser().rows().back()->warn());
  EXPECT_LE(vistrel::BrowserTestView::thumb_jobs(app().browser()), N) << "one attempt per file at most";

  // A file that changes (now a real clip) is tried anew and gets its picture.
  app().browser().select_clip(0);
  copy_to(h264_clip(), dir / "e0000.mov");
  EXPECT_TRUE(pump_until([&] { return !vistrel::ClipRowTestView::img(*app().browser().rows().front()).empty(); }, 60s));
  EXPECT_FALSE(app().browser().rows().front()->warn());
  EXPECT_GT(vistrel::BrowserTestView::thumb_jobs(app().browser()), jobs);
}

TEST_F(BrowserThumbs, CodecLabelsOfAWholeCardArriveWithoutChildren) {
  const fs::path dir = scratch("codec-card");
  constexpr std::size_t N = 300;
  const fs::path clip = h264_clip();
  for (std::size_t i = 0; i < N; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "c%03zu.mp4", i);
    fs::create_hard_link(clip, dir / name);
  }
  app().routes().preview_folder();                            // asks xdg-user-dir once per run: not part of the count
  const std::size_t reason = tavlo_core::running_children();  // the private X server
  std::size_t kinder = 0;
  app().browser().enter_folder(dir.string());
  const bool all = pump_until(
      [&] {
        // Children other than the thumbnail stills (which the maker's backlog may start).
        kinder = std::max(kinder, tavlo_core::running_children() - reason -
                                      vistrel::BrowserTestView::ffthumb_running(app().browser()).size());
        for (const auto& r : app().browser().rows()) {
          const auto m = vistrel::ClipRowTestView::mark_state(*r);
          if (!m || m->first != "H.264") return false;
        }
        return true;
      },
      120s);
  EXPECT_TRUE(all) << "every row gets its codec label";
  EXPECT_EQ(kinder, 0u) << "no child process for the codec labels";
  EXPECT_EQ(RoutesTestView::codec_pending(app().routes()), 0u);
  EXPECT_EQ(RoutesTestView::codec_cache(app().routes()).at((dir / "c299.mp4").string()), "h264");

  // Leaving a folder stops the work for it.
  const fs::path second = scratch("codec-card-2");
  for (std::size_t i = 0; i < N; ++i) fs::create_hard_link(clip, second / ("d" + std::to_string(i) + ".mp4"));
  tavlo_core::forget_clip_facts();
  app().browser().enter_folder(second.string());
  EXPECT_GT(RoutesTestView::codec_pending(app().routes()), 0u);
  app().browser().enter_folder(dir.string());
  app().browser().show_volumes();
  // Reads under way end at their next look at the interrupt; nothing else is read.
  EXPECT_TRUE(pump_until([&] { return RoutesTestView::codec_pending(app().routes()) == 0; }, 20s))
      << "the queries of the folders left are dropped";
}

}  // namespace
