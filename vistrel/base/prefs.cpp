/*
 * Finds the per-user folders, loads the JSON preferences over a table of defaults, saves them, and
 * turns them into checked values. An empty path means that no home was found; the path builders
 * hand it on unchanged, so loading then gives the defaults and saving reports an error. load_prefs
 * keeps what the file holds, unknown keys and wrong types included. The checking happens in
 * read_prefs, whose typed readers fall back key by key, so one bad value does not disturb the
 * others.
 */
#include "vistrel/base/prefs.h"

#include "core/atomic_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vistrel {

namespace fs = std::filesystem;

namespace {

// The account's home from the user database, "" when it has none. Never a shared
// folder such as /tmp: another local user could plant files there.
std::string home_from_account() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> puffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // ERANGE means that the entry does not fit: the buffer doubles and the call is repeated, until a
  // try with at least 1 MiB has failed too. From 16384 bytes that takes six doublings.
  while (::getpwuid_r(::getuid(), &entry, puffer.data(), puffer.size(), &found) == ERANGE && puffer.size() < (1u << 20))
    puffer.resize(puffer.size() * 2);
  if (!found || !found->pw_dir || found->pw_dir[0] != '/') return {};
  // `pw_dir` points into `puffer`, so the text is copied into the returned string before the
  // buffer goes.
  return found->pw_dir;
}

// A variable that is unset, empty or relative is passed over: XDG_CACHE_HOME=cache leads to
// ~/.cache, not to a folder below the working one.
fs::path xdg_dir(const char* variable, const char* fallback_below_home) {
  const char* v = std::getenv(variable);
  if (v && *v == '/') return fs::path(v);
  const std::string home = home_folder();
  if (home.empty()) return {};
  return fs::path(home) / fallback_below_home;
}

}  // namespace

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return home;
  return home_from_account();
}

