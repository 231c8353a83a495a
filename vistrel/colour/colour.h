// Colour: which transform the picture of log footage is shown through, and
// keeping to it. A choice is remembered for the clip and as the default of its
// card or folder; a clip with neither takes what its own files say it was shot in
// (Sony and P2 XML, file tags). Every choice is baked into a 3D LUT on a worker
// (a few hundred milliseconds) and handed to the engine on the main thread; a
// choice that cannot be made says why in the status line and leaves the picture
// without a transform.
//
// Threads: main thread only; baking and detection run on detached workers that
// hand over through a Mailbox. Errors: nothing throws to the caller; texts go to
// the status line.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/colour.h"
#include "vistrel/base/context.h"
#include "vistrel/base/mailbox.h"

namespace tavlo_player {
class Player;
}

namespace vistrel {

// What the colour part needs from the player view.
class PlayerForColour {
 public:
  virtual ~PlayerForColour() = default;
  // The engine; nullptr when there is none.
  virtual tavlo_player::Player* player() const = 0;
  // Shows what the picture passes through; "" when nothing.
  virtual void show_colour_label(const std::string& text) = 0;
};

class ColourTestView;  // tests read and drive the window through this; defined under tests/

class Colour {
  friend class ColourTestView;

 public:
  // Made by the App, before the player view is connected to it.
  explicit Colour(Context& cx);
  ~Colour();
  Colour(const Colour&) = delete;
  Colour& operator=(const Colour&) = delete;

  // The player whose picture follows the choice. Called by the App, once.
  void connect(PlayerForColour& player);

  // A clip was opened in the engine: its remembered choice, else its card's or
  // folder's, else what its files say applies. Called by the App's wiring of the
  // player view's finished load.
  void clip_opened(const std::string& path);

  // The user's choice for the clip shown (remembered for it and its folder).
  // Called by the View menu's "Colour" entries.
  void choose(const tavlo_core::colour::Choice& choice);
  // Asks for a LUT file and chooses it. Called by the menu's "LUT file…".
  void choose_lut_file();
  // Off, or back to the last transform. Called by the key "C".
  void toggle();

  // The entries of the "Colour" menu, built as it opens. Called by the menus.
  struct MenuChoice {
    std::string label;
    tavlo_core::colour::Choice choice;
  };
  std::vector<MenuChoice> camera_choices() const;
  // Bakes the camera transforms not baked yet, one after the other on a worker, so
  // that a transform picked from the menu shows at once instead of after its bake.
  // Called by the menus as the "Colour" menu opens; does nothing while it runs.
  void prepare_camera_choices();
  std::vector<MenuChoice> recent_luts() const;
  // The $OCIO config's views, each with its colour spaces; `error` when it does not load.
  struct ConfigMenu {
    std::string error;
    std::vector<std::pair<std::string, std::vector<MenuChoice>>> views;  // "display / view" → spaces
  };
  ConfigMenu config_choices() const;

  // The choice the picture is shown through now (off when none). (menus, routes, info)
  const tavlo_core::colour::Choice& current() const { return _current; }
  // What the clip's files say it was shot in, once read. (clip information)
  const std::optional<tavlo_core::colour::Detected>& detected() const { return _detected; }
  // The baked LUT of the current choice, "" when off or not baked yet. (viewing
  // copies, editing copies, the field view's stills)
  const std::string& baked_file() const { return _baked_file; }

  // The colour transform a clip's thumbnail is shown through when the settings ask
  // for it: its baked LUT, "" for none, nothing while it is still being found out
  // (the clip's files read, the choice baked; `known` is called then). Called by
  // the browser's thumbnail pass, through the App.
  std::optional<std::string> thumb_look(const std::string& clip);
  // `known`: looks asked for and not known then are known now; `changed`: looks
  // given before no longer hold (a choice was made). Called by the App, once.
  void on_thumb_looks(std::function<void()> known, std::function<void()> changed);

 private:
  // The folder baked LUTs are kept in: a private folder of this run under /tmp,
  // whose path filter chains can carry as they are.
  std::string bake_folder() const;

  struct BakeAnswer;
  struct DetectAnswer;
  // What a thumbnail look's worker found.
  struct ThumbAnswer {
    enum class Kind { detected, batch_done, baked } kind = Kind::detected;
    std::string name;  // the clip detected, or the key of the choice baked
    std::optional<tavlo_core::colour::Detected> found;
    std::string file;  // baked: "" when it failed
  };

  void _apply(const tavlo_core::colour::Choice& choice);
  void _baked();
  void _detected_read();
  void _show(const std::string& file, const tavlo_core::colour::Choice& choice);
  void _remember(const tavlo_core::colour::Choice& choice);
  std::optional<tavlo_core::colour::Choice> _remembered_for(const std::string& path) const;
  static std::string _folder_of(const std::string& clip_path);
  std::optional<std::string> _thumb_file(const tavlo_core::colour::Choice& choice);
  void _thumb_detect_next();
  void _thumb_answers();

  Context& _cx;
  PlayerForColour* _player = nullptr;  // set by `connect`
  std::string _clip;                   // the clip shown
  tavlo_core::colour::Choice _current;
  tavlo_core::colour::Choice _last_shown;  // the last transform shown (the key turns it on again)
  std::string _baked_file;  // of `_current`
  std::optional<tavlo_core::colour::Detected> _detected;
  std::uint64_t _bake_newest = 0;    // the number of the latest choice applied
  std::uint64_t _bake_done = 0;      // the number of the latest choice shown
  bool _propose_detected = false;    // the clip shown has no choice of the user's
  std::uint64_t _detect_newest = 0;  // the number of the latest detection asked for
  std::uint64_t _detect_done = 0;    // the number of the latest detection read
  mutable std::string _private_folder;  // made on first use, removed at the end
  std::unique_ptr<Mailbox<BakeAnswer>> _bakes;
  // The worker of `prepare_camera_choices`: told to stop and joined before the
  // folder it writes into goes.
  std::thread _preparing;
  std::shared_ptr<std::atomic<bool>> _prepare_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> _prepare_stop = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<Mailbox<DetectAnswer>> _detections;

  // Thumbnails' looks. What each clip's files say, once read (at most 8,192
  // clips: beyond, all are forgotten and read again when asked); clips waiting to
  // be read, by one worker at a time; LUTs baked per choice key ("" when it
  // failed) and those being baked.
  std::unordered_map<std::string, std::optional<tavlo_core::colour::Detected>> _thumb_detected;
  std::vector<std::string> _thumb_to_detect;
  std::unordered_set<std::string> _thumb_detecting;
  bool _thumb_detect_running = false;
  std::unordered_map<std::string, std::string> _thumb_baked;
  std::unordered_set<std::string> _thumb_baking;
  std::function<void()> _thumb_known, _thumb_changed;
  std::unique_ptr<Mailbox<ThumbAnswer>> _thumb_box;
};

}  // namespace vistrel
