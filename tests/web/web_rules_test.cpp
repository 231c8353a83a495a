// The page, the source address, clip identity, the stepping rate, repacking and
// the playability rules, on real files made with ffmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/process.h"
#include "tests/web/web_support.h"
#include "web/vistrelweb.h"

namespace {

using namespace web_test;
namespace vw = vistrelweb;

// The output options leave the bare codec name, one per line, and only the first line is kept.
// Without a matching stream the result is empty, so a comparison with a codec name fails.
std::string probe_codec(const fs::path& p, const char* stream) {
  auto r = tavlo_core::run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "stream=codec_name",
                            "-of", "default=nw=1:nk=1", p.string()});
  return std::string(r.out.substr(0, r.out.find('\n')));
}

TEST(WebPage, SourceAddressEscapesOnlyWhatWouldBreakIt) {
  // Spaces and valid UTF-8 pass unchanged. "#" and "?" would start a fragment or a query and cut
  // the path short, so "/a/#1?.webm" becomes "/a/%231%3F.webm".
  struct Case {
    std::string path, url;
  } cases[] = {
      {"/a/b c.webm", "file:///a/b c.webm"},
      {"/a/100%.webm", "file:///a/100%25.webm"},
      {"/a/#1?.webm", "file:///a/%231%3F.webm"},
      {"/a/%23.webm", "file:///a/%2523.webm"},  // "%" first, so an escaped-looking name stays itself
      {"/a/line\nbreak.webm", "file:///a/line%0Abreak.webm"},
      {"/a/caf\xC3\xA9.webm", "file:///a/caf\xC3\xA9.webm"},
      {"/a/caf\xE9.webm", "file:///a/caf%E9.webm"},  // not UTF-8: the byte is encoded
  };
  for (const auto& c : cases) EXPECT_EQ(vw::source_url(c.path), c.url) << c.path;
}

TEST(WebPage, TemplateCarriesIdsFunctionsAndEscapedValues) {
  // MARK tries to close its style rule and open a script, and the file name holds quotes, angle
  // brackets, "&" and "%", so each kind of escaping has something to do.
  const std::string html =
      vw::page_html({{"BG", "#010203"}, {"MARK", "red;}</style><script>"}}, "/m/\"<x>\" & 50%.webm", 29.97002997);
  // The id v is searched with its quotes, because the bare letter would be found in other words
  // too.
  for (const char* id : {"buehne", "\"v\"", "fehler", "schiene", "leiste", "zeit", "bahn", "fuell", "dauer", "knoepfe",
                         "b_back", "b_sback", "b_play", "b_sfwd", "b_fwd", "name", "tempo"})
    EXPECT_NE(html.find(id), std::string::npos) << id;
  for (const char* fn : {"function spielen()", "function schritt(n)", "function schnell(vor)"})
    EXPECT_NE(html.find(fn), std::string::npos) << fn;
  EXPECT_NE(html.find("background: #010203"), std::string::npos);
  EXPECT_EQ(html.find("red;}"), std::string::npos) << "a malformed colour must not reach the style sheet";
  EXPECT_NE(html.find("color: #F7E27A"), std::string::npos) << "a malformed colour takes its default";
  // The address is escaped twice, first as a URL and then for HTML: "50%" becomes "50%25" and a
  // quote becomes "&quot;". The visible name in the next check is escaped for HTML alone, so its
  // "%" stays single.
  EXPECT_NE(html.find("src=\"file:///m/&quot;&lt;x&gt;&quot; &amp; 50%25.webm\""), std::string::npos);
  EXPECT_NE(html.find("&quot;&lt;x&gt;&quot; &amp; 50%.webm</span>"), std::string::npos);
  // The rate must keep its decimals; default stream output with six digits would write 29.97.
  EXPECT_NE(html.find("var FPS = 29.97002997"), std::string::npos);
  EXPECT_NE(html.find("preload=\"auto\""), std::string::npos);
  EXPECT_NE(html.find(vw::ERROR_TEXT), std::string::npos);
  EXPECT_EQ(html.find("%("), std::string::npos) << "every placeholder is filled";
}

TEST(WebPage, WrittenIntoTheStorageFolderWithoutWorkFile) {
  // Neither "new" nor "web" exists yet, so write_page() has to create both levels.
  const fs::path dir = vistrel_test::temp_dir("web-page") / "new" / "web";
  std::string error;
  const std::string page = vw::write_page(dir.string(), {}, "/x/clip.webm", 25.0, &error);
  ASSERT_EQ(page, (dir / "seite.html").string()) << error;
  EXPECT_NE(vistrel_test::read_file(page).find("file:///x/clip.webm"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "seite.html.part"));

  // A file in the folder's place stops even root, which a folder without write permission would
  // not.
  const fs::path blocked = vistrel_test::temp_dir("web-page-ro") / "file";
  vistrel_test::write_file(blocked, "x");  // a file where the folder should be
  // Failure is told by an empty path, with the cause in `error`.
  EXPECT_EQ(vw::write_page((blocked / "web").string(), {}, "/x/clip.webm", 25.0, &error), "");
  EXPECT_FALSE(error.empty());
}

