// Files cut short, told from their container's structure: real files of every
// container the fixtures make, cut at several points, against what ffprobe reads
// of the same bytes; whole files never flagged; bad input (missing, FIFO, empty,
// garbage sample tables) answered at once, never a hang or a crash.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

#include "core/process.h"
#include "core/truncation.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using tavlo_core::Truncation;
using State = tavlo_core::Truncation::State;

namespace {

const std::vector<std::string> kPicture = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                                           "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                           "-t", "4"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

struct Container {
  const char* name;
  fs::path file;
  bool index_first;  // the index survives any cut past the first quarter
};

// 4 s at 25 fps (100 frames), picture and sound, in every container the card
// check meets.
std::vector<Container> containers() {
  using vistrel_test::make_fixture;
  return {
      {"MOV, moov first",
       make_fixture("trunc_moov_first.mov", with(kPicture, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                                                            "pcm_s16le", "-movflags", "+faststart"})),
       true},
      {"MOV, moov last",
       make_fixture("trunc_moov_last.mov",
                    with(kPicture, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le"})),
       false},
      {"MP4",
       make_fixture("trunc.mp4", with(kPicture, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-movflags",
                                                 "+faststart"})),
       true},
      {"MXF OP1a",
       make_fixture("trunc_op1a.mxf", with(kPicture, {"-c:v", "mpeg2video", "-q:v", "4", "-c:a", "pcm_s16le",
                                                      "-timecode", "10:00:00:00"})),
       true},
      {"MXF OP-Atom picture",
       make_fixture("trunc_opatom_v.mxf", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "4", "-c:v",
                                           "dnxhd", "-b:v", "36M", "-pix_fmt", "yuv422p", "-f", "mxf_opatom"}),
       true},
      {"MXF OP-Atom sound",
       make_fixture("trunc_opatom_a.mxf", {"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "4", "-c:a",
                                           "pcm_s16le", "-f", "mxf_opatom"}),
       true},
      {"MTS",
       make_fixture("trunc.mts",
                    with(kPicture, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "ac3", "-f", "mpegts"})),
       true},
  };
}

std::string ffprobe(const fs::path& file, const std::string& entries) {
  const auto r = tavlo_core::run(
      {"ffprobe", "-v", "quiet", "-select_streams", "0", "-show_entries", entries, "-of", "csv=p=0", file.string()});
  EXPECT_TRUE(r.started) << r.error;
  return r.out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

std::string describe(const Truncation& t) {
  std::ostringstream s;
  s << "state " << static_cast<int>(t.state) << " [" << t.container << "] " << t.reason << " units " << t.units_present
    << "/" << t.units_total << " seconds " << t.seconds_present << "/" << t.seconds_total;
  return s.str();
}

fs::path cut_copy(const fs::path& file, long long bytes, const fs::path& dir) {
  const std::string all = vistrel_test::read_file(file);
  const fs::path out = dir / ("cut_" + std::to_string(bytes) + "_" + file.filename().string());
  vistrel_test::write_file(out, all.substr(0, static_cast<std::size_t>(bytes)));
  return out;
}

}  // namespace

TEST(Truncation, WholeFilesAreNeverFlagged) {
  for (const auto& c : containers()) {
    SCOPED_TRACE(c.name);
    const Truncation t = tavlo_core::check_truncation(c.file.string());
    EXPECT_EQ(t.state, State::Whole) << describe(t);
    if (t.units_total >= 0) {
      EXPECT_EQ(t.units_present, t.units_total) << describe(t);
      EXPECT_NEAR(t.seconds_total, 4.0, 0.05) << describe(t);
    }
  }
}

TEST(Truncation, CutCopiesAreFoundWithWhatIsMissing) {
  const fs::path dir = vistrel_test::temp_dir("trunc");
  for (const auto& c : containers()) {
    const long long size = static_cast<long long>(fs::file_size(c.file));
    for (double at : {0.3, 0.55, 0.8}) {
      // Off the transport stream's packet grid (an odd byte count), as a copy
      // broken off mid-write leaves it.
      const long long bytes = static_cast<long long>(static_cast<double>(size) * at) | 1;
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(bytes) + " of " + std::to_string(size));
      const fs::path cut = cut_copy(c.file, bytes, dir);
      const Truncation t = tavlo_core::check_truncation(cut.string());
      ASSERT_EQ(t.state, State::Truncated) << describe(t);
      EXPECT_FALSE(t.reason.empty());
      const std::string name = c.name;
      if (!c.index_first) {
        EXPECT_NE(t.reason.find("moov"), std::string::npos) << t.reason;
        EXPECT_EQ(t.units_present, -1) << "nothing to count without the index";
        continue;
      }
      if (name == "MTS") {
        // How far the picture runs: its last presentation time against its first,
        // as ffprobe reads the cut file (the last picture may be partly there).
        const auto pts = lines(ffprobe(cut, "packet=pts_time"));
        ASSERT_GE(pts.size(), 2u);
        double lo = 1e9, hi = -1;
        for (const auto& p : pts)
          if (p != "N/A") lo = std::min(lo, std::stod(p)), hi = std::max(hi, std::stod(p));
        EXPECT_NEAR(t.seconds_present, hi - lo, 0.1) << describe(t);
        continue;
      }
      EXPECT_EQ(t.units_total, name == "MXF OP-Atom sound" ? 192000 : 100) << describe(t);
      EXPECT_NEAR(t.seconds_total, 4.0, 0.001);
      if (name.rfind("MXF", 0) == 0) {
        // ffprobe reads the complete edit units and the one the cut runs through.
        const auto packets = lines(ffprobe(cut, "packet=pos"));
        const long long read = static_cast<long long>(packets.size());
        const double per_packet = name == "MXF OP-Atom sound" ? 1920.0 : 1.0;  // samples in one edit unit of 25
        const double present = static_cast<double>(t.units_present) / per_packet;
        EXPECT_LE(present, static_cast<double>(read)) << describe(t);
        EXPECT_GE(present, static_cast<double>(read - 1)) << describe(t);
      } else {
        // Exactly the pictures whose bytes all lie before the cut, counted from the
        // whole file's packets (file positions and sizes).
        long long whole = 0;
        bool ended = false;
        for (const auto& l : lines(ffprobe(c.file, "packet=pos,size"))) {
          const auto comma = l.find(',');
          if (!ended && std::stoll(l.substr(0, comma)) + std::stoll(l.substr(comma + 1)) <= bytes)
            ++whole;
          else
            ended = true;
        }
        EXPECT_EQ(t.units_present, whole) << describe(t);
        EXPECT_TRUE(t.units_are_frames);
      }
      EXPECT_NEAR(t.seconds_present, static_cast<double>(t.units_present) / (name == "MXF OP-Atom sound" ? 48000 : 25),
                  1e-6);
    }
  }
  fs::remove_all(dir);
}

