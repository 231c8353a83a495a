// What a clip's own files say about the encoding it was shot in: see colour.h.
#include <nlohmann/json.hpp>

#include "core/colour.h"
#include "core/fs_util.h"
#include "core/media_read.h"
#include "core/sony_sidecar.h"
#include "core/tavlo_core.h"
#include "core/text_util.h"

namespace tavlo_core::colour {

namespace {

// 4 MiB (4 × 2^20 bytes), the most that is read of a P2 clip's XML file.
constexpr std::size_t kClipXmlBytes = 4u << 20;

// Turns one pair of names into an answer, or nothing when `camera_from_names` does not know them,
// so that the caller can go on to its next source. The text keeps the names as found, joined as
// "curve / gamut", or the curve alone when the gamut is empty.
std::optional<Detected> found(std::string_view curve, std::string_view gamut, const char* where) {
  const auto camera = camera_from_names(curve, gamut);
  if (!camera) return std::nullopt;
  std::string said(curve);
  if (!gamut.empty()) said += " / " + std::string(gamut);
  return Detected{*camera, utf8_replace(said), where};
}

// Every tag value of the container and its streams, as libavformat reads them.
std::optional<Detected> from_tags(const std::string& path) {
  const auto read = detail::read_media(path, {}, std::chrono::seconds(10));
  if (!read.doc) return std::nullopt;
  // Tries each string value as a curve name with no gamut, whatever its tag is called; the first
  // one recognised wins.
  auto look = [](const nlohmann::json& holder) -> std::optional<Detected> {
    const auto tags = holder.find("tags");
    if (tags == holder.end() || !tags->is_object()) return std::nullopt;
    for (const auto& [name, value] : tags->items())
      if (value.is_string())
        if (auto d = found(value.get<std::string>(), {}, "the file's tags")) return d;
    return std::nullopt;
  };
  if (const auto f = read.doc->find("format"); f != read.doc->end())
    if (auto d = look(*f)) return d;
  if (const auto s = read.doc->find("streams"); s != read.doc->end() && s->is_array())
    for (const auto& stream : *s)
      if (auto d = look(stream)) return d;
  return std::nullopt;
}

}  // namespace

// Sources are tried in order: Sony sidecar, P2 XML, then the container's tags. A sidecar or XML
// whose names are not recognised does not end the search.
std::optional<Detected> detect_camera(const std::string& clip_path) {
  if (const auto sidecar = sony_sidecar(clip_path))
    if (auto d = found(sidecar->capture_gamma, sidecar->capture_primaries, "the clip's XML")) return d;
  if (const auto xml_path = p2_clip_xml(clip_path))
    if (const auto xml = read_file_prefix(*xml_path, kClipXmlBytes)) {
      const auto [gamma, gamut] = p2_gamma_from_xml(*xml);
      if (auto d = found(gamma, gamut, "the clip's XML")) return d;
    }
  return from_tags(clip_path);
}

}  // namespace tavlo_core::colour
