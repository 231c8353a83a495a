#include "vistrel/card_check/card_report.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <utility>

#include "core/fs_util.h"
#include "core/text_util.h"

namespace vistrel {

namespace tc = tavlo_core;

namespace {

// The probe's texts for a file without a picture stream and for a timecode whose
// frame number cannot exist at the file's rate.
constexpr std::string_view KEIN_BILD = "no video stream in ";
const std::regex TC_ZU_GROSS(R"(Bildnummer (\d+) gibt es bei (\d+) fps nicht)");

std::string tc_text(long long frame, const tc::LogProject& p) {
  try {
    return tc::frames_to_tc(frame, p.base, p.drop);
  } catch (const tc::TimecodeError&) {
    return "?";
  }
}

std::string groesse_text(const tc::LogProject& p) { return std::to_string(p.width) + "x" + std::to_string(p.height); }

std::string ton_text(const tc::LogProject& p) {
  if (p.audio_channels.empty()) return "none";
  const bool gleich = std::all_of(p.audio_channels.begin(), p.audio_channels.end(),
                                  [&](int n) { return n == p.audio_channels.front(); });
  const std::string spuren = std::to_string(p.audio_channels.size()) + (p.audio_channels.size() == 1 ? " track" : " tracks");
  if (gleich) return spuren + " \u00d7 " + std::to_string(p.audio_channels.front()) + " ch";
  std::string kanaele;
  for (int n : p.audio_channels) kanaele += (kanaele.empty() ? "" : "+") + std::to_string(n);
  return spuren + ", " + kanaele + " ch";
}

std::string namen_von(const KartenBericht& b, const std::vector<std::size_t>& clips) {
  std::string s;
  for (std::size_t i : clips) s += (s.empty() ? "" : ", ") + tc::utf8_replace(b.clips[i].name);
  return s;
}

void fund(KartenBericht& b, Befund art, std::vector<std::size_t> clips, std::string text) {
  b.funde.push_back({art, std::move(clips), std::move(text)});
}

// ---- findings of single clips

void clip_funde(KartenBericht& b) {
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    const KartenClip& k = b.clips[i];
    if (k.record) continue;
    std::smatch m;
    if (k.fehler.rfind(KEIN_BILD, 0) == 0)
      fund(b, Befund::KeinBild, {i}, "No video stream.");
    else if (std::regex_match(k.fehler, m, TC_ZU_GROSS))
      fund(b, Befund::TcRate, {i},
           "The timecode counts frame " + m[1].str() + ", which does not exist at " + m[2].str() + " fps.");
    else
      fund(b, Befund::Unlesbar, {i}, "Cannot read file: " + tc::utf8_replace(k.fehler));
  }
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    const auto& p = b.clips[i].record;
    if (p && p->drop && !tc::drop_frame_possible(p->base))
      fund(b, Befund::DropFrame, {i},
           "Drop-frame timecode at " + tc::fmt_fps(p->real_fps) + "; drop-frame exists only at 29.97 and 59.94 fps.");
  }
}

// ---- spanned P2 recordings

// The clip that holds the file before `k` in its recording, if it was checked too.
std::optional<std::size_t> vorgaenger(const KartenBericht& b, const KartenClip& k) {
  if (!k.ist_p2 || k.verbund.vorher.empty()) return std::nullopt;
  for (std::size_t j = 0; j < b.clips.size(); ++j)
    if (b.clips[j].ist_p2 && b.clips[j].record && b.clips[j].verbund.clip_id == k.verbund.vorher) return j;
  return std::nullopt;
}

bool verbunden(const KartenBericht& b, std::size_t i, std::size_t j) {
  return vorgaenger(b, b.clips[i]) == j || vorgaenger(b, b.clips[j]) == i;
}

void span_funde(KartenBericht& b) {
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    const KartenClip& k = b.clips[i];
    if (!k.record) continue;
    const auto j = vorgaenger(b, k);
    if (!j) continue;
    const tc::LogProject& a = *b.clips[*j].record;
    if (a.base != k.record->base) continue;  // the rate finding says it
    const long long erwartet = a.start_frame + a.total_frames;
    if (k.record->start_frame == erwartet) continue;
    fund(b, Befund::SpanBruch, {*j, i},
         "Spanned recording does not run on: after " + tc::utf8_replace(b.clips[*j].name) + ", " +
             tc::utf8_replace(k.name) + " should start at " + tc_text(erwartet, a) + " but starts at " +
             tc_text(k.record->start_frame, *k.record) + ".");
  }
}

