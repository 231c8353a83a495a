// The player page: the template PAGE, its filling and writing.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "core/fs_util.h"
#include "core/text_util.h"
#include "web/vistrelweb.h"

namespace vistrelweb {

namespace {

// The page. Named placeholders are %(KEY)s; a literal percent sign is written twice.
// The content security policy keeps the page to itself: no outside resources,
// media only from file: addresses.
constexpr const char* PAGE = R"HTML(<!DOCTYPE html>
<html lang="de">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; media-src file:; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<style>
html, body { margin: 0; padding: 0; height: 100%%; overflow: hidden; }
body { font: 13px system-ui, -apple-system, "Helvetica", sans-serif; color: %(TXT)s; background: %(BG)s;
  display: flex; flex-direction: column; user-select: none; -webkit-user-select: none; }
#buehne { flex: 1 1 auto; min-height: 0; background: #000; display: flex; align-items: center; justify-content: center; }
#v { width: 100%%; height: 100%%; object-fit: contain; background: #000; }
#fehler { display: none; padding: 24px; text-align: center; color: %(MARK)s; line-height: 1.5; }
#schiene { background: %(PANEL)s; border-top: 1px solid %(BORDER)s; padding: 8px 12px 10px 12px;
  display: flex; flex-direction: column; gap: 8px; }
#leiste { display: flex; align-items: center; gap: 10px; }
#zeit { font: 12px Menlo, "DejaVu Sans Mono", monospace; color: %(MARK)s; min-width: 84px; }
#bahn { flex: 1 1 auto; height: 6px; border-radius: 3px; background: %(TROUGH)s; cursor: pointer; position: relative; }
#fuell { height: 100%%; width: 0; border-radius: 3px; background: %(ACCENT)s; }
#dauer { font: 12px Menlo, "DejaVu Sans Mono", monospace; color: %(DIM)s; text-align: right; min-width: 84px; }
#knoepfe { display: flex; align-items: center; gap: 6px; }
button { background: %(CARD)s; color: %(TXT)s; border: 1px solid %(BORDER)s; border-radius: 16px; height: 32px;
  min-width: 42px; padding: 0 12px; font: 600 11px system-ui, -apple-system, "Helvetica", sans-serif; }
button:hover { background: %(CARD_HOV)s; }
button.breit { min-width: 62px; }
#name { color: %(DIM)s; font-size: 11px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; max-width: 46%%; }
#tempo { margin-left: auto; font: 12px Menlo, "DejaVu Sans Mono", monospace; color: %(MARK)s; min-width: 42px; text-align: right; }
</style>
</head>
<body>
<div id="buehne">
<video id="v" src="%(QUELLE)s" preload="auto"></video>
<div id="fehler"></div>
</div>
<div id="schiene">
<div id="leiste"><span id="zeit">00:00:00:00</span><div id="bahn"><div id="fuell"></div></div><span id="dauer">00:00:00:00</span></div>
<div id="knoepfe">
<button id="b_back" title="J — backwards">&#x25C0;&#x25C0;</button>
<button id="b_sback" title="Left arrow — one frame back">&#x25C0;|</button>
<button id="b_play" class="breit" title="Space — play / pause">&#x25B6; &#x2759;&#x2759;</button>
<button id="b_sfwd" title="Right arrow — one frame on">|&#x25B6;</button>
<button id="b_fwd" title="L — forwards">&#x25B6;&#x25B6;</button>
<span id="name">%(NAME)s</span>
<span id="tempo">&#x2759;&#x2759;</span>
</div>
</div>
<script>
"use strict";
var v = document.getElementById("v");
var FPS = %(FPS)s;
var stufe = 0;
var STUFEN = [1, 2, 4, 8];
var FEHLTEXT = "WebKit cannot decode this file either. Try the viewing copy instead.";
function $(id) { return document.getElementById(id); }
var BASIS = Math.max(1, Math.round(FPS));  // frames of a timecode second
var gezeigt = null;  // media time of the frame last presented while playing (frame callbacks)
function zwei(n) { return (n < 10 ? "0" : "") + n; }
// The frame on screen at time t: frame k starts at k / FPS. A hair of tolerance
// keeps a time that falls a rounding step short of a frame's start on it.
function bildVon(t) { return Math.max(0, Math.floor(t * FPS + 1e-3)); }
function uhr(t) {
  if (!isFinite(t)) return "--:--:--:--";
  var f = bildVon(t), s = Math.floor(f / BASIS);
  return zwei(Math.floor(s / 3600)) + ":" + zwei(Math.floor(s / 60) %% 60) + ":" + zwei(s %% 60) + ":" +
         zwei(f %% BASIS);
}
function neu() {
  $("zeit").textContent = uhr(!v.paused && gezeigt !== null ? gezeigt : v.currentTime);
  $("dauer").textContent = uhr(v.duration);
  var d = v.duration;
  $("fuell").style.width = (isFinite(d) && d > 0 ? (v.currentTime / d * 100) : 0) + "%%";
  var r = v.playbackRate, t = "";
  if (v.paused) t = "\u2016";
  else if (r === 1) t = "1\u00D7";
  else if (r > 0) t = r + "\u00D7";
  $("tempo").textContent = t;
}
function fehler() {
  $("buehne").style.display = "block";
  v.style.display = "none";
  var f = $("fehler");
  f.textContent = FEHLTEXT;
  f.style.display = "block";
}
// A stream without a decoder may play its sound and fire no error: once data is
// there, a picture of width 0 means there is nothing to see.
function bildPruefen() {
  if (v.readyState >= 2 && v.videoWidth === 0 && $("fehler").style.display !== "block") fehler();
}
function spielen() { if (v.paused) v.play(); else v.pause(); }
// Steps count whole frames from the frame on screen; adding n / FPS to the time
// summed rounding errors, and three steps could land two frames on.
function schritt(n) {
  v.pause();
  stufe = 0;
  v.playbackRate = 1;
  var ziel = bildVon(v.currentTime) + n;
  if (isFinite(v.duration)) ziel = Math.min(ziel, Math.max(0, Math.ceil(v.duration * FPS - 1e-3) - 1));
  // A hair after the frame's start, so that the time cannot fall short of it.
  v.currentTime = (Math.max(0, ziel) + 0.01) / FPS;
}
// The clock follows the frames the page presents, where the view tells of them.
function aufBild(jetzt, info) {
  gezeigt = info.mediaTime;
  if (!v.paused) $("zeit").textContent = uhr(gezeigt);
  v.requestVideoFrameCallback(aufBild);
}
if (typeof v.requestVideoFrameCallback === "function") v.requestVideoFrameCallback(aufBild);
function schnell(vor) {
  if ((stufe > 0) !== vor) stufe = 0;
  var i = STUFEN.indexOf(Math.abs(stufe));
  var schrittweite = STUFEN[Math.min(i + 1, STUFEN.length - 1)];
  stufe = vor ? schrittweite : -schrittweite;
  if (vor) {
    if (v.paused) v.play();
    v.playbackRate = schrittweite;
  } else {
    // Backwards pauses, so a paused clip is not started first: a moment of play
    // racing the jump could leave it a few milliseconds past the place jumped to.
    v.pause();
    v.currentTime = Math.max(0, v.currentTime - schrittweite / 2);
  }
}
["timeupdate", "loadedmetadata", "play", "pause", "ratechange"].forEach(function (e) { v.addEventListener(e, neu); });
["loadeddata", "canplay", "playing", "timeupdate"].forEach(function (e) { v.addEventListener(e, bildPruefen); });
v.addEventListener("error", fehler);
$("b_back").addEventListener("click", function () { schnell(false); });
$("b_sback").addEventListener("click", function () { schritt(-1); });
$("b_play").addEventListener("click", function () { spielen(); });
$("b_sfwd").addEventListener("click", function () { schritt(1); });
$("b_fwd").addEventListener("click", function () { schnell(true); });
$("bahn").addEventListener("click", function (e) {
  if (!isFinite(v.duration)) return;
  var r = this.getBoundingClientRect();
  var f = Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
  v.currentTime = f * v.duration;
});
document.addEventListener("keydown", function (e) {
  var k = e.key, n = e.shiftKey ? 10 : 1;
  if (k === " " || k === "k" || k === "K") spielen();
  else if (k === "j" || k === "J") schnell(false);
  else if (k === "l" || k === "L") schnell(true);
  else if (k === "ArrowLeft") schritt(-n);
  else if (k === "ArrowRight") schritt(n);
  else return;
  e.preventDefault();
});
neu();
</script>
</body>
</html>
)HTML";

