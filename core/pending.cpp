// Placeholders while the scan, card, probe and field parts are written.
#include "core/tavlo_core.h"

namespace tavlo_core {
// Gives scan, card, probe and field functions a fixed answer that ignores the arguments and reads
// no file. Lists, texts and optionals come back empty, yes-or-no questions are answered false, and
// the functions that would hand out a ProbeResult throw ProbeError. No function here calls
// another. The test for hidden names and the constructor of Budget do work with what they are
// given.
const std::string VOLUMES_DIR = "/media";
std::string extension_of(std::string_view) { return {}; }
// Looks at the first byte only, so it needs a bare name: ".trash" is hidden, "/media/.trash" is
// not. The empty test must come first, because a string_view has no character 0 to read when it is
// empty.
bool is_hidden(std::string_view n) { return !n.empty() && n[0] == '.'; }
bool is_media_name(std::string_view) { return false; }
// The time limit becomes a fixed point on the steady clock, so setting the system's clock does not
// move it: with 1500 ms, `ende` lies 1.5 s after construction.
Budget::Budget(int r, std::chrono::milliseconds a) : rest(r), ende(std::chrono::steady_clock::now() + a) {}
bool Budget::ok() { return false; }
std::vector<std::string> list_media(const std::string&) { return {}; }
Inhalt count_inhalt(const std::string&) { return {}; }
std::pair<int, std::string> count_media(const std::string&) { return {}; }
std::vector<std::string> volumes() { return {}; }
std::vector<std::string> volumes(const std::string&) { return {}; }
bool ist_volume_wurzel(const std::string&) { return false; }
bool ist_volume_wurzel(const std::string&, const std::string&) { return false; }
std::vector<std::string> p2_video_dirs(const std::string&, int, Budget*) { return {}; }
std::vector<std::string> sony_clip_dirs(const std::string&, int, Budget*) { return {}; }
// Empty braces make an optional without a value, not one holding an empty string, so callers must
// test it before reading it.
std::optional<std::string> _unterordner(const std::string&, const std::string&) { return {}; }
FolderStats folder_stats(const std::vector<std::string>&, const std::map<std::string, LogProject>*) { return {}; }
std::string human_size(std::optional<double>) { return {}; }
std::string short_path(const std::string&, int) { return {}; }
bool is_p2_video(const std::string&) { return false; }
bool ist_p2_pfad(const std::string&) { return false; }
std::vector<std::string> p2_audio_files(const std::string&) { return {}; }
std::optional<std::string> p2_clip_xml(const std::string&) { return {}; }
std::string p2_clip_name(const std::string&) { return {}; }
std::pair<std::optional<std::string>, std::optional<long long>> p2_zeitangaben(const std::string&) { return {}; }
std::optional<std::string> _p2_nachbarordner(const std::string&, const std::string&) { return {}; }
std::string p2_clip_name_from_xml(std::string_view) { return {}; }
std::pair<std::optional<std::string>, std::optional<long long>> p2_zeitangaben_from_xml(std::string_view) { return {}; }
// Throwing keeps a default-made ProbeResult from passing as the facts of a real file.
ProbeResult probe_media(const std::string&) { throw ProbeError("not yet"); }
ProbeResult probe_result_from_json(std::string_view, const std::string&) { throw ProbeError("not yet"); }
std::pair<LogProject, ProbeResult> project_from_media(const std::string&) { throw ProbeError("not yet"); }
std::string codec_label(const nlohmann::json&, const std::string&, double, const nlohmann::json*, bool) { return {}; }
// This view has a null data pointer and length 0; use its length, never data() as a C string.
std::string_view liefercodec_note(std::string_view) { return {}; }
std::string playable_sibling(const std::string&) { return {}; }
std::optional<FieldMeasurement> measure_fields(const std::string&, const std::string&, int, double, double) { return {}; }
std::vector<std::string> measure_fields_argv(const std::string&, const std::string&, int, double) { return {}; }
std::optional<FieldMeasurement> fields_from_idet(std::string_view) { return {}; }
std::string fmt_fields(std::string_view) { return {}; }
bool is_interlaced(std::string_view) { return false; }
std::string fmt_fields_measured(std::string_view, const std::optional<FieldMeasurement>&) { return {}; }
std::string feld_seite(std::string_view, std::string_view) { return {}; }
std::optional<int> yadif_paritaet(std::string_view) { return {}; }
std::optional<std::string> feld_standbild(const std::string&, std::optional<double>, const std::string&, const std::string&, double) { return {}; }
std::vector<std::string> feld_standbild_argv(const std::string&, std::optional<double>, const std::string&, const std::string&) { return {}; }
}  // namespace tavlo_core
