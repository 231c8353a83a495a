// The Sony clip sidecar: see sony_sidecar.h. The file is small and flat; the
// values sit in attributes of a few elements, read without an XML library:
//   <Duration value="150"/>
//   <LtcChangeTable tcFps="25" halfStep="false">
//     <LtcChange frameCount="0" value="00000010" status="increment"/>
//   <VideoFrame videoCodec="…" captureFps="25p" formatFps="25p"/>
//   <Device manufacturer="Sony" modelName="PXW-FX9" serialNo="…"/>
//   <Item name="CaptureGammaEquation" value="s-log3-cine"/>
// An LtcChange value is four BCD bytes, frames, seconds, minutes, hours, the
// frames byte carrying the drop-frame flag (0x40) and the colour-frame flag (0x80).
#include "core/sony_sidecar.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/fs_util.h"
#include "core/tavlo_core.h"
#include "core/text_util.h"

namespace tavlo_core {

namespace {

constexpr std::size_t kSidecarBytes = 4u << 20;  // a few kilobytes in practice

// The opening tag "<name …>" or "<prefix:name …>" of the first such element, from
// "<" to ">" (without either); nothing when absent.
std::optional<std::string_view> open_tag(std::string_view xml, std::string_view name) {
  for (std::size_t pos = xml.find(name); pos != std::string_view::npos; pos = xml.find(name, pos + 1)) {
    if (pos == 0) continue;
    const char before = xml[pos - 1];
    std::size_t lt = pos - 1;
    if (before == ':') {
      while (lt > 0 && xml[lt] != '<' && xml[lt] != '>' && !std::isspace(static_cast<unsigned char>(xml[lt]))) --lt;
    }
    if (xml[lt] != '<') continue;
    const std::size_t after = pos + name.size();
    if (after >= xml.size() ||
        !(std::isspace(static_cast<unsigned char>(xml[after])) || xml[after] == '>' || xml[after] == '/'))
      continue;
    const std::size_t gt = xml.find('>', after);
    if (gt == std::string_view::npos) return std::nullopt;
    return xml.substr(lt + 1, gt - lt - 1);
  }
  return std::nullopt;
}

// The value of attribute `name` in a tag's text, quotes removed.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  for (std::size_t pos = tag.find(name); pos != std::string_view::npos; pos = tag.find(name, pos + 1)) {
    if (pos == 0 || !std::isspace(static_cast<unsigned char>(tag[pos - 1]))) continue;
    std::size_t q = pos + name.size();
    while (q < tag.size() && std::isspace(static_cast<unsigned char>(tag[q]))) ++q;
    if (q >= tag.size() || tag[q] != '=') continue;
    ++q;
    while (q < tag.size() && std::isspace(static_cast<unsigned char>(tag[q]))) ++q;
    if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) continue;
    const std::size_t end = tag.find(tag[q], q + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(trim(tag.substr(q + 1, end - q - 1)));
  }
  return std::nullopt;
}

