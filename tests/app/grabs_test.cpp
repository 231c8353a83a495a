// Frame grabs in the window: the file's name and texts from the clip's source
// timecode (drop-frame too), a free name instead of an overwrite, a folder that
// cannot take the file said in the status line with nothing left behind, the
// picture on the clipboard as image/png (a 4K one too, larger than one X request
// carries), kept by a clipboard manager when the program quits, and the menu
// items greyed without a picture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "core/process.h"
#include "tests/app/clipboard_support.h"
#include "tests/app/player_view_support.h"
#include "tests/app/test_views/frame_grab_test_view.h"
#include "vistrel/grabs/frame_grab.h"
#include "vistrel/grabs/grab_files.h"

namespace {

using namespace player_view_test;
using vistrel::GrabFormat;

// Checks how a video frame becomes a named picture file or a picture on the clipboard, first with
// the naming and folder functions alone, then through the window of a real App. The window tests
// load a generated clip, start a grab and wait until frame_grab().pending() is back at 0, because
// the work goes on after the call returns; the result is valid to read after that. Files are
// judged by the status line, by the folder's contents and by what ffprobe reads, the clipboard by
// what xclip receives as a separate program. A folder that cannot be opened counts as empty here
// instead of throwing.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

// What ffprobe reads of a picture file: the frame's tags and the stream's facts.
std::string probed(const fs::path& file) {
  // The file is handed over as an argument of its own, so blanks in its path need no quoting.
  const auto r =
      tavlo_core::run({"ffprobe", "-hide_banner", "-loglevel", "error", "-show_frames", "-show_streams", file.string()});
  EXPECT_TRUE(r.ok()) << r.err;
  return r.out;
}

TEST(GrabNames, ClipAndSourceTimecodeMakeTheName) {
  struct Case {
    const char* clip;
    const char* timecode;
    const char* name;
  };
  // Just the last extension is cut, so "clip.one.mxf" keeps "clip.one". Both ":" and ";" become
  // "-", and without a timecode the name gets no trailing "_".
  for (const Case& c : {
           Case{"/cards/A001C003.mov", "13:00:04:12", "A001C003_13-00-04-12"},
           Case{"/x/clip.one.mxf", "01:01:00;02", "clip.one_01-01-00-02"},  // drop-frame
           Case{"/x/no_tc.mp4", "", "no_tc"},
       }) {
    EXPECT_EQ(vistrel::grab_name(c.clip, c.timecode), c.name) << c.clip;
  }
}

// The first file has no number and the second gets _2. With the plain name, _2 and _3 taken, the
// answer is _4.
TEST(GrabNames, AnExistingNameGetsTheNextFreeNumber) {
  const auto dir = vistrel_test::temp_dir("grab-free");
  EXPECT_EQ(vistrel::free_grab_path(dir, "A_01", ".png"), dir / "A_01.png");
  vistrel_test::write_file(dir / "A_01.png", "x");
  EXPECT_EQ(vistrel::free_grab_path(dir, "A_01", ".png"), dir / "A_01_2.png");
  vistrel_test::write_file(dir / "A_01_2.png", "x");
  // A plain existence test follows the link and would call the name free, so the link itself has
  // to be looked at.
  fs::create_symlink(dir / "gone", dir / "A_01_3.png");  // a dangling link counts as taken
  EXPECT_EQ(vistrel::free_grab_path(dir, "A_01", ".png"), dir / "A_01_4.png");
  // The extension is part of the comparison: the .png files do not push a .tif to a number.
  EXPECT_EQ(vistrel::free_grab_path(dir, "A_01", ".tif"), dir / "A_01.tif");
  fs::remove_all(dir);
}

TEST(GrabNames, AFolderThatCannotTakeTheFileIsNamed) {
  const auto dir = vistrel_test::temp_dir("grab-folder");
  vistrel_test::write_file(dir / "a_file", "x");
  struct Case {
    fs::path folder;
    const char* says;
  };
  std::vector<Case> cases = {
      {dir / "missing", "does not exist"},
      {dir / "a_file", "is not a folder"},
      {"/proc", "is not writable"},  // no one may make files there
  };
  // Root may write in spite of the permission bits, so the locked folder proves something for
  // other users alone.
  if (::geteuid() != 0) {
    fs::create_directory(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({dir / "locked", "is not writable"});
  }
  for (const Case& c : cases) {
    const std::string text = vistrel::folder_problem(c.folder);
    // The text must hold both the reason and the folder's path, since it is what the user gets to
    // read.
    EXPECT_NE(text.find(c.says), std::string::npos) << c.folder << ": " << text;
    EXPECT_NE(text.find(c.folder.string()), std::string::npos) << text;
  }
  EXPECT_EQ(vistrel::folder_problem(dir), "");
  // The probe file is gone again.
  std::set<std::string> expected = {"a_file"};
  if (::geteuid() != 0) expected.insert("locked");
  EXPECT_EQ(names_in(dir), expected);
  std::error_code ec;
  // The error code matters when the test runs as root: "locked" was never made then, and the call
  // must not throw.
  fs::permissions(dir / "locked", fs::perms::owner_all, ec);
  fs::remove_all(dir);
}

// The App with a loaded clip plus one output folder, `dir_`, which a test sets when it needs one
// and which is removed after the base class has torn down.
class Grabs : public PlayerViewApp {
 protected:
  void TearDown() override {
    PlayerViewApp::TearDown();
    std::error_code ec;
    // Tests that never set `dir_` leave it empty, and nothing is removed for them.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // A 320x180 clip whose frames differ, with a start timecode.
  fs::path clip_with_tc(const std::string& name, const std::string& rate, const std::string& tc) {
    // The clip has 20 frames, 0 to 19, with a key frame at least every 10, so a seek to frame 17
    // has to decode its way from an earlier one. A ";" in `tc` asks ffmpeg for drop-frame
    // counting.
    return vistrel_test::make_fixture(
        name, {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=" + rate, "-frames:v", "20", "-c:v", "libx264", "-preset",
               "ultrafast", "-pix_fmt", "yuv420p", "-g", "10", "-timecode", tc});
  }

  // Saves the frame on screen and waits for the worker's answer.
  void save(GrabFormat format, const fs::path& folder) {
    app().frame_grab().save(format, false, folder);
    // The event loop has to run while waiting, because the worker's answer is taken in by the
    // window.
    EXPECT_TRUE(pump_until([&] { return app().frame_grab().pending() == 0; }, 30s));
  }

  // A key pressed in `window` once it shows and has the focus.
  void press(const tk::Widget& window, const std::string& sequence) {
    // Asking about a window that does not exist yet raises a Tk error; that counts as "not yet"
    // and the wait goes on.
    ASSERT_TRUE(pump_until([&] {
      try {
        return ip().call_int("winfo", "viewable", window.path) == 1;
      } catch (const tk::Error&) {
        return false;
      }
    }));
    // Key events go to the widget with the focus, so the focus is forced there before the key is
    // generated.
    ip().call("focus", "-force", window.path);
    ip().call("event", "generate", window.path, sequence, "-when", "now");
  }

  fs::path dir_;
};

TEST_F(Grabs, FileIsNamedAndTaggedWithTheSourceTimecodeAndNeverReplaced) {
  struct Case {
    const char* fixture;
    const char* rate;
    const char* start;
    int frame;
    const char* timecode;  // of that frame
  };
  // At 25 fps, 17 frames after 13:00:03:20 are 37 frames into second 3, which is 13:00:04:12. In
  // drop-frame, minute 01 skips the numbers 00 and 01: the four frames after 01:00:59;28 are ;29,
  // then 01:01:00;02, ;03 and ;04.
  for (const Case& c : {Case{"grab_tc25.mov", "25", "13:00:03:20", 17, "13:00:04:12"},
                        Case{"grab_tc2997.mov", "30000/1001", "01:00:59;28", 4, "01:01:00;04"}}) {
    SCOPED_TRACE(c.fixture);
    dir_ = vistrel_test::temp_dir("grabs-out");
    load(clip_with_tc(c.fixture, c.rate, c.start));
    ASSERT_TRUE(app().player_view().project()) << status();
    app().player_view().player()->seek_frame(c.frame);
    // Without this wait the grab could take the frame shown before the seek, and its timecode with
    // it.
    ASSERT_TRUE(app().player_view().player()->wait_settled(20s));
    const std::string stem = fs::path(c.fixture).stem().string();
    std::string tc = c.timecode;
    // Builds the expected name apart from grab_name(), so the test does not borrow the rule it
    // checks.
    for (char& ch : tc)
      if (ch == ':' || ch == ';') ch = '-';
    const fs::path first = dir_ / (stem + "_" + tc + ".png");

    save(GrabFormat::Png16, dir_);
    EXPECT_EQ(status(), "Frame saved: " + first.string());
    ASSERT_TRUE(fs::exists(first));
    const std::string facts = probed(first);
    EXPECT_NE(facts.find(std::string("TAG:Timecode=") + c.timecode), std::string::npos) << facts;
    EXPECT_NE(facts.find(std::string("TAG:Clip=") + c.fixture), std::string::npos) << facts;
    // The creation time changes with each run, so just the century is compared.
    EXPECT_NE(facts.find("TAG:Creation Time=20"), std::string::npos) << facts;
    // PNG stores 16-bit samples with the high byte first, hence "be"; the TIFF test expects the
    // low byte first.
    EXPECT_NE(facts.find("pix_fmt=rgb48be"), std::string::npos) << facts;
    EXPECT_NE(facts.find("width=320"), std::string::npos) << facts;

    // The same frame again: a new name, the first file untouched.
    const std::string before = vistrel_test::read_file(first);
    // Another depth but the same extension, so the name collides and must get "_2".
    save(GrabFormat::Png8, dir_);
    const fs::path second = dir_ / (stem + "_" + tc + "_2.png");
    EXPECT_EQ(status(), "Frame saved: " + second.string());
    EXPECT_NE(probed(second).find("pix_fmt=rgb24"), std::string::npos);
    EXPECT_EQ(vistrel_test::read_file(first), before);
    // Exactly these two names: a temporary file left in the folder would fail here.
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{first.filename(), second.filename()}));
    // Each round sets a new `dir_`, and TearDown() knows just the last one, so the round removes
    // its own.
    fs::remove_all(dir_);
  }
}

TEST_F(Grabs, TiffKeepsTheTimecodeInItsDescription) {
  dir_ = vistrel_test::temp_dir("grabs-tif");
  load(clip_with_tc("grab_tc25.mov", "25", "13:00:03:20"));
  ASSERT_TRUE(app().player_view().project()) << status();
  // No seek came first, so this is the clip's first frame and the name carries the start timecode.
  save(GrabFormat::Tiff16, dir_);
  const fs::path file = dir_ / "grab_tc25_13-00-03-20.tif";
  EXPECT_EQ(status(), "Frame saved: " + file.string());
  const std::string facts = probed(file);
  EXPECT_NE(facts.find("Timecode: 13:00:03:20"), std::string::npos) << facts;
  EXPECT_NE(facts.find("pix_fmt=rgb48le"), std::string::npos) << facts;
}

TEST_F(Grabs, AFolderThatCannotTakeTheFileIsSaidAndNothingIsLeft) {
  dir_ = vistrel_test::temp_dir("grabs-bad");
  load(clip_with_tc("grab_tc25.mov", "25", "13:00:03:20"));
  ASSERT_TRUE(app().player_view().project()) << status();
  struct Case {
    fs::path folder;
    const char* says;
  };
  for (const Case& c : {Case{dir_ / "missing", "The folder for frame grabs does not exist: "},
                        Case{"/proc", "The folder for frame grabs is not writable: "}}) {
    // Called directly instead of through the helper save(), which would wait: `pending` has to be
    // 0 right after the call.
    app().frame_grab().save(GrabFormat::Png16, false, c.folder);
    EXPECT_EQ(app().frame_grab().pending(), 0);  // said at once, no frame decoded for nothing
    EXPECT_EQ(status(), c.says + c.folder.string());
    EXPECT_EQ(status_colour(), vistrel::c(vistrel::MARK));
  }
  // The missing folder must not have been created along the way.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_TRUE(names_in(dir_).empty());
}

TEST_F(Grabs, CopyPutsAPngOnTheClipboard) {
  load(clip_with_tc("grab_tc25.mov", "25", "13:00:03:20"));
  ASSERT_TRUE(app().player_view().project()) << status();
  app().frame_grab().copy();
  ASSERT_TRUE(pump_until([&] { return app().frame_grab().pending() == 0; }, 30s));
  EXPECT_EQ(status(), "Frame copied to the clipboard.");
  // xclip asks the owner, whose answer comes from its own thread: the Tk loop
  // need not run meanwhile.
  const auto r = tavlo_core::run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"},
                                 {.limit = std::chrono::milliseconds(20000)});
  ASSERT_TRUE(r.ok()) << r.err << r.error;
  ASSERT_GT(r.out.size(), 8u);
  // These eight bytes open every PNG file.
  EXPECT_EQ(r.out.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  dir_ = vistrel_test::temp_dir("grabs-clip");
  vistrel_test::write_file(dir_ / "c.png", r.out);
  const std::string facts = probed(dir_ / "c.png");
  EXPECT_NE(facts.find("width=320"), std::string::npos) << facts;
  // The clipboard gets 8 bits per channel.
  EXPECT_NE(facts.find("pix_fmt=rgb24"), std::string::npos) << facts;
  // TARGETS is the X request for the list of formats on offer; programs ask it before they paste.
  const auto targets = tavlo_core::run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"},
                                       {.limit = std::chrono::milliseconds(20000)});
  EXPECT_NE(targets.out.find("image/png"), std::string::npos) << targets.out;
}

