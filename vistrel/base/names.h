// The path and name helpers every part shares: the absolute form and last component
// of a path, a folder's entry names, the name a clip shows, and lower-casing for
// comparisons.
//
// Pure functions of their arguments (or of the file system where the name says so);
// any thread.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

// Lower-cases ASCII and the Latin-1/Latin Extended-A letters of a UTF-8 text;
// other bytes pass unchanged (so names that are not UTF-8 still compare stably).
std::string klein(std::string_view text);

// The absolute, lexically normalised form of a path, without a trailing separator
// (except for "/"). Does not touch the file system beyond the working folder.
std::string abs_path(std::string_view path);

// The last path component of an absolute path ("" for "/").
std::string basisname(std::string_view path);

// The entry names of a folder (without "." and ".."), in listing order; nothing
// when it cannot be listed, with the reason in `error`.
std::optional<std::vector<std::string>> read_names(const std::string& folder, std::string* error = nullptr);

// The program-wide switch for showing P2 clip names (from "p2_clip_names").
extern std::atomic<bool> P2_NAMES;

// The name a row shows: the P2 clip name while P2_NAMES is on and the clip has one,
// else the file name (the path itself when it has none), with U+FFFD for bytes that are not UTF-8.
std::string display_name(const std::string& path);

}  // namespace vistrel
