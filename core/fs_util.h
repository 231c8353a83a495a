// File-system helpers shared by the core's source files (not part of the API).
// None of them throws for missing or unreadable files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo_core {

struct DirEntry {
  std::string name;
  unsigned char type;  // d_type of readdir (DT_DIR, DT_REG, DT_LNK, DT_UNKNOWN ...)
};

// The entries of a folder in listing order, without "." and ".."; nothing when the
// folder cannot be listed.
std::optional<std::vector<DirEntry>> list_dir(const std::string& folder);
// Whether `folder`/`entry` is a directory (following links); uses d_type when it can.
bool entry_is_dir(const std::string& folder, const DirEntry& entry);

bool is_dir(const std::string& path);
bool exists(const std::string& path);
// `folder` joined with `name` ("/" between them unless `folder` ends with one).
std::string join(std::string_view folder, std::string_view name);
// The absolute, lexically normalised path without a trailing separator.
std::string absolute_path(const std::string& path);
// Last component / everything before it, after trailing separators are removed.
std::string base_name(std::string_view path);
std::string dir_name(std::string_view path);
// A file name without its extension (the extension as `extension_of` finds it).
std::string stem_of(std::string_view name);
// Up to `max_bytes` of a regular file; nothing on any failure (also for FIFOs and
// devices, which could block or never end).
std::optional<std::string> read_file_prefix(const std::string& path, std::size_t max_bytes);
// The last `max_bytes` of a regular file (all of it when shorter), with the same
// refusals: for files that grow at their end, such as a progress report.
std::optional<std::string> read_file_suffix(const std::string& path, std::size_t max_bytes);

}  // namespace tavlo_core
