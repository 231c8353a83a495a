// The colour transform in the window: a choice shown and remembered for the clip
// and its folder, what a clip's XML says proposed by itself, the key, the menu,
// LUT files that cannot be used, and copies with the transform baked in; checked
// with the pixels the engine presented against OpenColorIO's own processor.
#include <gtest/gtest.h>

#include "core/process.h"
#include "tests/app/player_view_support.h"
#include "tests/app/test_views/clip_row_test_view.h"
#include "tests/app/test_views/colour_test_view.h"
#include "tests/app/test_views/dialogs_test_view.h"
#include "tests/app/test_views/info_dialog_test_view.h"
#include "tests/app/test_views/settings_dialog_test_view.h"
#include "tests/player/colour_support.h"
#include "vistrel/colour/colour.h"
#include "vistrel/dialogs/dialogs.h"
#include "vistrel/dialogs/info_dialog.h"
#include "vistrel/dialogs/settings_dialog.h"
#include "vistrel/screen_modes/monitor_window.h"

namespace {

using namespace player_view_test;
using namespace colour_test;
namespace colour = tavlo_core::colour;
using colour::Choice;

class ColourApp : public PlayerViewApp {
 protected:
  void SetUp() override {
    PlayerViewApp::SetUp();
    const auto clip = patch_clip();
    ASSERT_FALSE(clip.empty());
    decoded = decoded_patches(clip);
    folder = vistrel_test::temp_dir("colour_app");
    // Each clip a file of its own name (hard links to the one fixture).
    for (const char* name : {"shoot/A001.mov", "shoot/A002.mov", "other/B001.mov", "sony/C0001.MP4"}) {
      fs::create_directories((folder / name).parent_path());
      std::error_code ec;
      fs::create_hard_link(clip, folder / name, ec);
      if (ec) fs::copy_file(clip, folder / name);
    }
    // The picture as the engine decodes it, without a transform: what a transform
    // is applied to (ffmpeg's decode within what 8 bits can tell).
    load_and_settle(folder / "other/B001.mov");
    plain = patches_now(to_bytes(decoded), 2);
    ASSERT_LE(largest_difference(plain, to_bytes(decoded)), 2);
  }

  bool with_thumbs() const override { return true; }
  vistrel::Colour& colour() { return app().colour(); }
  bool settle() {
    return pump_until([&] { return vistrel::ColourTestView::settled(colour()); });
  }
  void load_and_settle(const fs::path& clip) {
    load(clip);
    EXPECT_TRUE(settle()) << "the colour of " << clip << " was never settled";
  }
  std::string label() { return text_of(vistrel::PlayerViewTestView::colour_label(app().player_view())); }
  // OpenColorIO's processor on the picture the engine shows without a transform.
  std::vector<int> expected(const Choice& choice) {
    std::vector<float> rgb;
    for (int v : plain) rgb.push_back(static_cast<float>(v) / 255.0f);
    return through(choice, rgb);
  }
  // The same on ffmpeg's 16-bit decode (what a copy's filters start from).
  std::vector<int> expected_from_decode(const Choice& choice) { return through(choice, decoded); }
  std::vector<int> through(const Choice& choice, std::vector<float> rgb) {
    std::string error;
    EXPECT_TRUE(colour::apply_exact(choice, rgb, &error)) << error;
    return to_bytes(rgb);
  }
  // The engine's patches once they are within `tolerance` of `wanted` (bounded
  // wait while the loop runs), else the last seen.
  std::vector<int> patches_now(const std::vector<int>& wanted, int tolerance) {
    tavlo_player::Player& p = *app().player_view().player();
    std::vector<int> seen;
    pump_until([&] {
      const auto f = p.last_presented();
      if (f.bgra.empty()) return false;
      seen = shown_patches(f);
      return largest_difference(seen, wanted) <= tolerance;
    });
    return seen;
  }
  void expect_picture(const std::vector<int>& wanted, int tolerance = 2, int line = __builtin_LINE()) {
    SCOPED_TRACE("picture checked at line " + std::to_string(line));
    const auto seen = patches_now(wanted, tolerance);
    ASSERT_EQ(seen.size(), wanted.size());
    EXPECT_LE(largest_difference(seen, wanted), tolerance);
  }
  std::string remembered(const char* key, const std::string& name) {
    const auto& table = app().context().prefs_table();
    if (!table.contains(key) || !table[key].contains(name)) return "<none>";
    return table[key][name].get<std::string>();
  }

