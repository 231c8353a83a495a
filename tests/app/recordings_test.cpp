// Recordings split over several files in the window: a piece selected loads the
// whole recording as one clip at that piece's first frame, with the recording's
// timecode and length; "Save recording as one file…" joins the pieces into the
// file named in the save dialog (frames, timecode and sound tracks read back with
// ffprobe); a clip of one file has nothing to join; the dialog's Cancel leaves
// nothing behind. The lamps follow the recording's time across a seam; a viewing
// copy of a piece is the whole recording and every piece finds it.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/process.h"
#include "tests/app/player_view_support.h"
#include "tests/app/test_views/clip_row_test_view.h"
#include "tests/app/test_views/dialogs_test_view.h"
#include "tests/app/test_views/player_view_test_view.h"
#include "tests/app/test_views/settings_dialog_test_view.h"
#include "tests/support/recording_media.h"
#include "vistrel/browser/browser.h"
#include "vistrel/browser/clip_row.h"
#include "vistrel/dialogs/dialogs.h"
#include "vistrel/dialogs/settings_dialog.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/viewing_copy.h"

namespace {

using namespace player_view_test;

// Adds one thing to the shared app fixture: a way to drive the save dialog. That dialog runs its
// own event loop, so a test cannot act on it after the call that opens it. The answer has to be
// armed first with answer_save_dialog and save_recording called afterwards; the timer then fires
// inside the dialog's loop.
class RecordingsApp : public PlayerViewApp {
 protected:
  // Answers the save dialog from a timer inside its own loop: with `target`, or
  // Cancel when it is empty. Answers the folder the dialog started in.
  void answer_save_dialog(const fs::path& target, std::string* started_in) {
    const std::string w = ".__tk_filedialog";
    // The function sits behind a shared pointer so that its body can hand itself to the timer
    // again and still exists after this method has returned. The started_in pointer is kept as
    // well, so the caller's string has to outlive the dialog.
    auto look_up = std::make_shared<std::function<void()>>();
    *look_up = [this, w, target, started_in, look_up] {
      // Existing is not enough: Tk can have the dialog window built but not on screen, for example
      // while it is kept hidden between two uses. Existence is tested first because winfo viewable
      // raises an error for a window that is not there. Until both hold, the timer asks again
      // every 50 ms.
      if (!ip().exists(w) || ip().call_int("winfo", "viewable", w) != 1) {
        ip().after(50, *look_up);
        return;
      }
      *started_in = ip().call("set", "::tk::dialog::file::__tk_filedialog(selectPath)");
      // The start folder has been noted before this branch, so a cancelled dialog reports it too.
      // The cancel test relies on that to know that the dialog was really reached.
      if (target.empty()) {
        ip().call("::tk::dialog::file::CancelCmd", w);
        return;
      }
      // Any name already in the entry is cleared first, otherwise the path would be put in front
      // of it. The full path decides where the file goes, whatever folder the dialog shows.
      ip().call(w + ".contents.f2.ent", "delete", 0, "end");
      ip().call(w + ".contents.f2.ent", "insert", 0, target.string());
      ip().call("::tk::dialog::file::OkCmd", w);
    };
    ip().after(50, *look_up);
  }
};

// Runs ffprobe on a file with the given selection and answers the bare values, one per line, since
// the output format drops section wrappers and key names. A result is therefore compared with its
// line end, as in "30\n", and lines can be counted to count streams. A failed run is recorded as a
// test failure with ffprobe's error text, and whatever was printed is still returned.
std::string probe(const fs::path& file, const std::vector<std::string>& what) {
  std::vector<std::string> argv{"ffprobe", "-v", "error"};
  argv.insert(argv.end(), what.begin(), what.end());
  argv.insert(argv.end(), {"-of", "default=nw=1:nk=1", file.string()});
  const auto r = tavlo_core::run(argv, {.limit = std::chrono::milliseconds(30000)});
  EXPECT_TRUE(r.ok()) << r.err;
  return r.out;
}

TEST_F(RecordingsApp, APieceLoadsTheWholeRecordingAtItsFirstFrame) {
  const fs::path card = vistrel_test::temp_dir("rec-load") / "CARD";
  recording_media::make_p2_recording(card, {"0001AB", "0002AB", "0003AB"});
  load(card / "CONTENTS" / "VIDEO" / "0002AB.MXF");
  EXPECT_EQ(status(), "interview  \u00B7  320\u00D7180  \u00B7  start 10:00:00:00  \u00B7  one recording of 3 files, from file 2");
  tavlo_player::Player& p = *app().player_view().player();
  // The figures show pieces of ten frames each: three make 30, and the second piece begins at
  // frame 10, counted from zero over the whole recording. With a start of 10:00:00:00 that frame
  // reads 10:00:00:10.
  EXPECT_EQ(p.info().total_frames, 30);
  EXPECT_EQ(p.current_frame(), 10);
  EXPECT_EQ(app().player_view().project()->total_frames, 30);
  // The big timecode runs on from the first file's start, across the seam.
  const auto& tc = vistrel::PlayerViewTestView::tc_big(app().player_view());
  EXPECT_TRUE(pump_until([&] { return text_of(tc) == "10:00:00:10"; })) << text_of(tc);
  // One step back from frame 10 lands on frame 9, the last frame of the first file, so this
  // crosses the seam backwards.
  app().player_view().step(-1);
  EXPECT_TRUE(pump_until([&] { return text_of(tc) == "10:00:00:09"; })) << text_of(tc);

  // A missing last piece: the recording ends before it, and the status says so.
  fs::remove(card / "CONTENTS" / "VIDEO" / "0003AB.MXF");
  // Loading again makes the pieces be looked up anew. Two remain, hence 20 frames. The reference p
  // is taken from before this load, so the test also relies on the view keeping the same player
  // object.
  load(card / "CONTENTS" / "VIDEO" / "0001AB.MXF");
  EXPECT_NE(status().find("missing"), std::string::npos) << status();
  EXPECT_EQ(p.info().total_frames, 20);
}

TEST_F(RecordingsApp, ThePiecesBecomeOneFileWithTheRecordingsTimecodeAndSound) {
  // Quotes, brackets, the dollar sign and the semicolon mean something to Tcl or to a shell. The
  // card folder and the target below carry them so that a path split or substituted on its way
  // makes the test fail.
  const fs::path card = vistrel_test::temp_dir("rec-save") / "CARD 'one' [1]";
  recording_media::make_p2_recording(card, {"0001AB", "0002AB", "0003AB"});
  // Asked from the middle piece: the whole recording is joined.
  load(card / "CONTENTS" / "VIDEO" / "0002AB.MXF");
  const fs::path target = vistrel_test::temp_dir("rec-save-out") / "interview $1; \"whole\".mov";
  std::string started_in;
  answer_save_dialog(target, &started_in);
  app().routes().save_recording();
  ASSERT_TRUE(pump_until([&] { return status().starts_with("Recording saved as one file"); }, 60s)) << status();
  EXPECT_EQ(status(), "Recording saved as one file: " + target.filename().string());
  // Both sides are normalised because the same folder may be spelled differently, for instance
  // through a symbolic link. The weak form also accepts a path that does not fully exist.
  EXPECT_EQ(fs::weakly_canonical(started_in), fs::weakly_canonical(app().routes().preview_folder()));
  // With -count_frames ffprobe decodes the stream and counts, so the 30 comes from pictures that
  // can be read and not from a length noted in the header.
  EXPECT_EQ(probe(target, {"-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames"}),
            "30\n");
  // The timecode tag may appear on several streams or on the container, so the output is searched
  // for the value and not compared as a whole.
  EXPECT_NE(probe(target, {"-show_entries", "stream_tags=timecode:format_tags=timecode"}).find("10:00:00:00"),
            std::string::npos);
  // Each sound stream prints its index on a line of its own, so the number of line ends is the
  // number of tracks.
  const std::string sound = probe(target, {"-select_streams", "a", "-show_entries", "stream=index"});
  EXPECT_EQ(std::count(sound.begin(), sound.end(), '\n'), 2) << "one track per channel: " << sound;
  EXPECT_FALSE(fs::exists(target.string() + ".part.mov"));
}

TEST_F(RecordingsApp, OneFileHasNothingToJoinAndCancellingTheDialogWritesNothing) {
  const fs::path clip = coded_clip("25", 10, 1);
  load(clip);
  app().routes().save_recording();
  ASSERT_TRUE(pump_until([&] { return status().find("nothing to join") != std::string::npos; }, 30s)) << status();
  EXPECT_EQ(status(), "This clip is not split over several files: there is nothing to join.");

  const fs::path card = vistrel_test::temp_dir("rec-save-cancel") / "CARD";
  recording_media::make_p2_recording(card, {"0001AB", "0002AB"});
  load(card / "CONTENTS" / "VIDEO" / "0001AB.MXF");
  std::string started_in;
  // The empty target selects the Cancel branch of the helper.
  answer_save_dialog({}, &started_in);
  app().routes().save_recording();
  ASSERT_TRUE(pump_until([&] { return !started_in.empty(); }, 30s));
  pump(300ms);
  const fs::path render = app().routes().preview_folder();
  // The folder may never have been created, and is_empty throws for a missing path, so existence
  // has to be asked first.
  EXPECT_TRUE(!fs::exists(render) || fs::is_empty(render)) << "nothing is written when the dialog is cancelled";
}

std::string file_of(const std::string& path) { return fs::path(path).filename().string(); }

TEST_F(RecordingsApp, TheListShowsARecordingOnceAndEveryFileWhenTheSettingAsks) {
  const fs::path card = vistrel_test::temp_dir("rec-list") / "CARD";
  recording_media::make_p2_recording(card, {"0001AB", "0002AB", "0003AB"});
  const fs::path video = card / "CONTENTS" / "VIDEO";
  vistrel::Browser& b = app().browser();
  // Rows list the subfolders first and the clips after them, so clip i stands at row
  // subfolders().size() + i.
  auto sub = [&](std::size_t i) {
    const auto& r = *b.rows().at(b.subfolders().size() + i);
    b.follow_view(true);
    return vistrel::ClipRowTestView::sub(r);
  };
  b.enter_folder(card.string());
  // The index is optional: comparing it with 0 also waits until something is selected, since an
  // empty value does not equal 0.
  ASSERT_TRUE(pump_until([&] { return b.clips().size() == 1u && b.index() == 0; }, 30s)) << b.clips().size();
  EXPECT_EQ(file_of(b.clips()[0]), "0001AB.MXF");
  EXPECT_NE(sub(0).find("\u29C9 3 files"), std::string::npos) << sub(0);
  // The card check still sees every file.
  const auto all = b.all_clips();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(file_of(all[2]), "0003AB.MXF");
  ASSERT_TRUE(pump_until([&] { return !app().player_view().loading(); }));
  EXPECT_NE(status().find("one recording of 3 files, from file 1"), std::string::npos) << status();

  // A later piece picked elsewhere (the card check's report) selects the recording's
  // row and loads the recording at that piece.
  ASSERT_TRUE(b.select_file((video / "0003AB.MXF").string()));
  ASSERT_TRUE(pump_until([&] { return !app().player_view().loading(); }));
  EXPECT_EQ(b.index(), 0);
  EXPECT_NE(status().find("from file 3"), std::string::npos) << status();
  // The third piece follows two of ten frames, so it starts at frame 20.
  EXPECT_EQ(app().player_view().player()->current_frame(), 20);
  EXPECT_TRUE(vistrel::ClipRowTestView::loaded(*b.rows().at(b.subfolders().size())));
  EXPECT_FALSE(b.select_file((card / "nothing.MXF").string()));

  // Every file on a row of its own: each says its place; the clip in the player
  // stays loaded where it was.
  const tavlo_player::Player* before = app().player_view().player();
  app().dialogs().open_settings();
  auto* settings = vistrel::DialogsTestView::settings(app().dialogs());
  ASSERT_NE(settings, nullptr);
  vistrel::SettingsDialogTestView::recording_pieces(*settings).set(true);
  vistrel::SettingsDialogTestView::save(*settings);
  vistrel::SettingsDialogTestView::close(*settings);
  EXPECT_TRUE(app().context().prefs().show_recording_pieces);
  ASSERT_TRUE(pump_until([&] { return b.clips().size() == 3u && b.index(); }, 30s)) << b.clips().size();
  // The selection moves from the recording's single row to the row of the piece that was picked,
  // the third.
  EXPECT_EQ(file_of(b.clips()[*b.index()]), "0003AB.MXF");
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string place = "\u29C9 " + std::to_string(i + 1) + " of 3";
    // Each file is looked up by name, so the check does not depend on the order of the list. For i
    // = 1 it finds 0002AB.MXF and expects "2 of 3" on its row.
    const auto k = static_cast<std::size_t>(std::find_if(b.clips().begin(), b.clips().end(), [&](const auto& c) {
                                              return file_of(c) == "000" + std::to_string(i + 1) + "AB.MXF";
                                            }) - b.clips().begin());
    EXPECT_NE(sub(k).find(place), std::string::npos) << sub(k);
  }
  EXPECT_EQ(app().player_view().player(), before);
  EXPECT_EQ(app().player_view().player()->current_frame(), 20) << "reading the list again does not reload the clip";
}

