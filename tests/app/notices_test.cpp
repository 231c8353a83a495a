// The update check as the window offers it: the Help menu's "Check for Updates…"
// runs the module's check at once and answers with a window, also when the
// program is up to date; without the module the menu item still answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/app_fixture.h"
#include "updates/norrick_updates.h"

namespace notices_test {

using app_test::AppFixture;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Notices : public AppFixture {
 protected:
  void TearDown() override {
    AppFixture::TearDown();
    ::unsetenv("VISTREL_UPDATE_URL");
  }

  // The titles of the top-level windows the App has open besides the main window.
  std::vector<std::string> window_titles() {
    std::vector<std::string> titles;
    for (const std::string& w : ip().call_list("winfo", "children", ".")) {
      if (ip().call("winfo", "class", w) == "Toplevel" && ip().call_int("winfo", "ismapped", w) == 1)
        titles.push_back(ip().call("wm", "title", w));
    }
    return titles;
  }

  // Every label text inside `w`, depth first.
  void texts_in(const std::string& w, std::string& out) {
    if (ip().call("winfo", "class", w) == "Label") out += ip().call(w, "cget", "-text") + "\n";
    for (const std::string& c : ip().call_list("winfo", "children", w)) texts_in(c, out);
  }

  void check_by_menu() { ip().call(".menubar.help", "invoke", "Check for Updates\u2026"); }
};

TEST_F(Notices, CheckByHandAnswersUpToDate) {
  const fs::path dir = vistrel_test::temp_dir("update-file");
  vistrel_test::write_file(dir / "update.json", "{\"version\": \"" + vistrel::app_version_short() + "\"}");
  ::setenv("VISTREL_UPDATE_URL", ("file://" + (dir / "update.json").string()).c_str(), 1);
  app_test::Start s;
  s.modules.updates = vistrel_module_norrick_updates();
  start(s);
  ASSERT_TRUE(until_revealed());
  check_by_menu();
  std::string shown;
  ASSERT_TRUE(pump_until([&] {
    for (const std::string& w : ip().call_list("winfo", "children", ".")) {
      if (ip().call("winfo", "class", w) != "Toplevel" || ip().call("wm", "title", w) != "Check for Updates") continue;
      shown.clear();
      texts_in(w, shown);
      return shown.find("You are up to date.") != std::string::npos;
    }
    return false;
  })) << "windows: "
      << ::testing::PrintToString(window_titles());
  EXPECT_NE(shown.find("Vistrel " + vistrel::app_version_short()), std::string::npos) << shown;
  fs::remove_all(dir);
}

TEST_F(Notices, CheckByHandWithoutTheModuleSaysSo) {
  start();
  ASSERT_TRUE(until_revealed());
  check_by_menu();
  pump(300ms);
  const std::string status = ip().call(app().context().status_line().path, "cget", "-text");
  EXPECT_FALSE(status.empty());
  EXPECT_TRUE(window_titles().empty()) << ::testing::PrintToString(window_titles());
}

}  // namespace notices_test
