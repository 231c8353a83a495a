// The field-order measurements of the run: workers, hand-over and memory.
#include "vistrel/shell/feld_messungen.h"

#include <unistd.h>

#include <deque>
#include <mutex>
#include <thread>

#include "vistrel/routes/routes_logic.h"
#include "vistrel/shell/context.h"
#include "vistrel/shell/wecker.h"

namespace vistrel {

// The hand-over between the measuring workers and the main thread. Shared with
// every worker, so one that outlives the memory writes into a channel nobody reads.
struct FeldMessungen::Kanal {
  struct Ergebnis {
    std::string schluessel;
    std::optional<tavlo_core::FieldMeasurement> messung;
  };
  std::mutex m;
  std::deque<Ergebnis> fertig;             // guarded by m
  int wecker_fd = -1;                      // guarded by m; -1 once the memory is gone
};

FeldMessungen::FeldMessungen(Context& cx) : _cx(cx), _kanal(std::make_shared<Kanal>()) {
  _wecker = std::make_unique<Wecker>([this] { _abholen(); });
  _kanal->wecker_fd = _wecker->schreib_fd();
}

FeldMessungen::~FeldMessungen() {
  std::lock_guard lock(_kanal->m);
  _kanal->wecker_fd = -1;
}

std::string FeldMessungen::schluessel(const std::string& pfad) {
  return pfad.empty() ? std::string() : clip_kennung(pfad);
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
    std::thread([kanal = _kanal, k, pfad, ffmpeg] {
      Kanal::Ergebnis e{k, std::nullopt};
      try {
        e.messung = tavlo_core::measure_fields(pfad, ffmpeg);
      } catch (...) {
        // Counts as a measurement that said nothing.
      }
      std::lock_guard lock(kanal->m);
      kanal->fertig.push_back(std::move(e));
      if (kanal->wecker_fd >= 0) {
        const char b = 1;
        ssize_t n = ::write(kanal->wecker_fd, &b, 1);
        (void)n;
      }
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
  std::deque<Kanal::Ergebnis> fertig;
  {
    std::lock_guard lock(_kanal->m);
    fertig.swap(_kanal->fertig);
  }
  if (fertig.empty()) return;
  for (auto& e : fertig) {
    _laufend.erase(e.schluessel);
    _fertig[e.schluessel] = std::move(e.messung);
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
