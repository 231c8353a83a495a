#include "tests/support/fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

#include "core/process.h"

namespace fs = std::filesystem;

namespace vistrel_test {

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
  explicit DirLock(const fs::path& dir) : fd_(::open((dir / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~DirLock() {
    if (fd_ >= 0) ::close(fd_);
  }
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
  if (fs::exists(target)) return target;
  fs::path work = target;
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
  fs::rename(work, target);
  return target;
}

fs::path temp_dir(const std::string& tag) {
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("vistrel-" + tag + "-" + std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

void write_file(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace vistrel_test
