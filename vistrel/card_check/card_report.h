// The card check's findings, without any window: what was read about each clip of
// a card or folder, the findings drawn from it (clips that cannot be read, have no
// picture, carry a timecode that does not fit their rate, break a spanned P2
// recording, overlap another clip's timecode, differ from the card's usual rate,
// size or audio layout, or have no length), the report's table, and the table as
// CSV, as a self-contained HTML page and as tab-separated text for the clipboard.
//
// Threads: `read_clip` runs on a worker (it reads the file and the card's
// metadata); everything else is pure and runs on any thread. Errors: nothing here
// throws except std::bad_alloc; a clip that cannot be read becomes a finding.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/card_facts.h"
#include "core/deep_check.h"
#include "core/sony_sidecar.h"
#include "core/tavlo_core.h"
#include "core/truncation.h"

namespace vistrel {

// What was read about one clip.
struct CardClip {
  std::string path;                                // as listed (absolute)
  std::string name;                                // as the list shows it (P2: the camera's clip name)
  std::optional<tavlo_core::LogProject> record;    // nothing when the clip could not be read
  std::string error;                               // the reader's text when it could not
  bool tc_from_file = false;                       // the start timecode came from the file or the card
  bool is_p2 = false;                              // a picture file of a P2 card
  tavlo_core::P2Group group;                       // its place in a spanned recording (P2 only)
  tavlo_core::Truncation truncation;               // whether the file (or a P2 clip's sound file) is cut short
  std::optional<tavlo_core::SonySidecar> sidecar;  // the card's Sony metadata for the clip, if any
  bool tc_from_card = false;                       // the start timecode came from that sidecar
  std::optional<tavlo_core::DeepCheck> deep;       // the deep pass's answer, once it decoded the clip
};

// Reads one clip through the clip-facts cache. A P2 picture file gets its sound
// tracks from the card's AUDIO files (one mono file per track) and its place in a
// spanned recording from the clip metadata. Every file is also checked for being
// cut short (its container's structure against its size, nothing decoded).
// `cancelled` (may be empty) ends a read under way; the answer is then worthless.
CardClip read_clip(const std::string& path, std::string name, const std::function<bool()>& cancelled = {});

enum class Finding {
  Truncated,     // the file ends before its structure says it should
  Damaged,       // the container's structure contradicts itself
  DecodeErrors,  // the deep pass found pictures or sound that do not decode
  Timestamps,    // the deep pass found missing or repeated timestamps
  Unreadable,    // cannot be read
  NoPicture,     // no video stream
  TcRate,        // the timecode counts frames the video rate does not have
  DropFrame,     // drop-frame timecode at a rate without drop-frame
  CardMetadata,  // start timecode, length or rate differ from the card's Sony sidecar
  SpanBreak,     // a spanned recording's next file does not start where the last ended
  Double,        // two clips with the same timecode range
  Overlap,       // two clips whose timecode ranges overlap
  Rate,          // rate differs from the card's
  Size,          // picture size differs from the card's
  Ton,           // audio layout differs from the card's
  NullLength,    // no frames
};

// One finding and the clips it concerns (positions in the report's clips).
struct Fund {
  Finding art;
  std::vector<std::size_t> clips;
  std::string text;  // one line for the user
};

// The order of the table's rows: by start timecode (clips without a timecode of
// their own last, in list order), or the list's order.
enum class RowOrder { StartTimecode, List };

struct CardReport {
  std::string folder;
  std::vector<CardClip> clips;
  std::vector<Fund> findings;
  RowOrder order = RowOrder::StartTimecode;
  bool decoded = false;  // the deep pass decoded every clip (else nothing was decoded)
};

// The findings over the clips, in the order of the kinds above (the gravest
// first), clips in list order. A clip found cut short or damaged gets no second
// finding for being unreadable. The card's rate, size and audio layout are the values most of its
// readable clips share; when two values are equally common no value is taken for
// the card's and one finding names the mix. Timecode ranges are compared between
// clips whose timecode came from the file (or the card's metadata) and that count
// it at the same rate; clips with the very same range make one finding together;
// the files of one spanned recording are checked for continuity instead. Each
// finding names its clips in the order they were recorded (by start timecode).
CardReport make_report(std::string folder, std::vector<CardClip> clips);

// The short name of a kind of finding, as a clip's verdict lists it.
std::string finding_title(Finding art);

// The clips in the report's row order (positions in its clips).
std::vector<std::size_t> rows(const CardReport& b);

// The table's column heads and one row of cells per clip, in row order.
const std::vector<std::string>& columns();
std::vector<std::vector<std::string>> table(const CardReport& b);
// A clip's verdict: "OK", or the titles of its findings joined by "; ".
std::string verdict(const CardReport& b, std::size_t clip);
// The verdicts of all clips, in clip order.
std::vector<std::string> verdicts(const CardReport& b);

// The table as CSV (RFC 4180: comma, CRLF, quoted where needed; UTF-8). A cell a
// spreadsheet would take for a formula (first character = + - @) gets a leading
// apostrophe.
std::string als_csv(const CardReport& b);
// The report as one HTML page with nothing outside it: heading, findings, table.
std::string als_html(const CardReport& b);
// The table as tab-separated lines (tabs and line breaks in cells become blanks).
std::string als_text(const CardReport& b);

}  // namespace vistrel
