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
#include "tests/player/engine_support.h"

namespace {

using namespace std::chrono_literals;
namespace colour = tavlo_core::colour;

constexpr int COLUMNS = 4, ROWS = 2;
// 10-bit code values of the patches (R, G, B), row by row: black, grey and white
// of a log curve, and colours across the range.
constexpr std::array<std::array<int, 3>, COLUMNS * ROWS> PATCHES = {{{95, 95, 95},
                                                                      {420, 420, 420},
                                                                      {598, 598, 598},
                                                                      {700, 650, 600},
                                                                      {560, 440, 360},
                                                                      {300, 500, 600},
                                                                      {520, 300, 450},
                                                                      {250, 260, 330}}};

// geq's expression for one channel: each patch's code value on 16 bits.
std::string channel_expression(int channel) {
  std::string row[ROWS];
  for (int r = 0; r < ROWS; ++r) {
    std::string e = std::to_string(PATCHES[r * COLUMNS + COLUMNS - 1][channel] * 64);
    for (int c = COLUMNS - 2; c >= 0; --c)
      e = "if(lt(X," + std::to_string(c + 1) + "*W/" + std::to_string(COLUMNS) + ")," +
          std::to_string(PATCHES[r * COLUMNS + c][channel] * 64) + "," + e + ")";
    row[r] = e;
  }
  return "if(lt(Y,H/2)," + row[0] + "," + row[1] + ")";
}

// ProRes 422 HQ, 10-bit 4:2:2, Rec.709 matrix, limited range, 320x180, 10 frames.
std::filesystem::path patch_clip() {
  const std::string geq = "format=gbrp16le,geq=r='" + channel_expression(0) + "':g='" + channel_expression(1) +
                          "':b='" + channel_expression(2) + "'";
  return vistrel_test::make_fixture(
      "colour_patches_10bit_709.mov",
      {"-f", "lavfi", "-i", "nullsrc=s=320x180:r=25", "-frames:v", "10", "-vf",
       geq + ",scale=out_color_matrix=bt709:out_range=tv,format=yuv422p10le,"
             "setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv",
       "-c:v", "prores_ks", "-profile:v", "3"});
}

// The clip's first frame as ffmpeg decodes it to full-range RGB, 0..1, at each
// patch's centre: the values a transform is applied to.
std::vector<float> decoded_patches(const std::filesystem::path& clip) {
  const auto raw = vistrel_test::make_fixture(
      clip.filename().string() + ".rgb48",
      {"-i", clip.string(), "-frames:v", "1", "-vf",
       "scale=in_color_matrix=bt709:in_range=tv:out_range=pc:flags=accurate_rnd+full_chroma_int,format=gbrp16le",
       "-f", "rawvideo", "-pix_fmt", "rgb48le"});
  const std::string bytes = vistrel_test::read_file(raw);
  EXPECT_EQ(bytes.size(), 320u * 180u * 6u);
  std::vector<float> rgb;
  if (bytes.size() != 320u * 180u * 6u) return rgb;
  for (int i = 0; i < COLUMNS * ROWS; ++i) {
    const int x = (2 * (i % COLUMNS) + 1) * 320 / (2 * COLUMNS), y = (2 * (i / COLUMNS) + 1) * 180 / (2 * ROWS);
    for (int c = 0; c < 3; ++c) {
      std::uint16_t v;
      std::memcpy(&v, bytes.data() + (static_cast<std::size_t>(y) * 320 + x) * 6 + c * 2, 2);
      rgb.push_back(static_cast<float>(v) / 65535.0f);
    }
  }
  return rgb;
}

// The presented picture's patch centres (R, G, B, 0..255).
std::vector<int> shown_patches(const tavlo_player::PresentedFrame& f) {
  std::vector<int> out;
  const int stride = f.stride > 0 ? f.stride : f.width * 4;
  for (int i = 0; i < COLUMNS * ROWS; ++i) {
    const int x = (2 * (i % COLUMNS) + 1) * f.width / (2 * COLUMNS),
              y = (2 * (i / COLUMNS) + 1) * f.height / (2 * ROWS);
    const std::uint8_t* px = f.bgra.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
    out.insert(out.end(), {px[2], px[1], px[0]});
  }
  return out;
}

std::vector<int> to_bytes(const std::vector<float>& rgb) {
  std::vector<int> out;
  for (float v : rgb) out.push_back(static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)));
  return out;
}