TEST(Truncation, TheSixSecondMp4CutInHalfIsFound) {
  // The file that passed the card check before: moov first, half of it gone.
  const fs::path mp4 =
      vistrel_test::make_fixture("trunc_6s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi",
                                                  "-i", "sine=sample_rate=48000", "-t", "6", "-c:v", "libx264",
                                                  "-preset", "ultrafast", "-c:a", "aac", "-movflags", "+faststart"});
  const fs::path dir = vistrel_test::temp_dir("trunc6");
  const fs::path cut = cut_copy(mp4, static_cast<long long>(fs::file_size(mp4) / 2), dir);
  const Truncation t = tavlo_core::check_truncation(cut.string());
  EXPECT_EQ(t.state, State::Truncated) << describe(t);
  EXPECT_EQ(t.units_total, 150);
  EXPECT_GT(t.units_present, 50);
  EXPECT_LT(t.units_present, 100);
  fs::remove_all(dir);
}

TEST(Truncation, BadInputIsAnsweredAtOnce) {
  const fs::path dir = vistrel_test::temp_dir("trunc-bad");
  // Missing.
  EXPECT_EQ(tavlo_core::check_truncation((dir / "gone.mov").string()).state, State::Unreadable);
  // A FIFO nobody writes to: opening it for reading in blocking mode would hang.
  const fs::path fifo = dir / "pipe.mov";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(tavlo_core::check_truncation(fifo.string()).state, State::Unreadable);
  // A folder named like a clip.
  fs::create_directory(dir / "folder.mxf");
  EXPECT_EQ(tavlo_core::check_truncation((dir / "folder.mxf").string()).state, State::Unreadable);
  // Empty.
  vistrel_test::write_file(dir / "empty.mp4", "");
  const Truncation empty = tavlo_core::check_truncation((dir / "empty.mp4").string());
  EXPECT_EQ(empty.state, State::Truncated);
  EXPECT_NE(empty.reason.find("0 bytes"), std::string::npos) << empty.reason;
  // Not media at all: nothing to say.
  vistrel_test::write_file(dir / "notes.mov", "just some words, no atoms here at all\n");
  EXPECT_EQ(tavlo_core::check_truncation((dir / "notes.mov").string()).state, State::NotChecked);
  fs::remove_all(dir);
}

TEST(Truncation, GarbageSampleTablesAreDamagedNotACrash) {
  const fs::path mp4 = containers()[2].file;
  const std::string whole = vistrel_test::read_file(mp4);
  ASSERT_FALSE(whole.empty());
  auto patched = [&](const char* atom, std::size_t at, const std::string& bytes) {
    std::string b = whole;
    const std::size_t pos = b.find(atom);
    EXPECT_NE(pos, std::string::npos) << atom;
    b.replace(pos + 4 + at, bytes.size(), bytes);  // `at` counts from the end of the type
    return tavlo_core::check_truncation_of_bytes(b);
  };
  const std::string ff("\xff\xff\xff\xff", 4);
  const std::string zero("\0\0\0\0", 4);
  struct Case {
    const char* what;
    Truncation t;
  };
  const std::vector<Case> cases = {
      {"sample count beyond the table", patched("stsz", 8, ff)},
      {"chunk count beyond the table", patched("stco", 4, ff)},
      {"sample-to-chunk count beyond the table", patched("stsc", 4, ff)},
      {"first chunk 0", patched("stsc", 8, zero)},
      {"time-to-sample count beyond the table", patched("stts", 4, ff)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.t.state, State::Damaged) << describe(c.t);
  }
  // Random bytes written over the index: any answer, never a crash or a hang.
  const std::size_t moov = whole.find("moov");
  ASSERT_NE(moov, std::string::npos);
  std::mt19937 rng(29);
  for (int round = 0; round < 300; ++round) {
    std::string b = whole;
    for (int k = 0; k < 8; ++k) b[moov + rng() % 2000] = static_cast<char>(rng());
    (void)tavlo_core::check_truncation_of_bytes(b);
  }
}