TEST_F(RecordingsApp, ChaptersThatDoNotFollowEachOtherStandApartInTheList) {
  struct Case {
    const char* second_size;
    const char* second_tc;
    std::size_t rows;
  };
  // The first chapter has ten frames at 25 per second from 00:00:00:00, so a follower must start
  // at 00:00:00:10. The first case does and gives one row. The second has the right timecode but
  // another picture size, the third the right size but a gap of several seconds; both stay two
  // rows.
  for (const Case c : {Case{"160x90", "00:00:00:10", 1}, Case{"192x108", "00:00:00:10", 2},
                       Case{"160x90", "00:00:05:00", 2}}) {
    const fs::path dir = vistrel_test::temp_dir("rec-chapters");
    recording_media::place(recording_media::chapter("160x90", "25", 10, "00:00:00:00"), dir / "GH010123.MP4");
    recording_media::place(recording_media::chapter(c.second_size, "25", 10, c.second_tc), dir / "GH020123.MP4");
    vistrel::Browser& b = app().browser();
    b.enter_folder(dir.string());
    // The row count alone could be met by the list shown before, as the last two cases both expect
    // two rows, so the folder is compared as well.
    ASSERT_TRUE(pump_until([&] { return b.folder() == fs::weakly_canonical(dir).string() && b.clips().size() == c.rows && b.index(); }, 30s))
        << c.second_size << " " << c.second_tc << ": " << b.clips().size();
    EXPECT_EQ(b.all_clips().size(), 2u);
    b.follow_view(true);
    const std::string first = vistrel::ClipRowTestView::sub(*b.rows().at(b.subfolders().size()));
    EXPECT_EQ(first.find("\u29C9") != std::string::npos, c.rows == 1) << first;
  }
}

