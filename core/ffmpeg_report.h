// Reading what an ffmpeg child reports: its "-progress" text and the last line of
// its messages (the reason a failure is shown with). Used by every job that runs
// ffmpeg and shows its progress: viewing copies and the join of a recording.
//
// Threads: any. Errors: answers nothing; nothing throws except std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavlo_core {

// The fraction done from the text of ffmpeg's "-progress" report: the last
// "out_time_us=" or "out_time_ms=" line (both microseconds, despite the second's
// name) over `duration` seconds, clamped to 0..1; 1 after "progress=end". Nothing
// when `duration` <= 0, there is no such line, or its value is not a whole number.
std::optional<double> ffmpeg_progress(std::string_view report, double duration);

// The last non-empty line of a log, without its margins (carriage-return progress
// lines split too); "" when there is none.
std::string last_line(std::string_view text);

}  // namespace tavlo_core
