// libav*'s messages in the program's own log: warnings and errors only, each once
// per file (or component, for a decoder's or filter's) and text, as a
// "  [libav] ..." line on standard error. Without it libav prints every
// message of every frame ("frame size changed …" dozens of times per folder).
//
// Process-wide side effect: av_log_set_callback is one setting for the whole
// process, shared by every module that uses libav (and by libmpv, which puts its
// own in place when a player starts and leaves a printing one behind when the last
// one ends), so the player calls route_libav_log again after both. The callback
// is called from any thread (libavcodec's decoder threads too); the set of lines
// already written is the one piece of process-wide state, guarded by a mutex in
// libav_log.cpp and bounded in size. Never throws.
#pragma once

namespace tavlo_core {

// Puts the program's callback in place (again); cheap, any thread.
void route_libav_log() noexcept;

}  // namespace tavlo_core
