// Tool lookup, clip identity, the stepping rate and the storage folder.
#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "core/clip_identity.h"
#include "core/fs_util.h"
#include "core/process.h"
#include "core/text_util.h"
#include "web/vistrelweb.h"

namespace vistrelweb {

namespace fs = std::filesystem;

namespace {

fs::path modul_ordner() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&werkzeug_pfad), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  return fs::absolute(info.dli_fname, ec).parent_path();
}

}  // namespace

std::string werkzeug_pfad(const std::string& name) {
  const fs::path ordner = modul_ordner();
  if (!ordner.empty()) {
    for (const fs::path& wurzel : {ordner, ordner.parent_path() / "Resources"}) {
      const fs::path p = wurzel / "bin" / name;
      std::error_code ec;
      if (fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p.string();
    }
  }
  return tavlo_core::find_on_path(name);
}

std::string clip_kennung(const std::string& path) { return tavlo_core::clip_kennung(path); }

double web_fps(const std::string& path) {
  const std::string ffprobe = werkzeug_pfad("ffprobe");
  if (ffprobe.empty()) return 25.0;
  tavlo_core::RunOptions o;
  o.limit = std::chrono::milliseconds(10000);
  o.capture_stderr = false;
  auto r = tavlo_core::run({ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate",
                            "-of", "default=nw=1:nk=1", path},
                           o);
  if (!r.ok()) return 25.0;
  std::string v(tavlo_core::trim(r.out));
  if (auto nl = v.find('\n'); nl != std::string::npos) v = std::string(tavlo_core::trim(v.substr(0, nl)));
  double wert = 0.0;
  try {
    std::size_t used = 0;
    if (auto slash = v.find('/'); slash != std::string::npos) {
      const std::string zaehler = v.substr(0, slash), nenner = v.substr(slash + 1);
      const double z = std::stod(zaehler, &used);
      if (used != zaehler.size()) return 25.0;
      double n = 1.0;
      if (!nenner.empty()) {
        n = std::stod(nenner, &used);
        if (used != nenner.size()) return 25.0;
      }
      if (n == 0.0) return 25.0;
      wert = z / n;
    } else {
      wert = std::stod(v, &used);
      if (used != v.size()) return 25.0;
    }
  } catch (const std::exception&) {
    return 25.0;
  }
  return (std::isfinite(wert) && wert > 1.0 && wert < 240.0) ? wert : 25.0;
}

std::string ablage_standard() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  std::string basis;
  if (xdg && *xdg == '/') basis = xdg;
  else {
    const char* home = std::getenv("HOME");
    basis = std::string(home && *home ? home : "/tmp") + "/.cache";
  }
  return basis + "/Vistrel/web";
}

}  // namespace vistrelweb
