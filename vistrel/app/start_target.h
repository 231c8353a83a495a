// Where a file named on the command line opens: the folder to show and the clip to
// select in it. A clip of a P2 card opens the card's root with the video file of its
// clip; any file of the card that belongs to a clip (its audio, metadata, icon,
// proxy) selects that clip. The same holds for the Clip and Sub folders of a Sony
// XDCAM card. Any other file opens its own folder with itself selected.
//
// A pure function of its argument and the file system (no window); any thread.
// Never throws; an argument that names nothing answers nothing.
#pragma once

#include <optional>
#include <string>

namespace vistrel {

struct StartTarget {
  std::string folder;  // absolute, normalised
  std::string clip;    // absolute path of the clip to select; "" for a folder argument
};

std::optional<StartTarget> start_target(const std::string& argument);

}  // namespace vistrel
