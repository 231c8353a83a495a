// Clip facts read in process against ffprobe as the oracle (record, probe result,
// errors, the list's codec label), the clip-facts cache, and the codec reader of
// the list on a folder of several hundred clips.
#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/card_facts.h"
#include "core/tavlo_core.h"
#include "tests/core/media.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace tavlo_core;
using namespace std::chrono_literals;
using nlohmann::json;
using vistrel_test::temp_dir;
using vistrel_test::write_file;

namespace {

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void expect_same_probe(const ProbeResult& want, const ProbeResult& got) {
  EXPECT_EQ(got.audio_tracks, want.audio_tracks);
  EXPECT_EQ(got.audio_channels, want.audio_channels);
  EXPECT_EQ(got.audio_layouts, want.audio_layouts);
  EXPECT_EQ(got.field_order, want.field_order);
  EXPECT_EQ(got.real_fps, want.real_fps);
  EXPECT_EQ(got.base, want.base);
  EXPECT_EQ(got.ntsc, want.ntsc);
  EXPECT_EQ(got.drop, want.drop);
  EXPECT_EQ(got.total_frames, want.total_frames);
  EXPECT_EQ(got.codec, want.codec);
  EXPECT_EQ(got.codec_profile, want.codec_profile);
  EXPECT_EQ(got.codec_detail, want.codec_detail);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.start_frame, want.start_frame);
  EXPECT_EQ(got.tc_in_file, want.tc_in_file);
  EXPECT_EQ(got.has_audio, want.has_audio);
}

void expect_same_record(const LogProject& want, const LogProject& got) {
  EXPECT_EQ(got.media_path, want.media_path);
  EXPECT_EQ(got.real_fps, want.real_fps);
  EXPECT_EQ(got.base, want.base);
  EXPECT_EQ(got.ntsc, want.ntsc);
  EXPECT_EQ(got.drop, want.drop);
  EXPECT_EQ(got.total_frames, want.total_frames);
  EXPECT_EQ(got.start_frame, want.start_frame);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.has_audio, want.has_audio);
  EXPECT_EQ(got.audio_channels, want.audio_channels);
  EXPECT_EQ(got.field_order, want.field_order);
  EXPECT_EQ(got.audio_layouts, want.audio_layouts);
  EXPECT_EQ(got.audio_tracks, want.audio_tracks);
  EXPECT_EQ(got.codec, want.codec);
  EXPECT_EQ(got.codec_profile, want.codec_profile);
  EXPECT_EQ(got.codec_detail, want.codec_detail);
}

// The list's codec query as it runs today: one ffprobe per clip with these
// arguments, its answer read as the list reads it.
CodecFacts ffprobe_codec_query(const std::string& path) {
  const auto r = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-print_format", "json", "-show_entries",
                      "stream=codec_name,profile,pix_fmt,bit_rate:format=bit_rate,duration:format_tags=company_name,"
                      "product_name",
                      path});
  CodecFacts facts;
  const json doc = json::parse(r.out, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return facts;
  json stream = json::object();
  if (auto s = doc.find("streams"); s != doc.end() && s->is_array() && !s->empty() && (*s)[0].is_object())
    stream = (*s)[0];
  json fmt = json::object();
  if (auto f = doc.find("format"); f != doc.end() && f->is_object()) fmt = *f;
  double duration = 0.0;
  if (auto d = fmt.find("duration"); d != fmt.end() && d->is_string()) duration = std::stod(d->get<std::string>());
  if (auto c = stream.find("codec_name"); c != stream.end() && c->is_string()) facts.codec = c->get<std::string>();
  facts.mark = codec_label(stream, path, duration, &fmt, true);
  return facts;
}

// A P2 card whose clip is an OP-Atom picture file with its sound in two
// OP-Atom files of their own, and clip metadata that moves the start.
fs::path p2_opatom_card() {
  const auto card = temp_dir("facts-p2") / "CARD";
  fs::create_directories(card / "CONTENTS/VIDEO");
  fs::create_directories(card / "CONTENTS/AUDIO");
  fs::copy_file(core_media::dnxhd_opatom(), card / "CONTENTS/VIDEO/0001XY.MXF");
  fs::copy_file(core_media::pcm_opatom(), card / "CONTENTS/AUDIO/0001XY00.MXF");
  fs::copy_file(core_media::pcm_opatom(), card / "CONTENTS/AUDIO/0001XY01.MXF");
  write_file(card / "CONTENTS/CLIP/0001XY.XML",
             "<P2Main><ClipContent><Duration>5</Duration><EssenceList><Video><StartTimecode>11:22:33:04"
             "</StartTimecode></Video></EssenceList></ClipContent></P2Main>");
  return card / "CONTENTS/VIDEO/0001XY.MXF";
}

