// Media fixtures generated with the real ffmpeg at test time and cached in the
// build tree (VISTREL_FIXTURE_DIR). Nothing binary is committed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vistrel_test {

// Folder of the fixture cache (created on demand).
std::filesystem::path fixture_dir();

// Answers fixture_dir()/name, making it first when absent by running
//   ffmpeg -nostdin -y -hide_banner -loglevel error <args...> <work file>
// and renaming the work file into place after a clean exit. Safe across
// concurrently running test processes. Fails the test (ADD_FAILURE) and answers
// an empty path when ffmpeg fails.
std::filesystem::path make_fixture(const std::string& name, const std::vector<std::string>& args);

// A fresh empty folder for one test, removed by the caller or left in /tmp.
std::filesystem::path temp_dir(const std::string& tag);
// A fresh temporary folder made this process's home: HOME, XDG_CONFIG_HOME
// (<home>/.config) and XDG_CACHE_HOME (<home>/.cache) point into it, so the
// program under test reads and writes its preferences and caches there only.
std::filesystem::path private_home(const std::string& tag);

// Writes `bytes` to `path` (creating parent folders).
void write_file(const std::filesystem::path& path, const std::string& bytes);
// The bytes of the file at `path`; "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// ---- interlaced material (25 frames a second, made from 50 pictures a second)

// 320x180, 4 s, lossless 4:4:4 (FFV1 in MOV), so no chroma is shared between the
// lines of the two fields. `art`:
//   "tt"  top field first: the left third is red in the first field of every frame
//         and green in the second; the rest is a moving test picture, so
//         ffmpeg's interlace detection can tell the order;
//   "bb"  the same, bottom field first;
//   "psf" progressive motion (no fields) flagged top field first.
std::filesystem::path fields_two_colours(const std::string& art);
// Long-GOP H.264 1080i25, top field first (interlaced coding), `seconds` long.
std::filesystem::path h264_1080i(int seconds = 4);
// DV PAL 720x576 at 25, bottom field first, 3 s.
std::filesystem::path dv_pal();
// 3 s of sound with a 160x90 cover picture and no moving picture: ffprobe lists a
// picture stream, yet the engine, the thumbnail maker and an ffmpeg still (which
// seeks to one second) get no frame out of it.
std::filesystem::path cover_only();

// One clip of a P2 card made by make_p2_card.
struct P2Clip {
  std::string id;                 // the card's running name: CONTENTS/VIDEO/<id>.MXF
  std::string name;               // the camera's clip name (UserClipName)
  std::filesystem::path picture;  // the picture MXF copied to VIDEO
  std::filesystem::path sound;    // a mono MXF copied to AUDIO once per track
  int tracks = 4;
  std::string start_tc;       // StartTimecode of the metadata
  long long frames = 0;       // Duration of the metadata
  std::string previous;       // id of the file before it in a spanned recording ("" = none)
  std::string next;           // id of the file after it ("" = none)
  long long keep_bytes = -1;  // >= 0: the picture is cut to this many bytes (a truncated file)
};

// The GlobalClipID make_p2_card writes for a clip id.
std::string p2_global_id(const std::string& id);

// Builds a P2 card under `root`: CONTENTS/VIDEO, AUDIO and CLIP with one metadata
// file per clip (its name, start timecode, length and place in a spanned recording).
// Media files are hard links to the fixtures (copies where that fails; always a
// copy for a truncated picture).
void make_p2_card(const std::filesystem::path& root, const std::vector<P2Clip>& clips);

// A picture MXF (MPEG-2, 320x180) of `frames` frames at `rate` ("25", "30000/1001")
// with the container timecode `tc`, made once and cached.
std::filesystem::path p2_picture(const std::string& rate, int frames, const std::string& tc);
// A mono PCM sound MXF (OP-Atom) of `seconds`, made once and cached.
std::filesystem::path p2_sound(int seconds);

// A small OpenColorIO config: colour spaces "linear" and "display" (the square
// root of linear), one display "Monitor" with the views "Film" (display) and
// "Raw" (linear). Written once into the fixture folder.
std::filesystem::path small_ocio_config();

}  // namespace vistrel_test
