// The rule by which a shuttle run picks the next picture: on time, late within
// reach (every frame, sooner one after the other), too late, and coarse rates.
#include "player/shuttle_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using tavlo_player::engine::next_picture;
using tavlo_player::engine::PacingNow;

std::map<std::int64_t, int> keys(std::int64_t from, std::int64_t to) {
  std::map<std::int64_t, int> m;
  for (std::int64_t k = from; k <= to; ++k) m.emplace(k, 0);
  return m;
}

struct Case {
  std::string what;
  std::map<std::int64_t, int> frames;
  PacingNow now;
  std::optional<std::int64_t> show;
  double wait;  // checked when nothing is shown
};

constexpr double BEHIND = 18.75;  // 0.75 s at 25 keys a second
constexpr double NEVER = 1e9;

TEST(ShuttlePacing, PicksTheNextPictureAndWhen) {
  const std::vector<Case> cases = {
      {"nothing waiting", {}, {10.0, 25.0, BEHIND, NEVER}, std::nullopt, 0.0},
      {"next one not due yet", keys(10, 11), {8.0, 25.0, BEHIND, NEVER}, std::nullopt, (10 - 0.5 - 8.0) / 25.0},
      {"due half a frame early", keys(10, 11), {9.5, 25.0, BEHIND, 0.04}, 10, 0.0},
      {"on time", keys(10, 11), {10.0, 25.0, BEHIND, 0.04}, 10, 0.0},
      // A run that came late: its frames are shown from the earliest on, not
      // from the one the clock has reached.
      {"late, every frame", keys(10, 20), {20.0, 25.0, BEHIND, NEVER}, 10, 0.0},
      {"late, twice the rate apart", keys(10, 20), {20.0, 25.0, BEHIND, 0.005}, std::nullopt, 0.02 - 0.005},
      {"late at 2x", keys(10, 40), {40.0, 50.0, 2 * BEHIND, 0.011}, 10, 0.0},
      // Further behind than the picture may trail the clock: left out.
      {"partly out of reach", keys(0, 30), {30.0, 25.0, BEHIND, NEVER}, 12, 0.0},
      {"all out of reach", keys(0, 5), {30.0, 25.0, BEHIND, NEVER}, 5, 0.0},
      // Above 2x only the latest frame whose time has come, without pacing.
      {"coarse", keys(10, 20), {20.0, 200.0, 0.0, 0.0}, 20, 0.0},
      {"coarse, later frames waiting", keys(10, 30), {20.2, 200.0, 0.0, 0.0}, 20, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto next = next_picture(c.frames, c.now);
    EXPECT_EQ(next.show, c.show);
    if (!c.show) {
      EXPECT_NEAR(next.wait, c.wait, 1e-9);
    }
  }
}

// A late run shown frame by frame catches the clock up at twice its rate and
// leaves nothing out on the way.
TEST(ShuttlePacing, ALateRunCatchesUpWithoutLeavingFramesOut) {
  auto frames = keys(0, 49);
  double t = 0.4;  // the run came when the clock had passed 10 of its frames
  double last_up = -1.0;
  std::vector<std::int64_t> shown;
  while (!frames.empty() && t < 5.0) {
    const auto next = next_picture(frames, PacingNow{25.0 * t, 25.0, BEHIND, t - last_up});
    if (next.show) {
      shown.push_back(*next.show);
      frames.erase(frames.begin(), std::next(frames.find(*next.show)));
      last_up = t;
    } else {
      t += std::max(next.wait, 0.001);
    }
  }
  ASSERT_EQ(shown.size(), 50u);
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], static_cast<std::int64_t>(i));
  // Caught up: the last frame went up when it was due (half a frame early), not later.
  EXPECT_NEAR(last_up, 48.5 / 25.0, 0.005);
}

}  // namespace
