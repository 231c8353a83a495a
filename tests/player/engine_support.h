// Helpers for the engine tests: clips whose every frame carries its own index
// as a row of black and white blocks (bit 0 on the left), and reading that
// index back from the picture the engine presented.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "player/tavlo_player.h"
#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"

namespace engine_test {

inline constexpr int CODE_BITS = 12;

// The geq expression that paints frame N's index in CODE_BITS blocks across the width.
inline std::string index_pattern() {
  return "geq=lum='255*mod(floor(N/pow(2,floor(X*" + std::to_string(CODE_BITS) + "/W))),2)':cb=128:cr=128";
}

// ffmpeg arguments for a frame-coded clip: `rate` as "25" or "30000/1001".
inline std::vector<std::string> coded_clip_args(const std::string& rate, int frames,
                                                const std::vector<std::string>& codec,
                                                const std::string& size = "320x180") {
  std::vector<std::string> args = {
      "-f",  "lavfi",        "-i", "color=c=black:s=" + size + ":r=" + rate, "-frames:v", std::to_string(frames),
      "-vf", index_pattern()};
  args.insert(args.end(), codec.begin(), codec.end());
  return args;
}

// The index coded in a presented picture (the picture fills the 16:9 frame),
// or nothing when the picture is empty.
inline std::optional<int> decode_index(const tavlo_player::PresentedFrame& f) {
  if (f.width <= 0 || f.height <= 0 || f.bgra.empty()) return std::nullopt;
  const int stride = f.stride > 0 ? f.stride : f.width * 4;
  const int y = f.height / 2;
  int value = 0;
  for (int bit = 0; bit < CODE_BITS; ++bit) {
    const int x = (2 * bit + 1) * f.width / (2 * CODE_BITS);
    const std::uint8_t g = f.bgra[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4 + 1];
    if (g > 128) value |= 1 << bit;
  }
  return value;
}

// Waits until the engine settled, then until the presented picture shows
// `target` (bounded); answers what it shows at the end.
inline std::optional<int> shown_after_settle(tavlo_player::Player& p, std::int64_t target) {
  using namespace std::chrono_literals;
  p.wait_settled(20s);
  std::optional<int> shown;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  do {
    shown = decode_index(p.last_presented());
    if (shown && *shown == target) return shown;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return shown;
}

inline void use_test_display() {
  vistrel_test::ensure_display();
  setenv("TAVLO_PLAYER_AO", "null", 1);
}

}  // namespace engine_test
