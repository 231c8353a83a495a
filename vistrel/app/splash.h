// The start-up card: a borderless window with the logo, the build facts, a rights
// notice and a prompt. It closes on a click, a key or after MAX_WARTEN ms; the main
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

// The divisor that shrinks a logo of `breite` px: the smallest d (at most 8) with
// breite / d <= BILD_BREIT.
int splash_teiler(int breite);

// A borderless window turned into a card: the content container and the finishing
// operation that takes width and height. Where the window system has no
// transparent windows (X11 Tk) the card is square in `bg` and finishing does nothing.
struct Einfassung {
  tk::Widget inhalt;
  std::function<void(int, int)> fertig;
  bool rund = false;
};
Einfassung _rund_einfassen(const tk::Widget& top, std::string_view bg, int radius = 0);

class Splash {
 public:
  static constexpr int MAX_WARTEN = 4500;
  static constexpr int BILD_BREIT = 256;
  static constexpr int LUFT = 16;
  static constexpr int MIN_BREIT = 280;
  static constexpr std::string_view GRUND = "#000000";

  // Builds, places and shows the card; reports `offen(true)` when the card window
  // exists and `offen(false)` when it closes (the shell waits while it is open).
  // `exe_dir` and `mit_player` give the build facts shown.
  // A logo that cannot be read writes "Splash: ..." and leaves the card unbuilt
  // (the start then waits out its bound). Throws tk::Error when no window can be made.
  Splash(tk::Interp& ip, const std::string& bildpfad, const std::filesystem::path& exe_dir, bool mit_player,
         std::function<void(bool)> offen);
  ~Splash();
  Splash(const Splash&) = delete;
  Splash& operator=(const Splash&) = delete;

  // Closes the card; reports `offen(false)`. A second call is harmless.
  void schliessen();

  const tk::Widget& top() const { return _top; }          // test accessor
  const std::string& bild() const { return _bild; }      // test accessor
  int teiler() const { return _teiler; }                 // test accessor
  const std::array<int, 4>& lage() const { return _lage; }  // test accessor

 private:
  void _platzieren();

  tk::Widget _top;
  std::string _bild;                 // the logo image shown
  int _teiler = 1;                   // how much the logo was shrunk
  tk::Interp::JobId _job = 0;        // the pending auto-close
  std::function<void(bool)> _offen;
  std::array<int, 4> _lage{0, 0, 0, 0};  // width, height, x, y
  std::vector<tk::Interp::JobId> _platz_jobs;
};

}  // namespace vistrel
