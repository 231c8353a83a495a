// The application-wide keys: every sequence the player view binds, with the key as
// a user presses it and what it does. The binding code (menu_keys.cpp) binds exactly
// these rows, and the quick guide's key list is generated from them at build time,
// so the guide cannot drift from the program.
//
// Plain constant data; any thread.
#pragma once

#include <array>
#include <string_view>

namespace vistrel {

struct KeysRow {
  std::string_view sequence;  // the Tk event sequence
  std::string_view key;       // the key as written for the user ("" = shown with the row before)
  std::string_view was;       // what it does
};

inline constexpr std::array<KeysRow, 46> KEYS = {{
    {"<space>", "Space", "play or pause"},
    {"<KeyPress-k>", "K", "play or pause"},
    {"<KeyPress-j>", "J", "shuttle backwards (again: faster)"},
    {"<KeyPress-l>", "L", "shuttle forwards (again: faster)"},
    {"<Left>", "Left", "one frame back"},
    {"<Right>", "Right", "one frame forward"},
    {"<Shift-Left>", "Shift+Left", "ten frames back"},
    {"<Shift-Right>", "Shift+Right", "ten frames forward"},
    {"<Up>", "Up", "previous clip"},
    {"<Down>", "Down", "next clip"},
    {"<Home>", "Home", "first clip"},
    {"<End>", "End", "last clip"},
    {"<Prior>", "Page Up", "one page of clips up"},
    {"<Next>", "Page Down", "one page of clips down"},
    {"<KeyPress-f>", "F", "full screen on or off"},
    {"<Control-Shift-F>", "Ctrl+Shift+F", "full screen on or off"},
    {"<Escape>", "Escape", "leave full screen"},
    {"<Control-o>", "Ctrl+O", "choose a folder"},
    {"<Control-i>", "Ctrl+I", "clip information"},
    {"<Control-I>", "", "clip information"},
    {"<Control-k>", "Ctrl+K", "check every clip of the card or folder"},
    {"<Control-K>", "", "check every clip of the card or folder"},
    {"<Control-b>", "Ctrl+B", "sound settings (balance)"},
    {"<Control-B>", "", "sound settings (balance)"},
    {"<Control-r>", "Ctrl+R", "reset the floating controls"},
    {"<Control-R>", "", "reset the floating controls"},
    {"<Control-Up>", "Ctrl+Up", "go up one folder"},
    {"<Control-Shift-Up>", "Ctrl+Shift+Up", "show the volumes"},
    {"<Control-Down>", "Ctrl+Down", "open the selected folder"},
    {"<Control-e>", "Ctrl+E", "convert to ProRes"},
    {"<Control-E>", "", "convert to ProRes"},
    {"<Control-d>", "Ctrl+D", "render deinterlaced (50p)"},
    {"<Control-D>", "", "render deinterlaced (50p)"},
    {"<KeyPress-0>", "0", "field view: full frame"},
    {"<KeyPress-1>", "1", "field view: first field (F1)"},
    {"<KeyPress-2>", "2", "field view: second field (F2)"},
    {"<KeyPress-c>", "C", "colour transform on or off"},
    {"<Control-w>", "Ctrl+W", "open the web player now"},
    {"<Control-W>", "", "open the web player now"},
    {"<Control-s>", "Ctrl+S", "save the frame on screen as a picture"},
    {"<Control-S>", "", "save the frame on screen as a picture"},
    {"<Control-Shift-C>", "Ctrl+Shift+C", "copy the frame on screen to the clipboard"},
    {"<KeyPress-s>", "S", "scopes on or off"},
    {"<KeyPress-S>", "", "scopes on or off"},
    {"<Control-comma>", "Ctrl+,", "settings"},
    {"<Control-q>", "Ctrl+Q", "quit"},
}};

}  // namespace vistrel