std::string probe_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const ProbeError& e) {
    return e.what();
  }
  return "(no error)";
}

// Children of this process right now (over all its threads), whoever started them.
std::size_t own_children() {
  std::size_t n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    std::string pid;
    while (in >> pid) ++n;
  }
  return n;
}

}  // namespace

TEST(ClipFacts, InProcessRecordProbeAndCodecLabelEqualFfprobesFieldByField) {
  const auto dir = temp_dir("facts-odd");
  const auto good = file_bytes(core_media::h264_25());
  write_file(dir / "truncated.mov", good.substr(0, good.size() / 2));
  write_file(dir / "empty.mov", "");
  ASSERT_EQ(::mkfifo((dir / "pipe.mov").c_str(), 0644), 0);
  const std::vector<fs::path> files{
      core_media::h264_23976(),
      core_media::h264_25(),
      core_media::h264_2997_drop(),
      core_media::timecode_on_data(),
      core_media::interlaced_tff(),
      core_media::interlaced_bff(),
      core_media::psf(),
      core_media::fields_red_green(true),
      core_media::fields_red_green(false),
      core_media::two_audio_streams(),
      core_media::audio_only(),
      core_media::avc_intra(),
      core_media::p2_mxf(),
      core_media::vp9_webm(),
      core_media::av1_webm(),
      core_media::prores_mov(),
      core_media::dnxhd_opatom(),
      core_media::pcm_opatom(),
      core_media::mpeg2_ts(),
      p2_opatom_card(),
      dir / "truncated.mov",
      dir / "empty.mov",
      dir / "pipe.mov",
      dir / "missing.mov",
  };
  forget_clip_facts();
  int compared = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    ASSERT_FALSE(f.empty());
    const std::string path = f.string();
    std::optional<ProbeResult> oracle;
    const std::string oracle_error = probe_error([&] { oracle = probe_media(path); });
    std::optional<ProbeResult> mine;
    const std::string my_error = probe_error([&] { mine = probe_media_in_process(path); });
    EXPECT_EQ(my_error, oracle_error);
    if (oracle && mine) {
      expect_same_probe(*oracle, *mine);
      const auto [want_record, want_probe] = project_from_probe(path, *oracle);
      const auto [record, probe] = clip_facts(path);
      expect_same_record(want_record, record);
      expect_same_probe(want_probe, probe);
      ++compared;
    } else {
      EXPECT_EQ(probe_error([&] { clip_facts(path); }), oracle_error);
    }
    if (fs::is_regular_file(f)) {
      EXPECT_EQ(clip_codec(path), ffprobe_codec_query(fs::absolute(f).string()));
    }
  }
  EXPECT_EQ(compared, 18);  // every clip with a picture stream was compared, not skipped
  EXPECT_EQ(running_children(), 0u);
}

TEST(ClipFacts, P2OpAtomClipTakesStartAndLengthFromItsMetadata) {
  const auto [record, probe] = clip_facts(p2_opatom_card().string());
  EXPECT_EQ(record.codec, "dnxhd");
  EXPECT_EQ(record.start_frame, tc_to_frames("11:22:33:04", 25));
  EXPECT_EQ(record.total_frames, 5);
  EXPECT_TRUE(probe.tc_in_file);
  EXPECT_FALSE(record.has_audio);  // the sound lives in files of its own
}

TEST(ClipFacts, TheListsReadServesTheLoadAndAChangedFileIsReadAgain) {
  const auto dir = temp_dir("facts-cache");
  const auto clip = dir / "clip.mov";
  fs::copy_file(core_media::h264_23976(), clip);
  const std::size_t before = clip_fact_reads();
  EXPECT_EQ(clip_codec(clip.string()).codec, "h264");
  EXPECT_EQ(clip_fact_reads(), before + 1);
  // The load path after the list: no second read, and no child process.
  const auto [record, probe] = clip_facts(clip.string());
  EXPECT_EQ(record.base, 24);
  EXPECT_EQ(audio_codec_names(clip.string()), std::vector<std::string>{"aac"});
  EXPECT_EQ(clip_fact_reads(), before + 1);
  // Another clip written under the same name is another identity.
  fs::remove(clip);
  fs::copy_file(core_media::prores_mov(), clip);
  EXPECT_EQ(clip_facts(clip.string()).first.codec, "prores");
  EXPECT_EQ(clip_fact_reads(), before + 2);
}