TEST(WebTools, ClipIdentityIsSha1OfPathTimeAndSize) {
  const fs::path dir = vistrel_test::temp_dir("web-id");
  const fs::path f = dir / "a b.webm";
  vistrel_test::write_file(f, "12345");
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // The hashed text is the path, the modification time in whole seconds and the size, joined by
  // "|". The five bytes of "12345" make it end in "|5".
  const std::string text = f.string() + "|" + std::to_string(st.st_mtim.tv_sec) + "|5";
  vistrel_test::write_file(dir / "text", text);
  auto r = tavlo_core::run({"sha1sum", (dir / "text").string()});
  ASSERT_TRUE(r.ok());
  // sha1sum prints 40 hex digits before the file name, and the first 12 are the identity. The
  // match needs the text file to hold exactly the hashed bytes, without a final newline.
  EXPECT_EQ(vw::clip_id(f.string()), r.out.substr(0, 12));
  // A missing file: the path alone.
  vistrel_test::write_file(dir / "text2", (dir / "gone.webm").string());
  // Without a file there is no time and no size, and the separators are left out as well.
  auto r2 = tavlo_core::run({"sha1sum", (dir / "text2").string()});
  EXPECT_EQ(vw::clip_id((dir / "gone.webm").string()), r2.out.substr(0, 12));
}

TEST(WebTools, SteppingRateFromTheProbe) {
  // The 240 case expects the fallback of 25, not the probed rate. 30000/1001 is about 29.97 and
  // must survive as a fraction, not as a rounded 30.
  struct Case {
    const char* name;
    const char* rate;
    double fps;
  } cases[] = {{"web_rate_ntsc.webm", "30000/1001", 30000.0 / 1001.0},
               {"web_rate_50.webm", "50", 50.0},
               {"web_rate_240.webm", "240", 25.0}};
  for (const auto& c : cases) {
    auto p = vistrel_test::make_fixture(c.name, {"-f", "lavfi", "-i", std::string("testsrc2=size=64x48:rate=") + c.rate,
                                                 "-t", "0.5", "-c:v", "libvpx", "-deadline", "realtime"});
    EXPECT_NEAR(vw::web_fps(p.string()), c.fps, 1e-6) << c.name;
  }
  const fs::path junk = vistrel_test::temp_dir("web-fps") / "zero.webm";
  vistrel_test::write_file(junk, "");
  // An empty file has no stream to probe and gives the same fallback.
  EXPECT_EQ(vw::web_fps(junk.string()), 25.0);
}

