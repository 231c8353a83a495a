// The identity of a clip file: names viewing copies, repacked web files and
// thumbnails, so that a changed file (new time or size) gets new ones.
//
// Threads: pure functions of their arguments and the file system; any thread.
// Errors: none thrown; a file that cannot be examined hashes its path alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavlo_core {

// Hex SHA-1 of the bytes (40 lower-case digits). Names files only; never used for trust.
std::string sha1_hex(std::string_view bytes);

// The first twelve hex digits of the SHA-1 of "path|mtime|size" (absolute path,
// modification time in whole seconds, size in bytes); of the absolute path alone
// when the file cannot be examined.
std::string clip_id(const std::string& path);

// The identity of a recording split over several files (its pieces' paths in
// order): new when any piece changes; a recording of one file has that file's.
std::string recording_id(const std::vector<std::string>& files);

}  // namespace tavlo_core
