// Frame grabs: "Save frame…" (a small window: format, the view's colour or the
// source, the folder) and "Copy frame" (an 8-bit PNG on the clipboard). The frame
// on screen is decoded at full size on a worker thread, so the window stays
// responsive; the status line names the file written or says why none was.
//
// Threads: main thread only; each grab runs on a detached worker that hands its
// answer over through the part's Mailbox. Errors: never throws into Tk; failures
// go to the status line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/tavlo_core.h"
#include "player/tavlo_player.h"
#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/base/context.h"
#include "vistrel/base/mailbox.h"
#include "vistrel/grabs/grab_files.h"
#include "vistrel/grabs/image_clipboard.h"

namespace vistrel {

class FrameGrabTestView;  // tests read and drive the part through this; defined under tests/

class FrameGrab {
  friend class FrameGrabTestView;

 public:
  // What the part reads of the player view, wired by the App: the engine
  // (nullptr without one), the clip record shown, and the render folder.
  struct Sources {
    std::function<tavlo_player::Player*()> player;
    std::function<const std::optional<tavlo_core::LogProject>*()> project;
    std::function<std::string()> render_folder;
  };

  FrameGrab(Context& cx, Sources sources);  // made by the App
  ~FrameGrab();
  FrameGrab(const FrameGrab&) = delete;
  FrameGrab& operator=(const FrameGrab&) = delete;

  // A clip with a picture is open. (the menus' states)
  bool possible() const;
  // "Save frame…": opens the window (raises it when open). (menu, key)
  void open_dialog();
  // Grabs the frame on screen into `folder` in the background. (the window's
  // "Save", tests)
  void save(GrabFormat format, bool with_view_colour, const std::filesystem::path& folder);
  // "Copy frame": the frame on screen as a picture on the clipboard. (menu, key)
  void copy();
  // Grabs still on their way. (tests, shutdown)
  int pending() const { return _pending; }
  // The program ends: a frame this part put on the clipboard goes to the
  // clipboard manager when one runs, waiting for it a short while at most.
  // (the App's shutdown)
  void hand_over_clipboard();

 private:
  struct Answer;
  void _collect();
  void _close_dialog();
  void _choose_folder();
  void _save_from_dialog();
  // The source and timecode of the frame on screen; nothing (and said) when none.
  struct Frame {
    tavlo_player::GrabSource source;
    std::string clip_path;
    std::string timecode;
  };
  std::optional<Frame> _frame_on_screen(bool with_view_colour);

  Context& _cx;
  Sources _sources;
  std::unique_ptr<Mailbox<Answer>> _mailbox;
  ImageClipboard _clipboard;
  std::optional<ImageClipboard::HandOver> _handed_over;  // set by `hand_over_clipboard`
  int _pending = 0;

  // the window
  tk::Widget _window, _folder_label;
  tk::OptionMenu _format_menu;
  tk::CheckBox _with_colour;
  std::filesystem::path _folder;  // the window's folder; empty: the render folder
  std::string _format = "PNG 16-bit";
  bool _view_colour = true;
};

}  // namespace vistrel
