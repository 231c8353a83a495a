// Whether the web player can show a file (`can_play`) and the web view's own
// answer about AV1 (`av1_hardware`).
#include <cstdio>
#include <optional>

#include "core/fs_util.h"
#include "core/tavlo_core.h"
#include "core/process.h"
#include "core/text_util.h"
#include "web/channel.h"
#include "web/vistrelweb.h"

namespace vistrelweb {

using std::chrono::milliseconds;

namespace {

void diag(const std::string& text) { std::fprintf(stderr, "  [vistrelweb] %s\n", text.c_str()); }

// Looks for a known name anywhere inside the codec text, ignoring case, so a longer description
// that contains the name passes too. It serves can_play only when ffprobe is not there to give an
// exact name.
bool contains_web_codec(const std::string& codec) {
  const std::string c = tavlo_core::lower(codec);
  for (auto w : WEB_CODECS)
    if (c.find(w) != std::string::npos) return true;
  return false;
}

bool hat(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Main thread only (see the header).
std::optional<bool> AV1_HW;

}  // namespace

// Starts a helper for one question and keeps the answer for the rest of the run. A helper that
// does not start, or gives no usable answer, also counts as no and is not asked again.
bool av1_hardware() {
  if (AV1_HW) return *AV1_HW;
  std::string error;
  Channel::Options o;
  o.art = Channel::Art::Player;
  auto channel = Channel::start(o, &error);
  bool ja = false;
  if (!channel) {
    diag("AV1 question: " + error);
  } else {
    // canPlayType answers "probably", "maybe" or an empty string. An empty string is false in
    // JavaScript, so the MP4 question is put only when the WebM one got nothing.
    auto a = channel->request(Json{{"op", "eval"},
                                   {"want", true},
                                   {"script",
                                    "var e = document.createElement('video');"
                                    "e.canPlayType('video/webm; codecs=\"av01.0.05M.08\"') || "
                                    "e.canPlayType('video/mp4; codecs=\"av01.0.05M.08\"')"}});
    const std::string answer = a && a->value("ok", false) ? a->value("result", std::string()) : std::string();
    ja = answer == "probably" || answer == "maybe";
    if (!ja) diag("the web view does not decode AV1 (canPlayType: '" + answer + "')");
    channel->end();
  }
  AV1_HW = ja;
  return ja;
}

// Runs through the conditions in turn and returns the reason of the first one that fails; the text
// is empty on success. A yes does not mean the file plays as it is: H.264 in a container other
// than WebM or Ogg passes if ffmpeg is there to repack it.
std::pair<bool, std::string> can_play(const std::string& path, const std::string& codec) {
  const std::string ext = tavlo_core::extension_of(tavlo_core::base_name(path));
  const bool fits = ext == ".webm" || ext == ".ogv" || ext == ".ogg";
  if (helper_path().empty())
    return {false,
            "the WebKitGTK helper vistrel-webview is missing \xE2\x80\x94 install libwebkit2gtk-4.1 and rebuild"};
  if (!tavlo_core::exists(path)) return {false, "file not found"};
  const std::string ffprobe = tool_path("ffprobe");
  const bool ffmpeg_da = !tool_path("ffmpeg").empty();
  // Without ffprobe only the caller's codec text and the file extension are left to judge by, and
  // either one is enough to count as a web format.
  if (ffprobe.empty()) {
    if (!contains_web_codec(codec) && !fits) return {false, "not a web format"};
    if (!fits && !ffmpeg_da) return {false, "repacking needed, but ffmpeg is missing"};
    return {true, ""};
  }
  tavlo_core::RunOptions o;
  o.limit = milliseconds(15000);
  auto r = tavlo_core::run({ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,profile,pix_fmt", "-of", "default=nw=1", path},
                           o);
  if (!r.ok()) {
    // The most specific cause wins: a failed start, then the time-out, then what ffprobe wrote. If
    // it wrote nothing, the exit code stands in.
    std::string reason = !r.started    ? r.error
                         : r.timed_out ? "time-out after 15 s"
                                       : std::string(tavlo_core::trim(r.err));
    if (reason.empty()) reason = "ffprobe exit " + std::to_string(r.exit_code);
    return {false, "cannot read the file (" + tavlo_core::py_repr(reason) + ")"};
  }
  std::string name, profile, pixfmt;
  std::size_t start = 0;
  // The end position is still allowed, so that a last row without a newline is read. After a final
  // newline this gives one empty row, which has no "=" and is skipped; start then moves past the
  // end and the loop stops.
  while (start <= r.out.size()) {
    std::size_t nl = r.out.find('\n', start);
    std::string_view row(r.out.data() + start, (nl == std::string::npos ? r.out.size() : nl) - start);
    start = nl == std::string::npos ? r.out.size() + 1 : nl + 1;
    auto eq = row.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string k = tavlo_core::lower(tavlo_core::trim(row.substr(0, eq)));
    const std::string w = tavlo_core::lower(tavlo_core::trim(row.substr(eq + 1)));
    if (k == "codec_name")
      name = w;
    else if (k == "profile")
      profile = w;
    else if (k == "pix_fmt")
      pixfmt = w;
  }
  // ffprobe can succeed and print no rows, as for a file with sound only.
  if (name.empty()) return {false, "no video stream found"};
  if (name != "av1" && name != "vp8" && name != "vp9" && name != "h264" && name != "theora")
    return {false, tavlo_core::upper(name) + " is not playable in WebKit"};
  // The bit depth is read from the pixel format's name: "yuv420p10le" contains "10", plain
  // "yuv420p" does not.
  if (name == "vp9" && (hat(profile, "2") || hat(pixfmt, "10") || hat(pixfmt, "12")))
    return {false, "10-bit VP9 (profile 2) is not playable in WebKit"};
  // The name is tested first, so only an AV1 file can cause a helper to be started here.
  if (name == "av1" && !av1_hardware()) return {false, "AV1 is not decoded by this computer's web view"};
  if (name == "av1" && (hat(pixfmt, "10") || hat(pixfmt, "12"))) return {false, "10-bit AV1 is not playable in WebKit"};
  if (name == "theora" && ext != ".ogv" && ext != ".ogg")
    return {false, "Theora outside an Ogg file is not playable in WebKit"};
  if (!fits && !ffmpeg_da)
    return {false, tavlo_core::upper(name) + " in " + (ext.empty() ? std::string("this container") : ext) +
                       " needs repacking, but ffmpeg is missing"};
  return {true, ""};
}

}  // namespace vistrelweb
