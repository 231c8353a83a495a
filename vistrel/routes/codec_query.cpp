// The background codec query of the list (at most two ffprobe children at once)
// and the needs-help test the list's corner warnings use.
#include "vistrel/browser/browser_logic.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/routes_logic.h"

namespace vistrel {

namespace {

constexpr std::size_t CODEC_MAX = 2;
// A query that has not answered by then (a stalled network volume) is ended and
// counts as answered with nothing, so it cannot hold a slot for the whole run.
constexpr std::chrono::seconds CODEC_FRIST{30};

}  // namespace

std::string Routes::_codec_gemerkt(const std::string& pfad, const std::optional<tavlo_core::LogProject>& project) {
  const std::string a = abs_pfad(pfad);
  if (auto it = _codec_cache.find(a); it != _codec_cache.end()) return it->second;
  if (project && project->media_path == a && !project->codec.empty()) {
    _codec_cache[a] = project->codec;
    return project->codec;
  }
  if (_codec_laeuft.contains(a) || _codec_laeuft.size() >= CODEC_MAX || !_codec_moeglich) return {};
  const std::string ffprobe = _cx.werkzeug_pfad("ffprobe");
  if (ffprobe.empty()) {
    _codec_moeglich = false;
    return {};
  }
  tavlo_core::Child::Options o;
  o.out = tavlo_core::Child::Output::Pipe;
  o.err = tavlo_core::Child::Output::Discard;
  o.search_path = false;
  HintergrundLauf lauf;
  lauf.child = tavlo_core::Child::start(codec_abfrage_argv(ffprobe, a), o);
  if (!lauf.child) {
    _codec_moeglich = false;
    return {};
  }
  _codec_laeuft.emplace(a, std::move(lauf));
  _codec_seit[a] = std::chrono::steady_clock::now();
  return {};
}

void Routes::_codec_einsammeln() {
  const auto jetzt = std::chrono::steady_clock::now();
  for (auto it = _codec_laeuft.begin(); it != _codec_laeuft.end();) {
    const std::string pfad = it->first;
    HintergrundLauf& lauf = it->second;
    std::optional<int> status = lauf.child ? lauf.child->poll() : std::optional<int>(-1);
    CodecAntwort antwort;
    if (status) {
      antwort = codec_antwort_lesen(lauf.child ? lauf.child->read_all_stdout() : std::string(), pfad);
    } else if (jetzt - _codec_seit[pfad] > CODEC_FRIST) {
      lauf.child->terminate();
    } else {
      ++it;
      continue;
    }
    // A failed query is recorded as empty, so it is not repeated.
    _codec_cache[pfad] = antwort.codec;
    _codec_marke[pfad] = antwort.marke;
    _codec_seit.erase(pfad);
    it = _codec_laeuft.erase(it);
  }
}

std::string Routes::codec_marke(const std::string& pfad) const {
  const auto m = _codec_marke.find(pfad);
  return m != _codec_marke.end() ? m->second : std::string();
}

void Routes::laeufe_beenden() { vistrel::laeufe_beenden(_codec_laeuft); }

bool Routes::_braucht_hilfe(const std::string& pfad, const std::string& codec) const {
  return braucht_hilfe(engine_profile(), pfad, codec);
}

}  // namespace vistrel
