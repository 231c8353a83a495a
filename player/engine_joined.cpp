/*
 * Checks whether a list of pieces runs on one continuous clock, and builds the folder of links and
 * the concat address that present them as one stream. `make` gets a fresh folder, links the pieces
 * in list order and adds each link to the address. The object it returns owns the folder, and its
 * destructor removes it.
 */
#include "player/engine_joined.h"

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <system_error>

namespace tavlo_player::engine {

namespace fs = std::filesystem;

namespace {

// Characters the concat protocol and mpv's URL reading pass as they are.
bool plain(const std::string& text) {
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return !text.empty();
}

// A new folder only this process uses, under /tmp when the usual temporary
// folder's name is not plain.
std::string private_folder(std::string* error) {
  std::error_code ec;
  std::string base = fs::temp_directory_path(ec).string();
  if (ec || !plain(base)) base = "/tmp";
  std::string pattern = base + "/vistrel-pieces-XXXXXX";
  // mkdtemp writes the chosen letters over the X's in `pattern` itself, so the string returned
  // below is the real folder's name.
  if (!mkdtemp(pattern.data())) {
    if (error) *error = "no private folder under " + base;
    return {};
  }
  return pattern;
}

}  // namespace

bool clock_runs_on(const std::vector<double>& starts, const std::vector<std::int64_t>& lengths, Rational fd) {
  if (fd.num <= 0 || fd.den <= 0 || starts.size() != lengths.size()) return false;
  const double frame = static_cast<double>(fd.num) / static_cast<double>(fd.den);
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    const double expected = starts[i] + static_cast<double>(lengths[i]) * frame;
    // Negated so that a NaN time fails too. At 25 fps, 250 frames from 1.0 s put the next piece at
    // 11.0 s, give or take less than 0.02 s.
    if (!(std::fabs(starts[i + 1] - expected) < frame / 2)) return false;
  }
  return true;
}

std::unique_ptr<JoinedStream> JoinedStream::make(const std::vector<std::string>& paths, std::string* error) {
  const std::string folder = private_folder(error);
  if (folder.empty()) return nullptr;
  std::string url = "lavf://concat:";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string link = folder + "/" + std::to_string(i) + ".ts";
    std::error_code ec;
    fs::create_symlink(paths[i], link, ec);
    if (ec) {
      // The reason is put into words before the clean-up, because remove_all overwrites `ec`.
      if (error) *error = "cannot link " + paths[i] + ": " + ec.message();
      fs::remove_all(folder, ec);
      return nullptr;
    }
    url += (i > 0 ? "|" : "") + link;
  }
  return std::unique_ptr<JoinedStream>(new JoinedStream(folder, url));
}

JoinedStream::~JoinedStream() {
  std::error_code ec;
  fs::remove_all(folder_, ec);  // the links only: remove_all does not follow them
}

}  // namespace tavlo_player::engine
