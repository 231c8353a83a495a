// What a check of a whole card reads beyond the clip record: the clip facts with
// a way to stop a read under way, and where a P2 file stands in a recording the
// camera spanned over several files.
//
// Thread-safety: every function may run on any thread at once (the clip-facts
// cache is internally locked). Errors: `clip_facts_stoppbar` throws ProbeError
// like clip_facts; the P2 readers never throw (empty answers).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/tavlo_core.h"

namespace tavlo_core {

// clip_facts that can be stopped: `cancelled` (may be empty) is asked during the
// in-process read, which then ends early; a stopped read caches nothing, asks no
// ffprobe and throws ProbeError "cancelled: %s". For workers that read many clips.
std::pair<LogProject, ProbeResult> clip_facts_stoppbar(const std::string& path, const std::function<bool()>& cancelled);

// The GlobalClipID of a P2 file itself and of the files before and after it in
// its recording ("" where the metadata names none). All empty for a file that is
// no P2 clip or whose metadata cannot be read.
struct P2Group {
  std::string clip_id;
  std::string before;
  std::string after;
  bool operator==(const P2Group&) const = default;
};
P2Group p2_group(const std::string& video_path);
// The same from the metadata text (any bytes).
P2Group p2_group_from_xml(std::string_view xml);

}  // namespace tavlo_core
