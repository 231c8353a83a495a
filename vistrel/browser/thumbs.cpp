// The thumbnail pass: pictures from the thumbnail maker, an ffmpeg still for clips
// the maker cannot read, and the large warning when both fail.
#include <cstdio>
#include <filesystem>
#include <set>
#include <memory>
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

bool exists(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

// What makes a file the same file for a failed thumbnail: a changed one is tried anew.
std::tuple<long long, long long, long long> id_of(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {-1, -1, -1};
  return {static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec),
          static_cast<long long>(st.st_size)};
}

// Finished pictures taken from the maker at once (each is a PNG to decode, a few
// ms); more wait for the loop's next turn, so a burst never stalls it.
constexpr std::size_t THUMBS_PER_TAKE = 4;

// Given-up clips are looked at again (has the file changed?) every this many passes.
constexpr int RECHECK_ALL = 25;

std::string clip_key(const std::string& path) { return "clip:" + path; }
std::string ff_key(const std::string& path) { return "ff:" + path; }

}  // namespace

std::vector<std::string> ffthumb_argv(const std::string& ffmpeg, const std::string& source, const std::string& part) {
  char vf[200];
  std::snprintf(vf, sizeof vf,
                "yadif,scale=%d:%d:force_original_aspect_ratio=decrease,pad=%d:%d:(ow-iw)/2:(oh-ih)/2:color=0x0F1822",
                THUMB_W, THUMB_H, THUMB_W, THUMB_H);
  return {ffmpeg, "-y", "-nostdin", "-ss", "1", "-i", source, "-frames:v", "1", "-vf", vf, part};
}

std::string Browser::_picture_from_png(const std::string& key, const std::string* base64, const std::string* file) {
  if (auto it = _thumbs.find(key); it != _thumbs.end()) return it->second;
  std::string picture;
  try {
    if (base64)
      picture = _cx.tk().call("image", "create", "photo", "-format", "png", "-data", *base64);
    else if (file)
      picture = _cx.tk().call("image", "create", "photo", "-format", "png", "-file", *file);
  } catch (const tk::Error&) {
    return {};  // a picture that cannot be decoded is skipped
  }
  if (picture.empty()) return {};
  _thumbs[key] = picture;
  _picture_use.push_front(key);
  _picture_place[key] = _picture_use.begin();
  _trim_pictures();
  return picture;
}

void Browser::_touch_picture(const std::string& key) {
  if (const auto it = _picture_place.find(key); it != _picture_place.end())
    _picture_use.splice(_picture_use.begin(), _picture_use, it->second);
}

void Browser::_trim_pictures() {
  // The least recently shown go first; rows near the view were shown theirs later
  // than any row that has left (whose picture was dropped), so they keep them.
  while (_thumbs.size() > PICTURE_CAP && !_picture_use.empty()) {
    const std::string key = _picture_use.back();
    _picture_use.pop_back();
    _picture_place.erase(key);
    _drop_picture(key);
  }
}

void Browser::_drop_picture(const std::string& key) {
  if (const auto place = _picture_place.find(key); place != _picture_place.end()) {
    _picture_use.erase(place->second);
    _picture_place.erase(place);
  }
  const auto it = _thumbs.find(key);
  if (it == _thumbs.end()) return;
  const std::string image = it->second;
  _thumbs.erase(it);
  for (auto p = _pictured.begin(); p != _pictured.end();) {
    if (p->second == key) {
      if (p->first < _rows.size()) _rows[p->first]->drop_thumb();
      p = _pictured.erase(p);
    } else {
      ++p;
    }
  }
  // Made again if its row comes back.
  if (key.rfind("clip:", 0) == 0 && _thumb_maker) _thumb_maker->forget({"clip", key.substr(5)});
  try {
    _cx.tk().call("image", "delete", image);
  } catch (const tk::Error&) {
  }
}

void Browser::refresh_thumbnails() {
  // The maker's pictures go; ffmpeg's stills (of clips the maker cannot read) are
  // never shown through a look, so they stay.
  std::vector<std::string> made;
  for (const auto& [key, image] : _thumbs)
    if (key.rfind("clip:", 0) == 0) made.push_back(key);
  for (const std::string& key : made) _drop_picture(key);
  if (_thumb_maker) _thumb_maker->forget_all();
  _orders.clear();
  _urgent.clear();
  _thumb_attempts.clear();
  thumb_pass();
}

std::string Browser::_thumb_source(const std::string& path) const {
  // A viewing copy in ProRes can be read where the clip itself cannot.
  const std::string* copy = _routes.preview_known(path);
  return abs_path(copy && exists(*copy) ? *copy : path);
}

