// Repacking a file into a container WebKit opens (`_umpacken`). The picture is
// never re-encoded; the copy is named by the clip's identity and reused.
#include <cstdio>
#include <filesystem>

#include "core/fs_util.h"
#include "core/tavlo_core.h"
#include "core/process.h"
#include "core/text_util.h"
#include "web/vistrelweb.h"

namespace vistrelweb {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

void diag(const std::string& text) { std::fprintf(stderr, "  [vistrelweb] %s\n", text.c_str()); }

struct Ziel {
  std::string format;   // "webm" or "mp4"; empty: play unchanged
  std::string endung;
  std::vector<std::string> ton;  // audio fallback of the second attempt
};

std::string video_codec(const std::string& path) {
  const std::string ffprobe = werkzeug_pfad("ffprobe");
  if (ffprobe.empty()) return {};
  tavlo_core::RunOptions o;
  o.limit = milliseconds(15000);
  o.capture_stderr = false;
  auto r = tavlo_core::run({ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name",
                            "-of", "default=nw=1:nk=1", path},
                           o);
  if (!r.ok()) return {};
  return tavlo_core::lower(tavlo_core::trim(r.out));
}

Ziel ziel_fuer(const std::string& codec, const std::string& ext) {
  if (codec == "h264") {
    if (ext == ".mkv") return {"mp4", ".mp4", {"-c:a", "aac", "-b:a", "192k"}};
    return {};
  }
  if (codec == "vp8" || codec == "vp9" || codec == "av1" || codec.empty())
    return {"webm", ".webm", {"-c:a", "opus", "-strict", "-2", "-ac", "2", "-b:a", "160k"}};
  return {};
}

std::string letzte_zeile(const std::string& text) {
  std::string_view t = tavlo_core::trim(text);
  if (t.empty()) return "?";
  auto nl = t.rfind('\n');
  return std::string(tavlo_core::trim(nl == std::string_view::npos ? t : t.substr(nl + 1)));
}

}  // namespace

std::string umpacken(const std::string& path, const std::string& ablage) {
  const std::string quelle = tavlo_core::absolute_path(path);
  const std::string ext = tavlo_core::extension_of(tavlo_core::base_name(quelle));
  if (ext != ".mp4" && ext != ".mov" && ext != ".m4v" && ext != ".mkv") return quelle;
  const std::string ffmpeg = werkzeug_pfad("ffmpeg");
  if (ffmpeg.empty()) {
    diag("ffmpeg not found \xE2\x80\x94 playing the file unchanged");
    return quelle;
  }
  const Ziel z = ziel_fuer(video_codec(quelle), ext);
  if (z.format.empty()) return quelle;

  std::error_code ec;
  fs::create_directories(ablage, ec);
  const std::string ziel = tavlo_core::join(ablage, clip_kennung(quelle) + z.endung);
  if (fs::exists(ziel, ec)) return ziel;
  const std::string arbeit = ziel + ".part" + z.endung;

  std::string zuletzt;
  for (int versuch = 0; versuch < 2; ++versuch) {
    std::vector<std::string> argv = {ffmpeg, "-y", "-nostdin", "-i", quelle, "-map", "0:v:0", "-map", "0:a:0?"};
    if (versuch == 0) {
      argv.insert(argv.end(), {"-c", "copy"});
    } else {
      argv.insert(argv.end(), {"-c:v", "copy"});
      argv.insert(argv.end(), z.ton.begin(), z.ton.end());
    }
    argv.insert(argv.end(), {"-f", z.format, arbeit});
    tavlo_core::RunOptions o;
    o.limit = milliseconds(600000);
    auto r = tavlo_core::run(argv, o);
    if (r.ok() && fs::exists(arbeit, ec)) {
      fs::rename(arbeit, ziel, ec);
      if (ec) {
        diag("Repack done, but renaming failed: " + ec.message());
        fs::remove(arbeit, ec);
        return quelle;
      }
      return ziel;
    }
    if (!r.started) zuletzt = r.error;
    else if (r.timed_out) zuletzt = "time-out after 600 s";
    else zuletzt = letzte_zeile(r.err);
  }
  diag("Repack failed: " + zuletzt);
  fs::remove(arbeit, ec);
  return quelle;
}

}  // namespace vistrelweb
