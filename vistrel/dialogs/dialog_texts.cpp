/*
 * Turns values into the texts the dialogs show, and typed or picked texts back into values. The
 * settings part reads a timecode size and converts hide delays in both directions. The clip
 * information is gathered as a list of rows, each laid out by the same label column, and joined
 * into one text at the end; a recording of several files adds its own block of rows. The module
 * list of the About window is built in a similar way. Nothing is kept between calls.
 */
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

TcSize read_tc_size(std::string_view text, int so_far) {
  // Empty text means the default of 26, while unreadable text keeps the size in use: with 30 so
  // far, "12pt" gives 30, "" gives 26 and "18.9" gives 18.
  const std::string t(tavlo_core::trim(text));
  double number = 26.0;
  if (!t.empty()) {
    char* ende = nullptr;
    const double v = std::strtod(t.c_str(), &ende);
    // Only a whole text that is a finite number counts ("12pt", "abc" and "inf" do not).
    if (ende == t.c_str() || *ende != '\0' || !std::isfinite(v))
      number = so_far;
    else
      number = std::trunc(v);
  }
  TcSize g;
  // Clamped while still a double, because converting a double beyond the range of int is
  // undefined; a typed 1e12 simply becomes TC_MAX.
  g.value = static_cast<int>(std::clamp(number, static_cast<double>(TC_MIN), static_cast<double>(TC_MAX)));
  // Judged on the number before clamping, so the caller can tell that the value returned is not
  // the one typed.
  g.outside = number < TC_MIN || number > TC_MAX;
  return g;
}

std::string hide_segment(double seconds) {
  // Written as a negation so that NaN counts as "never" too, along with zero and negative values.
  if (!(seconds > 0.0)) return "never";
  char puffer[32];
  // %g drops trailing zeros, so 2.0 becomes "2 s" and 0.5 becomes "0.5 s"; it keeps six
  // significant digits.
  std::snprintf(puffer, sizeof puffer, "%g", seconds);
  return std::string(puffer) + " s";
}

// The way back from hide_segment: the part before the first space is the number, so "0.5 s" gives
// 0.5. Text that does not start with a number gives 0, the same as "never".
double hide_seconds(std::string_view segment) {
  if (segment.starts_with("never")) return 0.0;
  const std::string number(segment.substr(0, segment.find(' ')));
  char* ende = nullptr;
  const double v = std::strtod(number.c_str(), &ende);
  return ende == number.c_str() || !std::isfinite(v) ? 0.0 : v;
}

// Halves round away from zero: 0.125 becomes 0.13 and -0.125 becomes -0.13.
double to_hundredths(double value) { return std::round(value * 100.0) / 100.0; }

// ---------------------------------------------------------------- clip information

namespace {

// The format must hold exactly one %lld and no other conversion, as a single long long is passed.
// Results beyond 63 characters are cut off.
std::string textf_int(const char* format, long long a) {
  char puffer[64];
  std::snprintf(puffer, sizeof puffer, format, a);
  return puffer;
}

std::string connected(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& t : parts) out += (out.empty() ? "" : ", ") + t;
  return out;
}

// A detail text comes first, with the codec name in brackets; without one the short form is used,
// and the plain name when there is no short form.
std::string codec_value(const tavlo_core::LogProject& p) {
  const std::string name(tavlo_core::trim(p.codec));
  const std::string detail(tavlo_core::trim(p.codec_detail));
  const std::string codec = name.empty() ? std::string("unknown") : name;
  if (!detail.empty()) return detail + "   (" + codec + ")";
  const std::string short_form = codec_short(codec);
  return short_form.empty() ? codec : short_form;
}

}  // namespace

std::string info_row(std::string_view label, std::string_view value) {
  std::string head = label.empty() ? std::string() : std::string(label) + ":";
  // Values start at column INFO_LABEL_COLUMN, counted from 0: the label and its colon are padded
  // to one less, then a space follows. The comparison also keeps the unsigned subtraction from
  // wrapping; a longer label just pushes its value to the right. An empty label gives a blank
  // head, used for continuation lines.
  if (head.size() + 1 < INFO_LABEL_COLUMN) head.append(INFO_LABEL_COLUMN - 1 - head.size(), ' ');
  return head + " " + std::string(value);
}

namespace {

// The files of a recording split over several files: one line each with its start
// timecode and length, the one loaded marked, then why the recording ends early.
void recording_rows(const tavlo_core::Recording& r, std::vector<std::string>& z) {
  z.push_back(info_row("Recording", textf_int("%lld files, played as one clip", static_cast<long long>(r.pieces.size()))));
  std::size_t width = 0;
  // Measured on the same converted name that is printed below, so the padding there can never
  // become negative.
  for (const auto& piece : r.pieces) width = std::max(width, tavlo_core::utf8_replace(fs::path(piece.path).filename().string()).size());
  for (std::size_t k = 0; k < r.pieces.size(); ++k) {
    const auto& piece = r.pieces[k];
    std::string name = tavlo_core::utf8_replace(fs::path(piece.path).filename().string());
    name.append(width - name.size(), ' ');
    std::string start = "--:--:--:--";
    // Dashes stay when the piece has no timecode or the time base is not positive; a question mark
    // means the conversion itself failed.
    if (piece.has_timecode && r.base > 0) {
      try {
        start = tavlo_core::frames_to_tc(piece.start_frame, r.base, r.drop);
      } catch (const std::exception&) {
        start = "?";
      }
    }
    std::string row = textf_int("%lld. ", static_cast<long long>(k + 1)) + name + "  " + start + "  " +
                      textf_int("%lld frames", piece.frames);
    // Pieces are numbered from 1 in the text, but the index of the loaded one counts from 0, so it
    // is compared with k as it is.
    if (k == r.asked) row += "  \u25C0";
    z.push_back(info_row("", row));
  }
  for (const auto& note : r.notes) z.push_back(info_row("", note));
}

}  // namespace

