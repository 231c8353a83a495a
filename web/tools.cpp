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

// Finds helper programs and answers small questions about clips and storage. Tools bundled near
// this module are preferred over those on PATH, and the module's own location comes from the
// loader. The frame rate is read through the same lookup, with 25 standing in for any answer that
// cannot be used.
fs::path module_folder() {
  Dl_info info{};
  // Asking about an address inside this library gives the library's own file, not that of the
  // program that loaded it.
  if (::dladdr(reinterpret_cast<void*>(&tool_path), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  return fs::absolute(info.dli_fname, ec).parent_path();
}

}  // namespace

std::string tool_path(const std::string& name) {
  const fs::path folder = module_folder();
  if (!folder.empty()) {
    // For a module in /x/lib this tries /x/lib/bin, then /x/Resources/bin.
    for (const fs::path& root : {folder, folder.parent_path() / "Resources"}) {
      const fs::path p = root / "bin" / name;
      std::error_code ec;
      // Folders can pass the X_OK test as well, hence the check for a regular file.
      if (fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p.string();
    }
  }
  return tavlo_core::find_on_path(name);
}

std::string clip_id(const std::string& path) { return tavlo_core::clip_id(path); }

double web_fps(const std::string& path) {
  const std::string ffprobe = tool_path("ffprobe");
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
  double value = 0.0;
  try {
    // `std::stod` stops quietly at the first character it cannot use; comparing `used` with the
    // length rejects text such as "25abc".
    std::size_t used = 0;
    if (auto slash = v.find('/'); slash != std::string::npos) {
      const std::string counter = v.substr(0, slash), denominator = v.substr(slash + 1);
      // "30000/1001" gives about 29.97; "25/" counts as 25, and "0/0" falls back before the
      // division.
      const double z = std::stod(counter, &used);
      if (used != counter.size()) return 25.0;
      double n = 1.0;
      if (!denominator.empty()) {
        n = std::stod(denominator, &used);
        if (used != denominator.size()) return 25.0;
      }
      if (n == 0.0) return 25.0;
      value = z / n;
    } else {
      value = std::stod(v, &used);
      if (used != v.size()) return 25.0;
    }
  } catch (const std::exception&) {
    return 25.0;
  }
  // Both bounds are exclusive, so exactly 1 or 240 also becomes 25.
  return (std::isfinite(value) && value > 1.0 && value < 240.0) ? value : 25.0;
}

std::string clipboard_standard() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  std::string basis;
  // A relative XDG_CACHE_HOME is ignored, so the folder does not depend on the working directory.
  if (xdg && *xdg == '/')
    basis = xdg;
  else {
    const char* home = std::getenv("HOME");
    basis = std::string(home && *home ? home : "/tmp") + "/.cache";
  }
  return basis + "/Vistrel/web";
}

}  // namespace vistrelweb
