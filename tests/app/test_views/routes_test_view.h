// What the tests read and drive inside the routes: the codec query's memory, the
// viewing copies found, the offer's state and the parts the routes hold.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "vistrel/routes/field_view.h"
#include "vistrel/routes/offer_dialog.h"
#include "vistrel/routes/routes.h"

namespace vistrel {

class RoutesTestView {
 public:
  // Replaces the engine's capability profile in the needs-help test (a decoder this
  // build has, taken away).
  static void force_profile(Routes& r, std::optional<DecodeProfile> profile) { r._profile = std::move(profile); }
  // Clips waiting for or being read by the codec reader.
  static std::size_t codec_pending(const Routes& r) { return r._codec_reader ? r._codec_reader->pending() : 0; }
  // The codecs the query answered, and the viewing copies remembered, by clip.
  static const auto& codec_cache(const Routes& r) { return r._codec_cache; }
  static const std::map<std::string, std::string>& previews(const Routes& r) { return r._previews; }
  // Whether the web player can show the clip, and why not.
  static std::pair<bool, std::string> web_possible(const Routes& r, const std::string& path, const std::string& codec) {
    return r._web_possible(path, codec);
  }
  // The offer's question is open.
  static bool fallback_running(const Routes& r) { return r._fallback_running; }
  static OfferDialog& offer_dialog(Routes& r) { return *r._dialog; }
  static FieldView& field_view(Routes& r) { return *r._field; }
};

}  // namespace vistrel