// The built-in palette, and at the same time the list of colour names page_html fills in: a new
// colour placeholder in PAGE needs an entry here, or filling the page throws. The map is built on
// the first call and lives until the program ends, so the reference stays valid.
const Colours& standard_colours() {
  static const Colours f = {
      {"BG", "#141E29"},     {"PANEL", "#1B2A38"},  {"CARD", "#24374D"}, {"CARD_HOV", "#2E4661"}, {"BORDER", "#3E566F"},
      {"TROUGH", "#0F1822"}, {"ACCENT", "#2563EB"}, {"TXT", "#E6EEF6"},  {"DIM", "#8A97A8"},      {"MARK", "#F7E27A"}};
  return f;
}

// A colour text goes into a style sheet: only "#" and hexadecimal digits pass.
std::string colour_safe(const std::string& value, const std::string& fallback) {
  // The whole value is taken or dropped, never repaired: "#fff", "red" and "#12345G" all give the
  // fallback. Checking the length first also keeps the loop below inside the string.
  if (value.size() != 7 || value[0] != '#') return fallback;
  for (std::size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(value[i]))) return fallback;
  return value;
}

std::string fps_json(double fps) {
  // Written as a negation so that NaN, which fails any comparison, is caught together with zero
  // and negative rates. The page script divides by this number, so it has to be finite and above
  // zero.
  if (!(fps > 0.0) || !std::isfinite(fps)) fps = 25.0;
  // The shortest text that reads back as the same number.
  char buf[64];
  // Seventeen significant digits reproduce any double, so the loop has a match by its last round.
  // One digit cannot hold 25, so the second round gives "25"; 29.97 takes four. 30 already matches
  // at one digit and leaves as "3e+01", which JavaScript reads as 30.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, fps);
    if (std::strtod(buf, nullptr) == fps) break;
  }
  return buf;
}

}  // namespace