// The picture a reader gets, read with xclip.
std::string clipboard_png() {
  // The limit is longer than for a small clip, since this also fetches the 4K picture piece by
  // piece.
  const auto r = tavlo_core::run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"},
                                 {.limit = std::chrono::milliseconds(60000)});
  EXPECT_TRUE(r.ok()) << r.err << r.error;
  return r.out;
}

TEST_F(Grabs, ACopied4KFrameLargerThanOneRequestReachesAReaderWhole) {
  // Uncompressed noise (quick to decode): the frame's PNG is larger than what one X request carries.
  const auto clip = vistrel_test::make_fixture(
      "grab_noise_4k.nut", {"-f", "rawvideo", "-pix_fmt", "yuv444p", "-s", "3840x2160", "-r", "25", "-i",
                            "/dev/urandom", "-frames:v", "2", "-c:v", "rawvideo"});
  load(clip);
  ASSERT_TRUE(app().player_view().project()) << status();
  app().frame_grab().copy();
  ASSERT_TRUE(pump_until([&] { return app().frame_grab().pending() == 0; }, 60s));
  ASSERT_EQ(status(), "Frame copied to the clipboard.");
  const std::string png = clipboard_png();
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  // The extended size is 0 on a server without big requests, and then the plain maximum counts.
  // Both are in units of four bytes, so 65535 units would be 262140 bytes.
  const long units = XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
  XCloseDisplay(d);
  // Confirms the test's own premise: a smaller PNG would fit into one request and prove nothing
  // about sending in parts.
  EXPECT_GT(png.size(), static_cast<std::size_t>(units) * 4);
  // Whole: every chunk there and intact, so the picture decodes to its full size.
  dir_ = vistrel_test::temp_dir("grabs-4k");
  vistrel_test::write_file(dir_ / "clipboard.png", png);
  // "crccheck+explode" makes ffmpeg fail on a wrong checksum where it might otherwise carry on
  // with a damaged picture.
  const auto r =
      tavlo_core::run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-err_detect", "crccheck+explode",
                       "-i", (dir_ / "clipboard.png").string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  EXPECT_TRUE(r.ok() && r.err.empty()) << r.err;
  // Three bytes for each of 3840 x 2160 pixels, 24,883,200 in all.
  EXPECT_EQ(r.out.size(), 3840u * 2160u * 3u);
}

