// The progress window of a render: the clip's name, a bar (swinging while the
// fraction is unknown), a percent or seconds label and a Cancel button.
#include <cmath>

#include "vistrel/routes/render_logic.h"
#include "vistrel/routes/viewing_copy.h"

namespace vistrel {

namespace {

constexpr int PENDEL_MS = 120;  // the swinging bar's step

}  // namespace

void ViewingCopy::_render_zeigen(const std::string& name, const std::string& art) {
  _pendelt = false;
  _fortschritt.oeffnen("render", render_title(art), name, 64, [this] { _render_abbrechen(); });
}

void ViewingCopy::_render_stand(std::optional<double> anteil, double sekunden) {
  if (!_fortschritt.offen()) return;
  if (!anteil) {
    if (!_pendelt) {
      _pendelt = true;
      _pendel_phase = 0.0;
      _pendeln();
    }
  } else {
    if (_pendelt) {
      _pendelt = false;
      _cx.tk().after_cancel(_pendel_job);
      _pendel_job = 0;
    }
    _fortschritt.bar().set(*anteil);
  }
  _fortschritt.zahl_setzen(fortschritt_text(anteil, sekunden));
}

void ViewingCopy::_pendeln() {
  _pendel_job = 0;
  if (!_pendelt || !_fortschritt.offen()) return;
  // A triangle from empty to full and back in about two seconds.
  _pendel_phase = std::fmod(_pendel_phase + PENDEL_MS / 1000.0, 2.0);
  _fortschritt.bar().set(_pendel_phase < 1.0 ? _pendel_phase : 2.0 - _pendel_phase);
  _pendel_job = _cx.tk().after(PENDEL_MS, [this] { _pendeln(); });
}

void ViewingCopy::_render_schliessen() {
  tk::Interp& ip = _cx.tk();
  ip.after_cancel(_pendel_job);
  ip.after_cancel(_pruef_job);
  _pendel_job = _pruef_job = 0;
  _fortschritt.schliessen();
  _pendelt = false;
}

}  // namespace vistrel