TEST(ClipFacts, AStoppedReadCachesNothingAndAsksNoFfprobe) {
  const auto dir = temp_dir("facts-stop");
  const auto clip = dir / "clip.mov";
  fs::copy_file(core_media::h264_23976(), clip);
  const std::size_t children = running_children();
  try {
    clip_facts_stoppbar(clip.string(), [] { return true; });
    ADD_FAILURE() << "a stopped read answers no facts";
  } catch (const ProbeError& e) {
    EXPECT_EQ(std::string(e.what()), "cancelled: clip.mov");
  }
  EXPECT_EQ(running_children(), children);
  // Not stopped: the same facts as clip_facts, read now (nothing was cached).
  const std::size_t before = clip_fact_reads();
  const auto [record, probe] = clip_facts_stoppbar(clip.string(), [] { return false; });
  EXPECT_EQ(clip_fact_reads(), before + 1);
  EXPECT_EQ(record.base, 24);
  EXPECT_EQ(clip_facts(clip.string()).first.start_frame, record.start_frame);
  EXPECT_EQ(clip_fact_reads(), before + 1);
  fs::remove_all(dir);
}

TEST(ClipFacts, ManyThreadsAskingAtOnceGetTheSameFacts) {
  const auto clip = core_media::interlaced_tff().string();
  const auto want = probe_media(clip);
  forget_clip_facts();
  std::vector<std::thread> threads;
  std::vector<ProbeResult> got(6);
  for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = clip_facts(clip).second; });
  for (auto& t : threads) t.join();
  for (const auto& g : got) expect_same_probe(want, g);
}

// A folder of several hundred clips, as the list asks for them: visible rows
// first, the rest behind; leaving the folder stops the work.
class CodecFolder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::vector<fs::path> sources{core_media::h264_25(),  core_media::avc_intra(),  core_media::prores_mov(),
                                        core_media::vp9_webm(), core_media::audio_only(), core_media::interlaced_tff()};
    folder_ = new fs::path(temp_dir("facts-folder"));
    want_ = new std::map<std::string, CodecFacts>;
    std::map<fs::path, CodecFacts> by_source;
    for (const auto& src : sources) by_source[src] = ffprobe_codec_query(src.string());
    for (std::size_t i = 0; i < 300; ++i) {
      const fs::path& src = sources[i % sources.size()];
      char name[32];
      std::snprintf(name, sizeof name, "clip%03zu", i);
      const fs::path clip = *folder_ / (name + src.extension().string());
      fs::copy_file(src, clip);
      (*want_)[clip.string()] = by_source[src];
    }
  }
  static void TearDownTestSuite() {
    fs::remove_all(*folder_);
    delete folder_;
    delete want_;
  }
  static fs::path* folder_;
  static std::map<std::string, CodecFacts>* want_;  // path → the ffprobe query's answer
};
fs::path* CodecFolder::folder_ = nullptr;
std::map<std::string, CodecFacts>* CodecFolder::want_ = nullptr;

