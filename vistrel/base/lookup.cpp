/*
 * Builds an ordered list of root folders and searches it for tools and shipped files. `locations`
 * makes the list once from the executable's folder, and the other lookups take it as an argument,
 * so its order decides which copy wins. File checks use error codes instead of exceptions, so an
 * unreadable path counts as absent. The process's PATH is the one piece of global state changed
 * here.
 */
#include "vistrel/base/lookup.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

#include "common/module_names.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The regular-file test is needed because a searchable folder passes X_OK too.
bool executable_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Empty fields are kept ("a::b" gives "a", "", "b"), so joining with ':' restores the text. An
// empty text gives no entry at all, not one empty entry, which a shell would read as the current
// folder.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  if (path.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = path.find(':', start);
    out.push_back(path.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

}  // namespace

Locations locations(const fs::path& exe_dir, const fs::path& bundle_data) {
  Locations f;
  f.exe_dir = exe_dir;
  if (!bundle_data.empty()) {
    f.roots.push_back(bundle_data);
    f.roots.push_back(bundle_data.parent_path() / "Resources");
  }
  f.roots.push_back(exe_dir);
  f.roots.push_back(exe_dir.parent_path() / "Resources");
  // The installed layout keeps the shipped files apart from the executable.
  fs::path share = exe_dir.parent_path() / "share" / "vistrel";
  // Of the roots, this one alone is tested on disk; the others are listed untested, and the
  // lookups pass over what they lack.
  if (is_dir(share)) f.roots.push_back(share);
  return f;
}

fs::path exe_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Without a readable /proc link the current folder stands in.
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

fs::path module_folder(const fs::path& exe_dir) {
  const std::string core = "lib" + std::string(tavlo::CORE_MODULE) + ".so";
  if (file_exists(exe_dir / core)) return exe_dir;
  fs::path installed = exe_dir.parent_path() / "lib" / "vistrel";
  if (file_exists(installed / core)) return installed;
  return exe_dir;
}

std::vector<fs::path> tool_candidates(const Locations& f) {
  std::vector<fs::path> out;
  for (const auto& r : f.roots) out.push_back(r / "bin");
  return out;
}

std::string path_completed(const std::string& path, const Locations& f) {
  std::vector<std::string> parts = split_path(path);
  auto listed = [&](const std::string& p) { return std::find(parts.begin(), parts.end(), p) != parts.end(); };
  for (const auto& c : tool_candidates(f)) {
    // `listed` sees `parts` as it grows, so a folder reached through two roots goes in once. Roots
    // A and B with "/usr/bin" give "B/bin:A/bin:/usr/bin".
    if (is_dir(c) && !listed(c.string())) parts.insert(parts.begin(), c.string());
  }
  for (const char* extra : {"/opt/homebrew/bin", "/usr/local/bin"}) {
    if (is_dir(extra) && !listed(extra)) parts.push_back(extra);
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ':';
    out += parts[i];
  }
  return out;
}

void _complete_path(const Locations& f) {
  const char* path = std::getenv("PATH");
  // An unset PATH is treated as empty. setenv must not run while another thread reads the
  // environment, so call this before starting threads.
  std::string amended = path_completed(path ? path : "", f);
  ::setenv("PATH", amended.c_str(), 1);
}

std::string tool_path(const std::string& name, const Locations& f, PathSearch search) {
  // Goes through the roots first to last, so the earliest one wins here, whatever order PATH has.
  // `search` may be null.
  for (const auto& c : tool_candidates(f)) {
    fs::path p = c / name;
    if (executable_file(p)) return p.string();
  }
  return search ? search(name) : std::string();
}

std::string find_sidecar(const std::vector<std::string>& names, const Locations& f) {
  // Root order outranks name order: the second name in the first root beats the first name in the
  // second.
  for (const auto& root : f.roots)
    for (const auto& n : names)
      if (file_exists(root / n)) return (root / n).string();
  return {};
}

std::string _find_logo(const Locations& f) {
  // The fallback path is not checked, so callers must cope with a file that does not exist.
  std::string found = find_sidecar({"vistrel_logo.png"}, f);
  return found.empty() ? (f.exe_dir / "vistrel_logo.png").string() : found;
}

}  // namespace vistrel