int largest_difference(const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() != b.size()) return 1 << 20;
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

// Waits (bounded) for a picture presented after `since` (its serial) whose patches
// are within `tolerance` of `expected`: a change of the chain may first show the
// previous picture again. Answers the last patches seen.
std::vector<int> patches_once_shown(tavlo_player::Player& p, std::uint64_t since, const std::vector<int>& expected,
                                    int tolerance) {
  p.wait_settled(20s);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::vector<int> seen;
  do {
    const tavlo_player::PresentedFrame f = p.last_presented();
    if (f.serial > since && !f.bgra.empty()) {
      seen = shown_patches(f);
      if (largest_difference(seen, expected) <= tolerance) break;
    }
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return seen;
}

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
  }
  std::vector<int> expected_through(const colour::Choice& choice) {
    std::vector<float> rgb = decoded;
    std::string error;
    EXPECT_TRUE(colour::apply_exact(choice, rgb, &error)) << error;
    return to_bytes(rgb);
  }
  void expect_through(const std::string& cube, const std::vector<int>& expected) {
    expect_after(*player, [&] { EXPECT_TRUE(player->show_colour(cube)) << cube; }, expected);
  }

  std::filesystem::path clip, folder;
  std::vector<float> decoded;
  std::unique_ptr<tavlo_player::Player> player;
};

TEST_F(EngineColour, EachCameraTransformShowsWhatOpenColorIOMakesOfTheDecodedValues) {
  for (const char* camera : {"slog3-sgamut3cine", "slog3-sgamut3", "vlog-vgamut", "logc3-awg", "clog3-cgamut"}) {
    SCOPED_TRACE(camera);
    const auto choice = colour::Choice::of_camera(camera);
    expect_through(bake_or_fail(choice, folder), expected_through(choice));
  }
  // Off again: the patches as decoded.
  expect_through("", to_bytes(decoded));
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

  const std::vector<int> plain = to_bytes(decoded);
  std::vector<int> inverted, swapped;
  for (std::size_t i = 0; i < plain.size(); ++i) inverted.push_back(255 - plain[i]);
  for (std::size_t i = 0; i < plain.size(); i += 3) swapped.insert(swapped.end(), {plain[i + 2], plain[i + 1], plain[i]});
  expect_through(bake_or_fail(colour::Choice::of_lut(negative.string()), folder), inverted);
  expect_through(bake_or_fail(colour::Choice::of_lut(swap.string()), folder), swapped);
}

TEST_F(EngineColour, TransformStaysThroughStepsAReverseRunAndTheNextClip) {
  const auto choice = colour::Choice::of_camera("slog3-sgamut3cine");
  const std::vector<int> expected = expected_through(choice);
  expect_through(bake_or_fail(choice, folder), expected);
  expect_after(*player, [&] { player->step(3); }, expected);

  // Backwards by the engine's clock: pictures decoded in process, through the same
  // table; 8-bit pictures scaled by the shuttle's decoder go in, hence the wider margin.
  expect_after(*player, [&] { player->play(-1.0); }, expected, 8);
  player->pause();

  // A field view switched on afterwards keeps the transform.
  expect_after(*player, [&] { ASSERT_TRUE(player->show_field("top")); }, expected);
  ASSERT_TRUE(player->show_field(""));

  // The next clip opens through the same transform until it is changed.
  expect_after(*player, [&] { player->open(clip.string()); }, expected);
}

TEST_F(EngineColour, AFileItCannotTakeChangesNothing) {
  const auto choice = colour::Choice::of_camera("vlog-vgamut");
  const std::vector<int> expected = expected_through(choice);
  expect_through(bake_or_fail(choice, folder), expected);
  const auto broken = folder / "broken.cube";
  vistrel_test::write_file(broken, "LUT_3D_SIZE 2\n0 0 0\n");
  const auto odd = folder / "odd name;$(x).cube";
  vistrel_test::write_file(odd, "LUT_3D_SIZE 2\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n");
  for (const std::string& file : {broken.string(), odd.string(), (folder / "missing.cube").string()}) {
    SCOPED_TRACE(file);
    EXPECT_FALSE(player->show_colour(file));
  }
  expect_after(*player, [&] { player->step(1); }, expected);
}

}  // namespace
