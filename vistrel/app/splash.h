// The start-up card: a borderless window with the logo, the build facts, a rights
// notice and a prompt. It closes on a click, a key or after MAX_WAIT ms; the main
// window waits for it (bounded) before it is revealed.
// Main thread only.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tk/tk.h"

namespace vistrel {

inline constexpr int SPLASH_RADIUS = 40;

// The divisor that shrinks a logo of `width` px: the smallest d (at most 8) with
// width / d <= PICTURE_WIDE. Called by the Splash and tests.
int splash_divider(int width);

class SplashTestView;  // tests read and drive the window through this; defined under tests/

class Splash {
  friend class SplashTestView;

 public:
  static constexpr int MAX_WAIT = 4500;
  static constexpr int PICTURE_WIDE = 256;
  static constexpr int AIR = 16;
  static constexpr int MIN_WIDE = 280;
  static constexpr std::string_view REASON = "#000000";

  // Builds, places and shows the card; reports `open(true)` when the card window
  // exists and `open(false)` when it closes (the shell waits while it is open).
  // `exe_dir` and `with_player` give the build facts shown.
  // A logo that cannot be read writes "Splash: ..." and leaves the card unbuilt
  // (the start then waits out its bound). Throws tk::Error when no window can be made.
  // Made by the App at the start, when the logo file exists.
  Splash(tk::Interp& ip, const std::string& picture_path, const std::filesystem::path& exe_dir, bool with_player,
         std::function<void(bool)> open);
  ~Splash();
  Splash(const Splash&) = delete;
  Splash& operator=(const Splash&) = delete;

  // Closes the card; reports `open(false)`. A second call is harmless. Called by a
  // click or key on the card, its timer, its destructor and the App's shutdown.
  void close();

 private:
  void _place();

  tk::Widget _top;
  std::string _picture;        // the logo image shown
  int _divider = 1;            // how much the logo was shrunk
  tk::Interp::JobId _job = 0;  // the pending auto-close
  std::function<void(bool)> _open;
  std::array<int, 4> _geometry{0, 0, 0, 0};  // width, height, x, y
  std::vector<tk::Interp::JobId> _space_jobs;
};

}  // namespace vistrel
