/*
 * Carries a grab from a decoded frame to a named file, or to PNG bytes for the clipboard.
 * `save_grab` checks the folder, decodes, encodes, checks again, finds a free name and writes; the
 * first step that fails ends the job with its text in `error`. `grab_png` stops once it has the
 * bytes. No state is kept between calls.
 */
#include "vistrel/grabs/grab_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <system_error>

#include "core/atomic_file.h"

namespace vistrel {

namespace fs = std::filesystem;

const char* grab_extension(GrabFormat format) { return format == GrabFormat::Tiff16 ? ".tif" : ".png"; }

std::string grab_name(const std::string& clip_path, const std::string& timecode) {
  std::string name = fs::path(clip_path).stem().string();
  // The cast keeps UTF-8 names whole: bytes from 0x80 up would be negative as a signed char and
  // count as control characters.
  for (char& c : name)
    if (c == '/' || c == '\0' || static_cast<unsigned char>(c) < 0x20) c = '_';
  if (name.empty()) name = "frame";
  std::string tc = timecode;
  // Drop-frame "01:00:00;02" becomes "01-00-00-02"; an empty timecode leaves the clip's name
  // alone, without "_".
  for (char& c : tc)
    if (c == ':' || c == ';' || c == '.') c = '-';
  return tc.empty() ? name : name + "_" + tc;
}

std::string folder_problem(const fs::path& folder) {
  std::error_code ec;
  // The `error_code` forms do not throw on a failed lookup; it reads as a missing folder.
  if (folder.empty() || !fs::exists(folder, ec)) return "The folder for frame grabs does not exist: " + folder.string();
  if (!fs::is_directory(folder, ec)) return "The place for frame grabs is not a folder: " + folder.string();
  // A file is made and removed: the one answer that holds for read-only mounts
  // and for a user whom the permission bits do not stop.
  std::string probe = (folder / ".vistrel-grab-XXXXXX").string();
  // `mkstemp` writes the real name over the X's in `probe`, which the removal below relies on.
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return "The folder for frame grabs is not writable: " + folder.string();
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

fs::path free_grab_path(const fs::path& folder, const std::string& name, const std::string& ext) {
  std::error_code ec;
  fs::path candidate = folder / (name + ext);
  // The link itself is examined, so a dangling link counts as taken. With "a.png" and "a_2.png"
  // present, the result is "a_3.png".
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
    candidate = folder / (name + "_" + std::to_string(n) + ext);
  return candidate;
}

tavlo_core::StillText grab_texts(const std::string& clip_path, const std::string& timecode) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char date[32];
  // The text has 20 characters and its terminator, which fit the 32 bytes.
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return {{"Timecode", timecode},
          {"Clip", fs::path(clip_path).filename().string()},
          {"Creation Time", date},
          {"Software", "Vistrel"}};
}

GrabResult save_grab(const GrabJob& job) {
  GrabResult result;
  if (std::string problem = folder_problem(job.folder); !problem.empty()) {
    result.error = std::move(problem);
    return result;
  }
  std::string error;
  const auto image = tavlo_player::grab_frame(job.source, &error);
  if (!image) {
    result.error = "The frame cannot be grabbed: " + error;
    return result;
  }
  // Holds a pointer to the pixels in `image`, which must therefore live until the encoding is
  // done.
  const tavlo_core::StillPicture picture{image->width, image->height, &image->rgb};
  const std::string bytes = job.format == GrabFormat::Tiff16
                                ? tavlo_core::encode_tiff(picture, job.text)
                                : tavlo_core::encode_png(picture, job.format == GrabFormat::Png8 ? 8 : 16, job.text);
  if (bytes.empty()) {
    result.error = "The frame cannot be encoded.";
    return result;
  }
  // Checked again: the folder may have gone while the frame was decoded.
  if (std::string problem = folder_problem(job.folder); !problem.empty()) {
    result.error = std::move(problem);
    return result;
  }
  // Chosen just before writing, so files that appeared during the decoding are counted.
  const fs::path file = free_grab_path(job.folder, job.name, grab_extension(job.format));
  if (!tavlo_core::replace_file(file, bytes, &error)) {
    result.error = "The frame cannot be saved: " + error;
    return result;
  }
  // Set after the write succeeded, so a non-empty path stands for a written file.
  result.file = file;
  return result;
}

std::string grab_png(const tavlo_player::GrabSource& source, const tavlo_core::StillText& text, std::string* error) {
  const auto image = tavlo_player::grab_frame(source, error);
  if (!image) return {};
  // Empty bytes from the encoder leave `error` as it was; the caller must test the bytes too.
  return tavlo_core::encode_png({image->width, image->height, &image->rgb}, 8, text);
}

}  // namespace vistrel