std::optional<long long> whole_number(const std::string& s, long long max) {
  if (s.empty() || s.size() > 12 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const long long n = std::stoll(s);
  return n <= max ? std::optional<long long>(n) : std::nullopt;
}

// "FFSSMMHH" (BCD) as timecode text; nothing when a digit is not a decimal one
// or a field is out of range.
std::optional<std::string> ltc_text(const std::string& v, int fps) {
  if (v.size() != 8 ||
      !std::all_of(v.begin(), v.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  auto byte = [&](int i) { return std::strtol(v.substr(static_cast<std::size_t>(i) * 2, 2).c_str(), nullptr, 16); };
  const long frames_byte = byte(0);
  const bool drop = frames_byte & 0x40;
  auto bcd = [](long b, long tens_mask) -> int {
    const long tens = (b >> 4) & tens_mask, units = b & 0x0f;
    return units > 9 ? -1 : static_cast<int>(tens * 10 + units);
  };
  const int ff = bcd(frames_byte, 0x3), ss = bcd(byte(1), 0x7), mm = bcd(byte(2), 0x7), hh = bcd(byte(3), 0x3);
  if (ff < 0 || ss < 0 || mm < 0 || hh < 0 || ss > 59 || mm > 59 || hh > 23 || (fps > 0 && ff >= fps))
    return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", hh, mm, ss, drop ? ';' : ':', ff);
  return std::string(text);
}

// The value of the first <Item name="`item`" value="…"/>, "" when there is none.
std::string item_value(std::string_view xml, std::string_view item) {
  for (std::size_t pos = xml.find("<Item"); pos != std::string_view::npos; pos = xml.find("<Item", pos + 1)) {
    const std::size_t gt = xml.find('>', pos);
    if (gt == std::string_view::npos) break;
    const std::string_view tag = xml.substr(pos + 1, gt - pos - 1);
    if (attribute(tag, "name") == std::string(item)) return attribute(tag, "value").value_or("");
  }
  return {};
}

// "25p" → 25, "59.94i" → 29.97 (fields to frames), "23.98p" → 23.976.
std::optional<double> frame_rate(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(text.back())));
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || v <= 0 || v > 1000) return std::nullopt;
  auto exact = [](double r) {
    for (double ntsc : {24000.0 / 1001, 30000.0 / 1001, 60000.0 / 1001, 120000.0 / 1001})
      if (std::abs(r - ntsc) < 0.01) return ntsc;
    return r;
  };
  return kind == 'i' ? exact(v / 2) : exact(v);
}

}  // namespace

SonySidecar sony_sidecar_from_xml(std::string_view xml) {
  SonySidecar s;
  if (const auto tag = open_tag(xml, "Duration"))
    if (const auto v = attribute(*tag, "value")) s.duration = whole_number(*v, 1LL << 40);
  if (const auto tag = open_tag(xml, "LtcChangeTable"))
    if (const auto v = attribute(*tag, "tcFps"))
      if (const auto n = whole_number(*v, 120); n && *n > 0) s.tc_fps = static_cast<int>(*n);
  if (const auto tag = open_tag(xml, "LtcChange"))
    if (const auto v = attribute(*tag, "value")) s.start_tc = ltc_text(*v, s.tc_fps.value_or(0));
  if (const auto tag = open_tag(xml, "VideoFrame")) {
    s.rate_text = attribute(*tag, "formatFps").value_or(attribute(*tag, "captureFps").value_or(""));
    s.fps = frame_rate(s.rate_text);
  }
  if (const auto tag = open_tag(xml, "Device")) {
    const std::string maker = attribute(*tag, "manufacturer").value_or("");
    const std::string model = attribute(*tag, "modelName").value_or("");
    s.device = std::string(trim(maker + (maker.empty() || model.empty() ? "" : " ") + model));
  }
  s.capture_gamma = utf8_replace(item_value(xml, "CaptureGammaEquation"));
  s.capture_primaries = utf8_replace(item_value(xml, "CaptureColorPrimaries"));
  s.rate_text = utf8_replace(s.rate_text);
  s.device = utf8_replace(s.device);
  return s;
}

std::optional<SonySidecar> sony_sidecar(const std::string& video_path) {
  const std::string abs = absolute_path(video_path);
  const std::string folder = dir_name(abs);
  const std::string wanted = stem_of(base_name(abs)) + "M01.XML";
  const auto entries = list_dir(folder);
  if (!entries) return std::nullopt;
  for (const auto& e : *entries) {
    if (!iequals(e.name, wanted)) continue;
    const std::string path = join(folder, e.name);
    const auto bytes = read_file_prefix(path, kSidecarBytes);
    if (!bytes || bytes->find("NonRealTimeMeta") == std::string::npos) return std::nullopt;
    SonySidecar s = sony_sidecar_from_xml(*bytes);
    s.path = path;
    return s;
  }
  return std::nullopt;
}

}  // namespace tavlo_core