// ---- timecode ranges

// A clip whose range can be compared: read, with frames, and with a timecode of
// its own (clips without one all start at 00:00:00:00 and would all collide).
bool vergleichbar(const KartenClip& k) { return k.record && k.record->total_frames > 0 && k.tc_aus_datei; }

bool gleicher_bereich(const tc::LogProject& p, const tc::LogProject& q) {
  return p.base == q.base && p.start_frame == q.start_frame && p.total_frames == q.total_frames;
}

void bereich_funde(KartenBericht& b) {
  // The very same range: one finding for all clips that share it.
  std::vector<bool> gezaehlt(b.clips.size(), false);
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    if (gezaehlt[i] || !vergleichbar(b.clips[i])) continue;
    const tc::LogProject& p = *b.clips[i].record;
    std::vector<std::size_t> gleiche{i};
    for (std::size_t j = i + 1; j < b.clips.size(); ++j)
      if (vergleichbar(b.clips[j]) && gleicher_bereich(p, *b.clips[j].record)) gleiche.push_back(j);
    if (gleiche.size() < 2) continue;
    for (std::size_t j : gleiche) gezaehlt[j] = true;
    fund(b, Befund::Doppelt, std::move(gleiche),
         "Same timecode range " + tc_text(p.start_frame, p) + " \u2013 " + tc_text(p.start_frame + p.total_frames - 1, p) + ".");
  }
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    if (!vergleichbar(b.clips[i])) continue;
    const tc::LogProject& p = *b.clips[i].record;
    for (std::size_t j = i + 1; j < b.clips.size(); ++j) {
      if (!vergleichbar(b.clips[j])) continue;
      const tc::LogProject& q = *b.clips[j].record;
      if (q.base != p.base || gleicher_bereich(p, q)) continue;
      const long long p_ende = p.start_frame + p.total_frames;
      const long long q_ende = q.start_frame + q.total_frames;
      if (p.start_frame >= q_ende || q.start_frame >= p_ende) continue;
      if (verbunden(b, i, j)) continue;  // one recording: the continuity check speaks for it
      fund(b, Befund::Ueberlappung, {i, j},
           "Timecode ranges overlap at " + tc_text(std::max(p.start_frame, q.start_frame), p) + " \u2013 " +
               tc_text(std::min(p_ende, q_ende) - 1, p) + ".");
    }
  }
}

// ---- the card's usual values

// Finds the clips whose value (by `wert`, among readable clips) is not the card's.
void mehrheit_funde(KartenBericht& b, Befund art, const std::string& was,
                    const std::function<std::string(const tc::LogProject&)>& wert) {
  std::vector<std::pair<std::string, std::vector<std::size_t>>> gruppen;  // in order of first appearance
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    if (!b.clips[i].record) continue;
    const std::string w = wert(*b.clips[i].record);
    auto it = std::find_if(gruppen.begin(), gruppen.end(), [&](const auto& g) { return g.first == w; });
    if (it == gruppen.end())
      gruppen.push_back({w, {i}});
    else
      it->second.push_back(i);
  }
  if (gruppen.size() < 2) return;
  std::size_t meiste = 0;
  for (const auto& g : gruppen) meiste = std::max(meiste, g.second.size());
  const auto spitze = std::count_if(gruppen.begin(), gruppen.end(), [&](const auto& g) { return g.second.size() == meiste; });
  if (spitze > 1) {
    std::vector<std::size_t> alle;
    std::string liste;
    for (const auto& g : gruppen) {
      alle.insert(alle.end(), g.second.begin(), g.second.end());
      liste += (liste.empty() ? "" : ", ") + g.first + " (" + std::to_string(g.second.size()) + ")";
    }
    std::sort(alle.begin(), alle.end());
    fund(b, art, std::move(alle), was + " is mixed, with no usual value on the card: " + liste + ".");
    return;
  }
  const std::string& ueblich =
      std::find_if(gruppen.begin(), gruppen.end(), [&](const auto& g) { return g.second.size() == meiste; })->first;
  for (const auto& g : gruppen) {
    if (g.first == ueblich) continue;
    fund(b, art, g.second, was + " is " + g.first + " where most clips have " + ueblich + ".");
  }
}

