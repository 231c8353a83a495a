// The background codec query of the list (read in process by the core's codec
// reader, two workers, no child process) and the needs-help test the list's corner
// warnings use.
#include "vistrel/base/names.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/routes_logic.h"

namespace vistrel {

std::string Routes::remembered_codec(const std::string& path, const std::optional<tavlo_core::LogProject>& project,
                                     bool visible) {
  const std::string a = abs_path(path);
  if (auto it = _codec_cache.find(a); it != _codec_cache.end()) return it->second;
  if (project && project->media_path == a && !project->codec.empty()) {
    _codec_cache[a] = project->codec;
    return project->codec;
  }
  // Read in process on the reader's workers (no child per clip); visible rows first.
  if (!_codec_reader) {
    _codec_reader = std::make_unique<tavlo_core::CodecReader>(2);
    _codec_reader->on_ready(_codecs_ready);
  }
  _codec_reader->request(a, visible);
  return {};
}

std::vector<std::string> Routes::gather_codecs() {
  std::vector<std::string> fresh;
  if (!_codec_reader) return fresh;
  for (auto& answer : _codec_reader->collect()) {
    // A clip that cannot be read is recorded as empty, so it is not asked again.
    _codec_cache[answer.path] = answer.facts.codec;
    _codec_mark[answer.path] = answer.facts.mark;
    fresh.push_back(std::move(answer.path));
  }
  return fresh;
}

void Routes::end_codec_query() {
  if (_codec_reader) _codec_reader->cancel_all();
}

void Routes::withdraw_codec_query(const std::string& path) {
  if (_codec_reader) _codec_reader->withdraw(path);
}

void Routes::on_codecs_ready(std::function<void()> ready) {
  _codecs_ready = std::move(ready);
  if (_codec_reader) _codec_reader->on_ready(_codecs_ready);
}

bool Routes::codec_unreadable(const std::string& path) const {
  const auto it = _codec_cache.find(abs_path(path));
  return it != _codec_cache.end() && it->second.empty();
}

std::string Routes::codec_mark(const std::string& path) const {
  const auto m = _codec_mark.find(path);
  return m != _codec_mark.end() ? m->second : std::string();
}

void Routes::end_runs() { _codec_reader.reset(); }

bool Routes::clip_needs_help(const std::string& path, const std::string& codec) const {
  return needs_help(_profile ? *_profile : engine_profile(), path, codec);
}

}  // namespace vistrel