TEST_F(CodecFolder, EveryRowGetsTheLabelOfTheFfprobeQueryWithoutAChild) {
  forget_clip_facts();
  ASSERT_EQ(own_children(), 0u);
  CodecReader reader;  // the list's pool of two workers
  for (const auto& [path, facts] : *want_) reader.request(path, false);
  std::vector<CodecAnswer> answers;
  std::size_t most_children = 0;
  while (answers.size() < want_->size()) {
    for (auto& a : reader.collect()) answers.push_back(std::move(a));
    most_children = std::max(most_children, own_children());
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(most_children, 0u);
  EXPECT_EQ(reader.pending(), 0u);
  std::set<std::string> seen;
  for (const auto& a : answers) {
    SCOPED_TRACE(a.path);
    EXPECT_TRUE(seen.insert(a.path).second);  // each row once
    EXPECT_EQ(a.facts, want_->at(a.path));
  }
  EXPECT_EQ(seen.size(), want_->size());
  // Asking again in the same generation reads nothing twice.
  reader.request(answers.front().path, true);
  EXPECT_EQ(reader.pending(), 0u);
  EXPECT_TRUE(reader.collect().empty());
}

TEST_F(CodecFolder, VisibleRowsAreReadBeforeTheRest) {
  forget_clip_facts();
  const std::size_t before = clip_fact_reads();
  // One worker, so that the order of the answers is the order of the reads.
  CodecReader reader(1);
  std::vector<std::string> all;
  for (const auto& [path, facts] : *want_) all.push_back(path);
  for (const auto& p : all) reader.request(p, false);
  // The rows scrolled into view are asked for again as visible.
  const std::set<std::string> visible(all.end() - 20, all.end());
  for (const auto& p : visible) reader.request(p, true);
  // Rows the worker had taken before: the reads started so far and at most one
  // about to start.
  const std::size_t taken_before = clip_fact_reads() - before + 1;
  std::vector<CodecAnswer> answers;
  while (answers.size() < all.size()) {
    for (auto& a : reader.collect()) answers.push_back(std::move(a));
    std::this_thread::sleep_for(5ms);
  }
  std::size_t last_visible = 0;
  for (std::size_t i = 0; i < answers.size(); ++i)
    if (visible.contains(answers[i].path)) last_visible = i;
  EXPECT_LT(last_visible, visible.size() + taken_before);
}

TEST_F(CodecFolder, WithdrawnRowsAreNotReadAndEachAnswerRingsOnce) {
  // The list withdraws the rows that scrolled far away and is woken for each answer.
  forget_clip_facts();
  const std::size_t before = clip_fact_reads();
  CodecReader reader(1);
  std::atomic<int> rings{0};
  reader.on_ready([&] { ++rings; });
  std::vector<std::string> all;
  for (const auto& [path, facts] : *want_) all.push_back(path);
  ASSERT_GE(all.size(), 20u);
  for (const auto& p : all) reader.request(p, false);
  const std::set<std::string> far(all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2), all.end());
  for (const auto& p : far) reader.withdraw(p);
  // Rows the worker had taken before (under load it may have run ahead): the reads
  // started so far and at most one about to start.
  const std::size_t taken = clip_fact_reads() - before + 1;
  const std::size_t ran_ahead = taken > all.size() - far.size() ? taken - (all.size() - far.size()) : 0;
  std::vector<CodecAnswer> answers;
  while (reader.pending() != 0 || answers.size() < all.size() - far.size()) {
    for (auto& a : reader.collect()) answers.push_back(std::move(a));
    std::this_thread::sleep_for(5ms);
  }
  for (auto& a : reader.collect()) answers.push_back(std::move(a));
  EXPECT_LE(answers.size(), all.size() - far.size() + ran_ahead);
  std::size_t far_answered = 0;
  for (const auto& a : answers) far_answered += far.contains(a.path);
  EXPECT_LE(far_answered, ran_ahead);
  EXPECT_EQ(clip_fact_reads() - before, answers.size());
  EXPECT_EQ(rings.load(), static_cast<int>(answers.size()));
  // A withdrawn row can be asked for again; a replaced callback is not called.
  reader.on_ready({});
  reader.request(all.back(), true);
  while (reader.pending() != 0) std::this_thread::sleep_for(1ms);
  const auto again = reader.collect();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again.front().path, all.back());
  EXPECT_EQ(rings.load(), static_cast<int>(answers.size()));
}

TEST_F(CodecFolder, LeavingTheFolderStopsItsWork) {
  forget_clip_facts();
  const std::size_t before = clip_fact_reads();
  CodecReader reader;
  for (const auto& [path, facts] : *want_) reader.request(path, false);
  while (clip_fact_reads() == before) std::this_thread::sleep_for(1ms);
  reader.cancel_all();
  while (reader.pending() != 0) std::this_thread::sleep_for(1ms);
  const std::size_t read = clip_fact_reads() - before;
  EXPECT_LT(read, 50u);  // a few in flight, never the folder
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(clip_fact_reads() - before, read);
  EXPECT_TRUE(reader.collect().empty());  // nothing of the left folder arrives
  // The next folder is served.
  const std::string one = want_->begin()->first;
  reader.request(one, true);
  std::vector<CodecAnswer> got;
  while (got.empty()) {
    got = reader.collect();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(got.front().path, one);
  EXPECT_EQ(got.front().facts, want_->begin()->second);
}