void Browser::_show_thumb(ClipRow& r, const std::string& picture) {
  r.set_warn(false);
  r.set_thumb(picture);
  _thumb_attempts.erase(r.path);
}

void Browser::_show_picture(std::size_t row, const std::string& key) {
  const auto it = _thumbs.find(key);
  if (it == _thumbs.end() || row >= _rows.size()) return;
  _show_thumb(*_rows[row], it->second);
  _pictured[row] = key;
  _touch_picture(key);
}

void Browser::_take_thumbs() {
  if (_thumbs_ready) _thumbs_ready->empty();  // the rings so far: the poll below answers them
  if (!_thumb_maker || !_cx.prefs().show_thumbs) return;
  const std::vector<tavlo_thumbs::Thumb> batch = _thumb_maker->poll(THUMBS_PER_TAKE);
  for (const auto& t : batch) {
    if (t.key.first != "clip") continue;
    const std::string key = clip_key(t.key.second);
    if (_picture_from_png(key, &t.png_base64, nullptr).empty()) continue;
    // The row waiting for this picture shows it now rather than on the next pass
    // (a hashed look-up: the work follows what arrived, not the folder's size).
    const auto order = _orders.find(t.key.second);
    if (order == _orders.end()) continue;
    const std::size_t row = order->second;
    _orders.erase(order);
    _urgent.erase(t.key.second);
    if (row < _rows.size() && !_rows[row]->is_folder && _rows[row]->hat_holder() &&
        !_thumb_given_up.contains(_rows[row]->path))
      _show_picture(row, key);
  }
  // More may wait: the loop comes back for them after what else is due.
  if (batch.size() == THUMBS_PER_TAKE && _thumbs_ready) _thumbs_ready->box()->post(true);
}

void Browser::thumb_pass() {
  try {
    _add_later_codecs();
  } catch (...) {
    _cx.log_exception("codec marks");
  }
  if (!_thumb_maker || !_cx.prefs().show_thumbs || _rows.empty()) return;
  _gather_ffthumb();
  _take_thumbs();

  // The arranged rows first, then outwards from them, one row each side at a time,
  // so that the maker serves the nearest rows first. Rows further away cost nothing.
  const auto [first, last] = _view;
  const auto [near_first, near_last] = _near_rows();
  for (int i = first; i < last; ++i) _thumb_step(static_cast<std::size_t>(i), true);
  for (int d = 1; last - 1 + d < near_last || first - d >= near_first; ++d) {
    if (last - 1 + d < near_last) _thumb_step(static_cast<std::size_t>(last - 1 + d), false);
    if (first - d >= near_first) _thumb_step(static_cast<std::size_t>(first - d), false);
  }
  ++_thumb_pass;
}

