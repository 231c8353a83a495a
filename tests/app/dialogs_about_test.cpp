// The About window with its module versions (all there, one missing, one without a
// version) and the two shipped documents opened with xdg-open or explained when
// missing.

#include "common/addresses.h"
#include "player/tavlo_player.h"
#include "tests/support/modules.h"
#include "tests/app/dialogs_support.h"
#include "vistrel/base/version.h"
#include "web/vistrelweb.h"

namespace dialogs_test {
namespace {

std::string modul(const std::string& name, const std::string& version) {
  std::string kopf = name;
  kopf.resize(15, ' ');
  return kopf + " " + version;
}

class About : public DialogApp {
 protected:
  vistrel::AboutDialog& oeffnen() {
    dialogs().open_about();
    vistrel::AboutDialog* d = dialogs().about();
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
  s.exe_dir = bin;   // the build tree: the logo lies in Resources beside it
  starten(s);
  // From the application menu, as the user opens it.
  ip().call(app().menu_keys().menubar().path + ".vistrel", "invoke", "About Vistrel\u2026");
  pump(100ms);
  vistrel::AboutDialog* d = dialogs().about();
  ASSERT_TRUE(d);
  EXPECT_EQ(ip().call("wm", "title", d->fenster().path), "About Vistrel");
  EXPECT_EQ(text_of(d->module_lbl()),
            "tavlo_core      " + std::string(tavlo_core::APP_VERSION) + "\n" +
                modul("tavlo_player", tavlo_player::PLAYER_VERSION) + "\n" +
                modul("tavlo_thumbs", tavlo_thumbs::THUMBS_VERSION) + "\n" +
                modul("tavlo_levels", levels->version) + "\n" + modul("vistrelweb", vistrelweb::WEB_VERSION));
  EXPECT_TRUE(d->logo_lbl().exists()) << "the logo is shown";
  EXPECT_EQ(ip().call_int("winfo", "width", d->fenster().path), 420);
  // The program's version and the maker are shown.
  std::string texte;
  for (const auto& k : d->fenster().children())
    if (ip().call("winfo", "class", k) == "Label") texte += ip().call(k, "cget", "-text") + "\n";
  EXPECT_NE(texte.find(std::string(vistrel::APP_VERSION)), std::string::npos) << texte;
  EXPECT_NE(texte.find(std::string(vistrel_addresses::MAKER_NAME) + " \u00B7 " + vistrel_addresses::web_url()),
            std::string::npos)
      << texte;
  // Escape closes it.
  ip().call("focus", "-force", d->fenster().path);
  pump(100ms);
  ip().call("event", "generate", d->fenster().path, "<Escape>", "-when", "now");
  pump(20ms);
  EXPECT_FALSE(dialogs().about());
}

TEST_F(About, AMissingModuleAndAModuleWithoutAVersionStillOpen) {
  // A levels library whose descriptor carries no version text; no thumbnails at all.
  static const tavlo::ModuleDescriptor ohne_version{"tavlo_levels", "", nullptr, 0, nullptr};
  app_test::Start s;
  s.modules.levels = &ohne_version;
  starten(s);
  vistrel::AboutDialog& d = oeffnen();
  const std::string zeilen = text_of(d.module_lbl());
  EXPECT_NE(zeilen.find(modul("tavlo_thumbs", "not loaded")), std::string::npos) << zeilen;
  EXPECT_NE(zeilen.find(modul("tavlo_levels", "(not stated)")), std::string::npos) << zeilen;
  EXPECT_NE(zeilen.find(modul("vistrelweb", "not loaded")), std::string::npos) << zeilen;
  EXPECT_FALSE(d.logo_lbl().exists()) << "no logo beside this executable";
  ASSERT_EQ(d.knoepfe().size(), 3u);
  d.knoepfe()[2].invoke();   // Close
  EXPECT_FALSE(dialogs().about());
}

TEST_F(About, TheDocumentsOpenWithXdgOpenOrSayWhereTheyAre) {
  // The program's folder with "Resources" beside it holding the licence under its
  // second name; no quickguide.
  const fs::path wurzel = scratch("install");
  const fs::path lizenz = wurzel / "Resources" / "Licence Agreement.pdf";
  vistrel_test::write_file(lizenz, "%PDF-1.4\n");
  app_test::Start s;
  s.exe_dir = wurzel / "bin";
  starten(s);
  const fs::path aufzeichnung = scratch("rec") / "xdg-open.txt";
  const fs::path bin = scratch("bin");
  standin(bin, "xdg-open", aufzeichnung);
  path_vorne(bin);

  // From the menu and from the About window's button.
  ip().call(app().menu_keys().menubar().path + ".vistrel", "invoke", "Licence Agreement\u2026");
  EXPECT_EQ(aufgezeichnet(aufzeichnung, 2), (std::vector<std::string>{"xdg-open", lizenz.string()}));
  vistrel::AboutDialog& d = oeffnen();
  d.knoepfe()[1].invoke();   // Licence…
  EXPECT_EQ(aufgezeichnet(aufzeichnung, 4).size(), 4u);

  // The quickguide is missing: the message with the maker's address, nothing started.
  app().context().say("");
  ip().call(app().menu_keys().menubar().path + ".help", "invoke", "Vistrel Quickguide\u2026");
  EXPECT_EQ(status(), "The quickguide is on the disk image and at " + vistrel_addresses::web_url() + ".");
  EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
  // Without xdg-open the failure to start is said.
  path_vorne(scratch("empty-bin"), true);
  d.knoepfe()[1].invoke();
  EXPECT_EQ(status().rfind("Cannot open the licence: ", 0), 0u) << status();
  pump(100ms);
  EXPECT_EQ(aufgezeichnet(aufzeichnung, 4).size(), 4u);
}

TEST_F(About, WithoutTheLicenceFileTheMessageNamesTheWebAddress) {
  starten();
  dialogs().eula_zeigen();
  EXPECT_EQ(status(), "The licence agreement is on the disk image and at " + vistrel_addresses::web_url() + ".");
  EXPECT_EQ(status_colour(), std::string(vistrel::MARK));
}

}  // namespace
}  // namespace dialogs_test
