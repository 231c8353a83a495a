// The routes' state of the clip being loaded and the hint of why a clip will not play.
#include "vistrel/routes/routes.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/fs_util.h"
#include "core/text_util.h"
#include "vistrel/base/text.h"
#include "vistrel/routes/field_view.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string& s) { return std::string(tavlo_core::trim(s)); }

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether `path` lies inside `folder` (a prefix test on whole path components).
bool lies_in(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  std::string o = folder;
  while (o.size() > 1 && o.back() == '/') o.pop_back();
  return path.size() > o.size() && path.compare(0, o.size(), o) == 0 && path[o.size()] == '/';
}

}  // namespace

std::string Routes::_not_playable(const std::string& path, const std::string& probe_codec) const {
  std::string codec = lower(trimmed(probe_codec));
  codec = codec.substr(0, codec.find_first_of(" \t"));
  const std::string ext = lower(fs::path(path).extension().string());
  std::string hint;
  if (ext == ".webm")
    hint =
        "WebM \u2014 the built-in player cannot decode VP9 this way; repacking does not help (measured 18.08.). "
        "Convert it first.";
  else
    hint = std::string(tavlo_core::liefercodec_note(codec));
  if (!hint.empty()) {
    const std::string siblings = tavlo_core::playable_sibling(path);
    if (!siblings.empty())
      hint += textf("  There is a %s with the same name in this folder \u2014 try that one.",
                    lower(fs::path(siblings).extension().string()).c_str());
  }
  return hint;
}

void Routes::check_clip(const std::string& path, const std::string& codec, const tavlo_core::Recording* recording) {
  _keep_recording(tavlo_core::absolute_path(path), recording);
  _codec_hint = _not_playable(path, codec);
  _fallback_asked.reset();
  // Nothing of the clip before may stay over the one now opening.
  _field->clip_changes();
  const std::string abs_path = tavlo_core::absolute_path(path);
  try {
    _is_preview = lies_in(abs_path, tavlo_core::absolute_path(preview_folder()));
  } catch (...) {
    _is_preview = false;
  }
}

void Routes::_keep_recording(const std::string& path, const tavlo_core::Recording* recording) {
  // What was kept of this clip, or of any piece of its recording, is older.
  std::erase_if(_recordings, [&](const auto& kept) {
    if (kept->holds(path)) return true;
    if (!recording) return false;
    return std::any_of(recording->pieces.begin(), recording->pieces.end(),
                       [&](const tavlo_core::RecordingPiece& p) { return kept->holds(p.path); });
  });
  if (!recording || !recording->spanned()) return;
  _recordings.insert(_recordings.begin(), std::make_shared<const tavlo_core::Recording>(*recording));
  if (_recordings.size() > KEPT_RECORDINGS) _recordings.pop_back();
}

const tavlo_core::Recording* Routes::recording_of(const std::string& path) const {
  const std::string a = tavlo_core::absolute_path(path);
  for (const auto& kept : _recordings)
    if (kept->holds(a)) return kept.get();
  return nullptr;
}

}  // namespace vistrel
