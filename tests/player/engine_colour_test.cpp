// The colour transform in the engine, proven with the pixels it presented: a
// 10-bit clip of patches with known log code values, shown through each camera
// transform, equals OpenColorIO's own processor applied to the same decoded
// values; LUT files made here are followed; the transform stays through steps,
// a reverse run by the clock and the next clip.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "core/colour.h"
#include "core/colour_table.h"
#include "tests/player/colour_support.h"
#include "tests/player/engine_support.h"

namespace {

using namespace std::chrono_literals;
namespace colour = tavlo_core::colour;

using namespace colour_test;

void expect_near(const std::vector<int>& shown, const std::vector<int>& expected, int tolerance) {
  ASSERT_EQ(shown.size(), expected.size());
  for (std::size_t i = 0; i < shown.size(); ++i)
    EXPECT_NEAR(shown[i], expected[i], tolerance) << "patch " << i / 3 << " channel " << "RGB"[i % 3];
}

// The picture after `change`, once it shows `expected` (or the last one seen).
template <class Change>
void expect_after(tavlo_player::Player& p, Change&& change, const std::vector<int>& expected, int tolerance = 2) {
  const std::uint64_t before = p.last_presented().serial;
  change();
  expect_near(patches_once_shown(p, before, expected, tolerance), expected, tolerance);
}

// Waits (bounded) for `done`.
template <class Done>
bool engine_test_wait(Done&& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string bake_or_fail(const colour::Choice& choice, const std::filesystem::path& folder) {
  std::string error;
  const auto baked = colour::bake(choice, folder.string(), &error);
  EXPECT_TRUE(baked) << error;
  return baked ? baked->file : std::string();
}

class EngineColour : public testing::Test {
 protected:
  void SetUp() override {
    engine_test::use_test_display();
    clip = patch_clip();
    ASSERT_FALSE(clip.empty());
    decoded = decoded_patches(clip);
    ASSERT_EQ(decoded.size(), static_cast<std::size_t>(COLUMNS * ROWS * 3));
    folder = vistrel_test::temp_dir("engine_colour");
    player = tavlo_player::make_player();
    player->open(clip.string());
    player->wait_settled(20s);
    // The picture as the engine decodes it: what a transform is applied to. It is
    // the picture ffmpeg decodes, within what 8 bits can tell.
    shown_plain = patches_once_shown(*player, 0, to_bytes(decoded), 2);
    expect_near(shown_plain, to_bytes(decoded), 2);
  }
  std::vector<int> expected_through(const colour::Choice& choice) {
    std::vector<float> rgb;
    for (int v : shown_plain) rgb.push_back(static_cast<float>(v) / 255.0f);
    std::string error;
    EXPECT_TRUE(colour::apply_exact(choice, rgb, &error)) << error;
    return to_bytes(rgb);
  }
  void expect_through(const std::string& cube, const std::vector<int>& expected) {
    expect_after(*player, [&] { EXPECT_TRUE(player->show_colour(cube)) << cube; }, expected);
  }

  std::filesystem::path clip, folder;
  std::vector<float> decoded;
  std::vector<int> shown_plain;  // the patches the engine shows without a transform
  std::unique_ptr<tavlo_player::Player> player;
};

TEST_F(EngineColour, EachCameraTransformShowsWhatOpenColorIOMakesOfTheDecodedValues) {
  for (const char* camera : {"slog3-sgamut3cine", "slog3-sgamut3", "vlog-vgamut", "logc3-awg", "clog3-cgamut"}) {
    SCOPED_TRACE(camera);
    const auto choice = colour::Choice::of_camera(camera);
    expect_through(bake_or_fail(choice, folder), expected_through(choice));
  }
  // Off again: the patches as decoded.
  expect_through("", shown_plain);
}

TEST_F(EngineColour, LutFilesMadeHereAreFollowed) {
  // A 1D LUT that turns the picture into its negative, and a 3D LUT that swaps red and blue.
  const auto negative = folder / "negative 'look' [1].cube";
  vistrel_test::write_file(negative, "LUT_1D_SIZE 2\n1 1 1\n0 0 0\n");
  const auto swap = folder / "swap.cube";
  std::string cube = "LUT_3D_SIZE 2\n";
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) cube += std::to_string(b) + " " + std::to_string(g) + " " + std::to_string(r) + "\n";
  vistrel_test::write_file(swap, cube);

  const std::vector<int> plain = shown_plain;
  std::vector<int> inverted, swapped;
  for (std::size_t i = 0; i < plain.size(); ++i) inverted.push_back(255 - plain[i]);
  for (std::size_t i = 0; i < plain.size(); i += 3) swapped.insert(swapped.end(), {plain[i + 2], plain[i + 1], plain[i]});
  expect_through(bake_or_fail(colour::Choice::of_lut(negative.string()), folder), inverted);
  expect_through(bake_or_fail(colour::Choice::of_lut(swap.string()), folder), swapped);
}

TEST_F(EngineColour, TransformStaysThroughStepsAReverseRunAndTheNextClip) {
  const auto choice = colour::Choice::of_camera("slog3-sgamut3cine");
  const std::vector<int> expected = expected_through(choice);
  const std::string cube = bake_or_fail(choice, folder);
  expect_through(cube, expected);
  expect_after(*player, [&] { player->step(3); }, expected);

  // Backwards by the engine's clock: pictures the engine decodes itself, through
  // the same table. Their own conversion to RGB is what the table is applied to.
  // A picture of a run backwards from the last frame (sampled while it runs).
  auto during_reverse_run = [&] {
    player->seek_frame(49);
    player->wait_settled(20s);
    const std::uint64_t before = player->last_presented().serial;
    player->play(-1.0);
    EXPECT_TRUE(engine_test_wait([&] { return player->last_presented().serial > before + 2; }));
    const auto patches = shown_patches(player->last_presented());
    player->pause();
    player->wait_settled(20s);
    return patches;
  };
  ASSERT_TRUE(player->show_colour(""));
  std::vector<float> rgb;
  for (int v : during_reverse_run()) rgb.push_back(static_cast<float>(v) / 255.0f);
  std::string error;
  ASSERT_TRUE(colour::apply_exact(choice, rgb, &error)) << error;
  ASSERT_TRUE(player->show_colour(cube));
  expect_near(during_reverse_run(), to_bytes(rgb), 2);

  // A field view switched on afterwards keeps the transform.
  expect_after(*player, [&] { ASSERT_TRUE(player->show_field("top")); }, expected);
  ASSERT_TRUE(player->show_field(""));

  // The next clip opens through the same transform until it is changed.
  expect_after(*player, [&] { player->open(clip.string()); }, expected);
}

// The patches of a grab, on the 8-bit scale.
std::vector<int> grab_patches(const tavlo_player::GrabImage& g) {
  std::vector<int> out;
  for (int i = 0; i < COLUMNS * ROWS; ++i) {
    const int x = (2 * (i % COLUMNS) + 1) * g.width / (2 * COLUMNS), y = (2 * (i / COLUMNS) + 1) * g.height / (2 * ROWS);
    for (int c = 0; c < 3; ++c)
      out.push_back(static_cast<int>(
          std::lround(g.rgb[(static_cast<std::size_t>(y) * g.width + x) * 3 + c] * 255.0 / 65535.0)));
  }
  return out;
}

TEST_F(EngineColour, AGrabTakesTheViewsTransformOnlyWhenAsked) {
  const auto choice = colour::Choice::of_camera("logc3-awg");
  expect_through(bake_or_fail(choice, folder), expected_through(choice));
  for (bool with_colour : {false, true}) {
    SCOPED_TRACE(with_colour ? "with the view's colour" : "as decoded");
    const auto source = player->grab_source(with_colour);
    ASSERT_TRUE(source);
    std::string error;
    const auto grab = tavlo_player::grab_frame(*source, &error);
    ASSERT_TRUE(grab) << error;
    // The grab starts from the full 16-bit decode, as ffmpeg's.
    std::vector<float> rgb = decoded;
    if (with_colour) {
      ASSERT_TRUE(colour::apply_exact(choice, rgb, &error)) << error;
    }
    expect_near(grab_patches(*grab), to_bytes(rgb), 2);
  }
}

// The table kept beside a baked file is a quicker reading of it, never another
// table: one made for the file before it changed, or damaged, is passed over.
TEST_F(EngineColour, APictureFollowsTheFileWhenItsKeptTableNoLongerHolds) {
  const auto vlog = colour::Choice::of_camera("vlog-vgamut"), logc = colour::Choice::of_camera("logc3-awg");
  const auto slog = colour::Choice::of_camera("slog3-sgamut3");
  const std::string logc_file = bake_or_fail(logc, folder / "other");
  const auto logc_table = colour::read_cube(logc_file);
  ASSERT_TRUE(logc_table);

  // Kept for the file as it was, then the file written again alike.
  const std::string vlog_file = bake_or_fail(vlog, folder);
  ASSERT_TRUE(colour::keep_table(vlog_file, *logc_table));
  const std::string text = vistrel_test::read_file(vlog_file);
  std::filesystem::remove(vlog_file);
  vistrel_test::write_file(vlog_file, text);
  expect_through(vlog_file, expected_through(vlog));

  // Cut short.
  const std::string slog_file = bake_or_fail(slog, folder);
  const std::string kept = colour::kept_table_file(slog_file);
  ASSERT_TRUE(std::filesystem::is_regular_file(kept));
  std::filesystem::resize_file(kept, std::filesystem::file_size(kept) / 2);
  expect_through(slog_file, expected_through(slog));
}

TEST_F(EngineColour, AFileItCannotTakeChangesNothing) {
  const auto choice = colour::Choice::of_camera("vlog-vgamut");
  const std::vector<int> expected = expected_through(choice);
  expect_through(bake_or_fail(choice, folder), expected);
  const auto broken = folder / "broken.cube";
  vistrel_test::write_file(broken, "LUT_3D_SIZE 2\n0 0 0\n");
  const auto too_long = folder / "nine entries.cube";
  std::string nine = "LUT_3D_SIZE 2\n";
  for (int i = 0; i < 9; ++i) nine += "0.5 0.5 0.5\n";
  vistrel_test::write_file(too_long, nine);
  const auto two_sizes = folder / "two sizes.cube";
  vistrel_test::write_file(two_sizes, "LUT_3D_SIZE 2\nLUT_3D_SIZE 2\n" + nine.substr(14, 12 * 8));
  for (const std::string& file :
       {broken.string(), too_long.string(), two_sizes.string(), (folder / "missing.cube").string()}) {
    SCOPED_TRACE(file);
    EXPECT_FALSE(player->show_colour(file));
  }
  expect_after(*player, [&] { player->step(1); }, expected);
}

}  // namespace
