// The scopes' numbers and pictures, from a picture as the engine presented it
// (BGRA, full-range RGB): luma waveform, RGB parade, vectorscope, histogram.
// Levels are 8-bit code values as the video carries them (studio range: black
// at 16, white at 235), made back from the presented RGB with the clip's matrix.
//
// Threads: pure functions, any thread (the scopes' worker). Errors: none; an
// empty picture gives empty counts and a picture with only the graticule.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vistrel {

enum class ScopeKind { Waveform, Parade, Vectorscope, Histogram };
enum class ScopeScale { CodeValues, Percent };

// A presented picture, not owned; `area_*` is the part that shows the clip (a
// window wider than the clip has bars on either side).
struct ScopeInput {
  int width = 0, height = 0, stride = 0;
  const std::uint8_t* bgra = nullptr;
  bool bt709 = true;  // else BT.601
  int area_x = 0, area_y = 0, area_w = 0, area_h = 0;
};

// The part of a `width` x `height` picture that a clip of `display_aspect` fills
// when fitted into it, centred; sets the area fields of `in`.
void fit_area(ScopeInput& in, double display_aspect);

// One pixel's code values: luma, blue and red difference (each 0..255, 16..235 /
// 16..240 legal).
struct CodeValues {
  int y = 16, cb = 128, cr = 128;
};
CodeValues code_values(int r, int g, int b, bool bt709);
// The full-range RGB 0..255 of a studio-range RGB code value (16..235).
int full_of_code(int code);
// The code value 16..235 of a full-range RGB sample.
int code_of_full(int full);

// Waveform counts: `columns` x 256, [column * 256 + level]. `channel` -1 is
// luma, 0/1/2 red/green/blue (RGB in code values, 16..235 legal).
std::vector<std::uint32_t> waveform_counts(const ScopeInput& in, int columns, int channel);
// Vectorscope counts: 256 x 256, [cr * 256 + cb].
std::vector<std::uint32_t> vectorscope_counts(const ScopeInput& in);
// Histograms of luma, red, green, blue: 4 x 256 counts.
std::array<std::vector<std::uint32_t>, 4> histogram_counts(const ScopeInput& in);

// The (cb, cr) of the six 75 % bars (red, yellow, green, cyan, blue, magenta).
std::array<CodeValues, 6> targets_75(bool bt709);
// The skin-tone line's angle in degrees, counter-clockwise from +Cb.
inline constexpr double SKIN_TONE_DEGREES = 123.0;

// A scope drawn as RGBA pixels `w` x `h`, graticule included (the legal
// range, lines at the levels `scale` labels, 75 % targets, skin-tone line).
struct ScopePicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
ScopePicture draw_scope(ScopeKind kind, const ScopeInput& in, int w, int h,
                        ScopeScale scale = ScopeScale::CodeValues);

// The plot's vertical position (row, 0 at the top) of a code value in a
// waveform, parade or histogram `h` rows high. The graticule's labels use it.
int level_row(int level, int h);
// The scale's labels for a waveform: (code value, text) pairs.
std::vector<std::pair<int, std::string>> level_labels(ScopeScale scale);

}  // namespace vistrel