namespace {

// Joining a name to an empty base would give a relative path such as "Vistrel", which would land
// in the working folder.
fs::path below(const fs::path& basis, const char* name) { return basis.empty() ? basis : basis / name; }

// Creates the missing folders of `folder` with mode 0700 (existing ones are left as
// they are). False with errno set when one cannot be made.
bool create_folder(const fs::path& folder) {
  fs::path weg;
  for (const auto& part : folder) {
    // For /a/b/c this tries /a, then /a/b, then /a/b/c, since mkdir makes one level at a time.
    weg /= part;
    if (::mkdir(weg.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  // EEXIST is also what mkdir answers for a plain file, so the end result is checked here; stat
  // follows links, and a link to a folder counts as one.
  if (::stat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    // stat succeeded and set no error, but save_prefs builds its message from errno.
    errno = ENOTDIR;
    return false;
  }
  return true;
}

}  // namespace

fs::path prefs_dir() { return below(xdg_dir("XDG_CONFIG_HOME", ".config"), "Vistrel"); }
fs::path prefs_path() { return below(prefs_dir(), "prefs.json"); }
fs::path cache_dir() { return below(xdg_dir("XDG_CACHE_HOME", ".cache"), "Vistrel"); }

bool create_cache_folder(const fs::path& folder) { return !folder.empty() && create_folder(folder); }

// The table is ordered, so this order is also the order in the saved file. read_prefs repeats
// these values as its fallbacks; a changed default has to be changed in both.
Prefs default_prefs() {
  Prefs p = Prefs::object();
  p["last_folder"] = "";
  p["browser_width"] = 300;
  p["audio_scrub"] = false;
  p["fs_show_tc"] = true;
  p["fs_hide_after"] = 3.0;
  p["fs_alpha"] = 0.86;
  p["fs_pos_tc"] = Prefs::array();
  p["fs_pos_controls"] = Prefs::array();
  p["fs_hide_tc"] = false;
  p["volume"] = 1.0;
  p["speed"] = 1.0;
  p["free_monitor"] = false;
  p["free_rect"] = Prefs::array();
  p["fs_tc_size"] = 26;
  p["fs_tc_color"] = "amber";
  p["muted"] = false;
  p["show_thumbs"] = true;
  p["p2_clip_names"] = true;
  p["list_sort"] = "added";
  p["list_sort_desc"] = true;
  return p;
}

Prefs load_prefs(const fs::path& file) {
  Prefs p = default_prefs();
  std::ifstream in(file, std::ios::binary);
  if (!in) return p;
  std::stringstream buf;
  buf << in.rdbuf();
  Prefs read;
  try {
    // The parser rejects text that is not UTF-8, so such a file gives the defaults.
    read = Prefs::parse(buf.str());
  } catch (const std::exception&) {
    return p;
  }
  if (!read.is_object()) return p;
  // Assigning to a key that exists keeps its place. Values are copied without a type check, so
  // keys this program does not know survive a load and a later save.
  for (auto it = read.begin(); it != read.end(); ++it) p[it.key()] = it.value();
  return p;
}

bool save_prefs(const Prefs& prefs, const fs::path& file, std::string* error) {
  // Answers false in every case, so that an error path can return it directly.
  auto report = [&](const std::string& text) {
    std::fprintf(stderr, "Prefs: %s\n", text.c_str());
    if (error) *error = text;
    return false;
  };
  if (file.empty()) return report("no home folder: preferences are not saved");
  std::string text;
  try {
    // dump throws on a string that is not valid UTF-8. It runs before anything on disk is touched,
    // so the old file stays as it was.
    text = prefs.dump(2, ' ', true);
  } catch (const std::exception& e) {
    return report(e.what());
  }
  if (!create_folder(file.parent_path()))
    return report("creating folder '" + file.parent_path().string() + "': " + std::strerror(errno));
  std::string error_text;
  if (!tavlo_core::replace_file(file, text, &error_text)) return report(error_text);
  return true;
}

bool pref_bool(const Prefs& p, const char* key, bool fallback) {
  auto it = p.find(key);
  if (it == p.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

// Whole numbers count too: 3 reads as 3.0. NaN and infinity give the fallback, because a clamp
// would let NaN through and a cast to int has no defined result for either.
double pref_double(const Prefs& p, const char* key, double fallback) {
  auto it = p.find(key);
  if (it == p.end() || !it->is_number()) return fallback;
  double v = it->get<double>();
  return std::isfinite(v) ? v : fallback;
}

std::string pref_text(const Prefs& p, const char* key, const std::string& fallback) {
  auto it = p.find(key);
  if (it == p.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

namespace {

std::string strip(const std::string& s) {
  const char* blanks = " \t\r\n\f\v";
  auto a = s.find_first_not_of(blanks);
  if (a == std::string::npos) return {};
  auto b = s.find_last_not_of(blanks);
  return s.substr(a, b - a + 1);
}

// True for a missing key, null, 0 and the empty text; `false`, arrays and objects are not counted.
bool is_null_or_zero(const Prefs& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || it->is_null()) return true;
  if (it->is_number()) return it->get<double>() == 0.0;
  if (it->is_string()) return it->get<std::string>().empty();
  return false;
}

}  // namespace

PrefValues read_prefs(const Prefs& p) {
  PrefValues w;
  w.last_folder = pref_text(p, "last_folder", "");
  w.browser_width = std::max(290, static_cast<int>(pref_double(p, "browser_width", 300)));
  w.audio_scrub = pref_bool(p, "audio_scrub", false);
  w.fs_show_tc = pref_bool(p, "fs_show_tc", true);
  // Zero is a value of its own here and stays 0.0, whereas for the opacity below it gives the
  // default. Text such as "x" reads as 3.0.
  w.fs_hide_after = is_null_or_zero(p, "fs_hide_after") ? 0.0 : pref_double(p, "fs_hide_after", 3.0);
  w.fs_alpha = is_null_or_zero(p, "fs_alpha") ? 0.86 : pref_double(p, "fs_alpha", 0.86);
  w.fs_hide_tc = pref_bool(p, "fs_hide_tc", false);
  w.volume = std::clamp(pref_double(p, "volume", 1.0), 0.0, 1.0);
  w.muted = pref_bool(p, "muted", false);
  double speed = is_null_or_zero(p, "speed") ? 1.0 : pref_double(p, "speed", 1.0);
  constexpr std::array<double, 5> speeds = {0.5, 0.75, 1.0, 1.5, 2.0};
  // Exact comparison works because all five speeds have an exact binary form; 1.25, for one,
  // becomes 1.0.
  w.speed = std::find(speeds.begin(), speeds.end(), speed) != speeds.end() ? speed : 1.0;
  w.fs_tc_size = is_null_or_zero(p, "fs_tc_size") ? 26 : static_cast<int>(std::trunc(pref_double(p, "fs_tc_size", 26)));
  // A size such as 0.5 passes the zero test above and only becomes 0 by truncation.
  if (w.fs_tc_size == 0) w.fs_tc_size = 26;
  std::string colour = pref_text(p, "fs_tc_color", "amber");
  // The same five names that tc_colour in palette.h knows.
  constexpr std::array<std::string_view, 5> colours = {"amber", "white", "green", "red", "blue"};
  w.fs_tc_color = std::find(colours.begin(), colours.end(), colour) != colours.end() ? colour : "amber";
  w.show_thumbs = pref_bool(p, "show_thumbs", true);
  w.p2_clip_names = pref_bool(p, "p2_clip_names", true);
  // This key and the next three have no entry in default_prefs, so the fallbacks given here decide
  // until the table holds them.
  w.colour_in_viewing_copies = pref_bool(p, "colour_in_viewing_copies", false);
  w.colour_in_editing_copies = pref_bool(p, "colour_in_editing_copies", false);
  w.colour_in_thumbnails = pref_bool(p, "colour_in_thumbnails", false);
  w.show_recording_pieces = pref_bool(p, "show_recording_pieces", false);
  std::string sort = pref_text(p, "list_sort", "added");
  w.list_sort = (sort == "added" || sort == "modified" || sort == "name") ? sort : "added";
  w.list_sort_desc = pref_bool(p, "list_sort_desc", true);
  std::string quality = pref_text(p, "preview_quality", "view");
  w.preview_quality = (quality == "view" || quality == "edit" || quality == "deint") ? quality : "view";
  w.preview_dir = strip(pref_text(p, "preview_dir", ""));
  return w;
}

}  // namespace vistrel
