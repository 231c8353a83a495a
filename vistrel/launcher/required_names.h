// What the program needs of each module, checked by name against its descriptor at
// start (the module check's "ist zu alt" lines). The launcher's stand-in modules in
// the tests are built from the same tables, so the two cannot drift apart.
#pragma once

#include <vector>

#include "common/module_names.h"

namespace vistrel {

// A class a module must provide, with the methods the program calls.
struct ClassRow {
  const char* mod;
  const char* class_name;
  std::vector<const char*> methods;
};

inline const std::vector<ClassRow>& required_classes() {
  static const std::vector<ClassRow> rows = {
      {tavlo::PLAYER_MODULE,
       "Player",
       {"open",
        "close",
        "play",
        "pause",
        "toggle",
        "step",
        "shuttle",
        "seek_frame",
        "current_frame",
        "rate",
        "is_open",
        "is_playing",
        "is_docked",
        "dock_to",
        "undock",
        "set_dock_rect",
        "show",
        "apply_audio",
        "set_scrub_audio",
        "set_volume",
        "set_fullscreen",
        "is_fullscreen",
        "attach_overlay",
        "detach_overlay",
        "make_key",
        "set_window_level",
        "chrome_off",
        "set_free",
        "is_free",
        "set_free_size",
        "frame_rect",
        "set_frame_rect",
        "screen_rect",
        "set_border",
        "is_visible",
        "show_still",
        "still_off",
        "attach_child",
        "detach_child",
        "screen_usable",
        "show_colour",
        "last_decoded",
        "grab_source",
        "open_pieces"}},
      {tavlo::THUMBS_MODULE, "ThumbMaker", {"request", "poll", "stop", "forget", "forget_all", "on_ready"}},
      {tavlo::LEVELS_MODULE,
       "LevelReader",
       {"start", "start_files", "start_recording", "stop", "collect", "ready", "level_at", "on_ready"}},
  };
  return rows;
}

// The other names a module must provide (functions, constants, classes).
struct ModuleRow {
  const char* mod;
  std::vector<const char*> names;
};

inline const std::vector<ModuleRow>& required_names() {
  static const std::vector<ModuleRow> rows = {
      {tavlo::CORE_MODULE,
       {"list_media",   "frames_to_tc",  "fmt_dur",         "project_from_media",  "is_p2_video", "p2_clip_name",
        "human_size",   "short_path",    "count_media",     "count_content",       "fmt_fps",     "fmt_fields",
        "display_base", "is_interlaced", "measure_fields",  "fmt_fields_measured", "field_page",  "yadif_parity",
        "field_still",  "LIEFERCODECS",  "playable_sibling"}},
      {tavlo::PLAYER_MODULE, {"Player", "register_pro_video", "needs_pro_video", "PVF_URL", "PVF_TEXT"}},
      {tavlo::THUMBS_MODULE, {"ThumbMaker"}},
      {tavlo::LEVELS_MODULE, {"LevelReader", "db_to_shade"}},
  };
  return rows;
}

}  // namespace vistrel
