// The rules of the routes for clips the native player cannot show that need no
// window: the needs-help rule table with its capability profile, the clip identity
// and the choice of viewing copies, and the background codec query's arguments and
// answer.
//
// Everything here is a pure function of its arguments (or of the file system where
// the name says so) and may be called from any thread; nothing keeps state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clip_identity.h"

namespace vistrel {

// ---- needs-help rules ----------------------------------------------------------

// What the native engine opens and decodes on this machine.
struct DecodeProfile {
  bool mxf = true;                // MXF files open
  bool foreign_container = true;  // WebM (Matroska) and Ogg files open
  bool vp8 = true;
  bool vp9 = true;
  bool theora = true;
  bool av1 = true;
};

// The profile of the engine in this process (libavformat's demuxers and
// libavcodec's decoders); worked out on first use.
const DecodeProfile& engine_profile();

// The profile of the platform player of the original desktop (no VP8/VP9/Theora,
// no WebM/Ogg; MXF only with the vendor's package; AV1 only on new hardware).
DecodeProfile platform_profile(bool pro_video_installed, bool av1_works);

// True when the native player will show no picture for this clip. `codec` is the
// codec text as ffprobe spells it, empty while it is not known.
bool needs_help(const DecodeProfile& profile, std::string_view path, std::string_view codec);

// ---- clip identity and viewing copies -----------------------------------------

// The clip identity shared with the web module's repacked files (core/clip_identity.h).
using tavlo_core::clip_id;
using tavlo_core::sha1_hex;

// Render folder: `preview_dir` (trimmed, "~" expanded) or, when empty, `videos` +
// "/Vistrel-Render" (the older "Vistrel Previews" when only that one exists).
std::string render_folder(std::string_view preview_dir, const std::string& home, const std::string& videos);

// A viewing copy's companion or work file: never offered as a copy.
bool is_companion_file(std::string_view name);

// Chooses the copy of the clip with identity `id` among the names of the render
// folder: names containing "." + id + "." that are not companions, those of the kind
// `art` first, then by name. Empty when none.
std::string choose_copy(const std::vector<std::string>& names, std::string_view id, std::string_view art);

// The mark of a row from the render folder's ".mov" names: "PRORES" when a matching
// copy is an editing copy, "PREVIEW" for any other match, nothing without a match.
// `hits` receives one matching name.
std::optional<std::string> copy_mark(const std::vector<std::string>& render_names, std::string_view id,
                                     std::string* hits);

// ---- the background codec query -------------------------------------------------

// ffprobe's arguments for the background codec query.
// Whether `path` lies inside `folder` (a prefix test on whole path components).
bool lies_in_folder(const std::string& path, std::string folder);

std::vector<std::string> codec_query_argv(const std::string& ffprobe, const std::string& path);

// The codec name of the first video stream and its short label from the query's
// JSON answer; both empty when the answer cannot be read.
struct CodecAnswer {
  std::string codec;
  std::string mark;
};
CodecAnswer read_codec_answer(std::string_view json_text, const std::string& path);

}  // namespace vistrel
