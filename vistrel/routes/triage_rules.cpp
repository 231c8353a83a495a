// The needs-help rule table: will the native player show a picture for this clip?
//
// The rules are those of a player that lacks some decoders and containers; which
// ones it lacks is a capability profile. The engine here is libmpv on the system's
// libavcodec/libavformat, so its profile is read from those libraries; the profile
// of the original desktop player is kept so that both answer from one table.
#include "vistrel/base/names.h"
#include "vistrel/routes/routes_logic.h"

#include "core/tavlo_core.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vistrel {

namespace {

bool hat_decoder(AVCodecID id) { return avcodec_find_decoder(id) != nullptr; }
bool hat_demuxer(const char* name) { return av_find_input_format(name) != nullptr; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

const DecodeProfile& engine_profile() {
  // Immutable once made; the libraries' registries are read-only tables.
  static const DecodeProfile profile = [] {
    DecodeProfile p;
    p.mxf = hat_demuxer("mxf");
    p.foreign_container = hat_demuxer("matroska") && hat_demuxer("ogg");
    p.vp8 = hat_decoder(AV_CODEC_ID_VP8);
    p.vp9 = hat_decoder(AV_CODEC_ID_VP9);
    p.theora = hat_decoder(AV_CODEC_ID_THEORA);
    p.av1 = hat_decoder(AV_CODEC_ID_AV1);
    return p;
  }();
  return profile;
}

DecodeProfile platform_profile(bool pro_video_installed, bool av1_works) {
  DecodeProfile p;
  p.mxf = pro_video_installed;
  p.foreign_container = false;
  p.vp8 = false;
  p.vp9 = false;
  p.theora = false;
  p.av1 = av1_works;
  return p;
}

bool needs_help(const DecodeProfile& profile, std::string_view path, std::string_view codec) {
  const std::string c = klein(codec);
  const std::string ext = tavlo_core::extension_of(basisname(path));
  const bool foreign = ext == ".webm" || ext == ".ogv" || ext == ".ogg";
  const bool container_missing = foreign && !profile.foreign_container;

  // 1. MXF that the player cannot open at all, whatever is inside.
  if (ext == ".mxf" && !profile.mxf) return true;
  // 2. Web codecs without a decoder (or in a container the player cannot open).
  if (contains(c, "vp9") || contains(c, "vp09")) return container_missing || !profile.vp9;
  if (contains(c, "vp8") || contains(c, "vp08")) return container_missing || !profile.vp8;
  if (contains(c, "theora")) return container_missing || !profile.theora;
  // 3. AV1 depends on the decoder and the container.
  if (contains(c, "av1") || contains(c, "av01")) return container_missing || !profile.av1;
  // 4. Codec not known yet: only the container can tell.
  if (c.empty()) return container_missing;
  // 5. H.264, HEVC, ProRes, XDCAM, DV ...
  return false;
}

}  // namespace vistrel
