// Folder scanning: which media files a folder holds (also the clips of a card
// picked at its root), what a folder holds at a glance, the mounted volumes, and
// the size and path formatters of the browser.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "core/fs_util.h"
#include "core/tavlo_core.h"
#include "core/text_util.h"

namespace tavlo_core {

namespace {

// The login name comes from USER, or from the password database when USER is unset or empty.
// /media/<user> is tried before /run/media/<user>; when neither is a folder, plain "/media" is
// returned without checking that it exists.
std::string find_volumes_dir() {
  std::string user;
  if (const char* env = std::getenv("USER"); env && *env) user = env;
  if (user.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) user = pw->pw_name;
  }
  if (!user.empty()) {
    for (const char* base : {"/media/", "/run/media/"}) {
      const std::string candidate = base + user;
      if (is_dir(candidate)) return candidate;
    }
  }
  return "/media";
}

// Media names of a listing (not hidden, media extension), in listing order.
std::vector<std::string> media_names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries)
    if (is_media_name(e.name)) names.push_back(e.name);
  return names;
}

// Stable sort by the lower-cased name, each key made once.
template <typename T, typename NameOf>
void sort_by_lower(std::vector<T>& items, NameOf name_of) {
  // Each key carries its item's old index, so the sort moves only small pairs. Comparing the key
  // alone, in a stable sort, leaves names that differ only in case in their incoming order.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(lower(name_of(items[i])), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  // Moves the items out, so `items` holds only emptied values until the assignment below. This
  // must stay after the key loop, which still reads the names.
  for (const auto& k : keys) sorted.push_back(std::move(items[k.second]));
  items = std::move(sorted);
}

void sort_by_lower_name(std::vector<std::string>& names) {
  sort_by_lower(names, [](const std::string& n) -> const std::string& { return n; });
}

void sort_entries_by_lower_name(std::vector<DirEntry>& entries) {
  sort_by_lower(entries, [](const DirEntry& e) -> const std::string& { return e.name; });
}

// The media files of one card clip folder, in exact-name order.
std::vector<std::string> card_folder_media(const std::string& folder) {
  const auto entries = list_dir(folder);
  if (!entries) return {};
  auto names = media_names(*entries);
  // Compares bytes, so "B.MXF" comes before "a.mxf", unlike the lower-cased order used for
  // ordinary folders.
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const auto& n : names) paths.push_back(join(folder, n));
  return paths;
}

// The sub-folder `name` (any case) of `folder`, looked up in a listing already made.
std::optional<std::string> subfolder_in(const std::string& folder, const std::vector<DirEntry>& entries,
                                        std::string_view name) {
  // The name is compared first, so the folder check runs only on a match. The result carries the
  // spelling found on the volume, not the one asked for. If several spellings exist, the first one
  // in listing order that is a folder wins.
  for (const auto& e : entries)
    if (iequals(e.name, name) && entry_is_dir(folder, e)) return join(folder, e.name);
  return std::nullopt;
}

// folder/<first>/<second>, both looked up without regard to case. Linux volumes
// are case-sensitive while cards written elsewhere may use any case.
std::optional<std::string> card_path(const std::string& folder, const std::vector<DirEntry>* listing,
                                     std::string_view first, std::string_view second) {
  // The usual spelling is tried first because it needs no listing. It can also match when the
  // folder itself could not be listed and `listing` is null.
  const std::string exact = join(join(folder, first), second);
  if (is_dir(exact)) return exact;
  std::optional<std::string> top;
  // A listing the caller already holds spares a second read of `folder`; the second level is
  // always read afresh.
  if (listing) {
    top = subfolder_in(folder, *listing, first);
  } else {
    top = _child_folders(folder, std::string(first));
  }
  if (!top) return std::nullopt;
  return _child_folders(*top, std::string(second));
}

