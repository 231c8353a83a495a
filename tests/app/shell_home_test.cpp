// Where preferences and caches live when the environment says little, and how the
// preferences file is written: never in a shared folder, never through a planted
// link, folders private, a failure said once in the status line.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/app/app_fixture.h"
#include "vistrel/base/prefs.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets or unsets environment variables for the test's life, restoring them after.
class Umgebung {
 public:
  void setzen(const char* name, const char* wert) {
    if (!_alt.contains(name)) {
      const char* v = std::getenv(name);
      _alt[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    if (wert)
      ::setenv(name, wert, 1);
    else
      ::unsetenv(name);
  }
  ~Umgebung() {
    for (const auto& [name, wert] : _alt) {
      if (wert)
        ::setenv(name.c_str(), wert->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> _alt;
};

std::string konto_home() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

TEST(Home, WithoutHomeTheAccountsHomeIsUsedNeverTmp) {
  Umgebung u;
  u.setzen("HOME", nullptr);
  u.setzen("XDG_CONFIG_HOME", nullptr);
  u.setzen("XDG_CACHE_HOME", nullptr);
  const std::string home = konto_home();
  ASSERT_FALSE(home.empty()) << "the test account has a home in the user database";
  EXPECT_EQ(vistrel::prefs_dir(), fs::path(home) / ".config" / "Vistrel");
  EXPECT_EQ(vistrel::prefs_path(), fs::path(home) / ".config" / "Vistrel" / "prefs.json");
  EXPECT_EQ(vistrel::cache_dir(), fs::path(home) / ".cache" / "Vistrel");
  // The render folder is found below the same home.
  EXPECT_EQ(vistrel::heim_ordner(), home);
  // An empty or relative HOME counts as none as well.
  for (const char* h : {"", "relative/home"}) {
    u.setzen("HOME", h);
    EXPECT_EQ(vistrel::prefs_dir(), fs::path(home) / ".config" / "Vistrel") << h;
    EXPECT_EQ(vistrel::heim_ordner(), home) << h;
  }
  for (const fs::path& p : {vistrel::prefs_dir(), vistrel::cache_dir()})
    EXPECT_NE(p.string().rfind("/tmp/", 0), 0u) << p;
}

TEST(Home, APlantedLinkAtTheWorkFileIsNeverFollowed) {
  const fs::path dir = vistrel_test::temp_dir("prefs-link");
  const fs::path fremd = dir / "someone_elses_file";
  vistrel_test::write_file(fremd, "precious\n");
  const fs::path ordner = dir / "Vistrel";
  fs::create_directories(ordner);
  fs::create_symlink(fremd, ordner / "prefs.json.tmp");

  vistrel::Prefs p = vistrel::default_prefs();
  p["volume"] = 0.25;
  ASSERT_TRUE(vistrel::save_prefs(p, ordner / "prefs.json"));
  EXPECT_EQ(vistrel_test::read_file(fremd), "precious\n") << "the link's target is untouched";
  EXPECT_FALSE(fs::is_symlink(ordner / "prefs.json"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(ordner / "prefs.json.tmp")));
  EXPECT_EQ(vistrel::load_prefs(ordner / "prefs.json"), p);
  // The bytes are those of the plain dump.
  EXPECT_EQ(vistrel_test::read_file(ordner / "prefs.json"), p.dump(2, ' ', true));

  // A link planted at the file itself is replaced by the rename, not written through.
  fs::remove(ordner / "prefs.json");
  fs::create_symlink(fremd, ordner / "prefs.json");
  ASSERT_TRUE(vistrel::save_prefs(p, ordner / "prefs.json"));
  EXPECT_EQ(vistrel_test::read_file(fremd), "precious\n");
  EXPECT_FALSE(fs::is_symlink(ordner / "prefs.json"));
  fs::remove_all(dir);
}

TEST(Home, FoldersMadeForPreferencesArePrivate) {
  const fs::path dir = vistrel_test::temp_dir("prefs-mode");
  const ::mode_t alt = ::umask(0);   // the folders' mode must not depend on the umask
  const bool ok = vistrel::save_prefs(vistrel::default_prefs(), dir / "a" / "Vistrel" / "prefs.json");
  ::umask(alt);
  ASSERT_TRUE(ok);
  for (const fs::path& p : {dir / "a", dir / "a" / "Vistrel"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(vistrel::cache_ordner_anlegen(dir / "c" / "thumbs"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "c" / "thumbs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_FALSE(vistrel::cache_ordner_anlegen({}));
  fs::remove_all(dir);
}

class HomeApp : public app_test::AppFixture {
 protected:
  void TearDown() override {
    if (app_) app_->_shutdown();
    AppFixture::TearDown();
  }
};

TEST_F(HomeApp, AFailedSaveIsSaidOnceInTheStatusLine) {
  start();
  ASSERT_TRUE(until_revealed());
  // A file where the preferences folder should be: fails for root as well.
  const fs::path blockiert = home() / "blocked";
  vistrel_test::write_file(blockiert / "Vistrel", "not a folder");
  Umgebung u;
  u.setzen("XDG_CONFIG_HOME", blockiert.c_str());
  testing::internal::CaptureStderr();
  app().context().save_prefs();
  const std::string zeile = app().context().status_line().cget("-text");
  EXPECT_EQ(zeile.rfind("Preferences not saved \u2014 ", 0), 0u) << zeile;
  EXPECT_EQ(app().context().status_line().cget("-foreground"), std::string(vistrel::MARK));
  app().context().say("something else");
  app().context().save_prefs();
  EXPECT_EQ(app().context().status_line().cget("-text"), "something else") << "said once, not at every save";
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Prefs: "), std::string::npos) << err;
}

}  // namespace
