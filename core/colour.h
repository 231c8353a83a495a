// Colour transforms for log footage, through OpenColorIO: the camera encodings
// known without a config (each to a Rec.709 / BT.1886 display through the ACES
// SDR video output transform), any LUT file OpenColorIO reads, and the views of
// the config $OCIO names. Every choice becomes one 3D LUT file ("bake") that the
// engine, the thumbnails and the viewing copies apply with libavfilter's lut3d;
// `apply_exact` runs OpenColorIO's own CPU processor, the measure of the bake.
//
// Thread-safety: every function may run on any thread at once. Errors: nothing
// throws except std::bad_alloc; a choice that cannot be made (a LUT file missing
// or unreadable, a config that does not load, an unknown name) answers nothing
// or false with a text for the user in `error`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo_core::colour {

// A camera encoding and the built-in transform that takes it to ACES2065-1.
struct Camera {
  std::string_view id;       // stored in preferences ("slog3-sgamut3cine")
  std::string_view label;    // shown ("S-Log3/S-Gamut3.Cine")
  std::string_view builtin;  // OpenColorIO's built-in transform style
};

// The cameras in menu order.
const std::vector<Camera>& cameras();
const Camera* find_camera(std::string_view id);

// What the picture is shown through. `key` is the stored form: "" (off),
// "camera:<id>", "lut:<path>" or "ocio:<colour space>\n<display>\n<view>".
struct Choice {
  enum class Kind { off, camera, lut_file, config_view };
  Kind kind = Kind::off;
  std::string camera;  // Kind::camera: a Camera id
  std::string path;    // Kind::lut_file: the LUT file (any bytes)
  std::string space, display, view;  // Kind::config_view

  bool operator==(const Choice&) const = default;
  bool is_off() const { return kind == Kind::off; }
  std::string key() const;
  // An unknown or malformed key is off.
  static Choice from_key(std::string_view key);
  static Choice of_camera(std::string_view id);
  static Choice of_lut(std::string path);
  // For the panel and menus: "S-Log3/S-Gamut3.Cine → Rec.709", "LUT: look.cube",
  // "ARRI LogC → sRGB / ACES 1.0 SDR". "" when off.
  std::string label() const;
};

// A baked choice: the .cube file (size³ RGB triples, red changing fastest,
// values 0..1).
struct Baked {
  std::string file;
  int size = 0;
};

// Grid points per side of every baked LUT.
inline constexpr int BAKE_SIZE = 65;

// Bakes `choice` into "<hex>.cube" in `folder` (made when missing), written in
// one step, with the table it makes kept beside it for `read_cube` (see
// colour_table.h). The name follows the choice and, for a LUT file, the file's size and
// time, so a changed LUT is baked anew; a file already baked is answered at once.
// Baking takes a few hundred milliseconds: not for the main thread.
std::optional<Baked> bake(const Choice& choice, const std::string& folder, std::string* error);

// True for a path a filter chain (mpv's, ffmpeg's) carries as it is: absolute,
// of letters, digits and "/._+-" only. Baked files get such paths.
bool plain_path(std::string_view path);

// The libavfilter chain that passes a picture through the baked LUT `lut` (a
// plain path): the picture to full-range RGB at 16 bits with the clip's matrix
// and range as mpv names them ("bt.709", "limited"; "" or unknown: as libswscale
// reads the frame), so the table sees the code values the camera wrote, then
// lut3d, tetrahedral. "" when `lut` is not plain.
std::string lut_filters(const std::string& lut, std::string_view matrix, std::string_view levels);

// OpenColorIO's own processor applied to `rgb` (triples, 0..1 in) in place.
bool apply_exact(const Choice& choice, std::vector<float>& rgb, std::string* error);

// The config $OCIO names: present when the variable is set; `error` when it does
// not load (then no spaces or views).
struct ConfigViews {
  bool present = false;
  std::string error;
  std::vector<std::string> spaces;  // input colour spaces
  std::vector<std::pair<std::string, std::string>> views;  // (display, view)
};
ConfigViews config_views();

// The camera encoding a text names, from a gamma or curve name and (optionally)
// a gamut name as cameras write them ("s-log3-cine", "S-Gamut3Cine", "V-Log",
// "LogC3", "Canon Log 3", "Log3G10"): a Camera id, or nothing.
std::optional<std::string> camera_from_names(std::string_view curve, std::string_view gamut = {});

// What a clip's own files say it was shot in: the Sony sidecar's capture gamma
// and primaries, the P2 clip XML's gamma, or a tag libavformat reads.
struct Detected {
  std::string camera;  // a Camera id
  std::string said;    // the words found ("s-log3-cine / S-Gamut3Cine")
  std::string where;   // "the clip's XML", "the file's tags"
};
std::optional<Detected> detect_camera(const std::string& clip_path);

}  // namespace tavlo_core::colour