// Takes a copy, so the caller's listing keeps its order. The fixed order makes the finds, and the
// folders reached before a budget runs out, independent of the order the file system reports.
std::vector<DirEntry> sorted_by_exact_name(std::vector<DirEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

// Appends every CONTENTS/VIDEO at or below `folder`, parents before children. `rest` is the number
// of levels still to descend: 0 looks only at `folder` itself, 1 also at its direct sub-folders.
void search_p2(const std::string& folder, int rest, Budget& budget, std::vector<std::string>& finds) {
  if (!budget.ok()) return;
  const auto listing = list_dir(folder);
  if (auto video = card_path(folder, listing ? &*listing : nullptr, "CONTENTS", "VIDEO")) finds.push_back(*video);
  if (rest <= 0 || !listing) return;
  for (const auto& e : sorted_by_exact_name(*listing)) {
    if (is_hidden(e.name)) continue;
    // CONTENTS is not entered, as its VIDEO folder was already looked up above.
    if (upper(e.name) != "CONTENTS" && entry_is_dir(folder, e))
      search_p2(join(folder, e.name), rest - 1, budget, finds);
    // This check spends a unit too, so the budget pays for each visible entry as well as for each
    // folder visited. It also ends the loops of all outer levels once the budget is used up.
    if (!budget.ok()) return;
  }
}

// Same walk as search_p2, for XDROOT/Clip. One Clip folder can be found twice: from the parent of
// XDROOT, and again when the walk enters XDROOT. sony_clip_dirs removes the repeats.
void search_sony(const std::string& folder, int rest, Budget& budget, std::vector<std::string>& finds) {
  if (!budget.ok()) return;
  const auto listing = list_dir(folder);
  if (listing) {
    if (auto xdroot = subfolder_in(folder, *listing, "XDROOT"))
      if (auto clip = _child_folders(*xdroot, "Clip")) finds.push_back(*clip);
    // Covers a search that starts in, or has descended into, XDROOT itself.
    if (lower(base_name(folder)) == "xdroot")
      if (auto clip = subfolder_in(folder, *listing, "Clip")) finds.push_back(*clip);
  }
  if (rest <= 0 || !listing) return;
  for (const auto& e : sorted_by_exact_name(*listing)) {
    if (is_hidden(e.name)) continue;
    const std::string low = lower(e.name);
    if (low != "clip" && low != "sub" && entry_is_dir(folder, e))
      search_sony(join(folder, e.name), rest - 1, budget, finds);
    if (!budget.ok()) return;
  }
}

std::string real_path(const std::string& path) {
  // With a null buffer realpath allocates the result, which has to be freed here. A path that
  // cannot be resolved, such as a dangling link, gives "", which callers take as "not there".
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return {};
  std::string s(r);
  std::free(r);
  return s;
}

// A mount point: on another device than its parent, or the root itself.
bool is_mount_point(const std::string& path) {
  struct stat self {
  }, parent{};
  // lstat does not follow a link, so a link to a mounted folder is not itself a mount point.
  if (::lstat(path.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
  if (::lstat(join(path, "..").c_str(), &parent) != 0) return false;
  // The ".." of the root is the root itself, hence the inode comparison: same device and same
  // inode means "/".
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

}  // namespace

// Worked out once at program start; a user folder that appears under /media later does not change
// it.
const std::string VOLUMES_DIR = find_volumes_dir();

// ---- names -------------------------------------------------------------------

std::string extension_of(std::string_view name) {
  // Leading dots do not start an extension: ".mov" gives "", "..a.mov" gives ".mov" and "A.MOV"
  // gives ".mov". The result includes the dot.
  std::size_t lead = 0;
  while (lead < name.size() && name[lead] == '.') ++lead;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < lead) return {};
  return lower(name.substr(dot));
}

bool is_hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

bool is_media_name(std::string_view name) {
  if (is_hidden(name)) return false;
  const std::string ext = extension_of(name);
  // The extension is compared exactly, so entries of MEDIA_EXT have to be lower case and begin
  // with the dot.
  return std::find(MEDIA_EXT.begin(), MEDIA_EXT.end(), ext) != MEDIA_EXT.end();
}

// ---- Budget --------------------------------------------------------------------

Budget::Budget(int rest_units, std::chrono::milliseconds allowance)
    : rest(rest_units), ende(std::chrono::steady_clock::now() + allowance) {}

// Asking also spends one unit, so call it once per step of work and not merely to look. With one
// unit left the first call answers true and the second false. `exhausted` is set only on a
// refusal, and no later call clears it.
bool Budget::ok() {
  if (rest <= 0 || std::chrono::steady_clock::now() > ende) {
    exhausted = true;
    return false;
  }
  --rest;
  return true;
}

// ---- listing -------------------------------------------------------------------

std::vector<std::string> list_media(const std::string& folder) {
  const auto entries = list_dir(folder);
  if (!entries) return {};
  auto names = media_names(*entries);
  // Media lying directly in the folder win; card structures are searched only when there are none.
  if (!names.empty()) {
    sort_by_lower_name(names);
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const auto& n : names) paths.push_back(join(folder, n));
    return paths;
  }
  // Both searches draw on this one budget, so units spent on the P2 search are missing from the
  // Sony one. Depth 0 keeps them to a card whose root is `folder`.
  Budget budget;
  auto dirs = p2_video_dirs(folder, 0, &budget);
  const auto sony = sony_clip_dirs(folder, 0, &budget);
  dirs.insert(dirs.end(), sony.begin(), sony.end());
  std::vector<std::string> paths;
  for (const auto& d : dirs) {
    auto media = card_folder_media(d);
    paths.insert(paths.end(), media.begin(), media.end());
  }
  // Running out is only reported on stderr; what was found up to then is still returned.
  if (budget.exhausted) std::fprintf(stderr, "Kartensuche abgebrochen (Budget) in: %s\n", folder.c_str());
  return paths;
}

std::vector<std::string> p2_video_dirs(const std::string& folder, int depth, Budget* budget) {
  const std::string abs = absolute_path(folder);
  // The clip folder itself was picked: the search looks only downwards and would miss it.
  if (upper(base_name(abs)) == "VIDEO" && upper(base_name(dir_name(abs))) == "CONTENTS") return {abs};
  Budget own;
  std::vector<std::string> finds;
  search_p2(abs, depth, budget ? *budget : own, finds);
  return finds;
}

std::vector<std::string> sony_clip_dirs(const std::string& folder, int depth, Budget* budget) {
  const std::string abs = absolute_path(folder);
  if (lower(base_name(abs)) == "clip" && lower(base_name(dir_name(abs))) == "xdroot") return {abs};
  Budget own;
  std::vector<std::string> finds;
  search_sony(abs, depth, budget ? *budget : own, finds);
  std::vector<std::string> unique;
  std::set<std::string> seen;
  // Keeps the first occurrence of each path, so the order of the search survives.
  for (auto& f : finds)
    if (seen.insert(f).second) unique.push_back(std::move(f));
  return unique;
}

std::optional<std::string> _child_folders(const std::string& path, const std::string& name) {
  const auto entries = list_dir(path);
  if (!entries) return std::nullopt;
  return subfolder_in(path, *entries, name);
}

// Films directly in the folder are counted first, and `first` is then the file list_media would
// put at the front. An unreadable folder gives an empty Content.
Content count_content(const std::string& folder) {
  const auto entries = list_dir(folder);
  if (!entries) return {};
  Content result;
  // The first film in lower-cased name order (the earlier one on equal keys):
  // one pass, no sort, as this runs for every sub-folder row of the browser.
  const DirEntry* first = nullptr;
  std::string first_key;
  for (const auto& e : *entries) {
    if (is_hidden(e.name)) continue;
    if (is_media_name(e.name)) {
      ++result.films;
      std::string key = lower(e.name);
      if (!first || key < first_key) {
        first = &e;
        first_key = std::move(key);
      }
    }
    // Card folders are left out of the sub-folder count, as their clips are counted as films
    // below.
    if (!iequals(e.name, "CONTENTS") && !iequals(e.name, "XDROOT") && entry_is_dir(folder, e)) ++result.folders;
  }
  if (first) result.first = join(folder, first->name);
  if (result.films > 0) return result;
  // The first layout that holds media decides; P2 and Sony counts are not added together. The
  // sub-folder count from above stays in the result.
  for (const auto& [top, sub] : {std::pair{"CONTENTS", "VIDEO"}, std::pair{"XDROOT", "Clip"}}) {
    const auto card = card_path(folder, &*entries, top, sub);
    if (!card) continue;
    const auto media = card_folder_media(*card);
    if (media.empty()) continue;
    result.films = static_cast<int>(media.size());
    result.first = media.front();
    return result;
  }
  return result;
}

std::pair<int, std::string> count_media(const std::string& folder) {
  auto content = count_content(folder);
  return {content.films, std::move(content.first)};
}

// ---- volumes -------------------------------------------------------------------

std::vector<std::string> volumes() { return volumes(VOLUMES_DIR); }

// Order of the result: the root, the home folder, then the other volumes by lower-cased name.
std::vector<std::string> volumes(const std::string& volumes_dir) {
  struct Kept {
    std::string path, real;
  };
  std::vector<Kept> kept;
  std::set<std::string> seen;
  if (auto entries = list_dir(volumes_dir)) {
    sort_entries_by_lower_name(*entries);
    for (const auto& e : *entries) {
      if (is_hidden(e.name)) continue;
      const std::string path = join(volumes_dir, e.name);
      const std::string real = real_path(path);
      // Entries are told apart by resolved path, so two names leading to the same place appear
      // once, under the name that sorts first.
      if (real.empty() || !is_dir(real) || !seen.insert(real).second) continue;
      kept.push_back({path, real});
    }
  }
  std::vector<std::string> result;
  // An entry that resolves to "/" stands for the root under its own path; plain "/" is added only
  // when there is none.
  for (const auto& k : kept)
    if (k.real == "/") result.push_back(k.path);
  if (result.empty()) result.push_back("/");
  // The home folder comes right after the root, once.
  if (const char* home = std::getenv("HOME"); home && *home) {
    const std::string real = real_path(home);
    // A home folder that is itself one of the listed volumes is not repeated. It is shown as HOME
    // spells it, not resolved.
    if (!real.empty() && real != "/" && is_dir(real) && !seen.count(real)) result.push_back(home);
  }
  std::vector<Kept> rest;
  for (auto& k : kept)
    if (k.real != "/") rest.push_back(std::move(k));
  std::stable_sort(rest.begin(), rest.end(),
                   [](const Kept& a, const Kept& b) { return lower(base_name(a.path)) < lower(base_name(b.path)); });
  for (auto& k : rest) result.push_back(std::move(k.path));
  return result;
}

bool is_volume_root(const std::string& path) { return is_volume_root(path, VOLUMES_DIR); }

bool is_volume_root(const std::string& path, const std::string& volumes_dir) {
  if (path.empty()) return false;
  if (real_path(path) == "/") return true;
  // Trailing slashes are dropped so that "/media/u/CARD/" has "/media/u" as its parent; a lone "/"
  // is kept.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // A comparison of text: a direct child of `volumes_dir` counts as a root whether or not
  // something is mounted there.
  if (dir_name(p) == volumes_dir) return true;
  return is_mount_point(p);
}

// ---- summaries -----------------------------------------------------------------

FolderStats folder_stats(const std::vector<std::string>& paths, const std::map<std::string, LogProject>* projects) {
  // `files` counts every path given; one that cannot be read by stat adds no bytes. Without
  // `projects` the log counts stay untouched.
  FolderStats s;
  s.files = static_cast<long long>(paths.size());
  for (const auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) s.bytes += st.st_size;
    if (!projects) continue;
    // The map is looked up by absolute path, so its keys must be made the same way. A project
    // without entries does not count as logged.
    const auto it = projects->find(absolute_path(p));
    if (it != projects->end() && !it->second.entries.empty()) {
      ++s.logged_files;
      s.clips += static_cast<long long>(it->second.entries.size());
    }
  }
  s.size = human_size(static_cast<double>(s.bytes));
  return s;
}