TEST_F(Grabs, QuittingHandsTheCopiedFrameToAClipboardManager) {
  using HandOver = vistrel::ImageClipboard::HandOver;
  load(clip_with_tc("grab_tc25.mov", "25", "13:00:03:20"));
  ASSERT_TRUE(app().player_view().project()) << status();
  app().frame_grab().copy();
  ASSERT_TRUE(pump_until([&] { return app().frame_grab().pending() == 0; }, 30s));
  // Read while the App still owns the clipboard, to have the bytes for the comparison after it has
  // quit.
  const std::string png = clipboard_png();
  ASSERT_GT(png.size(), 8u);
  // The manager must own its selection before shutdown(), since that is when the App looks for
  // one.
  clipboard_test::Manager manager;
  ASSERT_TRUE(manager.owns());
  app().shutdown();
  // shutdown() ends the App but keeps the object, so the result of the hand-over can still be
  // asked for.
  EXPECT_EQ(vistrel::FrameGrabTestView::handed_over(app().frame_grab()), HandOver::saved);
  const auto kept = manager.kept();
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->count("image/png"), 1u);
  // Compared inside EXPECT_TRUE, so that a failure prints the two sizes and not the binary data.
  EXPECT_TRUE(kept->at("image/png") == png) << kept->at("image/png").size() << " of " << png.size() << " bytes";
}