TEST_F(RecordingsApp, TheLampsFollowTheRecordingsTimeAcrossTheSeam) {
  // A second of silence in the first chapter, a tone in the second.
  const fs::path dir = vistrel_test::temp_dir("rec-lamps");
  recording_media::place(recording_media::sounding_chapter("160x90", "25", 25, "01:00:00:00", true), dir / "GH010123.MP4");
  recording_media::place(recording_media::sounding_chapter("160x90", "25", 25, "01:00:01:00"), dir / "GH020123.MP4");
  load(dir / "GH020123.MP4");
  ASSERT_NE(status().find("one recording of 2 files"), std::string::npos) << status();
  ASSERT_EQ(vistrel::PlayerViewTestView::lamps(app().player_view()).size(), 1u);
  ASSERT_TRUE(pump_until([&] { return vistrel::PlayerViewTestView::levels(app().player_view())->ready() == 1; }, 60s));
  auto lamp = [&] { return vistrel::PlayerViewTestView::lamps(app().player_view())[0].cget("-background"); };
  tavlo_player::Player& p = *app().player_view().player();
  // The chapters' tone peaks at -18 dBFS.
  const std::string tone = tavlo_levels::SHADES[2].colour;
  // Each chapter is 25 frames long: 0 to 24 are silent, 25 to 49 carry the tone. The seeks jump
  // over the seam in both directions, and 22 and 28 lie three frames to either side of it. A lamp
  // reading time from the start of the loaded piece would take frame 30 for frame 5 of the tone
  // chapter.
  const std::pair<int, std::string> places[] = {
      {30, tone}, {5, tavlo_levels::SILENCE}, {22, tavlo_levels::SILENCE}, {28, tone}, {45, tone}};
  for (const auto& [frame, colour] : places) {
    SCOPED_TRACE(frame);
    p.seek_frame(frame);
    p.wait_settled(20s);
    EXPECT_TRUE(pump_until([&] { return lamp() == colour; }, 10s)) << lamp();
  }
}

