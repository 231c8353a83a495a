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

// Decides from extension and video codec whether a clip needs another container, and has ffmpeg
// copy its picture into one. The probe's codec selects a target, the clip's identity names the
// copy, and a finished copy is returned without running ffmpeg again. Wherever a step fails, the
// caller gets the source path back, so there is always a path to play.
void diag(const std::string& text) { std::fprintf(stderr, "  [vistrelweb] %s\n", text.c_str()); }

struct Target {
  std::string format;  // "webm" or "mp4"; empty: play unchanged
  std::string extension;
  std::vector<std::string> ton;  // audio fallback of the second attempt
};

// Empty when ffprobe is missing, fails or times out; `target_for` treats that like a WebM codec,
// so the repack is still tried.
std::string video_codec(const std::string& path) {
  const std::string ffprobe = tool_path("ffprobe");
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

// H.264 moves only out of .mkv, into MP4; in .mp4 or .mov it gives an empty format and plays
// unchanged, as does any other named codec such as hevc.
Target target_for(const std::string& codec, const std::string& ext) {
  if (codec == "h264") {
    if (ext == ".mkv") return {"mp4", ".mp4", {"-c:a", "aac", "-b:a", "192k"}};
    return {};
  }
  if (codec == "vp8" || codec == "vp9" || codec == "av1" || codec.empty())
    return {"webm", ".webm", {"-c:a", "opus", "-strict", "-2", "-ac", "2", "-b:a", "160k"}};
  return {};
}

// Trimming first keeps a trailing newline from yielding an empty row: "a\nb\n" gives "b", and
// blank text gives "?".
std::string last_row(const std::string& text) {
  std::string_view t = tavlo_core::trim(text);
  if (t.empty()) return "?";
  auto nl = t.rfind('\n');
  return std::string(tavlo_core::trim(nl == std::string_view::npos ? t : t.substr(nl + 1)));
}

}  // namespace

std::string repack_file(const std::string& path, const std::string& clipboard) {
  const std::string source = tavlo_core::absolute_path(path);
  const std::string ext = tavlo_core::extension_of(tavlo_core::base_name(source));
  if (ext != ".mp4" && ext != ".mov" && ext != ".m4v" && ext != ".mkv") return source;
  const std::string ffmpeg = tool_path("ffmpeg");
  if (ffmpeg.empty()) {
    diag("ffmpeg not found \xE2\x80\x94 playing the file unchanged");
    return source;
  }
  const Target z = target_for(video_codec(source), ext);
  if (z.format.empty()) return source;

  std::error_code ec;
  fs::create_directories(clipboard, ec);
  const std::string target = tavlo_core::join(clipboard, clip_id(source) + z.extension);
  if (fs::exists(target, ec)) return target;
  // Work goes to a second name, such as "<id>.webm.part.webm", because the existence check above
  // takes any file at `target` as complete.
  const std::string work = target + ".part" + z.extension;

  std::string last;
  // The first attempt copies the sound too; the second re-encodes it with `ton`, for sound the
  // container does not accept.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Takes the first video stream and, through the trailing "?", the first audio stream if there
    // is one, so silent clips do not fail.
    std::vector<std::string> argv = {ffmpeg, "-y", "-nostdin", "-i", source, "-map", "0:v:0", "-map", "0:a:0?"};
    if (attempt == 0) {
      argv.insert(argv.end(), {"-c", "copy"});
    } else {
      argv.insert(argv.end(), {"-c:v", "copy"});
      argv.insert(argv.end(), z.ton.begin(), z.ton.end());
    }
    argv.insert(argv.end(), {"-f", z.format, work});
    tavlo_core::RunOptions o;
    o.limit = milliseconds(600000);
    auto r = tavlo_core::run(argv, o);
    if (r.ok() && fs::exists(work, ec)) {
      // Both names lie in the same folder, so the rename makes the finished copy appear in one
      // step.
      fs::rename(work, target, ec);
      if (ec) {
        diag("Repack done, but renaming failed: " + ec.message());
        fs::remove(work, ec);
        return source;
      }
      return target;
    }
    if (!r.started)
      last = r.error;
    else if (r.timed_out)
      last = "time-out after 600 s";
    else
      last = last_row(r.err);
  }
  diag("Repack failed: " + last);
  fs::remove(work, ec);
  return source;
}

}  // namespace vistrelweb
