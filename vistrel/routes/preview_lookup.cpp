// The render folder, the clip identity and finding an existing viewing copy.
#include <sys/stat.h>

#include "vistrel/base/names.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/routes_logic.h"
#include "vistrel/base/prefs.h"

namespace vistrel {

namespace {

// Without any home the render folder lands under "/", where it cannot be made and
// the attempt is reported; never a shared folder such as /tmp.
std::string home() {
  const std::string h = home_folder();
  return h.empty() ? std::string("/") : h;
}

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::string Routes::preview_folder() {
  if (!_videos_folder) {
    // The XDG videos folder, asked once per run. xdg-user-dir answers the home
    // folder itself when none is configured; ~/Videos is meant then.
    std::string videos;
    tavlo_core::RunOptions o;
    o.limit = std::chrono::milliseconds(5000);
    o.capture_stderr = false;
    const auto r = tavlo_core::run({"xdg-user-dir", "VIDEOS"}, o);
    if (r.ok()) {
      videos = r.out;
      while (!videos.empty() && (videos.back() == '\n' || videos.back() == '\r')) videos.pop_back();
    }
    const std::string h = home();
    if (videos.empty() || videos.front() != '/' || abs_path(videos) == abs_path(h)) videos = h + "/Videos";
    _videos_folder = videos;
  }
  // Absolute, so that copies and the prefix test on clip paths agree.
  return abs_path(render_folder(_cx.prefs().preview_dir, home(), *_videos_folder));
}

std::string Routes::clip_id_of(const std::string& path) const { return clip_id(path); }

std::string Routes::copy_identity(const std::string& path) const {
  const tavlo_core::Recording* recording = recording_of(path);
  return recording ? tavlo_core::recording_id(recording->files()) : clip_id(path);
}

std::string Routes::find_preview(const std::string& path) {
  const std::string a = abs_path(path);
  const std::string id = copy_identity(a);
  // A copy once known stays known (the source may have been touched since); but a
  // piece's own copy, kept from before it was known as a piece, is not the recording's.
  if (auto it = _previews.find(a); it != _previews.end() && exists(it->second) &&
                                   (!recording_of(a) || it->second.find("." + id + ".") != std::string::npos))
    return it->second;
  const std::string ro = preview_folder();
  auto names = read_names(ro);
  if (!names) return {};
  std::string art = _cx.prefs().preview_quality;
  if (art.empty()) art = "view";
  const std::string name = choose_copy(*names, id, art);
  if (name.empty()) return {};
  _previews[a] = ro + "/" + name;
  return _previews[a];
}

const std::string* Routes::preview_known(const std::string& path) const {
  const auto it = _previews.find(path);
  return it == _previews.end() ? nullptr : &it->second;
}

void Routes::remember_preview(const std::string& path, const std::string& copy) {
  if (!_previews.contains(path)) _previews[path] = copy;
}

}  // namespace vistrel
