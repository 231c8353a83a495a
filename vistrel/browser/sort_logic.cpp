// Sort order of the browser and the arithmetic of the list's visible window.
#include "vistrel/browser/browser_logic.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace vistrel {

const SortOrder& sort_order_for(std::string_view key) {
  for (const auto& s : SORT_ORDERS)
    if (s.key == key) return s;
  return SORT_ORDERS[0];
}

double added(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &sx) != 0) return 0.0;
  // The birth time is the day the entry came into this folder (a copy off a card is
  // born when it is copied); file systems that do not keep it leave the bit unset.
  if ((sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0))
    return static_cast<double>(sx.stx_btime.tv_sec) + sx.stx_btime.tv_nsec / 1e9;
  if (sx.stx_mask & STATX_MTIME) return static_cast<double>(sx.stx_mtime.tv_sec) + sx.stx_mtime.tv_nsec / 1e9;
  return 0.0;
}

double changed(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0.0;
  return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
}

namespace {

struct Entry {
  double time = 0.0;
  std::string name;
  std::string path;
};

void sort(std::vector<std::string>& paths, bool by_time, bool descending,
          const std::function<std::string(const std::string&)>& name_of,
          const std::function<double(const std::string&)>& time_of) {
  std::vector<Entry> e;
  e.reserve(paths.size());
  for (auto& p : paths) {
    Entry x;
    x.name = name_of(p);
    if (by_time) x.time = time_of(p);
    x.path = std::move(p);
    e.push_back(std::move(x));
  }
  auto smaller = [by_time](const Entry& a, const Entry& b) {
    if (by_time && a.time != b.time) return a.time < b.time;
    return a.name < b.name;
  };
  // Descending is the reversed order of the same keys; equal keys keep their order.
  if (descending)
    std::stable_sort(e.begin(), e.end(), [&](const Entry& a, const Entry& b) { return smaller(b, a); });
  else
    std::stable_sort(e.begin(), e.end(), smaller);
  for (std::size_t i = 0; i < e.size(); ++i) paths[i] = std::move(e[i].path);
}

}  // namespace

void sort_listen(std::vector<std::string>& folder, std::vector<std::string>& clips, std::string_view art,
                 bool descending, const SortFunctions& f) {
  const std::string_view key = sort_order_for(art).key;
  const bool by_time = key != "name";
  auto folder_name = [](const std::string& p) { return klein(basisname(p)); };
  auto clip_name = [&f](const std::string& p) {
    if (f.clip_name) {
      try {
        return f.clip_name(p);
      } catch (...) {
        // fall back to the file name below
      }
    }
    return klein(basisname(p));
  };
  std::function<double(const std::string&)> time = f.time;
  if (!time)
    time = key == "added" ? std::function<double(const std::string&)>(added)
                          : std::function<double(const std::string&)>(changed);
  sort(clips, by_time, descending, clip_name, time);
  sort(folder, by_time, descending, folder_name, time);
}

std::pair<int, int> view_window(double top, double height, int h, int n) {
  if (h <= 0 || n <= 0) return {0, std::max(0, n)};
  top = std::max(0.0, top);
  height = std::max(1.0, height);
  const int first = std::max(0, static_cast<int>(std::floor(top / h)) - VIEW_MARGIN);
  const int last = std::min(n, static_cast<int>(std::floor((top + height) / h)) + 1 + VIEW_MARGIN);
  return {first, std::max(first, last)};
}

std::optional<double> show_row_fraction(int number, int h, int n, double top, double height) {
  if (h <= 0 || n <= 0) return std::nullopt;
  const double total = std::max(1.0, static_cast<double>(n) * h);
  const double y = static_cast<double>(number) * h;
  if (y < top) return y / total;
  if (y + h > top + height) return std::max(0.0, (y + h - height) / total);
  return std::nullopt;
}

}  // namespace vistrel
