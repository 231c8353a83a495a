// The clip-facts cache and the pieces of the probe it shares with probe.cpp.
//
// Internal to libtavlo_core. Thread-safety: every function may run on any
// thread at once; the cache is internally locked.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/tavlo_core.h"

namespace tavlo_core::detail {

// Runs ffprobe on `path` and answers its JSON document. Throws ProbeError with
// the user's text (refused file, no ffprobe, time-out, unreadable container).
// `errors` (may be null) receives ffprobe's standard error.
nlohmann::json ffprobe_answer(const std::string& path, std::chrono::milliseconds limit, std::string* errors);

// The probe result from a document of ffprobe's shape. Throws ProbeError.
ProbeResult probe_from_answer(const nlohmann::json& root, const std::string& path, std::string_view ffprobe_errors);

// The codec facts the list shows, from a document of ffprobe's shape; empty
// texts when it has no picture stream.
CodecFacts codec_from_answer(const nlohmann::json& root, const std::string& path);

// The cached document of a clip (absolute path), read in process when it is not
// cached; nothing when the file cannot be read (`error`, may be null, says why).
// `cancelled` (may be empty) ends a read early; nothing is cached then.
std::shared_ptr<const nlohmann::json> cached_answer(const std::string& abs_path, const std::function<bool()>& cancelled,
                                                    std::string* error);

}  // namespace tavlo_core::detail
