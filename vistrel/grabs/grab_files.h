// Frame grabs as files: the name made from the clip and its source timecode, the
// checks on the folder, the first free name, and the one job a worker runs
// (decode the frame, encode it, write it atomically).
//
// Threads: `save_grab` and `grab_png` run on a worker and touch no window; the
// rest is pure and any thread's. Errors: never throws; a failure answers the
// text for the status line.
#pragma once

#include <filesystem>
#include <string>

#include "core/still_image.h"
#include "player/tavlo_player.h"

namespace vistrel {

enum class GrabFormat { Png16, Png8, Tiff16 };

// ".png" or ".tif".
const char* grab_extension(GrabFormat format);

// "A001C003_13-00-04-12" from the clip's file ("…/A001C003.mov") and the frame's
// source timecode ("13:00:04:12", drop-frame "01:00:00;02"): the separators
// become "-", characters a file name cannot hold become "_".
std::string grab_name(const std::string& clip_path, const std::string& timecode);

// Why a grab cannot be written into `folder` ("" when it can): missing, not a
// folder, or not writable (a probe file is made there and removed at once).
std::string folder_problem(const std::filesystem::path& folder);

// `folder`/`name``ext`, or when that exists the first free of `name`_2`ext`,
// `name`_3`ext`, …: a grab never replaces a file.
std::filesystem::path free_grab_path(const std::filesystem::path& folder, const std::string& name,
                                     const std::string& ext);

// The texts a grab carries: its timecode, the clip's name and the date (now, UTC).
tavlo_core::StillText grab_texts(const std::string& clip_path, const std::string& timecode);

struct GrabJob {
  tavlo_player::GrabSource source;
  GrabFormat format = GrabFormat::Png16;
  std::filesystem::path folder;
  std::string name;  // without the extension (`grab_name`)
  tavlo_core::StillText text;
};

struct GrabResult {
  std::filesystem::path file;  // written (empty on failure)
  std::string error;           // the status line's text on failure
};

// Decodes, encodes and writes the grab under the first free name (worker).
GrabResult save_grab(const GrabJob& job);

// The grab as 8-bit PNG bytes (the clipboard's picture); "" and `error` on failure.
std::string grab_png(const tavlo_player::GrabSource& source, const tavlo_core::StillText& text, std::string* error);

}  // namespace vistrel
