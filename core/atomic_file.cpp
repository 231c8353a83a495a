#include "core/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace tavlo_core {

namespace fs = std::filesystem;

namespace {

// Two threads replacing the same file share its work file's name: one could
// rename the other's half-written text into place, or find its own work file gone.
// Replacements in this process take turns (they are short: one write and a sync).
std::mutex& replacing() {
  static std::mutex turn;
  return turn;
}

}  // namespace

bool replace_file(const fs::path& file, std::string_view text, std::string* error) {
  const std::lock_guard turn(replacing());
  const fs::path tmp = file.string() + ".tmp";
  auto fail = [&](const std::string& what) {
    if (error) *error = what + " '" + file.string() + "': " + std::strerror(errno);
    return false;
  };
  // Never through a link or into a file that is already there: a left-over work file
  // (a crash) or anything planted at its name is removed (the link itself, never
  // its target) and the file is made anew.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(tmp.c_str(), flags, 0644);
  if (fd < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0) fd = ::open(tmp.c_str(), flags, 0644);
  if (fd < 0) return fail("writing");
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      errno = saved;
      return fail("writing");
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename makes it the file: a crash after the
  // rename must not leave an empty file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return fail("writing");
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return fail("replacing");
  }
  // The rename itself is on disk only once the folder is.
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace tavlo_core
