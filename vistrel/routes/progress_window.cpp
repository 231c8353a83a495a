// The progress window of a render: the clip's name, a bar (swinging while the
// fraction is unknown), a percent or seconds label and a Cancel button.
#include <cmath>

#include "vistrel/routes/render_logic.h"
#include "vistrel/routes/viewing_copy.h"

namespace vistrel {

namespace {

constexpr int BOUNCE_MS = 120;  // the swinging bar's step

}  // namespace

void ViewingCopy::_show_render(const std::string& name, const std::string& art) {
  _bounces = false;
  _progress.open("render", render_title(art), name, 64, [this] { cancel_render(); });
}

void ViewingCopy::_render_stand(std::optional<double> fraction, double seconds) {
  if (!_progress.open()) return;
  if (!fraction) {
    if (!_bounces) {
      _bounces = true;
      _bounce_phase = 0.0;
      _bounce();
    }
  } else {
    if (_bounces) {
      _bounces = false;
      _cx.tk().after_cancel(_bounce_job);
      _bounce_job = 0;
    }
    _progress.bar().set(*fraction);
  }
  _progress.set_number(progress_text(fraction, seconds));
}

void ViewingCopy::_bounce() {
  _bounce_job = 0;
  if (!_bounces || !_progress.open()) return;
  // A triangle from empty to full and back in about two seconds.
  _bounce_phase = std::fmod(_bounce_phase + BOUNCE_MS / 1000.0, 2.0);
  _progress.bar().set(_bounce_phase < 1.0 ? _bounce_phase : 2.0 - _bounce_phase);
  _bounce_job = _cx.tk().after(BOUNCE_MS, [this] { _bounce(); });
}

void ViewingCopy::_close_render() {
  tk::Interp& ip = _cx.tk();
  ip.after_cancel(_bounce_job);
  ip.after_cancel(_check_job);
  _bounce_job = _check_job = 0;
  _progress.close();
  _bounces = false;
}

}  // namespace vistrel
