// A file named on the command line: which folder opens and which clip is selected
// and loaded, for plain clips, files of P2 and XDCAM cards, odd names, files that
// are no clips and paths that name nothing. The rule alone (start_target) first, then
// the real App started with the argument under Xvfb.
#include "tests/app/browser_support.h"
#include "vistrel/app/start_target.h"

using namespace browser_test;

namespace {

// A P2 card and an XDCAM card with their side files, in one scratch folder.
struct Card {
  fs::path p2, xd;
};

Card card(const fs::path& top, const fs::path& medium) {
  Card k{top / "P2 card", top / "XD card"};
  for (const char* n : {"0001AB.MXF", "0002CD.MXF"}) copy_to(medium, k.p2 / "CONTENTS" / "VIDEO" / n);
  for (const char* n : {"0001AB00.MXF", "0001AB01.MXF", "0002CD00.MXF"}) sparse(k.p2 / "CONTENTS" / "AUDIO" / n);
  vistrel_test::write_file(k.p2 / "CONTENTS" / "CLIP" / "0002CD.XML", "<P2Main/>");
  sparse(k.p2 / "CONTENTS" / "ICON" / "0002CD.BMP");
  for (const char* n : {"C0001.MXF", "C0002.MXF"}) copy_to(medium, k.xd / "XDROOT" / "Clip" / n);
  vistrel_test::write_file(k.xd / "XDROOT" / "Clip" / "C0002M01.XML", "<NonRealTimeMeta/>");
  sparse(k.xd / "XDROOT" / "Sub" / "C0002S03.MXF");
  return k;
}

TEST(StartTarget, WhereAFileOpens) {
  const fs::path top = vistrel_test::temp_dir("start-ziel");
  const Card k = card(top, h264_clip());
  const fs::path odd = top / "Tag 1 [exec touch x] $a;{b} 'q\"";
  sparse(odd / "it's $HOME; \"x\".mov");
  sparse(odd / "notes.txt");
  // A card root with media files of its own does not list the card's clips: the
  // clip folder itself is the view that shows the clip.
  const fs::path mixed = top / "mixed";
  sparse(mixed / "own.mov");
  sparse(mixed / "CONTENTS" / "VIDEO" / "0003EF.MXF");
  // A P2 side file whose clip has no video file.
  sparse(k.p2 / "CONTENTS" / "AUDIO" / "0009ZZ00.MXF");

  struct Case {
    fs::path argument;
    std::optional<std::pair<fs::path, fs::path>> expected;  // folder, clip
  };
  const fs::path video = k.p2 / "CONTENTS" / "VIDEO";
  const fs::path clip = k.xd / "XDROOT" / "Clip";
  const std::vector<Case> cases = {
      {odd / "it's $HOME; \"x\".mov", {{odd, odd / "it's $HOME; \"x\".mov"}}},
      {odd / "notes.txt", {{odd, odd / "notes.txt"}}},
      {odd, {{odd, ""}}},
      {top / "nothing here.mov", std::nullopt},
      {video / "0002CD.MXF", {{k.p2, video / "0002CD.MXF"}}},
      {k.p2 / "CONTENTS" / "AUDIO" / "0002CD00.MXF", {{k.p2, video / "0002CD.MXF"}}},
      {k.p2 / "CONTENTS" / "AUDIO" / "0001AB01.MXF", {{k.p2, video / "0001AB.MXF"}}},
      {k.p2 / "CONTENTS" / "CLIP" / "0002CD.XML", {{k.p2, video / "0002CD.MXF"}}},
      {k.p2 / "CONTENTS" / "ICON" / "0002CD.BMP", {{k.p2, video / "0002CD.MXF"}}},
      {k.p2 / "CONTENTS" / "AUDIO" / "0009ZZ00.MXF",
       {{k.p2 / "CONTENTS" / "AUDIO", k.p2 / "CONTENTS" / "AUDIO" / "0009ZZ00.MXF"}}},
      {clip / "C0002.MXF", {{k.xd, clip / "C0002.MXF"}}},
      {clip / "C0002M01.XML", {{k.xd, clip / "C0002.MXF"}}},
      {k.xd / "XDROOT" / "Sub" / "C0002S03.MXF", {{k.xd, clip / "C0002.MXF"}}},
      {mixed / "CONTENTS" / "VIDEO" / "0003EF.MXF",
       {{mixed / "CONTENTS" / "VIDEO", mixed / "CONTENTS" / "VIDEO" / "0003EF.MXF"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument.string());
    const auto z = vistrel::start_target(c.argument.string());
    ASSERT_EQ(z.has_value(), c.expected.has_value());
    if (!z) continue;
    EXPECT_EQ(z->folder, c.expected->first.string());
    EXPECT_EQ(z->clip, c.expected->second.empty() ? std::string() : c.expected->second.string());
  }
  // A relative argument is taken from the working folder.
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  fs::current_path(odd);
  const auto rel = vistrel::start_target("./notes.txt");
  fs::current_path(here, ec);
  ASSERT_TRUE(rel.has_value());
  EXPECT_EQ(rel->clip, (odd / "notes.txt").string());
  EXPECT_FALSE(vistrel::start_target("").has_value());
  fs::remove_all(top, ec);
}

class StartFile : public app_test::AppFixture {
 protected:
  void TearDown() override {
    if (app_) app_->shutdown();
    AppFixture::TearDown();
    std::error_code ec;
    fs::remove_all(top_, ec);
    fs::remove_all(home_, ec);
  }

  // Starts the App with `argument` as the command line's and waits until the start
  // folder is open and its selected clip (if any) has loaded.
  void start_with(const fs::path& argument, const std::string& prefs = R"({"list_sort": "name"})") {
    if (app_) app_->shutdown();
    app_.reset();
    app_test::Start s;
    s.prefs_json = prefs;
    s.start_file = argument.string();
    start(s);
    ASSERT_TRUE(until_revealed()) << "the window did not start";
    ASSERT_TRUE(pump_until([&] { return !app().browser().folder().empty() && !app().player_view().loading(); }, 30s));
  }
  std::string status() { return text_of(app().context().status_line()); }
  std::string loaded() {
    const auto& p = app().player_view().project();
    return p ? p->media_path : std::string();
  }
  std::string selected() {
    const auto i = app().browser().index();
    return i ? app().browser().clips().at(*i) : std::string();
  }

  fs::path top_ = vistrel_test::temp_dir("start-file");
};

TEST_F(StartFile, TheClipsFolderOpensWithTheClipSelectedAndLoaded) {
  const Card k = card(top_, h264_clip());
  const fs::path odd = top_ / "Tag 1 [exec touch x] $a;{b} 'q\"";
  for (const char* n : {"a.mp4", "b 'odd' $x;[y].mp4", "c.mp4"}) copy_to(h264_clip(), odd / n);
  struct Case {
    fs::path argument;
    fs::path folder, clip;
  };
  const fs::path video = k.p2 / "CONTENTS" / "VIDEO";
  const Case cases[] = {
      {odd / "b 'odd' $x;[y].mp4", odd, odd / "b 'odd' $x;[y].mp4"},
      {video / "0002CD.MXF", k.p2, video / "0002CD.MXF"},
      {k.p2 / "CONTENTS" / "AUDIO" / "0002CD00.MXF", k.p2, video / "0002CD.MXF"},
      {k.xd / "XDROOT" / "Clip" / "C0002.MXF", k.xd, k.xd / "XDROOT" / "Clip" / "C0002.MXF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument.string());
    start_with(c.argument);
    EXPECT_EQ(app().browser().folder(), c.folder.string());
    EXPECT_EQ(selected(), c.clip.string());
    EXPECT_EQ(loaded(), c.clip.string());
    // The row of that clip is the one marked.
    const auto i = app().browser().index();
    ASSERT_TRUE(i.has_value());
    for (const auto& r : app().browser().rows()) {
      if (r->is_folder) continue;
      EXPECT_EQ(vistrel::ClipRowTestView::selected(*r), r->index == *i) << r->index;
    }
  }
}

TEST_F(StartFile, APathThatNamesNothingIsReportedAndTheLastFolderOpens) {
  const fs::path last = top_ / "last";
  copy_to(h264_clip(), last / "one.mp4");
  const fs::path missing = top_ / "gone [1] $x;'y'.mov";
  start_with(missing, R"({"list_sort": "name", "last_folder": ")" + last.string() + R"("})");
  EXPECT_EQ(app().browser().folder(), last.string());
  EXPECT_EQ(loaded(), (last / "one.mp4").string());
  // The warning comes after the folder's first clip has loaded, and stays.
  ASSERT_TRUE(pump_until([&] { return status() == "Not a folder: " + missing.string(); }, 15s)) << status();
  EXPECT_EQ(app().context().status_line().cget("-foreground"), std::string(vistrel::MARK));
}

TEST_F(StartFile, AFileThatIsNoClipOpensItsFolderWithNothingLoaded) {
  const fs::path dir = top_ / "with notes";
  copy_to(h264_clip(), dir / "a.mp4");
  vistrel_test::write_file(dir / "notes.txt", "x");
  start_with(dir / "notes.txt");
  EXPECT_EQ(app().browser().folder(), dir.string());
  EXPECT_FALSE(app().browser().index().has_value());
  EXPECT_EQ(loaded(), "");
  EXPECT_EQ(status(), "Not a clip Vistrel lists: notes.txt");
}

}  // namespace
