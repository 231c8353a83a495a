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
// width / d <= PICTURE_WIDE.
int splash_divider(int width);

// A borderless window turned into a card: the content container and the finishing
// operation that takes width and height. Where the window system has no
// transparent windows (X11 Tk) the card is square in `bg` and finishing does nothing.
struct Border {
  tk::Widget content;
  std::function<void(int, int)> done;
  bool round = false;
};
Border _border_round(const tk::Widget& top, std::string_view bg, int radius = 0);

class Splash {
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
  Splash(tk::Interp& ip, const std::string& picture_path, const std::filesystem::path& exe_dir, bool with_player,
         std::function<void(bool)> open);
  ~Splash();
  Splash(const Splash&) = delete;
  Splash& operator=(const Splash&) = delete;

  // Closes the card; reports `open(false)`. A second call is harmless.
  void close();

  const tk::Widget& top() const { return _top; }                     // test accessor
  const std::string& picture() const { return _picture; }            // test accessor
  int divider() const { return _divider; }                           // test accessor
  const std::array<int, 4>& situation() const { return _geometry; }  // test accessor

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
