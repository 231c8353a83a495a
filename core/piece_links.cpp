// Links with plain names and the concat lists ffmpeg reads through them.
#include "core/piece_links.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/fs_util.h"
#include "core/tavlo_core.h"
#include "core/text_util.h"

namespace tavlo_core {

namespace fs = std::filesystem;

namespace {

// Links a recording's files under plain names in a temporary folder and builds the ffmpeg
// arguments that read them in order. The folder is made first, then each kind of input gets its
// links and list, and last the arguments are put together from names alone, without looking at the
// disk. Writing and reading therefore have to derive the same names from the same kind, index and
// source. The links go away with the object, so it must outlive the ffmpeg run that uses them.
bool plain_path(const std::string& path) {
  return !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
    return c == '/' || c == '.' || c == '_' || c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9');
  });
}

bool is_transport_stream(const std::string& path) {
  const std::string ext = lower(extension_of(base_name(path)));
  return ext == ".mts" || ext == ".m2ts";
}

std::string list_name(const std::string& kind) { return kind + "list.txt"; }

}  // namespace

std::string piece_link_name(const std::string& kind, std::size_t index, const std::string& source) {
  // Five digits at least: index 7 gives "00007", and 100000 simply grows to six. A 64-bit index
  // needs at most 20 digits, which fits with the closing zero.
  char number[24];
  std::snprintf(number, sizeof number, "%05zu", index);
  std::string ext = lower(extension_of(base_name(source)));
  const bool plain = std::all_of(ext.begin(), ext.end(),
                                 [](char c) { return c == '.' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
  // An extension with any other character is dropped whole, not cleaned, so the third "v" link
  // becomes just "v00002".
  if (!plain) ext.clear();
  return kind + number + ext;
}

std::vector<std::string> concat_input(const std::string& dir, const std::string& kind,
                                      const std::vector<std::string>& sources) {
  // The first source decides for all of them, so one kind must not mix transport streams with
  // other files. Two .mts sources of kind "v" in /tmp/x give
  // "concat:/tmp/x/v00000.mts|/tmp/x/v00001.mts".
  if (!sources.empty() && is_transport_stream(sources.front())) {
    std::string inputs = "concat:";
    for (std::size_t i = 0; i < sources.size(); ++i)
      inputs += (i ? "|" : "") + join(dir, piece_link_name(kind, i, sources[i]));
    return {"-i", inputs};
  }
  // With "-safe 1" the demuxer accepts only relative names of plain characters, which the link
  // names are.
  return {"-f", "concat", "-safe", "1", "-i", join(dir, list_name(kind))};
}

namespace {

// The dash keeps channels apart: without it, channel 1 with index 100000 and channel 11 with index
// 0 would both be "a1100000".
std::string channel_kind(std::size_t k) { return "a" + std::to_string(k) + "-"; }

// The pieces' own sound read through lists of its own, cut at each piece's end.
constexpr const char* SOUND_KIND = "s";

// Asked both when the links are written and when the arguments are built; both need the same
// timing, or ffmpeg would be given a sound list that was never written.
bool sound_of_its_own(const Recording& r, PieceTiming timing) {
  return timing == PieceTiming::FramesSoundCut && r.channels() == 0 && !r.pieces.empty() &&
         !is_transport_stream(r.pieces.front().path);
}

}  // namespace

std::vector<std::string> recording_input(const std::string& dir, const Recording& r, PieceTiming timing) {
  std::vector<std::string> argv = concat_input(dir, "v", r.files());
  const bool own_sound = sound_of_its_own(r, timing);
  if (own_sound) {
    const auto input = concat_input(dir, SOUND_KIND, r.files());
    argv.insert(argv.end(), input.begin(), input.end());
  }
  const std::size_t channels = r.channels();
  for (std::size_t k = 0; k < channels; ++k) {
    const auto input = concat_input(dir, channel_kind(k), r.channel_files(k));
    argv.insert(argv.end(), input.begin(), input.end());
  }
  // Maps count inputs in the order added above: the picture is input 0, so channel k is input k +
  // 1. Two channels give 0:v:0, 1:a:0 and 2:a:0.
  argv.insert(argv.end(), {"-map", "0:v:0"});
  // The "?" lets a recording without sound through; the channel maps below lack it, so a channel
  // file without sound makes ffmpeg fail.
  if (channels == 0)
    argv.insert(argv.end(), {"-map", own_sound ? "1:a?" : "0:a?"});
  else
    for (std::size_t k = 0; k < channels; ++k) argv.insert(argv.end(), {"-map", std::to_string(k + 1) + ":a:0"});
  return argv;
}

std::optional<std::vector<std::string>> PieceLinks::link_recording(const Recording& r, PieceTiming timing,
                                                                   std::string* error) {
  const std::vector<double> seconds = timing == PieceTiming::AsFound ? std::vector<double>{} : r.piece_seconds();
  const bool cut = timing == PieceTiming::FramesSoundCut;
  if (!input("v", r.files(), error, seconds)) return std::nullopt;
  if (sound_of_its_own(r, timing) && !input(SOUND_KIND, r.files(), error, seconds, true)) return std::nullopt;
  for (std::size_t k = 0; k < r.channels(); ++k) {
    const std::vector<std::string> files = r.channel_files(k);
    // Lengths are matched to files by index, so a channel missing one piece's file would put later
    // sound at the wrong time.
    if (files.size() != r.pieces.size()) {
      if (error) *error = "The pieces of the recording have different sound channels.";
      return std::nullopt;
    }
    if (!input(channel_kind(k), files, error, seconds, cut)) return std::nullopt;
  }
  return recording_input(dir_, r, timing);
}

std::unique_ptr<PieceLinks> PieceLinks::make(const std::string& prefix, std::string* error) {
  std::string base = "/tmp";
  std::error_code ec;
  const std::string tmp = fs::temp_directory_path(ec).string();
  if (!ec && plain_path(tmp)) base = tmp;
  std::string templ = join(base, prefix + "XXXXXX");
  // mkdtemp replaces the X's inside `templ` itself, which afterwards holds the folder's real name.
  if (!::mkdtemp(templ.data())) {
    if (error) *error = "Cannot make a working folder: " + std::string(std::strerror(errno));
    return nullptr;
  }
  return std::unique_ptr<PieceLinks>(new PieceLinks(templ));
}

PieceLinks::~PieceLinks() {
  std::error_code ec;
  // Removes the links, not the files they point to; the error code keeps a failure from throwing
  // out of the destructor.
  fs::remove_all(dir_, ec);
}

std::optional<std::vector<std::string>> PieceLinks::input(const std::string& kind,
                                                          const std::vector<std::string>& sources, std::string* error,
                                                          const std::vector<double>& seconds, bool cut) {
  auto fail = [&](const std::string& why) -> std::optional<std::vector<std::string>> {
    if (error) *error = "Cannot prepare the pieces: " + why;
    return std::nullopt;
  };
  if (sources.empty()) return fail("there are none");
  std::ofstream out(join(dir_, list_name(kind)));
  out << "ffconcat version 1.0\n";
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string name = piece_link_name(kind, i, sources[i]);
    std::error_code ec;
    // Fails when the link already exists, so each kind can be used only once per object.
    fs::create_symlink(sources[i], join(dir_, name), ec);
    if (ec) return fail(ec.message());
    out << "file '" << name << "'\n";
    // A length of 0 or less writes no line, leaving that piece as long as ffmpeg finds it. 100
    // frames at 30000/1001 give "duration 3.336667".
    if (i < seconds.size() && seconds[i] > 0) {
      char line[48];
      std::snprintf(line, sizeof line, "duration %.6f\n", seconds[i]);
      out << line;
      if (cut) {
        std::snprintf(line, sizeof line, "outpoint %.6f\n", seconds[i]);
        out << line;
      }
    }
  }
  // Closing first flushes the buffer, so a full disk shows up in the test that follows.
  out.close();
  if (!out) return fail("the list file cannot be written");
  return concat_input(dir_, kind, sources);
}

}  // namespace tavlo_core
