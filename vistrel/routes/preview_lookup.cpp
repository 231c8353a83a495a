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
std::string heim() {
  const std::string h = heim_ordner();
  return h.empty() ? std::string("/") : h;
}

bool existiert(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::string Routes::vorschau_ordner() {
  if (!_videos_ordner) {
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
    const std::string h = heim();
    if (videos.empty() || videos.front() != '/' || abs_pfad(videos) == abs_pfad(h)) videos = h + "/Videos";
    _videos_ordner = videos;
  }
  // Absolute, so that copies and the prefix test on clip paths agree.
  return abs_pfad(render_ordner(_cx.prefs().preview_dir, heim(), *_videos_ordner));
}

std::string Routes::_clip_kennung(const std::string& pfad) const { return clip_kennung(pfad); }

std::string Routes::_vorschau_suchen(const std::string& pfad) {
  const std::string a = abs_pfad(pfad);
  if (auto it = _vorschauen.find(a); it != _vorschauen.end() && existiert(it->second)) return it->second;
  const std::string ro = vorschau_ordner();
  auto namen = namen_lesen(ro);
  if (!namen) return {};
  std::string art = _cx.prefs().preview_quality;
  if (art.empty()) art = "view";
  const std::string name = kopie_waehlen(*namen, clip_kennung(a), art);
  if (name.empty()) return {};
  _vorschauen[a] = ro + "/" + name;
  return _vorschauen[a];
}

const std::string* Routes::vorschau_bekannt(const std::string& pfad) const {
  const auto it = _vorschauen.find(pfad);
  return it == _vorschauen.end() ? nullptr : &it->second;
}

void Routes::vorschau_merken(const std::string& pfad, const std::string& kopie) {
  if (!_vorschauen.contains(pfad)) _vorschauen[pfad] = kopie;
}

}  // namespace vistrel
