#include "vistrel/dialogs/dialog_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/text_util.h"
#include "vistrel/browser/browser_logic.h"
#include "vistrel/base/palette.h"

namespace vistrel {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- settings dialog

TcGroesse tc_groesse_lesen(std::string_view text, int bisher) {
  const std::string t(tavlo_core::trim(text));
  double zahl = 26.0;
  if (!t.empty()) {
    char* ende = nullptr;
    const double v = std::strtod(t.c_str(), &ende);
    // Only a whole text that is a finite number counts ("12pt", "abc" and "inf" do not).
    if (ende == t.c_str() || *ende != '\0' || !std::isfinite(v))
      zahl = bisher;
    else
      zahl = std::trunc(v);
  }
  TcGroesse g;
  g.wert = static_cast<int>(std::clamp(zahl, static_cast<double>(TC_MIN), static_cast<double>(TC_MAX)));
  g.ausserhalb = zahl < TC_MIN || zahl > TC_MAX;
  return g;
}

std::string verbergen_segment(double sekunden) {
  if (!(sekunden > 0.0)) return "never";
  char puffer[32];
  std::snprintf(puffer, sizeof puffer, "%g", sekunden);
  return std::string(puffer) + " s";
}

double verbergen_sekunden(std::string_view segment) {
  if (segment.starts_with("never")) return 0.0;
  const std::string zahl(segment.substr(0, segment.find(' ')));
  char* ende = nullptr;
  const double v = std::strtod(zahl.c_str(), &ende);
  return ende == zahl.c_str() || !std::isfinite(v) ? 0.0 : v;
}

double auf_hundertstel(double wert) { return std::round(wert * 100.0) / 100.0; }

// ---------------------------------------------------------------- clip information

namespace {

std::string textf_int(const char* format, long long a) {
  char puffer[64];
  std::snprintf(puffer, sizeof puffer, format, a);
  return puffer;
}

std::string verbunden(const std::vector<std::string>& teile) {
  std::string out;
  for (const auto& t : teile) out += (out.empty() ? "" : ", ") + t;
  return out;
}

std::string codec_wert(const tavlo_core::LogProject& p) {
  const std::string name(tavlo_core::trim(p.codec));
  const std::string detail(tavlo_core::trim(p.codec_detail));
  const std::string codec = name.empty() ? std::string("unknown") : name;
  if (!detail.empty()) return detail + "   (" + codec + ")";
  const std::string kurz = codec_kurz(codec);
  return kurz.empty() ? codec : kurz;
}

}  // namespace

std::string info_zeile(std::string_view label, std::string_view wert) {
  std::string kopf = label.empty() ? std::string() : std::string(label) + ":";
  if (kopf.size() + 1 < INFO_LABEL_COLUMN) kopf.append(INFO_LABEL_COLUMN - 1 - kopf.size(), ' ');
  return kopf + " " + std::string(wert);
}

std::string info_text(const InfoLage& lage) {
  if (!lage.project) return "No clip loaded.";
  const tavlo_core::LogProject& p = *lage.project;
  std::vector<std::string> z;
  const bool ist_p2 = !lage.pfad.empty() && tavlo_core::is_p2_video(lage.pfad);
  if (!lage.pfad.empty()) {
    const std::string name = tavlo_core::p2_clip_name(lage.pfad);
    if (!name.empty()) z.push_back(info_zeile("Clip name (card)", name));
    std::error_code ec;
    const auto groesse = fs::file_size(lage.pfad, ec);
    if (!ec) z.push_back(info_zeile("File size", tavlo_core::human_size(static_cast<double>(groesse))));
  }
  z.push_back(info_zeile("Picture", std::to_string(p.width) + " \u00D7 " + std::to_string(p.height)));
  z.push_back(info_zeile("Frame rate", tavlo_core::fmt_fps(p.real_fps)));
  z.push_back(info_zeile("Time base", std::to_string(p.base) + (p.ntsc ? " (NTSC)" : "")));
  z.push_back(info_zeile("Drop frame", p.drop ? "yes" : "no"));
  z.push_back(info_zeile("Fields", tavlo_core::fmt_fields_measured(p.field_order, lage.messung) +
                                       (lage.misst && !lage.messung ? "   \u00B7 measuring\u2026" : "")));
  z.push_back(info_zeile("Codec", codec_wert(p)));
  if (const std::string profil(tavlo_core::trim(p.codec_profile)); !profil.empty())
    z.push_back(info_zeile("  Profile", profil));
  if (const auto note = tavlo_core::liefercodec_note(p.codec); !note.empty()) z.push_back(info_zeile("", note));
  z.push_back(info_zeile("Duration", tavlo_core::fmt_dur(p.duration()) +
                                         textf_int("  (%lld frames)", static_cast<long long>(p.total_frames))));
  std::string start;
  try {
    start = p.start_tc();
  } catch (const std::exception&) {
    start = "?";
  }
  const bool aus_datei = lage.probe && lage.probe->tc_in_file;
  const bool von_karte = lage.probe && lage.probe->tc_from_card;
  z.push_back(info_zeile("Start timecode", start + "   (" +
                                               (von_karte ? "from card metadata" : aus_datei ? "from file" : "counted from 0") +
                                               ")"));
  z.push_back(info_zeile("Audio tracks", std::to_string(std::max(0, p.audio_tracks))));
  if (!p.audio_channels.empty()) {
    std::vector<std::string> kanaele;
    for (int n : p.audio_channels) kanaele.push_back(std::to_string(n));
    z.push_back(info_zeile("Channels per track", verbunden(kanaele)));
  }
  const auto& layouts = p.audio_layouts;
  if (std::any_of(layouts.begin(), layouts.end(), [](const std::string& l) { return !l.empty() && l != "?"; }))
    z.push_back(info_zeile("Channel layout", verbunden(layouts)));
  if (std::find(layouts.begin(), layouts.end(), "stereo") != layouts.end()) {
    z.push_back(info_zeile("", "Two channels. To hear one alone:"));
    z.push_back(info_zeile("", "Sound settings \u203A Output \u203A Balance  (Ctrl+B)"));
  }
  if (ist_p2) {
    const auto dateien = tavlo_core::p2_audio_files(lage.pfad);
    z.push_back(info_zeile("P2 audio files", std::to_string(dateien.size())));
    for (const auto& d : dateien) z.push_back(info_zeile("", fs::path(d).filename().string()));
  }
  std::string text;
  for (const auto& zeile : z) text += (text.empty() ? "" : "\n") + zeile;
  return text;
}

// ---------------------------------------------------------------- About window

std::string modulzeilen(const std::vector<std::pair<std::string, const tavlo::ModuleDescriptor*>>& module) {
  std::string out;
  for (const auto& [name, d] : module) {
    std::string version;
    if (!d)
      version = "not loaded";
    else if (!d->version || !*d->version)
      version = "(not stated)";
    else
      version = d->version;
    std::string kopf = name;
    if (kopf.size() < 15) kopf.append(15 - kopf.size(), ' ');
    out += (out.empty() ? "" : "\n") + kopf + " " + version;
  }
  return out;
}

}  // namespace vistrel
