// The About window with its module versions (all there, one missing, one without a
// version) and the two shipped documents opened with xdg-open or explained when
// missing.

#include "common/addresses.h"
#include "player/tavlo_player.h"
#include "tests/support/modules.h"
#include "tests/app/dialogs_support.h"
#include "vistrel/base/version.h"
#include "web/vistrelweb.h"
#include "tests/app/test_views/dialogs_test_view.h"
#include "tests/app/test_views/about_dialog_test_view.h"

using vistrel::AboutDialogTestView;
using vistrel::DialogsTestView;

namespace dialogs_test {
namespace {

std::string mod(const std::string& name, const std::string& version) {
  std::string head = name;
  head.resize(15, ' ');
  return head + " " + version;
}

class About : public DialogApp {
 protected:
  vistrel::AboutDialog& open() {
    dialogs().open_about();
    vistrel::AboutDialog* d = DialogsTestView::about(dialogs());
    EXPECT_TRUE(d);
    pump(100ms);
    return *d;
  }
};

TEST_F(About, AllModulesWithTheirVersionsAndTheLogo) {
  const tavlo::ModuleDescriptor* levels = vistrel_test::load_module(tavlo::LEVELS_MODULE);
  const tavlo::ModuleDescriptor* web = vistrel_test::load_module(tavlo::WEB_MODULE);
  ASSERT_TRUE(levels && web) << "the module libraries are not in VISTREL_BIN_DIR";
  app_test::Start s;
  s.modules.thumbs = vistrel_module_tavlo_thumbs();
  s.modules.levels = levels;
  s.modules.web = web;
  const char* bin = std::getenv("VISTREL_BIN_DIR");
  ASSERT_TRUE(bin);
  s.exe_dir = bin;  // the build tree: the logo lies in Resources beside it
  start_and_wait(s);
  // From the application menu, as the user opens it.
  ip().call(vistrel::MenuKeysTestView::menubar(app().menu_keys()).path + ".vistrel", "invoke", "About Vistrel\u2026");
  pump(100ms);
  vistrel::AboutDialog* d = DialogsTestView::about(dialogs());
  ASSERT_TRUE(d);
  EXPECT_EQ(ip().call("wm", "title", AboutDialogTestView::window(*d).path), "About Vistrel");
  EXPECT_EQ(text_of(AboutDialogTestView::module_lbl(*d)), "tavlo_core      " + std::string(tavlo_core::APP_VERSION) +
                                                              "\n" + mod("tavlo_player", tavlo_player::PLAYER_VERSION) +
                                                              "\n" + mod("tavlo_thumbs", tavlo_thumbs::THUMBS_VERSION) +
                                                              "\n" + mod("tavlo_levels", levels->version) + "\n" +
                                                              mod("vistrelweb", vistrelweb::WEB_VERSION));
  EXPECT_TRUE(AboutDialogTestView::logo_lbl(*d).exists()) << "the logo is shown";
  EXPECT_EQ(ip().call_int("winfo", "width", AboutDialogTestView::window(*d).path), 420);
  // The program's version and the maker are shown.
  std::string texts;
  for (const auto& k : AboutDialogTestView::window(*d).children())
    if (ip().call("winfo", "class", k) == "Label") texts += ip().call(k, "cget", "-text") + "\n";
  EXPECT_NE(texts.find(std::string(vistrel::APP_VERSION)), std::string::npos) << texts;
  EXPECT_NE(texts.find(std::string(vistrel_addresses::MAKER_NAME) + " \u00B7 " + vistrel_addresses::web_url()),
            std::string::npos)
      << texts;
  // Escape closes it.
  ip().call("focus", "-force", AboutDialogTestView::window(*d).path);
  pump(100ms);
  ip().call("event", "generate", AboutDialogTestView::window(*d).path, "<Escape>", "-when", "now");
  pump(20ms);
  EXPECT_FALSE(DialogsTestView::about(dialogs()));
}

TEST_F(About, AMissingModuleAndAModuleWithoutAVersionStillOpen) {
  // A levels library whose descriptor carries no version text; no thumbnails at all.
  static const tavlo::ModuleDescriptor without_version{"tavlo_levels", "", nullptr, 0, nullptr};
  app_test::Start s;
  s.modules.levels = &without_version;
  start_and_wait(s);
  vistrel::AboutDialog& d = open();
  const std::string rows = text_of(AboutDialogTestView::module_lbl(d));
  EXPECT_NE(rows.find(mod("tavlo_thumbs", "not loaded")), std::string::npos) << rows;
  EXPECT_NE(rows.find(mod("tavlo_levels", "(not stated)")), std::string::npos) << rows;
  EXPECT_NE(rows.find(mod("vistrelweb", "not loaded")), std::string::npos) << rows;
  EXPECT_FALSE(AboutDialogTestView::logo_lbl(d).exists()) << "no logo beside this executable";
  ASSERT_EQ(AboutDialogTestView::buttons(d).size(), 3u);
  AboutDialogTestView::buttons(d)[2].invoke();  // Close
  EXPECT_FALSE(DialogsTestView::about(dialogs()));
}

TEST_F(About, TheDocumentsOpenWithXdgOpenOrSayWhereTheyAre) {
  // The program's folder with "Resources" beside it holding the licence under its
  // second name; no quickguide.
  const fs::path root = scratch("install");
  const fs::path licence = root / "Resources" / "Licence Agreement.pdf";
  vistrel_test::write_file(licence, "%PDF-1.4\n");
  app_test::Start s;
  s.exe_dir = root / "bin";
  start_and_wait(s);
  const fs::path recording = scratch("rec") / "xdg-open.txt";
  const fs::path bin = scratch("bin");
  standin(bin, "xdg-open", recording);
  path_front(bin);

  // From the menu and from the About window's button.
  ip().call(vistrel::MenuKeysTestView::menubar(app().menu_keys()).path + ".vistrel", "invoke",
            "Licence Agreement\u2026");
  EXPECT_EQ(recorded(recording, 2), (std::vector<std::string>{"xdg-open", licence.string()}));
  vistrel::AboutDialog& d = open();
  AboutDialogTestView::buttons(d)[1].invoke();  // Licence…
  EXPECT_EQ(recorded(recording, 4).size(), 4u);

  // The quickguide is missing: the message with the maker's address, nothing started.
  app().context().say("");
  ip().call(vistrel::MenuKeysTestView::menubar(app().menu_keys()).path + ".help", "invoke", "Vistrel Quickguide\u2026");
  EXPECT_EQ(status(), "The quickguide is on the disk image and at " + vistrel_addresses::web_url() + ".");
  EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
  // Without xdg-open the failure to start is said.
  path_front(scratch("empty-bin"), true);
  AboutDialogTestView::buttons(d)[1].invoke();
  EXPECT_EQ(status().rfind("Cannot open the licence: ", 0), 0u) << status();
  pump(100ms);
  EXPECT_EQ(recorded(recording, 4).size(), 4u);
}

TEST_F(About, WithoutTheLicenceFileTheMessageNamesTheWebAddress) {
  start_and_wait();
  dialogs().show_eula();
  EXPECT_EQ(status(), "The licence agreement is on the disk image and at " + vistrel_addresses::web_url() + ".");
  EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
}

}  // namespace
}  // namespace dialogs_test
