// Finding the recording a clip belongs to: the candidates by P2 links or by name,
// then the facts of each neighbour, read outward from the asked piece until one
// does not follow.
#include "core/recording.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <set>

#include "core/card_facts.h"
#include "core/clip_facts.h"
#include "core/fs_util.h"
#include "core/tavlo_core.h"
#include "core/text_util.h"

namespace tavlo_core {

namespace {

// ---- candidates by name -----------------------------------------------------------

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_letters(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

long long number_of(std::string_view digits) {
  long long n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

std::string padded(long long n, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*lld", width, n);
  return text;
}

// Where a file stands in a numbered series: AVCHD's STREAM/00000.MTS, GoPro's
// GH01xxxx.MP4 (GX, and GOPRxxxx.MP4 + GP01xxxx.MP4 of older cameras), Canon XF's
// AA001201.MXF (clip AA0012, piece 01).
struct NameSlot {
  std::string series;    // folder and what the pieces share; equal for pieces of one series
  long long number = 0;  // the piece's number in the series
  long long first = -1;  // the number of a series' first piece; -1 when numbers run on across recordings
  std::string prefix;    // a piece's name: prefix + number (width digits) + suffix
  int width = 0;
  std::string suffix;
  std::string old_first;  // GoPro's older naming: the first piece's own name

  std::string name_for(long long n) const {
    if (n == 0 && !old_first.empty()) return old_first;
    return prefix + padded(n, width) + suffix;
  }
};

std::optional<NameSlot> name_slot(const std::string& abs_path) {
  const std::string name = base_name(abs_path);
  if (is_hidden(name)) return std::nullopt;
  const std::string folder = dir_name(abs_path);
  const std::string ext = extension_of(name);
  const std::string stem = upper(stem_of(name));
  const std::string ext_text = name.substr(name.size() - ext.size());
  NameSlot s;
  if ((ext == ".mts" || ext == ".m2ts") && stem.size() == 5 && all_digits(stem) &&
      upper(base_name(folder)) == "STREAM") {
    s.series = "avchd\n" + folder + "\n" + ext;
    s.number = number_of(stem);
    s.width = 5;
    s.suffix = ext_text;
    return s;
  }
  if (ext == ".mp4" && stem.size() == 8) {
    const std::string letters = stem.substr(0, 2), chapter = stem.substr(2, 2), file_number = stem.substr(4);
    if (!all_digits(file_number)) return std::nullopt;
    std::string kind;  // GH, GX or GP
    if (stem.starts_with("GOPR")) {
      kind = "GP";
      s.number = 0;
    } else if ((letters == "GH" || letters == "GX" || letters == "GP") && all_digits(chapter)) {
      kind = letters;
      s.number = number_of(chapter);
    } else {
      return std::nullopt;
    }
    const bool old = kind == "GP";
    s.series = "gopro\n" + folder + "\n" + kind + file_number;
    s.first = old ? 0 : 1;
    s.prefix = kind;
    s.width = 2;
    s.suffix = file_number + ext_text;
    if (old) s.old_first = "GOPR" + file_number + ext_text;
    return s;
  }
  if (ext == ".mxf" && stem.size() == 8 && all_letters(stem.substr(0, 2)) && all_digits(stem.substr(2)) &&
      !is_p2_path(abs_path)) {
    s.series = "xf\n" + folder + "\n" + stem.substr(0, 6);
    s.number = number_of(stem.substr(6));
    s.first = 1;
    s.prefix = stem.substr(0, 6);
    s.width = 2;
    s.suffix = ext_text;
    return s;
  }
  return std::nullopt;
}

// ---- the candidate chain around one clip -------------------------------------------

// The pieces that may form the asked clip's recording, in order, and what is
// known about its ends before any fact is read.
struct Chain {
  std::vector<std::string> paths;  // absolute
  std::size_t at = 0;
  std::vector<std::string> before_notes;  // said when the recording reaches the chain's first piece
  std::vector<std::string> after_notes;   // … its last piece
  std::vector<std::string> own_notes;     // about the asked piece itself
};

std::string missing_after(const std::string& what) {
  return "The recording continues in a piece that is missing: " + what;
}
std::string missing_before(const std::string& what) {
  return "The recording begins in a piece that is missing: " + what;
}

Chain chain_by_name(const std::string& abs, const NameSlot& slot) {
  Chain c;
  std::map<long long, std::string> series;  // number → absolute path
  if (const auto entries = list_dir(dir_name(abs))) {
    for (const auto& e : *entries) {
      const std::string p = join(dir_name(abs), e.name);
      const auto other = name_slot(p);
      if (other && other->series == slot.series) series.emplace(other->number, p);
    }
  }
  series[slot.number] = abs;
  std::deque<std::string> run{abs};
  long long low = slot.number, high = slot.number;
  while (low > 0 && series.count(low - 1)) run.push_front(series[--low]);
  while (series.count(high + 1)) run.push_back(series[++high]);
  c.paths.assign(run.begin(), run.end());
  c.at = static_cast<std::size_t>(slot.number - low);
  // Where the numbers say where a recording starts, a gap is a missing piece;
  // AVCHD numbers its recordings on, so there a gap says nothing.
  if (slot.first >= 0) {
    if (low > slot.first) c.before_notes.push_back(missing_before(slot.name_for(low - 1)));
    if (series.upper_bound(high) != series.end()) c.after_notes.push_back(missing_after(slot.name_for(high + 1)));
  }
  return c;
}

// The clips of one P2 card by their GlobalClipID, read once per look-up.
struct P2Card {
  std::map<std::string, std::string> by_id;  // GlobalClipID → absolute video path
  std::map<std::string, P2Group> groups;     // absolute video path → its links
  bool has_damaged = false;                  // a clip whose metadata gave no ID
};

P2Card read_card(const std::string& video_dir) {
  P2Card card;
  const auto entries = list_dir(video_dir);
  if (!entries) return card;
  for (const auto& e : *entries) {
    if (is_hidden(e.name) || extension_of(e.name) != ".mxf") continue;
    const std::string p = join(video_dir, e.name);
    P2Group g = p2_group(p);
    if (g.clip_id.empty())
      card.has_damaged = true;
    else
      card.by_id.emplace(g.clip_id, p);
    card.groups.emplace(p, std::move(g));
  }
  return card;
}

// The pieces in order when following the Next links from `abs` leads back to it:
// the circle is opened before the piece with the earliest start timecode (by its
// metadata; the path decides between equals). Nothing when the links end.
std::optional<std::vector<std::string>> closed_loop(const P2Card& card, const std::string& abs) {
  std::vector<std::string> circle{abs};
  std::set<std::string> visited{abs};
  for (std::string cur = abs;;) {
    const auto next = card.by_id.find(card.groups.at(cur).after);
    if (card.groups.at(cur).after.empty() || next == card.by_id.end()) return std::nullopt;
    // Only a circle whose links answer each other both ways counts as one.
    if (card.groups.at(next->second).before != card.groups.at(cur).clip_id) return std::nullopt;
    if (next->second == abs) break;
    if (!visited.insert(next->second).second) return std::nullopt;  // runs into a loop elsewhere
    circle.push_back(next->second);
    cur = next->second;
  }
  auto key = [](const std::string& path) {
    const auto start = p2_timings(path).first;
    return std::make_pair(start.value_or("~"), path);
  };
  const auto first = std::min_element(circle.begin(), circle.end(),
                                      [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  std::rotate(circle.begin(), first, circle.end());
  return circle;
}

Chain chain_by_links(const std::string& abs) {
  Chain c;
  c.paths = {abs};
  const P2Card card = read_card(dir_name(abs));
  const auto own = card.groups.find(abs);
  if (own == card.groups.end() || own->second.clip_id.empty()) {
    c.own_notes.push_back("The metadata of " + base_name(abs) + " cannot be read; it plays on its own.");
    return c;
  }
  if (auto cycle = closed_loop(card, abs)) {
    c.paths = std::move(*cycle);
    c.at = static_cast<std::size_t>(std::find(c.paths.begin(), c.paths.end(), abs) - c.paths.begin());
    c.own_notes.push_back("The links between the pieces run in a loop; the recording is taken to begin at " +
                          base_name(c.paths.front()) + ".");
    return c;
  }
  auto unknown = [&](const std::string& id) { return card.has_damaged ? id + " (or its metadata is damaged)" : id; };
  std::set<std::string> visited{abs};
  std::deque<std::string> run{abs};
  auto walk = [&](bool backward) {
    std::string cur = abs;
    for (;;) {
      const P2Group& g = card.groups.at(cur);
      const std::string& id = backward ? g.before : g.after;
      if (id.empty()) return;
      const auto next = card.by_id.find(id);
      if (next == card.by_id.end()) {
        (backward ? c.before_notes : c.after_notes)
            .push_back(backward ? missing_before(unknown(id)) : missing_after(unknown(id)));
        return;
      }
      if (!visited.insert(next->second).second) {
        (backward ? c.before_notes : c.after_notes)
            .push_back("The links between the pieces run in a loop at " + base_name(next->second) +
                       "; the recording ends there.");
        return;
      }
      if (backward) {
        run.push_front(next->second);
        ++c.at;
      } else {
        run.push_back(next->second);
      }
      cur = next->second;
    }
  };
  walk(true);
  walk(false);
  c.paths.assign(run.begin(), run.end());
  return c;
}

Chain candidate_chain(const std::string& abs) {
  if (is_p2_video(abs)) return chain_by_links(abs);
  if (const auto slot = name_slot(abs)) return chain_by_name(abs, *slot);
  Chain c;
  c.paths = {abs};
  return c;
}

// ---- the facts of a piece and whether the next one follows ------------------------

struct PieceFacts {
  LogProject project;
  ProbeResult probe;
  std::vector<std::string> audio_files;
  std::optional<double> video_start;  // seconds: when the first picture is shown (transport streams)
};

bool is_transport_stream(const std::string& path) {
  const std::string ext = extension_of(base_name(path));
  return ext == ".mts" || ext == ".m2ts";
}

// A value in seconds of the first picture stream ("start_time", "duration"), as
// the cached answer has it.
std::optional<double> video_seconds(const std::string& abs, const char* key) {
  const auto doc = detail::cached_answer(abs, {}, nullptr);
  if (!doc) return std::nullopt;
  const auto streams = doc->find("streams");
  if (streams == doc->end() || !streams->is_array()) return std::nullopt;
  for (const auto& s : *streams) {
    const auto type = s.find("codec_type");
    if (type == s.end() || *type != "video") continue;
    const auto value = s.find(key);
    if (value == s.end() || !value->is_string()) return std::nullopt;
    try {
      const double v = std::stod(value->get<std::string>());
      return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The facts of one piece, or the reason it cannot be read.
std::optional<PieceFacts> read_piece(const std::string& abs, std::string& error) {
  try {
    auto [project, probe] = clip_facts(abs);
    PieceFacts f{std::move(project), std::move(probe), p2_audio_files(abs), std::nullopt};
    if (is_transport_stream(abs)) {
      // The container's length there is the longest stream's and only estimated;
      // the picture stream's own is nearer its frame count.
      f.video_start = video_seconds(abs, "start_time");
      const auto length = video_seconds(abs, "duration");
      if (length && *length > 0 && f.probe.real_fps > 0)
        f.project.total_frames = std::llround(*length * f.probe.real_fps);
    }
    return f;
  } catch (const ProbeError& e) {
    error = e.what();
  } catch (const std::exception& e) {
    error = e.what();
  }
  return std::nullopt;
}

// Frames in one day of timecode, so a recording may run over midnight.
long long frames_per_day(int base, bool drop) {
  if (drop && drop_frame_possible(base)) return 24LL * 6 * (base * 600LL - (base / 30) * 18);
  return 24LL * 3600 * base;
}

std::string tc_text(long long frame, int base, bool drop) {
  try {
    return frames_to_tc(frame, base, drop);
  } catch (const TimecodeError&) {
    return "?";
  }
}

// Why `b` does not continue the recording after `a`, or "" when it does. A
// transport stream's piece gets its exact length from the clock of the next.
std::string mismatch(PieceFacts& a, const PieceFacts& b) {
  const std::string name = base_name(b.project.media_path);
  const std::string lead = name + " does not continue the recording: ";
  if (a.probe.codec != b.probe.codec)
    return lead + "its codec differs (" + b.probe.codec + ", not " + a.probe.codec + ").";
  if (a.probe.width != b.probe.width || a.probe.height != b.probe.height)
    return lead + "its picture size differs (" + std::to_string(b.probe.width) + "x" + std::to_string(b.probe.height) +
           ", not " + std::to_string(a.probe.width) + "x" + std::to_string(a.probe.height) + ").";
  if (std::fabs(a.probe.real_fps - b.probe.real_fps) > 1e-6)
    return lead + "its frame rate differs (" + fmt_fps(b.probe.real_fps) + ", not " + fmt_fps(a.probe.real_fps) + ").";
  if (a.audio_files.size() != b.audio_files.size())
    return lead + "it has " + std::to_string(b.audio_files.size()) + " sound channels, not " +
           std::to_string(a.audio_files.size()) + ".";
  const int base = a.project.base;
  if (a.probe.tc_in_file && b.probe.tc_in_file && base > 0) {
    const long long expected = a.project.start_frame + a.project.total_frames;
    const long long day = frames_per_day(base, a.project.drop);
    if (((expected - b.project.start_frame) % day + day) % day != 0)
      return lead + "it starts at " + tc_text(b.project.start_frame, base, b.project.drop) + ", not " +
             tc_text(expected % day, base, a.project.drop) + ".";
  }
  if (a.video_start && b.video_start) {
    const double fps = a.probe.real_fps;
    const double gap = *b.video_start - *a.video_start;
    const double estimated = static_cast<double>(a.project.total_frames) / fps;
    // The length of a transport stream is an estimate; a recording of its own
    // starts its clock anew, far from where the piece before ended.
    if (!(gap > 0) || std::fabs(gap - estimated) > 1.0)
      return lead + "its clock does not run on from the piece before.";
    a.project.total_frames = std::llround(gap * fps);
  }
  return {};
}

std::string unreadable_note(const std::string& path, const std::string& error, bool after) {
  return base_name(path) + " cannot be read (" + error + "); the recording " +
         (after ? "ends before" : "starts after") + " it.";
}

RecordingPiece piece_of(const PieceFacts& f) {
  RecordingPiece p;
  p.path = f.project.media_path;
  p.audio_files = f.audio_files;
  p.start_frame = f.project.start_frame;
  p.has_timecode = f.probe.tc_in_file;
  p.frames = f.project.total_frames;
  return p;
}

}  // namespace

long long Recording::total_frames() const {
  long long n = 0;
  for (const auto& p : pieces) n += p.frames;
  return n;
}

long long Recording::first_frame_of(std::size_t index) const {
  long long n = 0;
  for (std::size_t i = 0; i < index && i < pieces.size(); ++i) n += pieces[i].frames;
  return n;
}

std::size_t Recording::piece_at(long long frame) const {
  if (pieces.empty()) return 0;
  long long start = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    start += pieces[i].frames;
    if (frame < start) return i;
  }
  return pieces.size() - 1;
}

std::string Recording::start_tc() const {
  if (pieces.empty() || !pieces.front().has_timecode || base <= 0) return {};
  return tc_text(pieces.front().start_frame, base, drop);
}

std::vector<std::string> Recording::files() const {
  std::vector<std::string> paths;
  for (const auto& p : pieces) paths.push_back(p.path);
  return paths;
}

std::vector<std::string> Recording::channel_files(std::size_t k) const {
  std::vector<std::string> paths;
  for (const auto& p : pieces) {
    if (k >= p.audio_files.size()) return {};
    paths.push_back(p.audio_files[k]);
  }
  return paths;
}

std::vector<double> Recording::piece_seconds() const {
  std::vector<double> seconds;
  for (const auto& p : pieces) seconds.push_back(real_fps > 0 ? static_cast<double>(p.frames) / real_fps : 0.0);
  return seconds;
}

bool Recording::holds(const std::string& path) const {
  return std::any_of(pieces.begin(), pieces.end(), [&](const RecordingPiece& p) { return p.path == path; });
}

Recording find_recording(const std::string& path) {
  const std::string abs = absolute_path(path);
  const Chain chain = candidate_chain(abs);
  Recording rec;
  rec.notes = chain.own_notes;
  std::string error;
  std::optional<PieceFacts> asked = read_piece(abs, error);
  if (!asked) {
    rec.unreadable = true;
    rec.pieces.push_back(RecordingPiece{abs, {}, 0, false, 0});
    rec.notes.push_back(error);
    return rec;
  }
  // Outward from the asked piece, each neighbour read once, until one does not follow.
  std::deque<PieceFacts> run{*asked};
  std::vector<std::string> front_notes, back_notes;
  std::size_t low = chain.at, high = chain.at;
  while (low > 0) {
    std::optional<PieceFacts> prev = read_piece(chain.paths[low - 1], error);
    if (!prev) {
      front_notes.push_back(unreadable_note(chain.paths[low - 1], error, false));
      break;
    }
    if (std::string why = mismatch(*prev, run.front()); !why.empty()) {
      front_notes.push_back(std::move(why));
      break;
    }
    run.push_front(std::move(*prev));
    --low;
  }
  if (low == 0) front_notes.insert(front_notes.end(), chain.before_notes.begin(), chain.before_notes.end());
  while (high + 1 < chain.paths.size()) {
    std::optional<PieceFacts> next = read_piece(chain.paths[high + 1], error);
    if (!next) {
      back_notes.push_back(unreadable_note(chain.paths[high + 1], error, true));
      break;
    }
    if (std::string why = mismatch(run.back(), *next); !why.empty()) {
      back_notes.push_back(std::move(why));
      break;
    }
    run.push_back(std::move(*next));
    ++high;
  }
  if (high + 1 == chain.paths.size())
    back_notes.insert(back_notes.end(), chain.after_notes.begin(), chain.after_notes.end());

  const PieceFacts& first = run.front();
  rec.real_fps = first.probe.real_fps;
  rec.base = first.project.base;
  rec.ntsc = first.project.ntsc;
  rec.drop = first.project.drop;
  rec.width = first.probe.width;
  rec.height = first.probe.height;
  rec.codec = first.probe.codec;
  rec.asked = chain.at - low;
  for (const auto& f : run) rec.pieces.push_back(piece_of(f));
  rec.notes.insert(rec.notes.end(), front_notes.begin(), front_notes.end());
  rec.notes.insert(rec.notes.end(), back_notes.begin(), back_notes.end());
  return rec;
}

std::vector<std::vector<std::string>> spanned_candidates(const std::vector<std::string>& listing) {
  std::vector<std::vector<std::string>> groups;
  std::map<std::string, std::map<long long, std::size_t>> series;  // series → number → index in listing
  std::map<std::string, std::size_t> p2_by_id;                     // GlobalClipID → index
  std::map<std::size_t, P2Group> p2_links;                         // index → its links
  std::vector<std::string> absolute(listing.size());
  for (std::size_t i = 0; i < listing.size(); ++i) {
    absolute[i] = absolute_path(listing[i]);
    if (is_p2_video(absolute[i])) {
      P2Group g = p2_group(absolute[i]);
      if (g.clip_id.empty()) continue;
      p2_by_id.emplace(g.clip_id, i);
      p2_links.emplace(i, std::move(g));
    } else if (const auto slot = name_slot(absolute[i])) {
      series[slot->series].emplace(slot->number, i);
    }
  }
  std::vector<std::pair<std::size_t, std::vector<std::string>>> found;  // (index of the first, group)
  for (const auto& [key, numbers] : series) {
    std::vector<std::string> group;
    long long last = -2;
    std::size_t first_index = 0;
    auto close = [&] {
      if (group.size() > 1) found.emplace_back(first_index, std::move(group));
      group.clear();
    };
    for (const auto& [number, index] : numbers) {
      if (number != last + 1) close();
      if (group.empty()) first_index = index;
      group.push_back(listing[index]);
      last = number;
    }
    close();
  }
  // P2: a group starts at a clip whose previous piece is not in the listing (or
  // does not name it as its next); the links are followed while each names the
  // other, and never twice through one clip.
  std::set<std::size_t> used;
  auto linked_from = [&](std::size_t i) {
    const P2Group& g = p2_links.at(i);
    const auto prev = p2_by_id.find(g.before);
    return !g.before.empty() && prev != p2_by_id.end() && p2_links.at(prev->second).after == g.clip_id;
  };
  auto follow = [&](std::size_t start) {
    std::vector<std::string> group;
    for (std::size_t i = start;;) {
      if (!used.insert(i).second) break;
      group.push_back(listing[i]);
      const P2Group& g = p2_links.at(i);
      const auto next = p2_by_id.find(g.after);
      if (g.after.empty() || next == p2_by_id.end() || p2_links.at(next->second).before != g.clip_id) break;
      i = next->second;
    }
    if (group.size() > 1) found.emplace_back(start, std::move(group));
  };
  for (const auto& [index, links] : p2_links)
    if (!linked_from(index)) follow(index);
  for (const auto& [index, links] : p2_links)  // what is left runs in a loop
    if (!used.count(index)) follow(index);
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& f : found) groups.push_back(std::move(f.second));
  return groups;
}

std::optional<PiecePlace> place_in_groups(const std::vector<std::vector<std::string>>& groups,
                                          const std::string& path) {
  for (const auto& g : groups)
    for (std::size_t i = 0; i < g.size(); ++i)
      if (g[i] == path) return PiecePlace{g.front(), static_cast<int>(i + 1), static_cast<int>(g.size())};
  return std::nullopt;
}

std::vector<Recording> recordings_of_group(const std::vector<std::string>& group) {
  std::vector<Recording> found;
  std::size_t pos = 0;
  while (pos < group.size()) {
    Recording r = find_recording(group[pos]);
    const std::string last = r.pieces.empty() ? std::string() : r.pieces.back().path;
    std::size_t next = pos + 1;
    for (std::size_t i = pos; i < group.size(); ++i)
      if (absolute_path(group[i]) == last) next = i + 1;
    found.push_back(std::move(r));
    pos = next;
  }
  return found;
}

}  // namespace tavlo_core
