// The command line of a viewing copy and the reading of ffmpeg's reports.
#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdio>

#include "vistrel/routes/render_logic.h"

namespace vistrel {

namespace {

std::string_view ohne_rand(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::set<std::string> encoder_lesen(std::string_view ausgabe) {
  std::set<std::string> namen;
  bool liste = false;  // the table starts after the " ------" line
  while (!ausgabe.empty()) {
    const auto nl = ausgabe.find('\n');
    std::string_view zeile = ausgabe.substr(0, nl);
    ausgabe = nl == std::string_view::npos ? std::string_view() : ausgabe.substr(nl + 1);
    zeile = ohne_rand(zeile);
    if (zeile.starts_with("------")) {
      liste = true;
      continue;
    }
    if (!liste) continue;
    // "V....D libx264              libx264 H.264 ..."
    const auto a = zeile.find(' ');
    if (a == std::string_view::npos || a != 6) continue;
    std::string_view rest = ohne_rand(zeile.substr(a));
    const auto b = rest.find(' ');
    namen.emplace(rest.substr(0, b));
  }
  return namen;
}

std::vector<std::string> kopie_argumente(std::string_view art, const std::set<std::string>& encoder,
                                         std::optional<int> paritaet) {
  std::vector<std::string> a;
  if (art == "edit") {
    const char* prores = encoder.contains("prores_aw") ? "prores_aw"
                         : encoder.contains("prores_ks") ? "prores_ks"
                                                          : nullptr;
    if (!prores) return {};
    a = {"-c:v", prores, "-profile:v", "1", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le"};
    return a;
  }
  if (art == "deint") {
    std::string filter = "yadif=mode=1";
    if (paritaet && (*paritaet == 0 || *paritaet == 1)) filter += ":parity=" + std::to_string(*paritaet);
    a = {"-vf", filter};
  }
  if (encoder.contains("libx264")) {
    a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p"});
  } else if (encoder.contains("libx265")) {
    a.insert(a.end(), {"-c:v", "libx265", "-preset", "fast", "-crf", "24", "-pix_fmt", "yuv420p", "-tag:v", "hvc1"});
  } else {
    return {};
  }
  a.insert(a.end(), {"-c:a", "aac"});
  return a;
}

std::vector<std::string> render_argv(const std::string& ffmpeg, const std::string& clip, std::string_view art,
                                     const std::set<std::string>& encoder, std::optional<int> paritaet,
                                     const std::string& fortschritt, const std::string& teil) {
  std::vector<std::string> kind = kopie_argumente(art, encoder, paritaet);
  if (kind.empty()) return {};
  std::vector<std::string> argv = {ffmpeg, "-y", "-nostdin", "-i", clip};
  argv.insert(argv.end(), kind.begin(), kind.end());
  argv.insert(argv.end(), {"-map_metadata", "0", "-movflags", "+faststart", "-progress", fortschritt, teil});
  return argv;
}

std::optional<double> fortschritt_anteil(std::string_view bericht, double dauer) {
  if (!(dauer > 0)) return std::nullopt;
  // From the last line upwards: ffmpeg appends a block per report.
  std::size_t ende = bericht.size();
  while (ende > 0) {
    const auto nl = bericht.rfind('\n', ende - 1);
    const std::size_t anfang = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view zeile = ohne_rand(bericht.substr(anfang, ende - anfang));
    if (zeile.starts_with("out_time_ms=")) {
      const std::string_view wert = ohne_rand(zeile.substr(12));
      long long us = 0;
      const auto [p, ec] = std::from_chars(wert.data(), wert.data() + wert.size(), us);
      if (ec != std::errc() || p != wert.data() + wert.size()) return std::nullopt;
      const double f = static_cast<double>(us) / 1e6 / dauer;
      return std::clamp(f, 0.0, 1.0);
    }
    if (nl == std::string_view::npos) break;
    ende = nl;
  }
  return std::nullopt;
}

std::string letzte_zeile(std::string_view text) {
  std::size_t ende = text.size();
  while (ende > 0) {
    const auto nl = text.find_last_of("\r\n", ende - 1);
    const std::size_t anfang = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view zeile = ohne_rand(text.substr(anfang, ende - anfang));
    if (!zeile.empty()) return std::string(zeile);
    if (nl == std::string_view::npos) break;
    ende = nl;
  }
  return {};
}

std::string render_title(std::string_view art) {
  if (art == "edit") return "Converting to ProRes";
  if (art == "deint") return "Rendering deinterlaced (50p)";
  return "Rendering preview";
}

std::string fortschritt_text(std::optional<double> anteil, double sekunden) {
  char puffer[32];
  if (anteil)
    std::snprintf(puffer, sizeof puffer, "%d %%", static_cast<int>(std::lround(*anteil * 100)));
  else
    std::snprintf(puffer, sizeof puffer, "%d s", static_cast<int>(std::max(0.0, sekunden)));
  return puffer;
}

}  // namespace vistrel