TEST_F(RecordingsApp, AViewingCopyOfAPieceIsTheWholeRecordingAndEveryPieceFindsIt) {
  struct Case {
    std::string label;
    fs::path asked, other;  // the piece the copy is made from, and one that finds it
    int sound_tracks;
    fs::path folder;  // what the list enters to show the recording
  };
  // Besides the characters a shell or Tcl would interpret, the name holds a bar, which separates
  // the inputs in ffmpeg's concat protocol.
  const fs::path gopro = vistrel_test::temp_dir("rec-copy") / "it's \"$x\"; a|b";
  const std::pair<const char*, const char*> chapters[] = {
      {"GH010123.MP4", "01:00:00:00"}, {"GH020123.MP4", "01:00:00:10"}, {"GH030123.MP4", "01:00:00:20"}};
  for (const auto& [name, tc] : chapters)
    recording_media::place(recording_media::chapter("160x90", "25", 10, tc), gopro / name);
  const fs::path card = vistrel_test::temp_dir("rec-copy-p2") / "CARD";
  recording_media::make_p2_recording(card, {"0001AB", "0002AB", "0003AB"});
  const fs::path video = card / "CONTENTS" / "VIDEO";
  // The copy is asked for from the last piece in one case and from the first in the other, and
  // then sought from the middle one, so the result cannot hang on which piece was selected.
  const std::vector<Case> cases{
      {"chapters", gopro / "GH030123.MP4", gopro / "GH020123.MP4", 1, gopro},
      {"P2, each channel a track", video / "0001AB.MXF", video / "0002AB.MXF", 2, card},
  };
  const fs::path temp = fs::temp_directory_path();
  auto work_folders = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp))
      if (e.path().filename().string().starts_with("vistrel-copy-")) names.push_back(e.path().filename().string());
    return names;
  };
  // Taken before the first render, so that work folders already lying in the temporary directory
  // are not counted against this test.
  const auto folders = work_folders();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The kind goes into the copy's file name, so it is set before the path is asked for.
    app().context().prefs().preview_quality = "view";
    load(c.asked);
    ASSERT_NE(status().find("one recording of 3 files"), std::string::npos) << status();
    const std::string target = app().routes().viewing_copy_path(c.asked.string());
    const tavlo_core::Recording* recording = app().routes().recording_of(c.asked.string());
    ASSERT_TRUE(recording);
    // Asked from GH030123.MP4, the name still has to begin with "GH010123.", which is what lets
    // every piece arrive at the same path.
    EXPECT_TRUE(fs::path(target).filename().string().starts_with(
        fs::path(recording->pieces.front().path).stem().string() + "."))
        << "named after the recording's first piece: " << target;
    app().routes().start_viewing_copy(c.asked.string(), target);
    // The end of the render is not enough: a finished copy may be loaded straight away, and the
    // checks below should not run into that load.
    ASSERT_TRUE(pump_until(
        [&] { return !app().routes().viewing_copy().running() && !app().player_view().loading(); }, 180s));
    ASSERT_TRUE(fs::exists(target)) << status();
    EXPECT_FALSE(fs::exists(target + ".part.mov"));
    EXPECT_EQ(probe(target, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames"}),
              "30\n");
    EXPECT_EQ(probe(target, {"-select_streams", "a", "-show_entries", "stream=codec_name"}),
              c.sound_tracks == 1 ? "aac\n" : "aac\naac\n");
    EXPECT_EQ(work_folders(), folders) << "the links are gone with the render";
    // Another piece of the recording finds the same copy.
    load(c.other);
    EXPECT_EQ(app().routes().find_preview(c.other.string()), target);
    EXPECT_EQ(app().routes().viewing_copy_path(c.other.string()), target);
    // The list's row of the recording carries the copy's mark.
    vistrel::Browser& b = app().browser();
    b.enter_folder(c.folder.string());
    ASSERT_TRUE(pump_until([&] { return b.clips().size() == 1u && b.index(); }, 30s)) << b.clips().size();
    // The marks are brought up to date explicitly before the row's state is read.
    b.check_marks();
    const auto& row = *b.rows().at(b.subfolders().size());
    const auto& mark = vistrel::ClipRowTestView::mark_state(row);
    ASSERT_TRUE(mark);
    EXPECT_NE(mark->first.find("PREVIEW"), std::string::npos) << mark->first;
  }
}

}  // namespace
