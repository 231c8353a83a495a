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
class Environment {
 public:
  void set(const char* name, const char* value) {
    if (!_alt.contains(name)) {
      const char* v = std::getenv(name);
      _alt[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~Environment() {
    for (const auto& [name, value] : _alt) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> _alt;
};

std::string account_home() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

TEST(Home, WithoutHomeTheAccountsHomeIsUsedNeverTmp) {
  Environment u;
  u.set("HOME", nullptr);
  u.set("XDG_CONFIG_HOME", nullptr);
  u.set("XDG_CACHE_HOME", nullptr);
  const std::string home = account_home();
  ASSERT_FALSE(home.empty()) << "the test account has a home in the user database";
  EXPECT_EQ(vistrel::prefs_dir(), fs::path(home) / ".config" / "Vistrel");
  EXPECT_EQ(vistrel::prefs_path(), fs::path(home) / ".config" / "Vistrel" / "prefs.json");
  EXPECT_EQ(vistrel::cache_dir(), fs::path(home) / ".cache" / "Vistrel");
  // The render folder is found below the same home.
  EXPECT_EQ(vistrel::home_folder(), home);
  // An empty or relative HOME counts as none as well.
  for (const char* h : {"", "relative/home"}) {
    u.set("HOME", h);
    EXPECT_EQ(vistrel::prefs_dir(), fs::path(home) / ".config" / "Vistrel") << h;
    EXPECT_EQ(vistrel::home_folder(), home) << h;
  }
  for (const fs::path& p : {vistrel::prefs_dir(), vistrel::cache_dir()})
    EXPECT_NE(p.string().rfind("/tmp/", 0), 0u) << p;
}

TEST(Home, APlantedLinkAtTheWorkFileIsNeverFollowed) {
  const fs::path dir = vistrel_test::temp_dir("prefs-link");
  const fs::path foreign = dir / "someone_elses_file";
  vistrel_test::write_file(foreign, "precious\n");
  const fs::path folder = dir / "Vistrel";
  fs::create_directories(folder);
  fs::create_symlink(foreign, folder / "prefs.json.tmp");

  vistrel::Prefs p = vistrel::default_prefs();
  p["volume"] = 0.25;
  ASSERT_TRUE(vistrel::save_prefs(p, folder / "prefs.json"));
  EXPECT_EQ(vistrel_test::read_file(foreign), "precious\n") << "the link's target is untouched";
  EXPECT_FALSE(fs::is_symlink(folder / "prefs.json"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "prefs.json.tmp")));
  EXPECT_EQ(vistrel::load_prefs(folder / "prefs.json"), p);
  // The bytes are those of the plain dump.
  EXPECT_EQ(vistrel_test::read_file(folder / "prefs.json"), p.dump(2, ' ', true));

  // A link planted at the file itself is replaced by the rename, not written through.
  fs::remove(folder / "prefs.json");
  fs::create_symlink(foreign, folder / "prefs.json");
  ASSERT_TRUE(vistrel::save_prefs(p, folder / "prefs.json"));
  EXPECT_EQ(vistrel_test::read_file(foreign), "precious\n");
  EXPECT_FALSE(fs::is_symlink(folder / "prefs.json"));
  fs::remove_all(dir);
}

TEST(Home, FoldersMadeForPreferencesArePrivate) {
  const fs::path dir = vistrel_test::temp_dir("prefs-mode");
  const ::mode_t alt = ::umask(0);  // the folders' mode must not depend on the umask
  const bool ok = vistrel::save_prefs(vistrel::default_prefs(), dir / "a" / "Vistrel" / "prefs.json");
  ::umask(alt);
  ASSERT_TRUE(ok);
  for (const fs::path& p : {dir / "a", dir / "a" / "Vistrel"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(vistrel::create_cache_folder(dir / "c" / "thumbs"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "c" / "thumbs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_FALSE(vistrel::create_cache_folder({}));
  fs::remove_all(dir);
}

class HomeApp : public app_test::AppFixture {
 protected:
  void TearDown() override {
    if (app_) app_->shutdown();
    AppFixture::TearDown();
  }
};

TEST_F(HomeApp, AFailedSaveIsSaidOnceInTheStatusLine) {
  start();
  ASSERT_TRUE(until_revealed());
  // A file where the preferences folder should be: fails for root as well.
  const fs::path blocked = home() / "blocked";
  vistrel_test::write_file(blocked / "Vistrel", "not a folder");
  Environment u;
  u.set("XDG_CONFIG_HOME", blocked.c_str());
  testing::internal::CaptureStderr();
  app().context().save_prefs();
  const std::string row = app().context().status_line().cget("-text");
  EXPECT_EQ(row.rfind("Preferences not saved \u2014 ", 0), 0u) << row;
  EXPECT_EQ(app().context().status_line().cget("-foreground"), std::string(vistrel::MARK));
  app().context().say("something else");
  app().context().save_prefs();
  EXPECT_EQ(app().context().status_line().cget("-text"), "something else") << "said once, not at every save";
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Prefs: "), std::string::npos) << err;
}

}  // namespace
