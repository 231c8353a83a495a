// The command line of a viewing copy and the reading of ffmpeg's reports.
#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdio>

#include "core/colour.h"
#include "core/text_util.h"
#include "vistrel/routes/render_logic.h"

namespace vistrel {


// Skips everything up to the dashed line, then takes the second column of each row. The legend
// above that line has rows of the same shape, such as "V..... = Video", which would otherwise
// yield "=" as a name.
std::set<std::string> read_encoder(std::string_view output) {
  std::set<std::string> names;
  bool list = false;  // the table starts after the " ------" line
  while (!output.empty()) {
    const auto nl = output.find('\n');
    std::string_view row = output.substr(0, nl);
    // A last row without a newline empties `output`, which ends the loop.
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    // Trimming puts the flags at index 0, which both the dashes test and the column test below
    // rely on.
    row = tavlo_core::trim(row);
    if (row.starts_with("------")) {
      list = true;
      continue;
    }
    if (!list) continue;
    // "V....D libx264              libx264 H.264 ..."
    const auto a = row.find(' ');
    // The flags are six characters wide, so the first space of a real row is at index 6; other
    // rows are passed over.
    if (a == std::string_view::npos || a != 6) continue;
    std::string_view rest = tavlo_core::trim(row.substr(a));
    const auto b = rest.find(' ');
    names.emplace(rest.substr(0, b));
  }
  return names;
}

std::string look_filters(const std::string& lut, const std::string& matrix, const std::string& levels) {
  // An empty chain must stay empty, without the scale step, because `copy_arguments` reads an
  // empty look as "no filter".
  const std::string chain = tavlo_core::colour::lut_filters(lut, matrix, levels);
  return chain.empty() ? std::string() : chain + ",scale=out_color_matrix=bt709:out_range=tv:flags=accurate_rnd";
}

std::vector<std::string> copy_arguments(std::string_view art, const std::set<std::string>& encoder,
                                        std::optional<int> parity, const std::string& look) {
  std::vector<std::string> a;
  // A baked look names the picture's new colours, whatever the source said.
  const std::vector<std::string> look_args = {
      "-vf", look, "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"};
  if (art == "edit") {
    const char* prores = encoder.contains("prores_aw")   ? "prores_aw"
                         : encoder.contains("prores_ks") ? "prores_ks"
                                                         : nullptr;
    // The empty list is the sign for "no encoder", which `render_argv` passes on.
    if (!prores) return {};
    if (!look.empty()) a = look_args;
    a.insert(a.end(), {"-c:v", prores, "-profile:v", "1", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le"});
    return a;
  }
  if (art == "deint") {
    std::string filter = "yadif=mode=1";
    // Values other than 0 and 1 are left out, so yadif falls back to its own detection.
    if (parity && (*parity == 0 || *parity == 1)) filter += ":parity=" + std::to_string(*parity);
    // Both steps share one "-vf", since ffmpeg uses only the last one given for a stream. Parity 1
    // with look "L" gives "yadif=mode=1:parity=1,L".
    a = {"-vf", look.empty() ? filter : filter + "," + look};
  } else if (!look.empty()) {
    a = look_args;
  }
  // The filter is already in `a`, so the first two entries ("-vf" and the look) are skipped and
  // only the colour tags are added.
  if (art == "deint" && !look.empty()) a.insert(a.end(), look_args.begin() + 2, look_args.end());
  if (encoder.contains("libx264")) {
    a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p"});
  } else if (encoder.contains("libx265")) {
    // Apple's players expect HEVC in MP4 or MOV files under the tag "hvc1".
    a.insert(a.end(), {"-c:v", "libx265", "-preset", "fast", "-crf", "24", "-pix_fmt", "yuv420p", "-tag:v", "hvc1"});
  } else {
    // Drops the filters gathered so far: a list without an encoder would look usable to the
    // caller.
    return {};
  }
  a.insert(a.end(), {"-c:a", "aac"});
  return a;
}

std::vector<std::string> render_argv(const std::string& ffmpeg, const std::vector<std::string>& input,
                                     std::string_view art,
                                     const std::set<std::string>& encoder, std::optional<int> parity,
                                     const std::string& progress, const std::string& part,
                                     const std::string& look) {
  // Order matters to ffmpeg: options apply to the next file named. The inputs therefore come
  // before the kind's arguments, and the work file stands last, as the output.
  std::vector<std::string> kind = copy_arguments(art, encoder, parity, look);
  if (kind.empty()) return {};
  // "-y" overwrites an existing work file without asking; "-nostdin" keeps ffmpeg from reading the
  // program's standard input.
  std::vector<std::string> argv = {ffmpeg, "-y", "-nostdin"};
  argv.insert(argv.end(), input.begin(), input.end());
  argv.insert(argv.end(), kind.begin(), kind.end());
  argv.insert(argv.end(), {"-map_metadata", "0", "-movflags", "+faststart", "-progress", progress, part});
  return argv;
}

std::string render_title(std::string_view art) {
  if (art == "edit") return "Converting to ProRes";
  if (art == "deint") return "Rendering deinterlaced (50p)";
  return "Rendering preview";
}

// The fraction is rounded, so 0.996 already shows "100 %". Seconds are cut, 12.9 giving "12 s",
// and negative ones show as "0 s".
std::string progress_text(std::optional<double> fraction, double seconds) {
  char puffer[32];
  if (fraction)
    std::snprintf(puffer, sizeof puffer, "%d %%", static_cast<int>(std::lround(*fraction * 100)));
  else
    std::snprintf(puffer, sizeof puffer, "%d s", static_cast<int>(std::max(0.0, seconds)));
  return puffer;
}

}  // namespace vistrel