std::string human_size(std::optional<double> bytes_) {
  // A missing size and NaN both show as zero.
  double v = bytes_.value_or(0.0);
  if (std::isnan(v)) v = 0.0;
  static constexpr const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  for (int i = 0; i < 5; ++i) {
    // Bytes and KB are whole numbers, larger units have one decimal: 2560 gives 2.5 and so "2 KB",
    // 5242880 gives "5.0 MB". TB is the last unit and takes anything larger.
    if (v < 1024 || i == 4) {
      if (i < 2) return fixed_text(std::nearbyint(v), 0) + " " + units[i];  // halves to even
      return fixed_text(v, 1) + " " + units[i];
    }
    v /= 1024;
  }
  return {};
}

// Keeps the last `parts` components: "/media/u/CARD/A" with 2 gives "…/CARD/A", with 4 the whole
// path. Zero or a negative count keeps everything.
std::string short_path(const std::string& path, int parts) {
  if (path.empty()) return {};
  const std::string abs = absolute_path(path);
  // These are views into `abs`, which must stay alive and unchanged until `out` is built.
  std::vector<std::string_view> comps;
  std::string_view rest(abs);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto comp = rest.substr(0, slash);
    // Skips the empty piece before the leading slash; for "/" nothing remains and the result is
    // "/".
    if (!comp.empty()) comps.push_back(comp);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const std::size_t keep = parts > 0 ? static_cast<std::size_t>(parts) : comps.size();
  std::string out;
  std::size_t from = 0;
  if (comps.size() <= keep) {
    out = "/";
  } else {
    out = "\xE2\x80\xA6/";  // U+2026
    from = comps.size() - keep;
  }
  for (std::size_t i = from; i < comps.size(); ++i) {
    if (i > from) out += '/';
    out += comps[i];
  }
  return out;
}

}  // namespace tavlo_core