  std::vector<float> decoded;
  std::vector<int> plain;  // the patches the engine shows without a transform
  fs::path folder;
};

TEST_F(ColourApp, AChoiceIsShownRememberedForTheClipAndItsFolderAndKeptInTheOtherModes) {
  const Choice slog3 = Choice::of_camera("slog3-sgamut3cine");
  load_and_settle(folder / "shoot/A001.mov");
  EXPECT_EQ(label(), "");
  expect_picture(plain);

  colour().choose(slog3);
  ASSERT_TRUE(settle());
  EXPECT_EQ(label(), "S-Log3/S-Gamut3.Cine \u2192 Rec.709");
  expect_picture(expected(slog3));
  EXPECT_EQ(remembered("colour_clips", (folder / "shoot/A001.mov").string()), slog3.key());
  EXPECT_EQ(remembered("colour_folders", (folder / "shoot").string()), slog3.key());

  // The monitor in its own window and back: the same transform. Rendered at the
  // other window's size, the picture before the transform may be a code value off
  // the docked one, which the transform can widen by one more.
  app().monitor_window().toggle_free();
  pump_until([&] { return app().monitor_window().free(); });
  expect_picture(expected(slog3), 3);
  app().monitor_window().toggle_free();
  pump_until([&] { return !app().monitor_window().free(); });
  expect_picture(expected(slog3));

  // Another clip of the folder takes the folder's choice; a clip elsewhere starts as decoded.
  load_and_settle(folder / "shoot/A002.mov");
  EXPECT_EQ(label(), "S-Log3/S-Gamut3.Cine \u2192 Rec.709");
  expect_picture(expected(slog3));
  load_and_settle(folder / "other/B001.mov");
  EXPECT_EQ(label(), "");
  expect_picture(plain);

  // Off for the second clip (and now for the folder); the first keeps its own choice.
  load_and_settle(folder / "shoot/A002.mov");
  colour().choose(Choice{});
  ASSERT_TRUE(settle());
  expect_picture(plain);
  load_and_settle(folder / "shoot/A001.mov");
  EXPECT_EQ(label(), "S-Log3/S-Gamut3.Cine \u2192 Rec.709");
  expect_picture(expected(slog3));
}

TEST_F(ColourApp, WhatTheClipsXmlSaysIsProposedShownInTheInformationAndTheKeyTogglesIt) {
  vistrel_test::write_file(folder / "sony/C0001M01.XML",
                           "<NonRealTimeMeta><AcquisitionRecord><Group name=\"CameraUnitMetadataSet\">"
                           "<Item name=\"CaptureGammaEquation\" value=\"s-log3-cine\"/>"
                           "<Item name=\"CaptureColorPrimaries\" value=\"S-Gamut3Cine\"/>"
                           "</Group></AcquisitionRecord></NonRealTimeMeta>");
  const Choice slog3 = Choice::of_camera("slog3-sgamut3cine");
  load_and_settle(folder / "sony/C0001.MP4");
  EXPECT_TRUE(pump_until([&] { return label() == slog3.label(); })) << label();
  expect_picture(expected(slog3));
  EXPECT_NE(status().find("Shot in s-log3-cine / S-Gamut3Cine (the clip's XML)"), std::string::npos) << status();

  app().dialogs().open_info();
  auto* info = vistrel::DialogsTestView::info(app().dialogs());
  ASSERT_NE(info, nullptr);
  const std::string text = vistrel::InfoDialogTestView::text(*info);
  EXPECT_NE(text.find("s-log3-cine / S-Gamut3Cine  (the clip's XML)"), std::string::npos) << text;
  EXPECT_NE(text.find(slog3.label()), std::string::npos) << text;
  vistrel::InfoDialogTestView::close(*info);

  key("<KeyPress-c>");
  ASSERT_TRUE(settle());
  EXPECT_EQ(label(), "");
  expect_picture(plain);
  key("<KeyPress-c>");
  ASSERT_TRUE(settle());
  EXPECT_EQ(label(), slog3.label());
  expect_picture(expected(slog3));
  // Ctrl+C is another command (a copy, by habit), not this one.
  key("<Control-KeyPress-c>");
  ASSERT_TRUE(settle());
  EXPECT_EQ(label(), slog3.label());
}

// The patch centres of a clip's thumbnail in the list; empty while it has none.
std::vector<int> thumbnail_patches(vistrel::App& app, const fs::path& clip) {
  for (const auto& r : app.browser().rows()) {
    if (r->path != clip.string()) continue;
    const std::string& image = vistrel::ClipRowTestView::img(*r);
    if (image.empty()) return {};
    const int w = std::stoi(app.tk().call("image", "width", image));
    const int h = std::stoi(app.tk().call("image", "height", image));
    std::vector<int> out;
    for (int i = 0; i < COLUMNS * ROWS; ++i) {
      const int x = (2 * (i % COLUMNS) + 1) * w / (2 * COLUMNS), y = (2 * (i / COLUMNS) + 1) * h / (2 * ROWS);
      int rgb[3] = {-1, -1, -1};
      std::sscanf(app.tk().call(image, "get", x, y).c_str(), "%d %d %d", &rgb[0], &rgb[1], &rgb[2]);
      out.insert(out.end(), {rgb[0], rgb[1], rgb[2]});
    }
    return out;
  }
  return {};
}

TEST_F(ColourApp, ThumbnailsFollowEachClipsTransformWhenTheSettingAsks) {
  vistrel_test::write_file(folder / "sony/C0001M01.XML",
                           "<NonRealTimeMeta><AcquisitionRecord><Group name=\"CameraUnitMetadataSet\">"
                           "<Item name=\"CaptureGammaEquation\" value=\"s-log3-cine\"/>"
                           "<Item name=\"CaptureColorPrimaries\" value=\"S-Gamut3Cine\"/>"
                           "</Group></AcquisitionRecord></NonRealTimeMeta>");
  const fs::path sony = folder / "sony/C0001.MP4";
  // A second clip beside it with nothing said and nothing chosen.
  const fs::path other = folder / "sony/plain.mov";
  fs::copy_file(folder / "shoot/A001.mov", other);
  app().browser().enter_folder((folder / "sony").string());
  // Off (the default): the pictures as decoded.
  std::vector<int> as_decoded;
  ASSERT_TRUE(pump_until([&] { return !(as_decoded = thumbnail_patches(app(), sony)).empty(); }, 60s));
  EXPECT_LE(largest_difference(as_decoded, plain), 6);
  // The thumbnail through a transform: OpenColorIO's processor on its own plain picture.
  auto through_thumbnail = [&](const Choice& choice) {
    std::vector<float> rgb;
    for (int v : as_decoded) rgb.push_back(static_cast<float>(v) / 255.0f);
    return through(choice, rgb);
  };
  auto thumbnail_becomes = [&](const fs::path& clip, const std::vector<int>& wanted, int line = __builtin_LINE()) {
    SCOPED_TRACE("thumbnail checked at line " + std::to_string(line));
    std::vector<int> seen;
    pump_until([&] { return largest_difference(seen = thumbnail_patches(app(), clip), wanted) <= 3; }, 60s);
    EXPECT_EQ(seen.size(), wanted.size()) << clip;
    EXPECT_LE(largest_difference(seen, wanted), 3) << clip << "\nseen:   " << testing::PrintToString(seen)
                                                    << "\nwanted: " << testing::PrintToString(wanted);
  };

  // On, through the settings window: what the clip's XML says, and nothing for the other.
  app().dialogs().open_settings();
  auto* settings = vistrel::DialogsTestView::settings(app().dialogs());
  ASSERT_NE(settings, nullptr);
  vistrel::SettingsDialogTestView::colour_thumbs(*settings).set(true);
  vistrel::SettingsDialogTestView::colour_copies(*settings).set(true);
  vistrel::SettingsDialogTestView::save(*settings);
  // What the window says holds at once, the copies' box too.
  EXPECT_TRUE(app().context().prefs().colour_in_thumbnails);
  EXPECT_TRUE(app().context().prefs().colour_in_viewing_copies);
  EXPECT_FALSE(app().context().prefs().colour_in_editing_copies);
  thumbnail_becomes(sony, through_thumbnail(Choice::of_camera("slog3-sgamut3cine")));
  thumbnail_becomes(other, as_decoded);

  // A choice for the folder: both follow it.
  load_and_settle(other);
  const Choice vlog = Choice::of_camera("vlog-vgamut");
  colour().choose(vlog);
  thumbnail_becomes(other, through_thumbnail(vlog));
  thumbnail_becomes(sony, through_thumbnail(vlog));

  // Off again: as decoded.
  vistrel::SettingsDialogTestView::colour_thumbs(*settings).set(false);
  vistrel::SettingsDialogTestView::save(*settings);
  thumbnail_becomes(sony, as_decoded);
  vistrel::SettingsDialogTestView::close(*settings);
}

TEST_F(ColourApp, ALutThatCannotBeUsedSaysWhyAndThePictureIsShownAsDecoded) {
  load_and_settle(folder / "shoot/A001.mov");
  const auto good = folder / "luts/neg \"1\" [x].cube";
  vistrel_test::write_file(good, "LUT_1D_SIZE 2\n1 1 1\n0 0 0\n");
  colour().choose(Choice::of_lut(good.string()));
  ASSERT_TRUE(settle());
  EXPECT_EQ(label(), "LUT: neg \"1\" [x].cube");
  std::vector<int> inverted;
  for (int v : plain) inverted.push_back(255 - v);
  expect_picture(inverted);

  const auto broken = folder / "luts/broken.cube";
  vistrel_test::write_file(broken, "LUT_3D_SIZE 2\n0 0 0\nnonsense\n");
  colour().choose(Choice::of_lut(broken.string()));
  ASSERT_TRUE(settle());
  EXPECT_EQ(status().rfind("The LUT file cannot be read: broken.cube", 0), 0u) << status();
  EXPECT_EQ(status_colour(), vistrel::MARK);
  EXPECT_EQ(label(), "");
  expect_picture(plain);

  // A LUT moved away since it was used: its recent entry says so.
  fs::rename(good, folder / "luts/moved.cube");
  const auto recent = colour().recent_luts();
  ASSERT_FALSE(recent.empty());
  EXPECT_EQ(recent.front().choice.path, broken.string());
  colour().choose(Choice::of_lut(good.string()));
  ASSERT_TRUE(settle());
  EXPECT_EQ(status().rfind("The LUT file is missing: ", 0), 0u) << status();
  expect_picture(plain);
  EXPECT_TRUE(app().player_view().player()->is_open());
}

TEST_F(ColourApp, TheColourMenuOffersTheCamerasLutFilesAndTheConfigsViews) {
  const auto config = vistrel_test::small_ocio_config();

  setenv("OCIO", config.c_str(), 1);
  load_and_settle(folder / "shoot/A001.mov");
  const tk::Widget& bar = vistrel::MenuKeysTestView::menubar(app().menu_keys());
  const std::string view = bar.path + ".view";
  std::string colour_menu;
  for (int i = 0; i <= ip().call_int(view, "index", "end"); ++i)
    if (ip().call(view, "type", i) == "cascade" && ip().call(view, "entrycget", i, "-label") == "Colour")
      colour_menu = ip().call(view, "entrycget", i, "-menu");
  ASSERT_FALSE(colour_menu.empty());
  ip().call(ip().call(colour_menu, "cget", "-postcommand"));  // as the menu opens
  std::vector<std::string> labels;
  for (int i = 0; i <= ip().call_int(colour_menu, "index", "end"); ++i)
    if (ip().call(colour_menu, "type", i) != "separator") labels.push_back(ip().call(colour_menu, "entrycget", i, "-label"));
  unsetenv("OCIO");
  for (const std::string& wanted : {std::string("Off"), std::string("S-Log3/S-Gamut3.Cine \u2192 Rec.709"),
                                    std::string("V-Log/V-Gamut \u2192 Rec.709"), std::string("LUT file\u2026"),
                                    std::string("$OCIO: Monitor / Film")})
    EXPECT_NE(std::find(labels.begin(), labels.end(), wanted), labels.end()) << wanted;

  // Opening the menu baked every camera transform ahead, so a pick shows at once.
  ASSERT_TRUE(pump_until([&] { return vistrel::ColourTestView::cameras_prepared(colour()); }, 60s));
  std::size_t baked = 0;
  for (const auto& e : fs::directory_iterator(vistrel::ColourTestView::bake_folder(colour())))
    baked += e.path().extension() == ".cube";
  EXPECT_GE(baked, tavlo_core::colour::cameras().size());

  // Choosing from the menu: the radio entry of the camera.
  for (int i = 0; i <= ip().call_int(colour_menu, "index", "end"); ++i)
    if (ip().call(colour_menu, "type", i) == "radiobutton" &&
        ip().call(colour_menu, "entrycget", i, "-label") == "V-Log/V-Gamut \u2192 Rec.709")
      ip().call(colour_menu, "invoke", i);
  ASSERT_TRUE(settle());
  EXPECT_EQ(label(), "V-Log/V-Gamut \u2192 Rec.709");
  expect_picture(expected(Choice::of_camera("vlog-vgamut")));
}

// The first picture of a file as ffmpeg decodes it (Rec.709 matrix, video range,
// as the copies are tagged), at the patches' centres.
std::vector<int> first_picture_patches(const fs::path& file) {
  const auto r = tavlo_core::run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-frames:v", "1", "-vf",
                                  "scale=320:180:in_color_matrix=bt709:in_range=tv:out_range=pc,format=bgra", "-f",
                                  "rawvideo", "-"});
  tavlo_player::PresentedFrame f;
  f.width = 320;
  f.height = 180;
  f.stride = 320 * 4;
  f.bgra.assign(r.out.begin(), r.out.end());
  if (!r.ok() || f.bgra.size() != 320u * 180u * 4u) return {};
  return shown_patches(f);
}