std::string source_url(const std::string& abs_path) {
  // Besides "%", "#" and "?", which would end or change the path, control
  // characters (an address drops newlines and tabs) and, in a path that is not
  // UTF-8, the bytes above 127 (the page is UTF-8) are written as %XX.
  const bool utf8 = tavlo_core::utf8_replace(abs_path) == abs_path;
  std::string out = "file://";
  char buf[4];
  // Each byte of the path is looked at once and the result is not scanned again, so the percent
  // sign of an escape just written is not escaped a second time.
  for (char c : abs_path) {
    // Where plain char is signed, bytes from 0x80 up would be negative, pass the test for control
    // characters and be escaped even in a valid UTF-8 path.
    const auto b = static_cast<unsigned char>(c);
    if (c == '%')
      out += "%25";
    else if (c == '#')
      out += "%23";
    else if (c == '?')
      out += "%3F";
    else if (b < 0x20 || b == 0x7F || (b >= 0x80 && !utf8)) {
      // The buffer holds exactly a percent sign, two digits and the closing zero: a newline, byte
      // 10, becomes "%0A".
      std::snprintf(buf, sizeof buf, "%%%02X", b);
      out += buf;
    } else
      out += c;
  }
  return out;
}

// Builds the whole page in two steps: first a value for each placeholder name, then one pass over
// the template that copies text and puts the values in. Whatever comes from outside is checked or
// escaped before it enters the map, because the pass itself inserts values as they are.
std::string page_html(const Colours& colours, const std::string& abs_path, double fps) {
  std::map<std::string, std::string> values;
  // The loop runs over the standard names and not over the caller's, so a missing colour gets its
  // default and a name the palette does not know is ignored.
  for (const auto& [name, value] : standard_colours()) {
    auto it = colours.find(name);
    values[name] = it == colours.end() ? value : colour_safe(it->second, value);
  }
  // Percent escapes come first and HTML escapes second, because the browser undoes them in the
  // opposite order: entities while it parses the attribute, %XX when it opens the file.
  values["QUELLE"] = tavlo_core::html_escape(source_url(abs_path));
  // A name that is not UTF-8 shows U+FFFD for its odd bytes.
  values["NAME"] = tavlo_core::html_escape(tavlo_core::utf8_replace(tavlo_core::base_name(abs_path)));
  // This goes into the script without quotes, as a number literal, so it must be text that
  // JavaScript can parse as a number.
  values["FPS"] = fps_json(fps);
  std::string out;
  // Only the template is scanned. Values go straight to the output, so a file named "%(FPS)s.webm"
  // shows up under that very name and is not filled in again.
  std::string_view t = PAGE;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%') {
      out += t[i];
      continue;
    }
    // The doubled sign has to be tested before the placeholder, since anything else after a
    // percent sign is read as one. "height: 100%%" leaves as "height: 100%", and the script's "%%
    // 60" as the remainder operator. A single percent sign added to PAGE would break the filling.
    if (i + 1 < t.size() && t[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // At this point i is on the percent sign and the name starts two characters later. For
    // "%(TXT)s" at i = 0 the search finds 5, the name has 5 - 0 - 2 = 3 characters, and i is set
    // to 6, the "s", from where the loop steps on.
    const std::size_t zu = t.find(")s", i);
    const std::string key(t.substr(i + 2, zu - i - 2));
    // at() throws std::out_of_range for a name without a value, so a misspelt placeholder stops
    // the filling instead of leaving a gap in the page.
    out += values.at(key);
    i = zu + 1;
  }
  return out;
}

