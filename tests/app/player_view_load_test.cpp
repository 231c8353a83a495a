// Loading clips into the player view: the clip line, the status line, the
// timecode shown against the frame on screen, and what happens with files that
// cannot be read or opened.
#include "tests/app/player_view_support.h"
#include "vistrel/routes/offer_dialog.h"
#include "tests/app/test_views/routes_test_view.h"
#include "tests/app/test_views/offer_dialog_test_view.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using vistrel::OfferDialogTestView;
using vistrel::RoutesTestView;

namespace player_view_test {
namespace {

// Loads clips and broken files into a running application and compares the result with what the
// user sees: label texts, status colour, clip record, player state and the frame on screen. Test
// files are encoded with ffmpeg or written into a temporary directory, then opened through load or
// by entering a folder in the browser. Loading, codec reading and level measuring advance with the
// event loop, so the tests pump events until a late state has arrived.
class Load : public PlayerViewApp {};

struct RateCase {
  const char* rate;      // ffmpeg rate text
  const char* fps_text;  // as the clip line shows it
  int steps;             // frames to step forward before reading the timecode
};

TEST_F(Load, ClipLineStatusAndTimecodeFollowTheFrameOnScreen) {
  // Whole and fractional rates are both here because the label rounds the fractional ones:
  // 30000/1001 is 29.97003 and shows as 29.97.
  const RateCase cases[] = {
      {"25", "25 fps", 37},
      {"30000/1001", "29.97 fps", 61},
      {"24000/1001", "23.976 fps", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const auto clip = coded_clip(c.rate, 101);
    load(clip);
    ASSERT_TRUE(app().player_view().player()->is_open());
    EXPECT_EQ(text_of(vistrel::PlayerViewTestView::len_lbl(app().player_view())),
              std::string("320\u00D7180  \u00B7  ") + c.fps_text + "  \u00B7  H.264");
    EXPECT_EQ(status(),
              app().browser().shown_name(clip.string()) + "  \u00B7  320\u00D7180  \u00B7  start 00:00:00:00");
    EXPECT_EQ(status_colour(), std::string(vistrel::DIM));
    EXPECT_EQ(text_of(vistrel::PlayerViewTestView::monitor_hint_lbl(app().player_view())), "");
    // The label is the row's first child. The empty case has its own branch because indexing child
    // 0 of an empty list would be out of bounds.
    EXPECT_EQ(
        text_of(vistrel::PlayerViewTestView::audio_row(app().player_view()).children().empty()
                    ? tk::Widget{}
                    : tk::Widget{&ip(), vistrel::PlayerViewTestView::audio_row(app().player_view()).children()[0]}),
        "Audio: none");

    // Step with the real keys, then compare the timecode label with the picture.
    for (int i = 0; i < c.steps / 10; ++i) key("<Shift-Right>");
    // The rest goes one frame at a time: 37 steps are three Shift-Right presses of ten and seven
    // of these, 61 are six and one.
    for (int i = 0; i < c.steps % 10; ++i) key("<Right>");
    // The labels below are compared with the number found on screen, not with c.steps, so a label
    // that ran ahead of the picture would be caught.
    const auto on_screen = shown(c.steps);
    ASSERT_TRUE(on_screen.has_value());
    EXPECT_EQ(*on_screen, c.steps);
    pump(200ms);  // two ticks
    EXPECT_EQ(text_of(vistrel::PlayerViewTestView::tc_big(app().player_view())),
              app().player_view().project()->tc(*on_screen));
    const double secs = *on_screen / app().player_view().project()->real_fps;
    EXPECT_EQ(text_of(vistrel::PlayerViewTestView::pos_lbl(app().player_view())),
              tavlo_core::fmt_dur(secs) + " / " + tavlo_core::fmt_dur(app().player_view().project()->duration()));
  }
}

TEST_F(Load, UnreadableFileLeavesThePreviousClipPlaying) {
  const auto good = coded_clip("25", 101);
  load(good);
  ASSERT_TRUE(app().player_view().player()->is_open());
  // The clip has to be running before the bad load, or the is_playing check at the end would prove
  // nothing.
  app().player_view().player()->play(1.0);
  const auto series = vistrel::PlayerViewTestView::clip_series(app().player_view());

  const auto dir = vistrel_test::temp_dir("pv-bad");
  // Space, brackets, dollar and semicolon all have a meaning in Tcl, so a name passed on unquoted
  // would be split or substituted.
  const auto empty = dir / "empty [$x; y].mov";
  vistrel_test::write_file(empty, "");
  load(empty);
  EXPECT_EQ(status().rfind("Cannot read file: ", 0), 0u) << status();
  EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
  EXPECT_EQ(vistrel::PlayerViewTestView::clip_series(app().player_view()), series) << "the clip record stays";
  EXPECT_EQ(app().player_view().project()->media_path, good.string());
  EXPECT_TRUE(app().player_view().player()->is_open());
  EXPECT_TRUE(app().player_view().player()->is_playing()) << "the previous clip goes on playing";
  std::filesystem::remove_all(dir);
}

TEST_F(Load, FileTheEngineCannotOpenShowsNoPicture) {
  // Sound with a cover picture: ffprobe lists a picture stream, the engine finds
  // no moving picture to play.
  const auto cover = vistrel_test::cover_only();
  // A good clip goes in first, so that a closed player afterwards is the result of the failed load
  // and not just the state at the start.
  load(coded_clip("25", 101));
  // The engine's refusal brings up the question of the ways out; nobody answers
  // it here, so it closes by itself after a short while instead of two minutes.
  OfferDialogTestView::set_deadline(RoutesTestView::offer_dialog(app().routes()), std::chrono::milliseconds(200));
  load(cover);
  EXPECT_FALSE(app().player_view().player()->is_open());
  EXPECT_EQ(text_of(vistrel::PlayerViewTestView::monitor_hint_lbl(app().player_view())), "no picture");
  EXPECT_EQ(status().rfind(app().browser().shown_name(cover.string()) + "  \u00B7  160\u00D790", 0), 0u) << status();
  EXPECT_EQ(text_of(tk::Widget{&ip(), vistrel::PlayerViewTestView::audio_row(app().player_view()).children().at(0)}),
            "Audio: none");
  // The ticks leave the failed clip alone.
  pump(300ms);
}

TEST_F(Load, P2ClipMeasuresItsSoundFiles) {
  const auto root = vistrel_test::temp_dir("pv-p2");
  // P2 stores picture and sound in separate files under these two folders, so the view has to find
  // the sound through the folder layout.
  const auto video = root / "CONTENTS" / "VIDEO";
  const auto audio = root / "CONTENTS" / "AUDIO";
  std::filesystem::create_directories(video);
  std::filesystem::create_directories(audio);
  const auto pic = vistrel_test::make_fixture(
      "pv_p2_picture.mxf", engine_test::coded_clip_args("25", 75, {"-c:v", "mpeg2video", "-g", "12", "-b:v", "4M"}));
  std::filesystem::copy_file(pic, video / "0001AB.MXF");
  for (int ch = 0; ch < 2; ++ch) {
    const auto snd =
        vistrel_test::make_fixture("pv_p2_sound_" + std::to_string(ch) + ".mxf",
                                   {"-f", "lavfi", "-i", "sine=f=" + std::to_string(500 + 200 * ch) + ":d=3", "-c:a",
                                    "pcm_s16le", "-ar", "48000", "-ac", "1", "-f", "mxf_opatom"});
    // The sound's name is the clip's name plus a two-digit channel number, giving 0001AB00.MXF and
    // 0001AB01.MXF; the shared stem 0001AB ties them to the picture.
    std::filesystem::copy_file(snd, audio / ("0001AB0" + std::to_string(ch) + ".MXF"));
  }
  load(video / "0001AB.MXF");
  ASSERT_TRUE(app().player_view().player()->is_open()) << status();
  EXPECT_EQ(vistrel::PlayerViewTestView::audio_btns(app().player_view()).size(), 2u);
  ASSERT_TRUE(vistrel::PlayerViewTestView::levels(app().player_view()));
  EXPECT_EQ(vistrel::PlayerViewTestView::levels(app().player_view())->path(), (audio / "0001AB00.MXF").string())
      << "the reader measures the sound files";
  // Measuring goes on after the load, so the count is polled until both sound files are done.
  EXPECT_TRUE(pump_until([&] { return vistrel::PlayerViewTestView::levels(app().player_view())->ready() == 2; }, 30s));
  std::filesystem::remove_all(root);
}

TEST_F(Load, AFifoNeverHoldsTheWindow) {
  // A FIFO named like a clip blocks whoever opens it for reading. Selected first, it
  // gets its message at once and a key still moves on to the real clip beside it.
  const auto dir = vistrel_test::temp_dir("pv-fifo");
  ASSERT_EQ(::mkfifo((dir / "a.mov").c_str(), 0600), 0);
  std::filesystem::create_hard_link(coded_clip("25", 101), dir / "b.mp4");
  app().browser().enter_folder(dir.string());
  // Entering the folder selects its first entry, the FIFO, without any key press. The checks below
  // depend on a.mov being listed before b.mp4.
  ASSERT_EQ(app().browser().index(), std::optional<int>(0));
  EXPECT_TRUE(pump_until([&] { return !app().player_view().loading(); }));
  EXPECT_EQ(status(), "Cannot read file: not a regular file (FIFO): a.mov");
  EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
  EXPECT_FALSE(app().player_view().project());
  key("<Down>");
  EXPECT_EQ(app().browser().index(), std::optional<int>(1));
  ASSERT_TRUE(app().player_view().project());
  EXPECT_EQ(app().player_view().project()->media_path, (dir / "b.mp4").string());
  EXPECT_TRUE(app().player_view().player()->is_open());
  std::filesystem::remove_all(dir);
}

TEST_F(Load, UnreadableFilesSayWhatHappened) {
  const auto dir = vistrel_test::temp_dir("pv-why");
  const auto gut = coded_clip("25", 101);
  std::string bytes;
  {
    std::ifstream in(gut, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto sound_only =
      vistrel_test::make_fixture("pv_sound_only.m4a", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"});
  vistrel_test::write_file(dir / "empty.mov", "");
  // The cut keeps 64 bytes or a third of the clip, whichever is less: a 90,000-byte clip leaves 64
  // bytes, a 90-byte one 30.
  vistrel_test::write_file(dir / "cut.mp4", bytes.substr(0, bytes.size() / 3 > 64 ? 64 : bytes.size() / 3));
  vistrel_test::write_file(dir / "noise.mov", std::string(4096, '\x5a'));
  std::filesystem::create_directories(dir / "folder.mov");
  std::filesystem::copy_file(sound_only, dir / "sound.mov");
  ASSERT_EQ(::mkfifo((dir / "pipe.mxf").c_str(), 0600), 0);
  const struct {
    const char* name;
    const char* text;  // the reason after "Cannot read file: "
  } cases[] = {
      {"missing.mov", "not found: missing.mov"},
      {"empty.mov", "empty file (0 bytes): empty.mov"},
      // Named .mov, read as QuickTime: the index (moov atom) is what is missing.
      {"noise.mov", "incomplete file (moov atom missing): noise.mov"},
      {"folder.mov", "not a regular file (folder): folder.mov"},
      {"pipe.mxf", "not a regular file (FIFO): pipe.mxf"},
      {"sound.mov", "no video stream in sound.mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load(dir / c.name);
    EXPECT_EQ(status(), std::string("Cannot read file: ") + c.text);
    EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
  }
  // A cut file never says "no video stream": it was not read to the end.
  load(dir / "cut.mp4");
  EXPECT_EQ(status().rfind("Cannot read file: ", 0), 0u) << status();
  EXPECT_EQ(status().find("no video stream"), std::string::npos) << status();
  // Root reads files whatever their mode says, so the permission case makes sense only for an
  // ordinary user.
  if (::geteuid() != 0) {
    // This must be a copy: chmod acts on the inode, and through a hard link it would lock the
    // shared fixture for other tests as well.
    std::filesystem::copy_file(gut, dir / "locked.mp4");
    ::chmod((dir / "locked.mp4").c_str(), 0);
    load(dir / "locked.mp4");
    EXPECT_EQ(status(), "Cannot read file: no permission to read locked.mp4");
  }
  EXPECT_FALSE(app().player_view().project()) << "no clip record from an unreadable file";
  std::filesystem::remove_all(dir);
}

TEST_F(Load, AClipTheListHasReadIsNotReadAgain) {
  const auto dir = vistrel_test::temp_dir("pv-cache");
  const auto clip = coded_clip("25", 101);
  for (const char* n : {"a.mp4", "b.mp4", "c.mp4"}) std::filesystem::create_hard_link(clip, dir / n);
  app().browser().enter_folder(dir.string());
  // The list reads every codec; the first clip loads.
  ASSERT_TRUE(pump_until([&] {
    // An idle queue alone could also mean that reading has not begun, so the cache must hold the
    // three entries too.
    return !app().player_view().loading() && RoutesTestView::codec_pending(app().routes()) == 0 &&
           RoutesTestView::codec_cache(app().routes()).size() >= 3;
  }));
  // Baseline after the list has finished; taken earlier, the list's own reads would be counted
  // against the selections.
  const std::size_t read = tavlo_core::clip_fact_reads();
  for (int i : {1, 2}) {
    app().browser().select_clip(i);
    ASSERT_TRUE(pump_until([&] { return !app().player_view().loading(); }));
    EXPECT_EQ(app().player_view().project()->media_path, (dir / (i == 1 ? "b.mp4" : "c.mp4")).string());
  }
  EXPECT_EQ(tavlo_core::clip_fact_reads(), read) << "selecting a listed clip costs no second read";
  std::filesystem::remove_all(dir);
}

// Resident memory of this process in kB. The second number in statm counts pages, so 1000 pages of
// 4096 bytes give 1000 * 4 = 4000 kB. If the file cannot be opened the result is 0.
long rss_kb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST_F(Load, HoldingDownThroughManyClipsNeitherStacksNorLeaks) {
  const auto dir = vistrel_test::temp_dir("pv-many");
  const auto clip = coded_clip("25", 25, 1, "_short");
  constexpr int N = 300;
  for (int i = 0; i < N; ++i) {
    char name[32];
    // Three digits with leading zeros keep the sorted order equal to the numeric one, so c299.mp4
    // is the last entry.
    std::snprintf(name, sizeof name, "c%03d.mp4", i);
    std::filesystem::create_hard_link(clip, dir / name);
  }
  app().browser().enter_folder(dir.string());
  ASSERT_TRUE(
      pump_until([&] { return app().browser().clips().size() == N && app().player_view().player()->is_open(); }, 60s));
  long after10 = 0;
  for (int i = 1; i < N; ++i) {
    // Key repeat delivers the next press before the previous load has been painted.
    ip().call("event", "generate", ".", "<Down>", "-when", "tail");
    // Handles one event per press while new presses join the tail of the queue, so unfinished work
    // can pile up as it does under a held key.
    app().tk().do_one_event(false);
    // The baseline waits for ten presses so that memory claimed once, at the first loads, does not
    // count as growth.
    if (i == 10) {
      pump(100ms);
      after10 = rss_kb();
    }
  }
  ASSERT_TRUE(pump_until([&] { return app().browser().index() == N - 1; }, 120s));
  pump(300ms);
  EXPECT_EQ(app().player_view().project()->media_path, (dir / "c299.mp4").string());
  EXPECT_EQ(vistrel::PlayerViewTestView::audio_btns(app().player_view()).size(), 1u)
      << "one audio row, not a stack of them";
  // Asks Tk itself for the children, which also finds widgets that were dropped from the C++ list
  // but not destroyed.
  EXPECT_EQ(
      ip().call_list("winfo", "children", vistrel::PlayerViewTestView::audio_row(app().player_view()).path).size(), 2u);
  const long after300 = rss_kb();
  // 60 MB over the 289 presses after the baseline allows about 212 kB a press.
  EXPECT_LT(after300 - after10, 60 * 1024) << "RSS after 10 loads " << after10 << " kB, after 300 " << after300;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace player_view_test
