/*
 * Works on paths as text and reads folders and regular files through POSIX calls, with failures
 * reported as empty optionals or false. The path functions cut and join strings without asking the
 * disk, except that a relative path is completed with the current folder. Folder listings keep the
 * type readdir gives, and a stat follows only where that type does not settle the question. Both
 * file readers share one routine that checks the opened descriptor before reading from it. No
 * state is kept between calls.
 */
#include "core/fs_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace tavlo_core {

namespace {

// Closes the folder on every way out of list_dir, also when an allocation throws. Not copyable,
// since two owners would close it twice.
class DirHandle {
 public:
  explicit DirHandle(const std::string& path) : dir_(::opendir(path.c_str())) {}
  ~DirHandle() {
    if (dir_) ::closedir(dir_);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// The same for a descriptor; a negative one from a failed open is left alone.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::vector<DirEntry>> list_dir(const std::string& folder) {
  DirHandle dir(folder.empty() ? std::string(".") : folder);
  if (!dir.get()) return std::nullopt;
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call because the work in between may have set it.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return std::nullopt;
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), e->d_type});
  }
  return entries;
}

bool entry_is_dir(const std::string& folder, const DirEntry& entry) {
  if (entry.type == DT_DIR) return true;
  // A link has to be followed, and some file systems give no type; other types are certainly no
  // folder.
  if (entry.type != DT_UNKNOWN && entry.type != DT_LNK) return false;
  return is_dir(join(folder, entry.name));
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// stat follows links, so a link whose target is gone counts as missing.
bool exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string join(std::string_view folder, std::string_view name) {
  std::string r(folder);
  // An empty folder adds no "/", so the name stays relative instead of moving to the root.
  if (!r.empty() && r.back() != '/') r += '/';
  r += name;
  return r;
}

std::string absolute_path(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path.empty() ? std::string(".") : path, ec);
  // Without a current folder to complete it, the path is only normalised and may stay relative.
  if (ec) p = path;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string base_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  // Only "/" itself is left here, and it has no last component.
  if (path.size() == 1) return {};
  return std::string(path.substr(slash + 1));
}

// "/a/b/" gives "/a", "/a" gives "/", and a bare "a" gives "".
std::string dir_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  auto head = path.substr(0, slash);
  while (head.size() > 1 && head.back() == '/') head.remove_suffix(1);
  return std::string(head);
}

// Leading dots belong to the name: ".profile" stays whole, while "a.tar.gz" gives "a.tar".
std::string stem_of(std::string_view name) {
  std::size_t lead = 0;
  while (lead < name.size() && name[lead] == '.') ++lead;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < lead) return std::string(name);
  return std::string(name.substr(0, dot));
}

namespace {

// Up to `max_bytes` of a regular file from `from_end` bytes before its end (from its
// start when that is before it), or from its start when `from_end` is not given.
std::optional<std::string> read_regular(const std::string& path, std::size_t max_bytes,
                                        std::optional<std::size_t> from_end) {
  // O_NONBLOCK lets the open of a FIFO return at once, so that the type check below can refuse it.
  FileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::size_t>(st.st_size);
  if (from_end && size > *from_end && ::lseek(fd.get(), static_cast<off_t>(size - *from_end), SEEK_SET) < 0)
    return std::nullopt;
  std::string data;
  // The spare byte lets the closing read, which returns 0, happen without growing the buffer: a
  // file of 10 bytes gets 11.
  data.resize(std::min<std::size_t>(max_bytes, size + 1));
  std::size_t got = 0;
  while (got < max_bytes) {
    // The file has grown since fstat. Reading into zero bytes of room would look like its end.
    if (got == data.size()) data.resize(std::min(max_bytes, data.size() * 2 + 4096));
    const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return data;
}

}  // namespace

std::optional<std::string> read_file_prefix(const std::string& path, std::size_t max_bytes) {
  return read_regular(path, max_bytes, std::nullopt);
}

std::optional<std::string> read_file_suffix(const std::string& path, std::size_t max_bytes) {
  // The limit serves as distance from the end and as cap: of 100 bytes with a limit of 30, reading
  // starts at 70.
  return read_regular(path, max_bytes, max_bytes);
}

}  // namespace tavlo_core
