// The thumbnail pass: pictures from the thumbnail maker, an ffmpeg still for clips
// the maker cannot read, and the large warning when both fail.
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <tuple>

#include "vistrel/browser/browser.h"
#include "vistrel/browser/player_for_browser.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/routes_logic.h"
#include "vistrel/base/palette.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/browser/clip_row.h"

namespace vistrel {

namespace {

// At most this many ffmpeg stills run at once, whatever the folder holds.
constexpr std::size_t FFTHUMB_MAX = 2;

bool existiert(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

// What makes a file the same file for a failed thumbnail: a changed one is tried anew.
std::tuple<long long, long long, long long> kennung_von(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {-1, -1, -1};
  return {static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec),
          static_cast<long long>(st.st_size)};
}

// Given-up clips are looked at again (has the file changed?) every this many passes.
constexpr int NEU_PRUEFEN_ALLE = 25;

std::string clip_schluessel(const std::string& pfad) { return "clip:" + pfad; }
std::string ff_schluessel(const std::string& pfad) { return "ff:" + pfad; }

}  // namespace

std::vector<std::string> ffthumb_argv(const std::string& ffmpeg, const std::string& quelle,
                                      const std::string& teil) {
  char vf[200];
  std::snprintf(vf, sizeof vf,
                "yadif,scale=%d:%d:force_original_aspect_ratio=decrease,pad=%d:%d:(ow-iw)/2:(oh-ih)/2:color=0x0F1822",
                THUMB_W, THUMB_H, THUMB_W, THUMB_H);
  return {ffmpeg, "-y", "-nostdin", "-ss", "1", "-i", quelle, "-frames:v", "1", "-vf", vf, teil};
}

std::string Browser::_bild_aus_png(const std::string& key, const std::string* base64, const std::string* datei) {
  if (auto it = _thumbs.find(key); it != _thumbs.end()) return it->second;
  std::string bild;
  try {
    if (base64)
      bild = _cx.tk().call("image", "create", "photo", "-format", "png", "-data", *base64);
    else if (datei)
      bild = _cx.tk().call("image", "create", "photo", "-format", "png", "-file", *datei);
  } catch (const tk::Error&) {
    return {};   // a picture that cannot be decoded is skipped
  }
  if (!bild.empty()) _thumbs[key] = bild;
  return bild;
}

void Browser::_thumb_body() {
  try {
    _codecs_nachtragen();
  } catch (...) {
    _cx._log("codec marks");
  }
  if (!_thumb_maker || !_cx.prefs().show_thumbs) return;
  _ffthumb_einsammeln();
  for (const auto& t : _thumb_maker->poll(8)) {
    if (t.key.first != "clip") continue;
    _bild_aus_png(clip_schluessel(t.key.second), &t.png_base64, nullptr);
  }

  const bool neu_pruefen = ++_thumb_durchgang % NEU_PRUEFEN_ALLE == 0;
  // Rows may be rebuilt by what a row call triggers; walk a copy of the handles.
  const std::vector<std::shared_ptr<ClipRow>> zeilen = _rows;
  for (const auto& r : zeilen) {
    if (r->ist_ordner || !r->hat_holder()) continue;
    const std::string& echt = r->pfad;
    // A clip whose thumbnail failed costs nothing more until the file changes.
    if (auto weg = _thumb_aufgegeben.find(echt); weg != _thumb_aufgegeben.end()) {
      if (!neu_pruefen || kennung_von(echt) == weg->second) {
        if (!r->warn()) r->set_warn(true);
        continue;
      }
      _thumb_aufgegeben.erase(weg);
      _thumb_versuche.erase(echt);
      const std::string q = abs_pfad(echt);
      _thumb_maker->forget({"clip", q});
      _ffthumb_leer.erase(q);
    }
    const auto vers = _thumb_versuche.find(echt);
    const int bisher = vers == _thumb_versuche.end() ? 0 : vers->second;

    // A viewing copy in ProRes can be read where the clip itself cannot.
    std::string quelle = echt;
    if (const std::string* v = _routes.vorschau_bekannt(echt)) {
      if (existiert(*v)) quelle = *v;
    } else if (bisher == 4 || bisher == 10) {
      const std::string v2 = _routes._vorschau_suchen(echt);
      if (!v2.empty() && existiert(v2)) quelle = v2;
    }
    quelle = abs_pfad(quelle);

    if (auto b = _thumbs.find(clip_schluessel(quelle)); b != _thumbs.end()) {
      r->set_warn(false);
      r->set_thumb(b->second);
      _thumb_versuche.erase(echt);
      continue;
    }
    // One order per file: the maker does not try a failed file again by itself.
    // (A viewing copy found later is ordered as well.)
    if ((bisher == 0 || quelle != abs_pfad(echt)) &&
        _thumb_maker->request({"clip", quelle}, quelle, 0, THUMB_W, THUMB_H))
      ++_thumb_auftraege;
    const int n = bisher + 1;
    _thumb_versuche[echt] = n;
    if (n < 5) continue;   // the maker gets two seconds

    const std::string ff = _ffthumb_pfad(quelle);
    if (existiert(ff)) {
      const std::string bild = _bild_aus_png(ff_schluessel(ff), nullptr, &ff);
      if (!bild.empty()) {
        r->set_warn(false);
        r->set_thumb(bild);
        _thumb_versuche.erase(echt);
        continue;
      }
    }
    // A file that libavformat cannot read at all (empty, no picture stream) gives
    // ffmpeg nothing either: no still is tried for it.
    const bool unlesbar = std::get<2>(kennung_von(quelle)) == 0 || _routes.codec_unlesbar(quelle);
    if (_ffthumb_moeglich && !unlesbar && !_ffthumb_leer.contains(quelle)) {
      _ffthumb_holen(quelle);
      if (n < 15) continue;
      // Waiting for a free slot: warned, but still to be tried.
      if (!_ffthumb_laeuft.contains(quelle)) r->set_warn(true);
      continue;
    }
    r->set_warn(true);
    _thumb_aufgegeben[echt] = kennung_von(echt);
    _thumb_versuche.erase(echt);
  }
}

std::string Browser::_ffthumb_pfad(const std::string& pfad) const {
  const auto cache = cache_dir();
  if (cache.empty()) return {};   // no home: no stills
  return (cache / "thumbs" / (_routes._clip_kennung(pfad) + ".png")).string();
}

void Browser::_ffthumb_holen(const std::string& pfad) {
  const std::string quelle = abs_pfad(pfad);
  if (_ffthumb_laeuft.contains(quelle) || _ffthumb_laeuft.size() >= FFTHUMB_MAX) return;
  const std::string ffmpeg = _cx.werkzeug_pfad("ffmpeg");
  if (ffmpeg.empty()) {
    _ffthumb_moeglich = false;
    return;
  }
  // No cache folder (no home): no stills this run, never a shared folder instead.
  const auto cache = cache_dir();
  if (cache.empty() || !cache_ordner_anlegen(cache / "thumbs")) {
    _ffthumb_moeglich = false;
    return;
  }
  HintergrundLauf lauf;
  lauf.ziel = _ffthumb_pfad(quelle);
  // The work name still ends in .png, so ffmpeg picks its PNG writer from it.
  lauf.teil = lauf.ziel + ".part.png";
  tavlo_core::Child::Options o;
  o.out = tavlo_core::Child::Output::Discard;
  o.err = tavlo_core::Child::Output::Discard;
  o.search_path = false;
  lauf.child = tavlo_core::Child::start(ffthumb_argv(ffmpeg, quelle, lauf.teil), o);
  if (!lauf.child) {
    _ffthumb_moeglich = false;
    return;
  }
  _ffthumb_laeuft.emplace(quelle, std::move(lauf));
  ++_thumb_auftraege;
}

void Browser::_ffthumb_einsammeln() {
  for (auto it = _ffthumb_laeuft.begin(); it != _ffthumb_laeuft.end();) {
    HintergrundLauf& lauf = it->second;
    std::optional<int> status = lauf.child ? lauf.child->poll() : std::optional<int>(-1);
    if (!status) {
      ++it;
      continue;
    }
    std::error_code ec;
    if (*status == 0 && existiert(lauf.teil)) {
      std::filesystem::rename(lauf.teil, lauf.ziel, ec);   // a failed rename leaves it
    } else {
      // No second attempt in this run (a clip shorter than the seek ends cleanly
      // without a picture).
      _ffthumb_leer.insert(it->first);
      std::filesystem::remove(lauf.teil, ec);
    }
    it = _ffthumb_laeuft.erase(it);
  }
}

}  // namespace vistrel
