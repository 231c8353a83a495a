// The preferences file "prefs.json": one ordered JSON object, read leniently and
// written atomically (temporary file, fsync, rename), so that a crash or a kill
// never leaves a half-written file and a damaged file never costs more than the
// keys it damaged.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace vistrel {

using Prefs = nlohmann::ordered_json;

// The home folder: HOME when it is an absolute path, else the account's home from
// the user database, else "" (never a shared folder).
std::string home_folder();
// $XDG_CONFIG_HOME/Vistrel (else ~/.config/Vistrel): prefs.json and update_state.json.
// Without HOME the account's home from the user database is used; when there is
// none either, all three are empty (nothing is saved). Never a shared folder.
std::filesystem::path prefs_dir();
std::filesystem::path prefs_path();
// $XDG_CACHE_HOME/Vistrel (else ~/.cache/Vistrel): "thumbs" and "web" live here.
// Empty as above.
std::filesystem::path cache_dir();
// Creates the missing folders of a cache folder with mode 0700; false for an empty
// path or a folder that cannot be made.
bool create_cache_folder(const std::filesystem::path& folder);

// The keys that have a default, in table order, with their defaults.
Prefs default_prefs();

// The defaults, overlaid with every key of the file (new keys after the defaults).
// A missing, unreadable, non-UTF-8, malformed or non-object file gives the defaults.
Prefs load_prefs(const std::filesystem::path& file);

// Writes the table: two-blank indent, non-ASCII as \u escapes. Missing folders are
// made with mode 0700; the work file "<file>.tmp" is made anew (never followed as a
// link), synced, renamed over the file and the folder synced. Never throws; on a
// file-system error (or an empty `file`: no home) writes "Prefs: <error>" to
// standard error, puts the text into `error` when given and answers false.
bool save_prefs(const Prefs& prefs, const std::filesystem::path& file, std::string* error = nullptr);

// The mirrored values, normalised; a value of the wrong type reads as the default.
struct PrefValues {
  int browser_width = 300;
  bool audio_scrub = false;
  bool fs_show_tc = true;
  double fs_hide_after = 3.0;
  double fs_alpha = 0.86;
  bool fs_hide_tc = false;
  double volume = 1.0;
  bool muted = false;
  double speed = 1.0;
  int fs_tc_size = 26;
  std::string fs_tc_color = "amber";
  bool show_thumbs = true;
  bool p2_clip_names = true;
  // The colour transform of the picture also in viewing copies and ProRes
  // editing copies (an editing copy stays as shot unless asked).
  bool colour_in_viewing_copies = false;
  bool colour_in_editing_copies = false;
  // ... and in the list's thumbnails.
  bool colour_in_thumbnails = false;
  // Every file of a recording the camera split over several files gets its own
  // row (else the recording stands once, on its first file's row).
  bool show_recording_pieces = false;
  std::string list_sort = "added";
  bool list_sort_desc = true;
  std::string preview_quality = "view";
  std::string preview_dir;  // stripped; empty = the default render folder
  std::string last_folder;  // as stored (the start-folder rule checks it)
};
PrefValues read_prefs(const Prefs& prefs);

// Typed reading of one key with a fallback when it is missing or of another type.
bool pref_bool(const Prefs& p, const char* key, bool fallback);
double pref_double(const Prefs& p, const char* key, double fallback);
std::string pref_text(const Prefs& p, const char* key, const std::string& fallback);

}  // namespace vistrel
