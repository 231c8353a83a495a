// The colours and layout sizes of the window, shared by every part that draws.
#pragma once

#include <string>
#include <string_view>

#include "tk/tk.h"

namespace vistrel {

inline constexpr std::string_view BG = "#141E29";        // window background, text on yellow marks
inline constexpr std::string_view PANEL = "#1B2A38";     // browser column, player panel, floating panels
inline constexpr std::string_view CARD = "#24374D";      // list rows, dark buttons
inline constexpr std::string_view CARD_HOV = "#2E4661";  // hover of dark and ghost buttons
inline constexpr std::string_view CARD_SEL = "#31506E";  // selected list row
inline constexpr std::string_view BORDER = "#3E566F";    // borders, the wall's line at rest
inline constexpr std::string_view TROUGH = "#0F1822";    // dark troughs
inline constexpr std::string_view ACCENT = "#2563EB";    // primary buttons, selection, wall under the pointer
inline constexpr std::string_view ACCENT_H = "#1D4FD1";  // hover of primary buttons
inline constexpr std::string_view DIM = "#8A97A8";       // secondary text, ordinary status messages
inline constexpr std::string_view PLACE = "#6F8095";     // faint text, disabled button text
inline constexpr std::string_view MARK = "#F7E27A";      // warnings, timecode, "PREVIEW" marks
inline constexpr std::string_view TXT = "#E6EEF6";       // main text

inline constexpr int BROWSER_MIN = 290;  // narrowest browser column, px
inline constexpr int PLAYER_MIN = 420;   // narrowest player column, px
inline constexpr int WALL_W = 8;         // the draggable wall between them, px

// The floating timecode of full screen: its allowed sizes in points, the largest
// size the settings dialog's preview draws, and its colours by name.
inline constexpr int TC_MIN = 12;
inline constexpr int TC_MAX = 144;
inline constexpr int TC_PREVIEW_MAX = 44;
// The colour of a timecode colour name ("amber", "white", "green", "red", "blue");
// MARK for a name it does not know.
inline std::string_view tc_colour(std::string_view name) {
  if (name == "amber") return "#F7E27A";
  if (name == "white") return "#FFFFFF";
  if (name == "green") return "#7DE0AE";
  if (name == "red") return "#FF8A80";
  if (name == "blue") return "#8FC5FF";
  return MARK;
}

// The palette as the themed widget layer takes it.
inline tk::Theme theme() {
  tk::Theme t;
  t.bg = BG;
  t.panel = PANEL;
  t.card = CARD;
  t.card_hover = CARD_HOV;
  t.card_selected = CARD_SEL;
  t.border = BORDER;
  t.trough = TROUGH;
  t.accent = ACCENT;
  t.accent_hover = ACCENT_H;
  t.dim = DIM;
  t.place = PLACE;
  t.mark = MARK;
  t.text = TXT;
  t.font = "Helvetica 13";
  return t;
}

}  // namespace vistrel

namespace vistrel {

// A colour of the palette as the text Tk takes.
inline std::string c(std::string_view colour) { return std::string(colour); }

// Font descriptions as Tk takes them (one list word each). "Menlo" is not on Linux:
// the monospaced face is DejaVu Sans Mono; "Helvetica" is mapped by fontconfig.
inline std::string helvetica(int size, bool bold = false) {
  return "Helvetica " + std::to_string(size) + (bold ? " bold" : "");
}
inline std::string menlo(int size, bool bold = false) {
  return "{DejaVu Sans Mono} " + std::to_string(size) + (bold ? " bold" : "");
}

}  // namespace vistrel
