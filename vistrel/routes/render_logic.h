// The rules of a viewing copy that need no window: the encoders ffmpeg offers, the
// command line of each kind, the fraction read from ffmpeg's progress report and the
// last line of its log.
//
// Pure functions of their arguments; any thread; nothing keeps state.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

// The encoder names of `ffmpeg -encoders` output (" V....D libx264  ..." lines).
std::set<std::string> read_encoder(std::string_view output);

// Video and sound arguments of a kind ("view", "edit", "deint"; anything else counts
// as "view"). The viewing copy is H.264 (libx264 veryfast, CRF 20), HEVC (libx265)
// only when libx264 is missing; the editing copy ProRes 422 LT through prores_aw,
// prores_ks when prores_aw is missing. "deint" puts the deinterlace filter first
// (one frame per field; `parity` 0 = upper field first, 1 = lower, nothing: ffmpeg
// decides). Empty when no encoder of the kind is there.
std::vector<std::string> copy_arguments(std::string_view art, const std::set<std::string>& encoder,
                                        std::optional<int> parity = std::nullopt, const std::string& look = {});

// The filters that bake a colour transform (the 3D LUT file `lut`, a plain path)
// into a copy: the picture through the LUT as the engine shows it (the clip's
// matrix and range as mpv names them), then back to Rec.709 video range. "" for
// an empty or other path.
std::string look_filters(const std::string& lut, const std::string& matrix, const std::string& levels);

// The whole render command: ffmpeg, "-y", "-nostdin", the input, the kind's
// arguments, metadata, "+faststart", the progress report, the work file. Paths are
// passed as single arguments; clip, progress and work file must be absolute (so a
// name that begins with "-" is never read as an option). Empty when the kind has no
// encoder.
// `input`: {"-i", clip} for one file, or the inputs and maps of a recording's
// pieces (core/piece_links.h).
// `look`: the filters of `look_filters`, or "" for the picture as shot.
std::vector<std::string> render_argv(const std::string& ffmpeg, const std::vector<std::string>& input,
                                     std::string_view art,
                                     const std::set<std::string>& encoder, std::optional<int> parity,
                                     const std::string& progress, const std::string& part,
                                     const std::string& look = {});

// The progress window's title for a kind: what the user asked for ("Converting to
// ProRes" for "edit", "Rendering deinterlaced (50p)" for "deint", else "Rendering
// preview").
std::string render_title(std::string_view art);

// The label of the progress window: "%d %%" of the fraction, else "%d s".
std::string progress_text(std::optional<double> fraction, double seconds);

}  // namespace vistrel
