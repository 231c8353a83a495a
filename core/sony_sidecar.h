// The Sony clip sidecar: "<clip>M01.XML" beside an XDCAM or XAVC clip file
// (NonRealTimeMeta), with the start timecode, length, rate and camera the card
// recorded for the clip. The clip record takes its start from here when the file
// carries none of its own; the card check compares the rest with the file.
//
// Thread-safety: every function may run on any thread at once. Errors: nothing
// throws except std::bad_alloc; a missing or unreadable sidecar answers nothing,
// an element or attribute that is absent or malformed stays empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavlo_core {

struct SonySidecar {
  std::string path;                     // the XML file
  std::optional<std::string> start_tc;  // "HH:MM:SS:FF" (";" before the frames when drop-frame)
  std::optional<long long> duration;    // frames
  std::optional<int> tc_fps;            // the timecode's frame count per second
  std::optional<double> fps;            // pictures per second of the recording
  std::string rate_text;                // as written ("25p", "59.94i")
  std::string device;                   // maker and model ("Sony PXW-FX9"), "" when not named
  std::string capture_gamma;            // the "CaptureGammaEquation" item ("s-log3-cine"), "" when not named
  std::string capture_primaries;        // the "CaptureColorPrimaries" item ("S-Gamut3Cine"), "" when not named
};

// The sidecar of `video_path` (same folder, "<stem>M01.XML" in any case), or
// nothing when there is none or it names no NonRealTimeMeta.
std::optional<SonySidecar> sony_sidecar(const std::string& video_path);
// The same from the XML text (any bytes).
SonySidecar sony_sidecar_from_xml(std::string_view xml);

}  // namespace tavlo_core
