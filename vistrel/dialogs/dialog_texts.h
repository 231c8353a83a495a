// The rules of the three dialogs that need no window: reading the settings
// dialog's fields, the clip information text and the module version lines of the
// About window.
//
// Pure functions of their arguments, except where the comment says that the file
// system is read (file size, P2 card files); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/tavlo_module.h"
#include "core/recording.h"
#include "core/tavlo_core.h"

namespace vistrel {

// ---- settings dialog

// The timecode size typed into the settings dialog: blank counts as 26; a number
// is cut to a whole number; text that is no (finite) number keeps `so_far`. The
// answer is limited to TC_MIN … TC_MAX; `outside` says the typed number lay
// outside (a warning is due).
struct TcSize {
  int value = 26;
  bool outside = false;
};
TcSize read_tc_size(std::string_view text, int so_far);

// The segment of "Hide them after" for a stored delay: "never" for 0 or less, else
// the number in its shortest form and " s" ("3 s", "1.5 s").
std::string hide_segment(double seconds);
// The delay of a segment: 0.0 for "never…", else the number before the blank (0.0
// when there is none).
double hide_seconds(std::string_view segment);

// Rounded to two decimals (the see-through value as stored).
double to_hundredths(double value);

// ---- clip information

// What the information window knows about the clip.
struct InfoSituation {
  const tavlo_core::LogProject* project = nullptr;  // nullptr: no clip loaded
  const tavlo_core::ProbeResult* probe = nullptr;   // nullptr: no probe result
  std::string path;                                 // the selected clip ("" when none)
  std::optional<tavlo_core::FieldMeasurement> measurement;
  bool measures = false;  // a measurement runs and none is stored
  std::string encoding;      // the encoding the clip's files name ("" when none)
  std::string colour_shown;  // the colour transform the picture is shown through ("" when none)
  // The recording of several files the clip plays as (nullptr: the file stands alone).
  const tavlo_core::Recording* recording = nullptr;
};

// One line: the label with ":" padded to 22 characters, a blank and the value; a
// line without a label starts with 22 blanks instead.
std::string info_row(std::string_view label, std::string_view value);

// The whole information text, lines joined with line feeds; "No clip loaded."
// without a record. Reads the file's size and the P2 card's metadata and sound
// files from the file system.
std::string info_text(const InfoSituation& situation);
// The column where the clip information's values begin (in characters).
inline constexpr std::size_t INFO_LABEL_COLUMN = 23;

// ---- About window

// One line per module, in the order given: the name padded to 15 characters, a
// blank and its version text; "(not stated)" for a module without (or with an
// empty) version, "not loaded" for one that did not load (nullptr).
std::string module_rows(const std::vector<std::pair<std::string, const tavlo::ModuleDescriptor*>>& module);

}  // namespace vistrel
