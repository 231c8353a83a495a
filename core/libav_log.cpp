#include "core/libav_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "core/text_util.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace tavlo_core {

namespace {

// Lines written so far. A long session meets many files: past the bound the set
// starts afresh (a message may then come once more), so it never grows without end.
constexpr std::size_t MAX_KEPT = 4096;

struct Written {
  std::mutex mutex;
  std::unordered_set<std::string> lines;  // guarded by mutex
};

Written& written() {
  static Written w;  // process-wide, as the callback it serves
  return w;
}

// Where a message comes from: the file for a container's messages, else the
// component ("h264", "Parsed_amerge_0"). Not its address: every clip opens its own
// decoders and filters, and the same message from each would come again.
std::string source_of(void* avcl) {
  if (!avcl) return "libav";
  const AVClass* cls = *static_cast<const AVClass**>(avcl);
  if (!cls) return "libav";
  if (std::strcmp(cls->class_name, "AVFormatContext") == 0) {
    const auto* fc = static_cast<const AVFormatContext*>(avcl);
    if (fc->url && *fc->url) return fc->url;
  }
  const char* item = cls->item_name ? cls->item_name(avcl) : cls->class_name;
  return item ? item : "?";
}

void log_line(void* avcl, int level, const char* fmt, va_list vl) {
  if ((level & 0xff) > AV_LOG_WARNING) return;
  char text[1024];
  va_list copy;
  va_copy(copy, vl);
  std::vsnprintf(text, sizeof text, fmt, copy);
  va_end(copy);
  std::string message(trim(text));
  if (message.empty()) return;
  const std::string line = "  [libav] " + utf8_replace(source_of(avcl)) + ": " + utf8_replace(message) + "\n";
  Written& w = written();
  {
    std::lock_guard lock(w.mutex);
    if (w.lines.size() >= MAX_KEPT) w.lines.clear();
    if (!w.lines.insert(line).second) return;
  }
  std::fputs(line.c_str(), stderr);  // one call: lines of two threads never mix
}

void callback(void* avcl, int level, const char* fmt, va_list vl) {
  try {
    log_line(avcl, level, fmt, vl);
  } catch (...) {  // never into libav's C frames
  }
}

}  // namespace

void route_libav_log() noexcept { av_log_set_callback(callback); }

}  // namespace tavlo_core