std::string capitalised(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

void null_funde(KartenBericht& b) {
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    const auto& p = b.clips[i].record;
    if (p && p->total_frames <= 0) fund(b, Befund::NullLaenge, {i}, "The clip has no frames.");
  }
}

// ---- output

// A cell as CSV. A spreadsheet would run a cell that begins with "=", "+", "-" or
// "@" as a formula; clip and file names come from the card, so such a cell is
// written as text (a leading apostrophe, as spreadsheets mark text).
std::string csv_feld(std::string s) {
  if (!s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos) s.insert(0, 1, '\'');
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string ohne_umbruch(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

}  // namespace

KartenClip clip_lesen(const std::string& pfad, std::string name, const std::function<bool()>& cancelled) {
  KartenClip k;
  k.pfad = pfad;
  k.name = std::move(name);
  try {
    auto [record, probe] = tc::clip_facts_stoppbar(pfad, cancelled);
    k.record = std::move(record);
    k.tc_aus_datei = probe.tc_in_file;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    k.fehler = e.what();
  }
  if (tc::is_p2_video(pfad)) {
    k.ist_p2 = true;
    k.verbund = tc::p2_verbund(pfad);
    if (k.record) {
      // A P2 picture file holds no sound: each track is a mono file of the card.
      const auto ton = tc::p2_audio_files(pfad);
      k.record->audio_tracks = static_cast<int>(ton.size());
      k.record->audio_channels.assign(ton.size(), 1);
      k.record->audio_layouts.assign(ton.size(), "mono");
      k.record->has_audio = !ton.empty();
    }
  }
  return k;
}

KartenBericht bericht_machen(std::string ordner, std::vector<KartenClip> clips) {
  KartenBericht b;
  b.ordner = std::move(ordner);
  b.clips = std::move(clips);
  clip_funde(b);
  span_funde(b);
  bereich_funde(b);
  mehrheit_funde(b, Befund::Rate, "rate", [](const tc::LogProject& p) { return tc::fmt_fps(p.real_fps); });
  mehrheit_funde(b, Befund::Groesse, "picture size", groesse_text);
  mehrheit_funde(b, Befund::Ton, "audio", ton_text);
  null_funde(b);
  std::stable_sort(b.funde.begin(), b.funde.end(), [](const Fund& x, const Fund& y) { return x.art < y.art; });
  for (Fund& f : b.funde) f.text = capitalised(std::move(f.text));
  return b;
}

std::string befund_titel(Befund art) {
  switch (art) {
    case Befund::Unlesbar: return "cannot be read";
    case Befund::KeinBild: return "no video";
    case Befund::TcRate: return "timecode rate differs from the video rate";
    case Befund::DropFrame: return "drop-frame where it does not apply";
    case Befund::SpanBruch: return "spanned recording breaks";
    case Befund::Doppelt: return "duplicate timecode range";
    case Befund::Ueberlappung: return "overlapping timecode";
    case Befund::Rate: return "rate differs from the card";
    case Befund::Groesse: return "picture size differs from the card";
    case Befund::Ton: return "audio layout differs from the card";
    case Befund::NullLaenge: return "zero length";
  }
  return "?";
}

const std::vector<std::string>& spalten() {
  static const std::vector<std::string> s = {"Clip", "File",  "Start", "End",    "Duration", "Rate",
                                             "Drop frame", "Size", "Codec", "Fields", "Audio", "Verdict"};
  return s;
}

std::vector<std::string> urteile(const KartenBericht& b) {
  // Findings are ordered by kind, so each clip's kinds arrive in order.
  std::vector<std::vector<Befund>> arten(b.clips.size());
  for (const Fund& f : b.funde)
    for (std::size_t i : f.clips)
      if (i < arten.size() && (arten[i].empty() || arten[i].back() != f.art)) arten[i].push_back(f.art);
  std::vector<std::string> u(b.clips.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    for (Befund a : arten[i]) u[i] += (u[i].empty() ? "" : "; ") + befund_titel(a);
    if (u[i].empty()) u[i] = "OK";
  }
  return u;
}

std::string urteil(const KartenBericht& b, std::size_t clip) {
  const auto u = urteile(b);
  return clip < u.size() ? u[clip] : std::string();
}

std::vector<std::vector<std::string>> tabelle(const KartenBericht& b) {
  std::vector<std::vector<std::string>> zeilen;
  zeilen.reserve(b.clips.size());
  const std::vector<std::string> u = urteile(b);
  for (std::size_t i = 0; i < b.clips.size(); ++i) {
    const KartenClip& k = b.clips[i];
    std::vector<std::string> z(spalten().size());
    z[0] = tc::utf8_replace(k.name);
    z[1] = tc::utf8_replace(tc::base_name(k.pfad));
    if (const auto& p = k.record) {
      z[2] = tc_text(p->start_frame, *p);
      z[3] = p->total_frames > 0 ? tc_text(p->start_frame + p->total_frames - 1, *p) : "";
      z[4] = tc_text(std::max(0LL, p->total_frames), *p);
      z[5] = tc::fmt_fps(p->real_fps);
      z[6] = p->drop ? "yes" : "no";
      z[7] = groesse_text(*p);
      z[8] = tc::utf8_replace(p->codec_detail.empty() ? p->codec : p->codec_detail);
      z[9] = tc::fmt_fields(p->field_order);
      z[10] = ton_text(*p);
    }
    z[11] = u[i];
    zeilen.push_back(std::move(z));
  }
  return zeilen;
}

std::string als_csv(const KartenBericht& b) {
  std::string out;
  auto zeile = [&](const std::vector<std::string>& z) {
    for (std::size_t i = 0; i < z.size(); ++i) out += (i ? "," : "") + csv_feld(z[i]);
    out += "\r\n";
  };
  zeile(spalten());
  for (const auto& z : tabelle(b)) zeile(z);
  return out;
}

std::string als_text(const KartenBericht& b) {
  std::string out;
  auto zeile = [&](const std::vector<std::string>& z) {
    for (std::size_t i = 0; i < z.size(); ++i) out += (i ? "\t" : "") + ohne_umbruch(z[i]);
    out += "\n";
  };
  zeile(spalten());
  for (const auto& z : tabelle(b)) zeile(z);
  return out;
}

std::string als_html(const KartenBericht& b) {
  const std::string ordner = tc::utf8_replace(b.ordner);
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Card check: " + tc::html_escape(tc::base_name(ordner)) + "</title>\n"
      "<style>\n"
      "body{font-family:Helvetica,Arial,sans-serif;margin:24px;color:#222}\n"
      "h1{font-size:20px;margin:0 0 4px}\n"
      ".folder{color:#666;font-family:monospace;margin-bottom:16px}\n"
      "table{border-collapse:collapse;font-size:13px}\n"
      "th,td{border:1px solid #ccc;padding:4px 8px;text-align:left;white-space:nowrap}\n"
      "th{background:#eee}\n"
      "td.bad{color:#b00020;white-space:normal}\n"
      "li{margin:2px 0}\n"
      "</style>\n</head>\n<body>\n";
  h += "<h1>Card check: " + tc::html_escape(tc::base_name(ordner)) + "</h1>\n";
  h += "<div class=\"folder\">" + tc::html_escape(ordner) + "</div>\n";
  h += "<p>" + std::to_string(b.clips.size()) + (b.clips.size() == 1 ? " clip" : " clips") + ", " +
       (b.funde.empty() ? std::string("no findings") :
                          std::to_string(b.funde.size()) + (b.funde.size() == 1 ? " finding" : " findings")) +
       ".</p>\n";
  if (!b.funde.empty()) {
    h += "<ul class=\"findings\">\n";
    for (const Fund& f : b.funde)
      h += "<li>" + tc::html_escape(f.text) + " <em>(" + tc::html_escape(namen_von(b, f.clips)) + ")</em></li>\n";
    h += "</ul>\n";
  }
  h += "<table>\n<thead><tr>";
  for (const auto& s : spalten()) h += "<th>" + tc::html_escape(s) + "</th>";
  h += "</tr></thead>\n<tbody>\n";
  for (const auto& z : tabelle(b)) {
    h += "<tr>";
    for (std::size_t i = 0; i < z.size(); ++i) {
      const bool schlecht = i + 1 == z.size() && z[i] != "OK";
      h += std::string(schlecht ? "<td class=\"bad\">" : "<td>") + tc::html_escape(z[i]) + "</td>";
    }
    h += "</tr>\n";
  }
  h += "</tbody>\n</table>\n</body>\n</html>\n";
  return h;
}

}  // namespace vistrel
