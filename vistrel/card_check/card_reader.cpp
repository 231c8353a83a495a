#include "vistrel/card_check/card_reader.h"

#include <algorithm>
#include <utility>
#include <new>

namespace vistrel {

KartenLeser::KartenLeser(std::vector<Auftrag> auftraege, int threads, std::function<void()> clip_read)
    : _auftraege(std::move(auftraege)), _clip_read(std::move(clip_read)), _clips(_auftraege.size()) {
  const std::size_t n = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1,
                                                std::max<std::size_t>(_auftraege.size(), 1));
  if (_auftraege.empty()) return;
  _worker.reserve(n);
  try {
    for (std::size_t i = 0; i < n; ++i) _worker.emplace_back([this] { _arbeiten(); });
  } catch (...) {
    abbrechen();
    _worker.clear();  // joins the ones that started
    throw;
  }
}

KartenLeser::~KartenLeser() {
  abbrechen();
  _worker.clear();
}

void KartenLeser::abbrechen() { _stop.store(true); }

void KartenLeser::_arbeiten() {
  const auto gestoppt = [this] { return _stop.load(std::memory_order_relaxed); };
  for (;;) {
    if (gestoppt()) return;
    const std::size_t i = _naechster.fetch_add(1);
    if (i >= _auftraege.size()) return;
    const Auftrag& a = _auftraege[i];
    try {
      _clips[i] = clip_lesen(a.pfad, a.name, gestoppt);
    } catch (const std::exception& e) {
      // Only a lack of memory gets here; the clip counts as unreadable.
      KartenClip k;
      k.pfad = a.pfad;
      k.name = a.name;
      k.fehler = e.what();
      _clips[i] = std::move(k);
    }
    _gelesen.fetch_add(1, std::memory_order_release);
    if (_clip_read) {
      try {
        _clip_read();
      } catch (...) {
        // Not told: the owner finds the clip when it next asks.
      }
    }
  }
}

std::vector<KartenClip> KartenLeser::ergebnis() {
  if (!fertig()) return {};
  _worker.clear();
  std::vector<KartenClip> clips = std::move(_clips);
  _clips.clear();
  return clips;
}

}  // namespace vistrel
