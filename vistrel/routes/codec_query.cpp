// The background codec query of the list (read in process by the core's codec
// reader, two workers, no child process) and the needs-help test the list's corner
// warnings use.
#include "vistrel/base/names.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/routes_logic.h"

namespace vistrel {

std::string Routes::_codec_gemerkt(const std::string& pfad, const std::optional<tavlo_core::LogProject>& project,
                                   bool sichtbar) {
  const std::string a = abs_pfad(pfad);
  if (auto it = _codec_cache.find(a); it != _codec_cache.end()) return it->second;
  if (project && project->media_path == a && !project->codec.empty()) {
    _codec_cache[a] = project->codec;
    return project->codec;
  }
  // Read in process on the reader's workers (no child per clip); visible rows first.
  if (!_codec_leser) _codec_leser = std::make_unique<tavlo_core::CodecReader>(2);
  _codec_leser->request(a, sichtbar);
  return {};
}

std::vector<std::string> Routes::_codec_einsammeln() {
  std::vector<std::string> neu;
  if (!_codec_leser) return neu;
  for (auto& antwort : _codec_leser->collect()) {
    // A clip that cannot be read is recorded as empty, so it is not asked again.
    _codec_cache[antwort.path] = antwort.facts.codec;
    _codec_marke[antwort.path] = antwort.facts.marke;
    neu.push_back(std::move(antwort.path));
  }
  return neu;
}

void Routes::codec_abfragen_beenden() {
  if (_codec_leser) _codec_leser->cancel_all();
}

bool Routes::codec_unlesbar(const std::string& pfad) const {
  const auto it = _codec_cache.find(abs_pfad(pfad));
  return it != _codec_cache.end() && it->second.empty();
}

std::size_t Routes::codec_ausstehend() const { return _codec_leser ? _codec_leser->pending() : 0; }

std::string Routes::codec_marke(const std::string& pfad) const {
  const auto m = _codec_marke.find(pfad);
  return m != _codec_marke.end() ? m->second : std::string();
}

void Routes::laeufe_beenden() { _codec_leser.reset(); }

bool Routes::_braucht_hilfe(const std::string& pfad, const std::string& codec) const {
  return braucht_hilfe(_profil ? *_profil : engine_profile(), pfad, codec);
}

}  // namespace vistrel