TEST(WebRepack, VideoIsCopiedOnceAndReused) {
  const fs::path clipboard = vistrel_test::temp_dir("web-repack");
  // WebM may hold both VP9 and Vorbis, so changing the container is enough and nothing has to be
  // encoded.
  auto mkv = clip("web_vp9_vorbis.mkv",
                  {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libvorbis"});
  const std::string first = vw::repack_file(mkv.string(), clipboard.string());
  ASSERT_EQ(fs::path(first).parent_path(), clipboard);
  // The name comes from clip_id(), which covers time and size, so an edited source gets a new name
  // and an old result isn't taken for it.
  EXPECT_EQ(fs::path(first).filename().string(), vw::clip_id(mkv.string()) + ".webm");
  EXPECT_EQ(probe_codec(first, "v:0"), "vp9");
  EXPECT_EQ(probe_codec(first, "a:0"), "vorbis") << "the first attempt copies every stream";
  // An unchanged modification time after the second call shows that the file was not written
  // again.
  const auto time = fs::last_write_time(first);
  const std::string second = vw::repack_file(mkv.string(), clipboard.string());
  EXPECT_EQ(second, first);
  EXPECT_EQ(fs::last_write_time(second), time) << "the second open reuses the file without ffmpeg";
  for (const auto& e : fs::directory_iterator(clipboard))
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
}

TEST(WebRepack, SoundConvertedWhenWebmRefusesItAndOtherCasesUnchanged) {
  const fs::path clipboard = vistrel_test::temp_dir("web-repack2");
  // WebM takes Vorbis or Opus sound but not AAC, so a plain copy of this clip fails.
  auto mp4 = clip("web_vp9_aac.mp4", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "aac"});
  const std::string off = vw::repack_file(mp4.string(), clipboard.string());
  // repack_file() hands back the source's path when it has made nothing, so a different path is
  // the sign of success.
  ASSERT_NE(off, fs::absolute(mp4).string());
  EXPECT_EQ(fs::path(off).extension(), ".webm");
  EXPECT_EQ(probe_codec(off, "v:0"), "vp9");
  EXPECT_EQ(probe_codec(off, "a:0"), "opus") << "second attempt: picture copied, sound to Opus";

  // A MOV file is returned as it is, while the same codecs in Matroska are moved to MP4, since
  // WebM doesn't hold H.264.
  auto mov = clip("web_h264.mov", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
  EXPECT_EQ(vw::repack_file(mov.string(), clipboard.string()), fs::absolute(mov).string());
  auto h264mkv = clip("web_h264.mkv", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
  const std::string mp4Off = vw::repack_file(h264mkv.string(), clipboard.string());
  EXPECT_EQ(fs::path(mp4Off).extension(), ".mp4");
  EXPECT_EQ(probe_codec(mp4Off, "v:0"), "h264");
  auto webm = vp9_webm();
  EXPECT_EQ(vw::repack_file(webm.string(), clipboard.string()), fs::absolute(webm).string()) << "WebM plays as it is";

  // A damaged file: both attempts fail, the source is played, no work file stays.
  const fs::path broken = vistrel_test::temp_dir("web-broken") / "kaputt.mkv";
  // 4096 equal bytes are no container at all, so ffmpeg has nothing to copy or convert.
  vistrel_test::write_file(broken, std::string(4096, 'x'));
  EXPECT_EQ(vw::repack_file(broken.string(), clipboard.string()), broken.string());
  for (const auto& e : fs::directory_iterator(clipboard))
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
}

TEST(WebPlayable, AnswersAndReasons) {
  const fs::path dir = vistrel_test::temp_dir("web-playable");
  auto hevc = clip("web_hevc.mp4", {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none"});
  auto vp9_10 = clip("web_vp9_10bit.webm", {"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p10le", "-deadline", "realtime",
                                            "-cpu-used", "8", "-an"});
  auto theora_mkv = clip("web_theora.mkv", {"-c:v", "libtheora", "-c:a", "libvorbis"});
  // This file opens without trouble but has only sound, which separates "no video stream" from
  // "cannot read".
  const fs::path audio =
      vistrel_test::make_fixture("web_audio_only.webm", {"-f", "lavfi", "-i", "sine", "-t", "1", "-c:a", "libopus"});
  struct Case {
    fs::path path;
    bool ja;
    const char* reason;
  } cases[] = {
      {vp9_webm(), true, ""},
      {vp8_webm(), true, ""},
      {theora_ogv(), true, ""},
      {dir / "missing.webm", false, "file not found"},
      {hevc, false, "HEVC is not playable in WebKit"},
      {vp9_10, false, "10-bit VP9 (profile 2) is not playable in WebKit"},
      {theora_mkv, false, "Theora outside an Ogg file is not playable in WebKit"},
      {audio, false, "no video stream found"},
  };
  for (const auto& c : cases) {
    // No codec is passed, so the reasons can only come from the file itself.
    auto [ja, reason] = vw::can_play(c.path.string(), "");
    EXPECT_EQ(ja, c.ja) << c.path << ": " << reason;
    EXPECT_EQ(reason, c.reason) << c.path;
  }
  const fs::path broken = dir / "kaputt.webm";
  vistrel_test::write_file(broken, "not a film");
  // Naming a playable codec doesn't help a file that can't be read. The text in the brackets
  // varies, so only the beginning is compared.
  auto [ja, reason] = vw::can_play(broken.string(), "vp9");
  EXPECT_FALSE(ja);
  EXPECT_EQ(reason.rfind("cannot read the file (", 0), 0u) << reason;
}

TEST(WebModule, DescriptorListsWhatTheTableCarries) {
  const tavlo::ModuleDescriptor* d = vistrel_module_vistrelweb();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "vistrelweb");
  EXPECT_STREQ(d->version, vw::WEB_VERSION);
  for (const char* name : {"WebPlayer", "Promo", "PromoFlow", "WEB_VERSION", "WEB_CODECS", "make_web_player",
                           "can_play", "make_promo_flow", "open_shop", "WebPlayer.open", "WebPlayer.source",
                           "Promo.check", "PromoFlow.requests", "PromoFlow.running"})
    EXPECT_TRUE(tavlo::provides(*d, name)) << name;
  // A set drops duplicates, so equal sizes mean that no name is listed twice.
  std::set<std::string> unique(d->names, d->names + d->name_count);
  EXPECT_EQ(unique.size(), d->name_count);
  // The descriptor carries the table as an untyped pointer, so this cast must name the type the
  // module put there.
  const auto* api = static_cast<const vw::Api*>(d->api);
  ASSERT_NE(api, nullptr);
  EXPECT_STREQ(api->WEB_VERSION, vw::WEB_VERSION);
  // Stops the test on a wrong count, before the first element is read.
  ASSERT_EQ(api->WEB_CODECS_COUNT, vw::WEB_CODECS.size());
  EXPECT_EQ(api->WEB_CODECS[0], "vp9");
  vw::PromoFlow::Settings e;
  e.at_start = false;
  // The flow is made through the table's pointer, which shows that the entry can be called; with
  // at_start off nothing may be running.
  auto flow = api->make_promo_flow(e);
  ASSERT_NE(flow, nullptr);
  EXPECT_FALSE(flow->running());
}

}  // namespace
