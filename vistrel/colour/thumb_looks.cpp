// Colour: the looks of the list's thumbnails (see colour.h). A clip's thumbnail
// follows the same choice its picture would: the one remembered for the clip or
// its folder, else what its files say. Reading the files and baking run on
// workers; the thumbnail pass asks again once they are known.
#include <thread>

#include "vistrel/colour/colour.h"

namespace vistrel {

namespace colour = tavlo_core::colour;
using colour::Choice;

namespace {

// Clips whose files were read, kept at most (then the older half goes).
constexpr std::size_t MOST_DETECTED = 8192;

}  // namespace

void Colour::on_thumb_looks(std::function<void()> known, std::function<void()> changed) {
  _thumb_known = std::move(known);
  _thumb_changed = std::move(changed);
}

std::optional<std::string> Colour::thumb_look(const std::string& clip) {
  if (!_cx.prefs().colour_in_thumbnails) return std::string();
  if (const auto remembered = _remembered_for(clip)) return _thumb_file(*remembered);
  const auto read = _thumb_detected.find(clip);
  if (read == _thumb_detected.end()) {
    if (_thumb_detecting.insert(clip).second) {
      _thumb_to_detect.push_back(clip);
      _thumb_detect_next();
    }
    return std::nullopt;
  }
  if (!read->second) return std::string();
  return _thumb_file(Choice::of_camera(read->second->camera));
}

std::optional<std::string> Colour::_thumb_file(const Choice& choice) {
  if (choice.is_off()) return std::string();
  const std::string key = choice.key();
  if (const auto baked = _thumb_baked.find(key); baked != _thumb_baked.end()) return baked->second;
  if (choice == _current && !_baked_file.empty()) return _baked_file;
  if (_thumb_baking.insert(key).second) {
    std::thread([box = _thumb_box->box(), choice, key, folder = bake_folder()] {
      ThumbAnswer answer{ThumbAnswer::Kind::baked, key, std::nullopt, {}};
      try {
        std::string error;
        if (const auto baked = colour::bake(choice, folder, &error)) answer.file = baked->file;
      } catch (...) {
        // Not baked: the thumbnail is shown as decoded.
      }
      box->post(std::move(answer));
    }).detach();
  }
  return std::nullopt;
}

void Colour::_thumb_detect_next() {
  if (_thumb_detect_running || _thumb_to_detect.empty()) return;
  _thumb_detect_running = true;
  // The clips asked for so far, in the order asked (the rows on screen first).
  std::thread([box = _thumb_box->box(), clips = std::move(_thumb_to_detect)] {
    for (const std::string& clip : clips) {
      ThumbAnswer answer{ThumbAnswer::Kind::detected, clip, std::nullopt, {}};
      try {
        answer.found = colour::detect_camera(clip);
      } catch (...) {
        // Nothing found: the thumbnail is shown as decoded.
      }
      box->post(std::move(answer));
    }
    box->post(ThumbAnswer{ThumbAnswer::Kind::batch_done, {}, std::nullopt, {}});
  }).detach();
  _thumb_to_detect.clear();
}

void Colour::_thumb_answers() {
  bool more_known = false;
  for (auto& a : _thumb_box->empty()) {
    switch (a.kind) {
      case ThumbAnswer::Kind::detected:
        if (_thumb_detected.size() >= MOST_DETECTED) _thumb_detected.clear();
        _thumb_detecting.erase(a.name);
        _thumb_detected[a.name] = std::move(a.found);
        break;
      case ThumbAnswer::Kind::batch_done:
        _thumb_detect_running = false;
        _thumb_detect_next();
        break;
      case ThumbAnswer::Kind::baked:
        _thumb_baking.erase(a.name);
        _thumb_baked[a.name] = a.file;
        break;
    }
    more_known = true;
  }
  if (more_known && _thumb_known) _thumb_known();
}

}  // namespace vistrel