TEST_F(Grabs, QuittingWithoutAClipboardManagerDoesNotWait) {
  using HandOver = vistrel::ImageClipboard::HandOver;
  load(clip_with_tc("grab_tc25.mov", "25", "13:00:03:20"));
  ASSERT_TRUE(app().player_view().project()) << status();
  app().frame_grab().copy();
  ASSERT_TRUE(pump_until([&] { return app().frame_grab().pending() == 0; }, 30s));
  ASSERT_EQ(status(), "Frame copied to the clipboard.");
  app().shutdown();
  // No manager was started on this display, and the hand-over has to report that instead of a
  // success.
  EXPECT_EQ(vistrel::FrameGrabTestView::handed_over(app().frame_grab()), HandOver::no_manager);
}

TEST_F(Grabs, MenuItemsAreGreyedWithoutAPicture) {
  const std::string bar = vistrel::MenuKeysTestView::menubar(app().menu_keys()).path;
  // Opening the menu first lets any command tied to its opening run, so the state read is the one
  // a user would see.
  auto enabled = [&](const std::string& label) {
    const std::string m = bar + ".clip";
    ip().call(m, "post", 0, 0);
    const std::string state = ip().call(m, "entrycget", ip().call(m, "index", label), "-state");
    ip().call(m, "unpost");
    return state == "normal";
  };
  // Nothing has been loaded yet at this point.
  EXPECT_FALSE(enabled("Save frame\u2026"));
  EXPECT_FALSE(enabled("Copy frame"));
  // Sound only: no picture to grab.
  const auto sound = vistrel_test::make_fixture("grab_sound_only.wav", {"-f", "lavfi", "-i", "sine=d=2"});
  load(sound);
  EXPECT_FALSE(enabled("Save frame\u2026"));
  EXPECT_FALSE(enabled("Copy frame"));
  // Loading a picture after the sound file must enable the items again, so greying is not final.
  load(clip_with_tc("grab_tc25.mov", "25", "13:00:03:20"));
  EXPECT_TRUE(enabled("Save frame\u2026"));
  EXPECT_TRUE(enabled("Copy frame"));
}

}  // namespace