TEST_F(ColourApp, CopiesBakeTheTransformInOnlyWhenTheSettingSaysSo) {
  const Choice slog3 = Choice::of_camera("slog3-sgamut3cine");
  load_and_settle(folder / "shoot/A001.mov");
  colour().choose(slog3);
  ASSERT_TRUE(settle());
  struct Case {
    const char* art;
    bool baked;
    int tolerance;  // H.264 copies are 8-bit 4:2:0
  };
  for (const Case& c : {Case{"view", false, 4}, Case{"view", true, 4}, Case{"edit", false, 3}, Case{"edit", true, 3}}) {
    SCOPED_TRACE(std::string(c.art) + (c.baked ? " baked" : " as shot"));
    auto& prefs = app().context().prefs();
    prefs.preview_quality = c.art;
    prefs.colour_in_viewing_copies = c.baked;
    prefs.colour_in_editing_copies = c.baked;
    // A fresh copy each time: copies are made once per clip and kind.
    const fs::path clip = folder / (std::string("shoot/copy_") + c.art + (c.baked ? "_baked" : "_plain") + ".mov");
    fs::copy_file(folder / "shoot/A001.mov", clip, fs::copy_options::overwrite_existing);
    load_and_settle(clip);
    colour().choose(slog3);
    ASSERT_TRUE(settle());
    const std::string target = app().routes().viewing_copy_path(clip.string());
    app().routes().start_viewing_copy(clip.string(), target);
    ASSERT_TRUE(pump_until([&] { return fs::exists(target) && !app().player_view().loading(); }, 120s)) << status();
    const auto patches = first_picture_patches(target);
    ASSERT_FALSE(patches.empty());
    const auto wanted = c.baked ? expected_from_decode(slog3) : to_bytes(decoded);
    EXPECT_LE(largest_difference(patches, wanted), c.tolerance);
  }
}

}  // namespace