// Writes the page to a work file beside the target and renames it into place, so an existing page
// stays whole until the new one is complete. Returns the path of the page, or an empty string with
// the reason in *error; error may be null.
std::string write_page(const std::string& clipboard, const Colours& colours, const std::string& abs_path, double fps,
                       std::string* error) {
  std::error_code ec;
  // The result is not looked at here: if the folder cannot be made, opening the work file fails
  // and that is reported below. A folder that already exists is no error.
  std::filesystem::create_directories(clipboard, ec);
  const std::string target = tavlo_core::join(clipboard, "seite.html");
  // The work file lies in the same folder, and so normally on the same file system, which a rename
  // needs.
  const std::string work = target + ".part";
  {
    // The inner block closes the stream before the rename. Binary mode writes the bytes as they
    // were built.
    std::ofstream f(work, std::ios::binary | std::ios::trunc);
    f << page_html(colours, abs_path, fps);
    // Without the flush, text still in the buffer could fail to reach a full disk after the test
    // below had passed. A file that could not be opened is caught by the same test.
    f.flush();
    if (!f) {
      if (error) *error = "writing the page '" + target + "': cannot write";
      std::filesystem::remove(work, ec);
      return {};
    }
  }
  std::filesystem::rename(work, target, ec);
  if (ec) {
    // The message is put together before the clean-up, because remove() overwrites ec with its own
    // result.
    if (error) *error = "writing the page '" + target + "': " + ec.message();
    std::filesystem::remove(work, ec);
    return {};
  }
  return target;
}

}  // namespace vistrelweb
