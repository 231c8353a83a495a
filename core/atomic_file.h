// Replacing a file in one step: the text goes to a fresh work file beside it
// ("<file>.tmp", never followed as a link), is synced, and is renamed over the
// file, and the folder is synced. A crash or a kill at any moment leaves either
// the old file or the new one, never a half-written one.
//
// The one way the program replaces a file: preferences, every exported file and the
// update state. Threads: any thread; calls in one process take turns, so two
// threads replacing the same file each leave it whole. Errors: never
// throws; a failure answers false with "writing '<file>': <reason>" (or
// "replacing …") in `error` and leaves no work file behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavlo_core {

// Writes `text` as the new content of `file`; the folder must exist.
bool replace_file(const std::filesystem::path& file, std::string_view text, std::string* error = nullptr);

}  // namespace tavlo_core
