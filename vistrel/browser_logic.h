// The clip browser's rules that need no window: display texts, the sort order,
// the visible-window arithmetic of the list, the needs-help rule table with its
// capability profile, the clip identity and the argument lists of the background
// ffmpeg/ffprobe runs.
//
// Everything here is a pure function of its arguments (or of the file system where
// the name says so) and may be called from any thread; nothing keeps state.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistrel {

// ---- names and texts -------------------------------------------------------

// The pseudo-path of the volumes view.
inline constexpr std::string_view VOLUMES_WURZEL = "::volumes::";

// Extensions of web-format files that the browser lists beside the core's media.
inline constexpr std::array<std::string_view, 2> WEB_EXT = {".webm", ".ogv"};

// "8 films  ·  3 folders", "1 film", "no films".
std::string ordner_zeile(long filme, long ordner);

// Short display name of a codec as ffprobe spells it ("h264" -> "H.264").
std::string codec_kurz(std::string_view codec);

// Lower-cases ASCII and the Latin-1/Latin Extended-A letters of a UTF-8 text;
// other bytes pass unchanged (so names that are not UTF-8 still compare stably).
std::string klein(std::string_view text);

// The absolute, lexically normalised form of a path, without a trailing separator
// (except for "/"). Does not touch the file system beyond the working folder.
std::string abs_pfad(std::string_view pfad);

// The last path component of an absolute path ("" for "/").
std::string basisname(std::string_view pfad);

// The entry names of a folder (without "." and ".."), in listing order; nothing
// when it cannot be listed, with the reason in `fehler`.
std::optional<std::vector<std::string>> namen_lesen(const std::string& ordner, std::string* fehler = nullptr);

// The program-wide switch for showing P2 clip names (from "p2_clip_names").
extern std::atomic<bool> P2_NAMEN;

// The parent as `go_up` understands it: trailing separators dropped, cut at the
// last separator ("/" for "/x", "" when there is no separator).
std::string elternpfad(std::string_view pfad);

// ---- sorting ---------------------------------------------------------------

struct Sortierung {
  std::string_view key;     // "added", "modified", "name"
  std::string_view knopf;   // button text
  std::string_view lang;    // long label of the menu
};
inline constexpr std::array<Sortierung, 3> SORTIERUNGEN = {{
    {"added", "Added", "Date Added"},
    {"modified", "Modified", "Date Modified"},
    {"name", "Name", "Name"},
}};

// The table entry for a stored key; anything unknown counts as the first ("added").
const Sortierung& sortierung_fuer(std::string_view key);

// Date the entry was added to its folder, seconds since 1970: the statx birth time,
// else the modification time; 0.0 when the entry cannot be examined.
double hinzugefuegt(const std::string& pfad);

// Modification time in seconds since 1970, 0.0 when it cannot be read.
double geaendert(const std::string& pfad);

struct SortFunktionen {
  std::function<std::string(const std::string&)> clip_name;   // already lower-cased
  std::function<double(const std::string&)> zeit;             // for "added"/"modified"
};

// Sorts `ordner` and `clips` in place by the criterion `art` (stable). Names and
// times are read once per entry. For the time criteria equal times are ordered by
// name in the same direction.
void listen_sortieren(std::vector<std::string>& ordner, std::vector<std::string>& clips,
                      std::string_view art, bool absteigend, const SortFunktionen& f);

// ---- the visible window of the list ------------------------------------------

// Rows kept arranged beyond each edge of the visible part.
inline constexpr int SICHT_RAND = 6;

// First and one-past-last row to arrange for a canvas scrolled to `oben` px with a
// visible height of `hoehe` px, rows of `h` px, `n` rows.
std::pair<int, int> sicht_fenster(double oben, double hoehe, int h, int n);

// Fraction that puts row `nummer` into view, or nothing when it is visible already.
std::optional<double> zeile_zeigen_anteil(int nummer, int h, int n, double oben, double hoehe);

// ---- needs-help rules ----------------------------------------------------------

// What the native engine opens and decodes on this machine.
struct DecodeProfile {
  bool mxf = true;                // MXF files open
  bool fremde_container = true;   // WebM (Matroska) and Ogg files open
  bool vp8 = true;
  bool vp9 = true;
  bool theora = true;
  bool av1 = true;
};

// The profile of the engine in this process (libavformat's demuxers and
// libavcodec's decoders); worked out on first use.
const DecodeProfile& engine_profile();

// The profile of the platform player of the original desktop (no VP8/VP9/Theora,
// no WebM/Ogg; MXF only with the vendor's package; AV1 only on new hardware).
DecodeProfile platform_profile(bool pro_video_installiert, bool av1_geht);

// True when the native player will show no picture for this clip. `codec` is the
// codec text as ffprobe spells it, empty while it is not known.
bool braucht_hilfe(const DecodeProfile& profil, std::string_view pfad, std::string_view codec);

// ---- clip identity and viewing copies -----------------------------------------

// Hex SHA-1 of the bytes (40 lower-case digits).
std::string sha1_hex(std::string_view bytes);

// The first twelve hex digits of the SHA-1 of "path|mtime|size" (absolute path,
// whole seconds, bytes); of the absolute path alone when the file cannot be examined.
std::string clip_kennung(const std::string& pfad);

// Render folder: `preview_dir` (trimmed, "~" expanded) or, when empty, `videos` +
// "/Vistrel-Render" (the older "Vistrel Previews" when only that one exists).
std::string render_ordner(std::string_view preview_dir, const std::string& home,
                          const std::string& videos);

// A viewing copy's companion or work file: never offered as a copy.
bool ist_begleitdatei(std::string_view name);

// Chooses the copy of the clip with identity `kennung` among the names of the render
// folder: names containing "." + id + "." that are not companions, those of the kind
// `art` first, then by name. Empty when none.
std::string kopie_waehlen(const std::vector<std::string>& namen, std::string_view kennung,
                          std::string_view art);

// The mark of a row from the render folder's ".mov" names: "PRORES" when a matching
// copy is an editing copy, "PREVIEW" for any other match, nothing without a match.
// `treffer` receives one matching name.
std::optional<std::string> kopie_marke(const std::vector<std::string>& render_namen,
                                       std::string_view kennung, std::string* treffer);

// ---- background runs -----------------------------------------------------------

// Thumbnail size in px.
inline constexpr int THUMB_W = 76;
inline constexpr int THUMB_H = 43;

// ffmpeg's arguments for one list still (seek 1 s, deinterlace, fit and pad to THUMB).
std::vector<std::string> ffthumb_argv(const std::string& ffmpeg, const std::string& quelle,
                                      const std::string& teil);

// ffprobe's arguments for the background codec query.
std::vector<std::string> codec_abfrage_argv(const std::string& ffprobe, const std::string& pfad);

// The codec name of the first video stream and its short label from the query's
// JSON answer; both empty when the answer cannot be read.
struct CodecAntwort {
  std::string codec;
  std::string marke;
};
CodecAntwort codec_antwort_lesen(std::string_view json_text, const std::string& pfad);

}  // namespace vistrel
