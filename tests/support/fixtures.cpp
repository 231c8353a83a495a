/*
 * Generates test media by running ffmpeg on demand and keeps the results in a cache folder shared
 * by test processes. Each media builder turns its parameters into a file name and an argument list
 * and hands both to make_fixture, which runs ffmpeg only when that name is absent. The name is
 * therefore the whole cache key: a changed recipe under an old name keeps returning the old file
 * until it is deleted. make_p2_card lays such files out as a card and writes the XML that
 * describes them.
 */
#include "tests/support/fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

#include "core/process.h"

namespace fs = std::filesystem;

namespace vistrel_test {

// An unset and an empty variable both lead to the system's temporary folder. The variable is read
// at each call, so changing it during a run moves the cache.
fs::path fixture_dir() {
  const char* env = std::getenv("VISTREL_FIXTURE_DIR");
  fs::path dir = env && *env ? fs::path(env) : fs::temp_directory_path() / "vistrel-fixtures";
  fs::create_directories(dir);
  return dir;
}

namespace {

// Serialises fixture generation between test processes run in parallel by ctest.
class DirLock {
 public:
  // The lock belongs to this opening of the file, so two DirLocks on one folder exclude each other
  // even within a process; taking a second one in the same thread would wait forever. O_CLOEXEC
  // keeps programs started meanwhile, ffmpeg above all, from inheriting the descriptor and with it
  // the lock.
  explicit DirLock(const fs::path& dir) : fd_(::open((dir / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~DirLock() {
    // Closing the only descriptor releases the lock. The kernel does the same when a process dies,
    // so a crashed test leaves no stale lock, only the harmless .lock file.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time and end the lock too early.
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int fd_;
};

}  // namespace

fs::path make_fixture(const std::string& name, const std::vector<std::string>& args) {
  const fs::path dir = fixture_dir();
  const fs::path target = dir / name;
  DirLock lock(dir);
  // Checked only once the lock is held: a process that waited while another made this file finds
  // it here and skips ffmpeg.
  if (fs::exists(target)) return target;
  fs::path work = target;
  // The extension stays last because ffmpeg chooses the container by it where no -f is given:
  // cover_only.mp4 is written as cover_only.part.mp4. A part file left by a killed run never
  // counts as the fixture, and -y overwrites it.
  work.replace_filename(target.stem().string() + ".part" + target.extension().string());
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(work.string());
  tavlo_core::RunOptions options;
  options.limit = std::chrono::minutes(5);
  const auto result = tavlo_core::run(argv, options);
  if (!result.ok()) {
    ADD_FAILURE() << "making fixture '" << name << "' failed: " << result.error << result.err;
    std::error_code ec;
    fs::remove(work, ec);
    return {};
  }
  // Source and target share a folder, so the rename replaces in one step and the final name never
  // shows a half-written file.
  fs::rename(work, target);
  return target;
}

fs::path temp_dir(const std::string& tag) {
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("vistrel-" + tag + "-" + std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

// The variables change for the whole process and are not restored, so call this before the code
// under test looks up its folders and before other threads read the environment.
fs::path private_home(const std::string& tag) {
  const fs::path home = temp_dir(tag);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  return home;
}

void write_file(const fs::path& path, const std::string& bytes) {
  // A bare file name has an empty parent path, which names no folder to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- interlaced material

namespace {

// 50 pictures a second woven into 25 frames: even pictures become the first field.
std::string web(bool top_first) {
  // Each pair of pictures gives alternate lines to one frame of unchanged height. setfield only
  // marks the order and moves no lines, so both parts must switch together: true gives
  // interleave_top with tff.
  return std::string("tinterlace=mode=") + (top_first ? "interleave_top" : "interleave_bottom") +
         ",setfield=" + (top_first ? "tff" : "bff");
}

}  // namespace

// ---- P2 cards

std::string p2_global_id(const std::string& id) { return "060A2B340101010501010D4313000000" + id; }

namespace {

// The cached fixture at `target` as a hard link (a copy where links are not possible):
// a card of hundreds of clips costs no space.
void link(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  // A hard link cannot be made over an existing name, so the old one goes first. The link shares
  // its content with the cached fixture; writing through it would change the fixture for every
  // test.
  fs::remove(target, ec);
  fs::create_hard_link(source, target, ec);
  if (ec) fs::copy_file(source, target, fs::copy_options::overwrite_existing);
}

std::string p2_metadata(const P2Clip& c) {
  // Hides the function of the same name within p2_metadata. An empty id yields no element, so a
  // clip on its own gets an empty Connection.
  auto link = [](const char* wo, const std::string& id) {
    return id.empty()
               ? std::string()
               : "      <" + std::string(wo) + "><GlobalClipID>" + p2_global_id(id) + "</GlobalClipID></" + wo + ">\n";
  };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
         "<P2Main xmlns=\"urn:schemas-Professional-Plug-in:P2:ClipMetadata:v3.1\">\n"
         "  <ClipContent>\n"
         "    <ClipName>" +
         c.id +
         "</ClipName>\n"
         "    <GlobalClipID>" +
         p2_global_id(c.id) +
         "</GlobalClipID>\n"
         "    <Duration>" +
         std::to_string(c.frames) +
         "</Duration>\n"
         "    <Relation>\n"
         "      <OffsetInShot>0</OffsetInShot>\n"
         "      <Connection>\n" +
         link("Previous", c.previous) + link("Next", c.next) +
         "      </Connection>\n"
         "    </Relation>\n"
         "    <EssenceList><Video><StartTimecode>" +
         c.start_tc +
         "</StartTimecode></Video></EssenceList>\n"
         "    <ClipMetadata><UserClipName>" +
         c.name +
         "</UserClipName></ClipMetadata>\n"
         "  </ClipContent>\n"
         "</P2Main>\n";
}

}  // namespace

fs::path fields_two_colours(const std::string& art) {
  if (art == "psf") {
    // Blurred, so that sharp test-pattern edges do not read as combing.
    return make_fixture("fields_psf.mov",
                        {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25,gblur=sigma=3", "-t", "4", "-vf",
                         "format=yuv444p,setfield=tff", "-c:v", "ffv1", "-field_order", "tt"});
  }
  const bool top = art != "bb";
  // Even pictures (the first field) get a red left half, odd ones a green one.
  const std::string half =
      "drawbox=x=0:y=0:w=iw/3:h=ih:color=red:t=fill:enable='eq(mod(n\\,2)\\,0)',"
      "drawbox=x=0:y=0:w=iw/3:h=ih:color=lime:t=fill:enable='eq(mod(n\\,2)\\,1)'";
  // The boxes are drawn before weaving, while n still counts 50 pictures a second: picture 0 with
  // red and picture 1 with lime become the two fields of frame 0.
  return make_fixture("fields_two_colours_" + art + ".mov",
                      {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=50", "-t", "4", "-vf",
                       half + ",format=yuv444p," + web(top), "-c:v", "ffv1", "-field_order", top ? "tt" : "bb"});
}

fs::path h264_1080i(int seconds) {
  // The weave, x264's tff and -field_order all state top field first and must change together. -g
  // 50 allows at most two seconds between keyframes at 25 frames a second.
  return make_fixture("fields_h264_1080i_" + std::to_string(seconds) + "s.mp4",
                      {"-f",           "lavfi",
                       "-i",           "testsrc2=size=1920x1080:rate=50",
                       "-t",           std::to_string(seconds),
                       "-vf",          "format=yuv420p," + web(true),
                       "-c:v",         "libx264",
                       "-preset",      "veryfast",
                       "-g",           "50",
                       "-flags",       "+ilme+ildct",
                       "-x264-params", "tff=1",
                       "-field_order", "tt"});
}

fs::path dv_pal() {
  // The conversion to 4:2:0 comes before weaving, so each field carries the colour of its own
  // picture only.
  return make_fixture("fields_dv_pal.dv", {"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=50", "-t", "3", "-vf",
                                           "format=yuv420p," + web(false), "-c:v", "dvvideo", "-f", "dv"});
}

fs::path cover_only() {
  return make_fixture("cover_only.mp4", {"-f", "lavfi", "-i", "sine=duration=3", "-f", "lavfi", "-i",
                                         "color=red:size=160x90:duration=1", "-map", "0", "-map", "1", "-c:a", "aac",
                                         "-c:v", "mjpeg", "-frames:v", "1", "-disposition:v:0", "attached_pic"});
}

void make_p2_card(const fs::path& root, const std::vector<P2Clip>& clips) {
  const fs::path contents = root / "CONTENTS";
  for (const char* d : {"VIDEO", "AUDIO", "CLIP"}) fs::create_directories(contents / d);
  for (const P2Clip& c : clips) {
    const fs::path video = contents / "VIDEO" / (c.id + ".MXF");
    if (c.keep_bytes >= 0) {
      // A real copy is needed here: cutting a hard link would cut the cached fixture as well. A
      // keep_bytes of 0 gives an empty file.
      fs::copy_file(c.picture, video, fs::copy_options::overwrite_existing);
      fs::resize_file(video, static_cast<std::uintmax_t>(c.keep_bytes));
    } else {
      link(c.picture, video);
    }
    for (int t = 0; t < c.tracks; ++t) {
      // Track numbers have two digits after the clip id: four tracks end in 00 to 03, all with the
      // same sound.
      const std::string nr = (t < 10 ? "0" : "") + std::to_string(t);
      link(c.sound, contents / "AUDIO" / (c.id + nr + ".MXF"));
    }
    write_file(contents / "CLIP" / (c.id + ".XML"), p2_metadata(c));
  }
}

fs::path p2_picture(const std::string& rate, int frames, const std::string& tc) {
  // The slash of a rate would otherwise split the name into folders: "30000/1001", 10 and
  // "10:00:00:00" give 30000-1001_10_10-00-00-00.
  std::string tag = rate + "_" + std::to_string(frames) + "_" + tc;
  for (char& ch : tag)
    if (ch == '/' || ch == ':' || ch == ';') ch = '-';
  return make_fixture("p2_picture_" + tag + ".mxf",
                      {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=" + rate, "-frames:v", std::to_string(frames),
                       "-c:v", "mpeg2video", "-b:v", "2M", "-timecode", tc, "-f", "mxf"});
}

fs::path p2_sound(int seconds) {
  return make_fixture("p2_sound_" + std::to_string(seconds) + "s.mxf",
                      {"-f", "lavfi", "-i", "sine=f=440:d=" + std::to_string(seconds), "-c:a", "pcm_s16le", "-ar",
                       "48000", "-ac", "1", "-f", "mxf_opatom"});
}

fs::path small_ocio_config() {
  const fs::path file = fixture_dir() / "small_config.ocio";
  // An existing file is kept as it is. With the exponent 2 inverted, a linear 0.25 is displayed as
  // 0.5.
  if (!fs::exists(file))
    write_file(file, R"(ocio_profile_version: 2
roles:
  default: linear
  scene_linear: linear
displays:
  Monitor:
    - !<View> {name: Film, colorspace: display}
    - !<View> {name: Raw, colorspace: linear}
colorspaces:
  - !<ColorSpace>
    name: linear
  - !<ColorSpace>
    name: display
    from_scene_reference: !<ExponentTransform> {value: 2, direction: inverse}
)");
  return file;
}

}  // namespace vistrel_test