namespace {

TEST_F(Grabs, TheSaveWindowFromItsKeyWritesTheChosenFormatIntoTheRenderFolder) {
  load(clip_with_tc("grab_tc25.mov", "25", "13:00:03:20"));
  ASSERT_TRUE(app().player_view().project()) << status();
  const fs::path render = app().routes().preview_folder();
  // Saving does not create a missing folder, so the render folder has to exist beforehand.
  fs::create_directories(render);
  key("<Control-s>");
  const auto& grab = app().frame_grab();
  // The handle is a copy and outlives the window, so exists() can be asked after the window has
  // closed.
  const tk::Widget window = vistrel::FrameGrabTestView::window(grab);
  ASSERT_TRUE(window.exists());
  EXPECT_EQ(text_of(vistrel::FrameGrabTestView::folder_label(grab)), render.string());
  const auto& colour = vistrel::FrameGrabTestView::with_colour(grab);
  EXPECT_TRUE(colour.get());  // the picture as the view shows it, unless the user says otherwise
  colour.toggle();
  vistrel::FrameGrabTestView::format_menu(grab).choose("TIFF 16-bit");
  press(window, "<Return>");
  // The window closes at once with Return; the grab itself goes on and is awaited next.
  EXPECT_FALSE(window.exists());
  ASSERT_TRUE(pump_until([&] { return app().frame_grab().pending() == 0; }, 30s));
  const fs::path file = render / "grab_tc25_13-00-03-20.tif";
  EXPECT_EQ(status(), "Frame saved: " + file.string());
  EXPECT_TRUE(fs::exists(file));
  // Escape closes the window without a grab.
  key("<Control-s>");
  ASSERT_TRUE(vistrel::FrameGrabTestView::window(grab).exists());
  press(vistrel::FrameGrabTestView::window(grab), "<Escape>");
  EXPECT_FALSE(vistrel::FrameGrabTestView::window(grab).exists());
  EXPECT_EQ(app().frame_grab().pending(), 0);
  // The render folder holds the one TIFF from before, so Escape left no second file.
  EXPECT_EQ(names_in(render), (std::set<std::string>{file.filename()}));
  // This folder is not `dir_`, so TearDown() would not remove it for this test.
  fs::remove_all(render);
}

}  // namespace