void Browser::_thumb_step(std::size_t row, bool visible) {
  if (row >= _rows.size()) return;
  // Rows may be rebuilt by what a row call triggers; hold this one.
  const std::shared_ptr<ClipRow> r = _rows[row];
  if (r->is_folder || !r->hat_holder()) return;
  const std::string& real = r->path;
  // A row with its picture and no viewing copy to take it from costs nothing more.
  if (!r->thumb().empty() && !r->warn() && !_routes.preview_known(real)) return;
  // A clip whose thumbnail failed costs nothing more until the file changes.
  if (auto weg = _thumb_given_up.find(real); weg != _thumb_given_up.end()) {
    if (_thumb_pass % RECHECK_ALL != 0 || id_of(real) == weg->second) {
      if (!r->warn()) r->set_warn(true);
      return;
    }
    _thumb_given_up.erase(weg);
    _thumb_attempts.erase(real);
    const std::string q = abs_path(real);
    _thumb_maker->forget({"clip", q});
    _ffthumb_empty.erase(q);
  }
  const auto vers = _thumb_attempts.find(real);
  const int so_far = vers == _thumb_attempts.end() ? 0 : vers->second;

  // A copy made since the clip was listed is looked for twice while its picture is missing.
  if (visible && !_routes.preview_known(real) && (so_far == 4 || so_far == 10)) _routes.find_preview(real);
  const std::string source = _thumb_source(real);

  if (_thumbs.contains(clip_key(source))) {
    _show_picture(row, clip_key(source));
    return;
  }
  // One order per file: the maker does not try a failed file again by itself.
  // (A viewing copy found later is ordered as well.) Rows on screen go first; a
  // row ordered while it was near comes forward once when it comes into view.
  const bool new_source = source != abs_path(real);
  const int prio = visible ? 0 : 1;
  // The clip's own picture follows its colour transform (a viewing copy is shown as
  // it was made); a row whose look is not known yet waits, nothing counted.
  std::string look;
  if (!new_source && _thumb_look) {
    const auto known = _thumb_look(source);
    if (!known) return;
    look = *known;
  }
  if (so_far == 0 || new_source) {
    if (_thumb_maker->request({"clip", source}, source, 0, THUMB_W, THUMB_H, prio, look)) ++_thumb_jobs;
    _orders[source] = row;
    if (visible) _urgent.insert(source);
  } else if (visible && _urgent.insert(source).second) {
    if (_thumb_maker->request({"clip", source}, source, 0, THUMB_W, THUMB_H, prio, look)) ++_thumb_jobs;
    _orders[source] = row;
  }
  // Only rows on screen count their passes towards the ffmpeg still: rows near
  // them wait in the maker's queue behind them.
  if (!visible) {
    if (so_far == 0) _thumb_attempts[real] = 1;
    return;
  }
  const int n = so_far + 1;
  _thumb_attempts[real] = n;
  if (n < 5) return;  // the maker gets two seconds

  const std::string ff = _ffthumb_path(source);
  if (exists(ff)) {
    const std::string picture = _picture_from_png(ff_key(ff), nullptr, &ff);
    if (!picture.empty()) {
      _show_picture(row, ff_key(ff));
      return;
    }
  }
  // A file that libavformat cannot read at all (empty, no picture stream) gives
  // ffmpeg nothing either: no still is tried for it.
  const bool unreadable = std::get<2>(id_of(source)) == 0 || _routes.codec_unreadable(source);
  if (_ffthumb_possible && !unreadable && !_ffthumb_empty.contains(source)) {
    _fetch_ffthumb(source);
    if (n < 15) return;
    // Waiting for a free slot: warned, but still to be tried.
    if (!_ffthumb_running.contains(source)) r->set_warn(true);
    return;
  }
  r->set_warn(true);
  _thumb_given_up[real] = id_of(real);
  _thumb_attempts.erase(real);
  _orders.erase(source);
  _urgent.erase(source);
}

std::string Browser::_ffthumb_path(const std::string& path) const {
  const auto cache = cache_dir();
  if (cache.empty()) return {};  // no home: no stills
  return (cache / "thumbs" / (_routes.clip_id_of(path) + ".png")).string();
}

void Browser::_fetch_ffthumb(const std::string& path) {
  const std::string source = abs_path(path);
  if (_ffthumb_running.contains(source) || _ffthumb_running.size() >= FFTHUMB_MAX) return;
  const std::string ffmpeg = _cx.tool_path("ffmpeg");
  if (ffmpeg.empty()) {
    _ffthumb_possible = false;
    return;
  }
  // No cache folder (no home): no stills this run, never a shared folder instead.
  const auto cache = cache_dir();
  if (cache.empty() || !create_cache_folder(cache / "thumbs")) {
    _ffthumb_possible = false;
    return;
  }
  BackgroundRun run;
  run.target = _ffthumb_path(source);
  // The work name still ends in .png, so ffmpeg picks its PNG writer from it.
  run.part = run.target + ".part.png";
  tavlo_core::Child::Options o;
  o.out = tavlo_core::Child::Output::Discard;
  o.err = tavlo_core::Child::Output::Discard;
  o.search_path = false;
  run.child = tavlo_core::Child::start(ffthumb_argv(ffmpeg, source, run.part), o);
  if (!run.child) {
    _ffthumb_possible = false;
    return;
  }
  _ffthumb_running.emplace(source, std::move(run));
  ++_thumb_jobs;
}

void Browser::_gather_ffthumb() {
  for (auto it = _ffthumb_running.begin(); it != _ffthumb_running.end();) {
    BackgroundRun& run = it->second;
    std::optional<int> status = run.child ? run.child->poll() : std::optional<int>(-1);
    if (!status) {
      ++it;
      continue;
    }
    std::error_code ec;
    if (*status == 0 && exists(run.part)) {
      std::filesystem::rename(run.part, run.target, ec);  // a failed rename leaves it
    } else {
      // No second attempt in this run (a clip shorter than the seek ends cleanly
      // without a picture).
      _ffthumb_empty.insert(it->first);
      std::filesystem::remove(run.part, ec);
    }
    it = _ffthumb_running.erase(it);
  }
}

}  // namespace vistrel