std::string info_text(const InfoSituation& situation) {
  if (!situation.project) return "No clip loaded.";
  const tavlo_core::LogProject& p = *situation.project;
  std::vector<std::string> z;
  const bool is_p2 = !situation.path.empty() && tavlo_core::is_p2_video(situation.path);
  if (!situation.path.empty()) {
    const std::string name = tavlo_core::p2_clip_name(situation.path);
    if (!name.empty()) z.push_back(info_row("Clip name (card)", name));
    std::error_code ec;
    const auto size = fs::file_size(situation.path, ec);
    // A file whose size cannot be read loses this row only; the rest of the text does not depend
    // on it.
    if (!ec) z.push_back(info_row("File size", tavlo_core::human_size(static_cast<double>(size))));
  }
  z.push_back(info_row("Picture", std::to_string(p.width) + " \u00D7 " + std::to_string(p.height)));
  z.push_back(info_row("Frame rate", tavlo_core::fmt_fps(p.real_fps)));
  z.push_back(info_row("Time base", std::to_string(p.base) + (p.ntsc ? " (NTSC)" : "")));
  z.push_back(info_row("Drop frame", p.drop ? "yes" : "no"));
  // The measuring note shows only while a measurement is under way and has no result yet.
  z.push_back(
      info_row("Fields", tavlo_core::fmt_fields_measured(p.field_order, situation.measurement) +
                             (situation.measures && !situation.measurement ? "   \u00B7 measuring\u2026" : "")));
  z.push_back(info_row("Codec", codec_value(p)));
  if (const std::string profile(tavlo_core::trim(p.codec_profile)); !profile.empty())
    z.push_back(info_row("  Profile", profile));
  if (const auto note = tavlo_core::liefercodec_note(p.codec); !note.empty()) z.push_back(info_row("", note));
  z.push_back(info_row("Encoding", situation.encoding.empty() ? "not named by the clip" : situation.encoding));
  z.push_back(info_row("Shown through", situation.colour_shown.empty() ? "no colour transform" : situation.colour_shown));
  z.push_back(info_row("Duration", tavlo_core::fmt_dur(p.duration()) +
                                       textf_int("  (%lld frames)", static_cast<long long>(p.total_frames))));
  std::string start;
  try {
    start = p.start_tc();
  } catch (const std::exception&) {
    start = "?";
  }
  const bool from_file = situation.probe && situation.probe->tc_in_file;
  const bool of_card = situation.probe && situation.probe->tc_from_card;
  // Card metadata takes precedence when both flags are set; without a probe the start counts as
  // "counted from 0".
  z.push_back(info_row("Start timecode", start + "   (" +
                                             (of_card     ? "from card metadata"
                                              : from_file ? "from file"
                                                          : "counted from 0") +
                                             ")"));
  z.push_back(info_row("Audio tracks", std::to_string(std::max(0, p.audio_tracks))));
  if (!p.audio_channels.empty()) {
    std::vector<std::string> channels;
    for (int n : p.audio_channels) channels.push_back(std::to_string(n));
    z.push_back(info_row("Channels per track", connected(channels)));
  }
  const auto& layouts = p.audio_layouts;
  // The row is left out when no track has a known layout; one known layout is enough to list them
  // all, including "?".
  if (std::any_of(layouts.begin(), layouts.end(), [](const std::string& l) { return !l.empty() && l != "?"; }))
    z.push_back(info_row("Channel layout", connected(layouts)));
  if (std::find(layouts.begin(), layouts.end(), "stereo") != layouts.end()) {
    z.push_back(info_row("", "Two channels. To hear one alone:"));
    z.push_back(info_row("", "Sound settings \u203A Output \u203A Balance  (Ctrl+B)"));
  }
  if (is_p2) {
    const auto files = tavlo_core::p2_audio_files(situation.path);
    z.push_back(info_row("P2 audio files", std::to_string(files.size())));
    for (const auto& d : files) z.push_back(info_row("", fs::path(d).filename().string()));
  }
  if (situation.recording) recording_rows(*situation.recording, z);
  std::string text;
  // The line break goes before each row but the first, so the text does not end in an empty line.
  for (const auto& row : z) text += (text.empty() ? "" : "\n") + row;
  return text;
}

// ---------------------------------------------------------------- About window

std::string module_rows(const std::vector<std::pair<std::string, const tavlo::ModuleDescriptor*>>& module) {
  std::string out;
  for (const auto& [name, d] : module) {
    std::string version;
    // A missing descriptor and a descriptor without a version are told apart, as the first means
    // that the module is not there at all.
    if (!d)
      version = "not loaded";
    else if (!d->version || !*d->version)
      version = "(not stated)";
    else
      version = d->version;
    std::string head = name;
    // Names are padded to 15 characters and followed by a space, so versions line up in a
    // fixed-width font; a name of ten letters gets five spaces of padding.
    if (head.size() < 15) head.append(15 - head.size(), ' ');
    out += (out.empty() ? "" : "\n") + head + " " + version;
  }
  return out;
}

}  // namespace vistrel
