// The field-order measurements of the run: workers, hand-over and memory.
#include "vistrel/base/feld_messungen.h"

#include <thread>

#include "core/clip_identity.h"
#include "vistrel/base/context.h"

namespace vistrel {

FeldMessungen::FeldMessungen(Context& cx)
    : _cx(cx), _postfach(std::make_unique<Postfach<Antwort>>([this] { _abholen(); })) {}

FeldMessungen::~FeldMessungen() = default;

std::string FeldMessungen::schluessel(const std::string& pfad) {
  return pfad.empty() ? std::string() : tavlo_core::clip_kennung(pfad);
}

FeldMessungen::Stand FeldMessungen::stand(const std::string& pfad) const {
  const std::string k = schluessel(pfad);
  if (k.empty()) return Stand::Unbekannt;
  if (_fertig.contains(k)) return Stand::Fertig;
  return _laufend.contains(k) ? Stand::Laeuft : Stand::Unbekannt;
}

std::optional<tavlo_core::FieldMeasurement> FeldMessungen::ergebnis(const std::string& pfad) const {
  const auto it = _fertig.find(schluessel(pfad));
  return it == _fertig.end() ? std::nullopt : it->second;
}

bool FeldMessungen::messen(const std::string& pfad, const std::string& ffmpeg) {
  const std::string k = schluessel(pfad);
  if (k.empty() || ffmpeg.empty() || _fertig.contains(k)) return false;
  if (_laufend.contains(k)) return true;
  _laufend.insert(k);
  ++_gestartet;
  try {
    std::thread([box = _postfach->box(), k, pfad, ffmpeg] {
      Antwort a{k, std::nullopt};
      try {
        a.messung = tavlo_core::measure_fields(pfad, ffmpeg);
      } catch (...) {
        // Counts as a measurement that said nothing.
      }
      box->einwerfen(std::move(a));
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: stored as a measurement that said nothing.
    _laufend.erase(k);
    _fertig[k] = std::nullopt;
    return false;
  }
  return true;
}

int FeldMessungen::anmelden(std::function<void()> fertig) {
  const int id = _naechste_id++;
  _hoerer[id] = std::move(fertig);
  return id;
}

void FeldMessungen::abmelden(int id) { _hoerer.erase(id); }

void FeldMessungen::_abholen() {
  auto fertig = _postfach->leeren();
  if (fertig.empty()) return;
  for (auto& a : fertig) {
    _laufend.erase(a.schluessel);
    _fertig[a.schluessel] = std::move(a.messung);
  }
  // A listener may close its window and sign off while being told: tell a copy.
  const auto hoerer = _hoerer;
  for (const auto& [id, fn] : hoerer) {
    if (!_hoerer.contains(id)) continue;
    try {
      fn();
    } catch (...) {
      _cx._log("field measurement");
    }
  }
}

}  // namespace vistrel
