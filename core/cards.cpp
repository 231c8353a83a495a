// P2 card structure: whether a path is a P2 clip, its audio files in channel
// order, its metadata file, and the clip name, start, length and place in a
// spanned recording read from it.
// Folder and file names are looked up without regard to case, so a card written
// in lower case works on a case-sensitive volume as it does elsewhere.
#include <algorithm>

#include "core/card_facts.h"
#include "core/fs_util.h"
#include "core/tavlo_core.h"
#include "core/text_util.h"

namespace tavlo_core {

namespace {

// The clip name is looked for in the first 200,000 characters only: it sits near
// the top, and the name is asked for every row of the list.
constexpr std::size_t kNameChars = 200000;
// Clip metadata is a few kilobytes; anything beyond this is not a clip file and
// would only cost memory.
constexpr std::size_t kMetadataBytes = 16u << 20;

bool is_word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || u >= 0x80;
}

// Text of the first element `name`, with or without a namespace prefix
// ("<name>" or "<prefix:name>"), up to the next "<". Nothing when absent.
std::optional<std::string_view> first_element_text(std::string_view xml, std::string_view name, bool allow_prefix) {
  const std::string needle = std::string(name) + ">";
  for (std::size_t pos = xml.find(needle); pos != std::string_view::npos; pos = xml.find(needle, pos + 1)) {
    if (pos == 0) continue;
    bool opens = xml[pos - 1] == '<';
    if (!opens && allow_prefix && xml[pos - 1] == ':') {
      std::size_t k = pos - 1;
      while (k > 0 && is_word_byte(xml[k - 1])) --k;
      opens = k < pos - 1 && k > 0 && xml[k - 1] == '<';
    }
    if (!opens) continue;
    const std::size_t start = pos + needle.size();
    const std::size_t end = xml.find('<', start);
    return xml.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  }
  return std::nullopt;
}

// Every "<name>" element (no prefix) in order, each text up to the next "<".
template <typename Fn>
void for_each_element_text(std::string_view xml, std::string_view name, Fn&& fn) {
  const std::string open = "<" + std::string(name) + ">";
  for (std::size_t pos = xml.find(open); pos != std::string_view::npos; pos = xml.find(open, pos + 1)) {
    const std::size_t start = pos + open.size();
    const std::size_t end = xml.find('<', start);
    if (fn(xml.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))) return;
  }
}

// The file `name` in `folder`, as written or in any case; nothing when absent.
std::optional<std::string> file_in(const std::string& folder, const std::string& name) {
  const std::string exact = join(folder, name);
  if (exists(exact)) return exact;
  return std::nullopt;
}

std::optional<std::string> file_in_any_case(const std::string& folder, const std::string& name) {
  const auto entries = list_dir(folder);
  if (!entries) return std::nullopt;
  for (const auto& e : *entries)
    if (iequals(e.name, name)) return join(folder, e.name);
  return std::nullopt;
}

// The metadata file for a clip stem in a CLIP folder: <stem>.XML, <stem>.xml,
// else any spelling.
std::optional<std::string> clip_xml_in(const std::string& clip_dir, const std::string& stem) {
  if (auto p = file_in(clip_dir, stem + ".XML")) return p;
  if (auto p = file_in(clip_dir, stem + ".xml")) return p;
  return file_in_any_case(clip_dir, stem + ".xml");
}

// The first `max_chars` characters of UTF-8 text (bytes that are not UTF-8 replaced).
std::string first_chars(std::string_view bytes, std::size_t max_chars) {
  std::string text = utf8_replace(bytes);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == max_chars) {
      text.resize(i);
      break;
    }
  }
  return text;
}

bool all_of_chars(std::string_view s, std::string_view allowed) {
  return std::all_of(s.begin(), s.end(), [&](char c) { return allowed.find(c) != std::string_view::npos; });
}

}  // namespace

bool is_p2_path(const std::string& path) {
  if (path.empty()) return false;
  const std::string parent = dir_name(absolute_path(path));
  return upper(base_name(parent)) == "VIDEO" && upper(base_name(dir_name(parent))) == "CONTENTS";
}

bool is_p2_video(const std::string& path) { return extension_of(base_name(path)) == ".mxf" && is_p2_path(path); }

std::optional<std::string> _p2_sibling_folders(const std::string& video_path, const std::string& name) {
  if (name.empty()) return std::nullopt;
  const std::string contents = dir_name(dir_name(absolute_path(video_path)));
  std::string capitalised = lower(name);
  capitalised[0] = upper(capitalised.substr(0, 1))[0];
  for (const std::string& candidate : {name, lower(name), capitalised}) {
    const std::string dir = join(contents, candidate);
    if (is_dir(dir)) return dir;
  }
  return _child_folders(contents, name);
}

std::vector<std::string> p2_audio_files(const std::string& video_path) {
  if (!is_p2_video(video_path)) return {};
  const auto audio = _p2_sibling_folders(video_path, "AUDIO");
  if (!audio) return {};
  const std::string stem = upper(stem_of(base_name(video_path)));
  const auto entries = list_dir(*audio);
  if (!entries) return {};
  std::vector<std::pair<std::string, std::string>> found;  // (channel key, name)
  for (const auto& e : *entries) {
    if (is_hidden(e.name) || extension_of(e.name) != ".mxf") continue;
    const std::string s = upper(stem_of(e.name));
    if (s.compare(0, stem.size(), stem) != 0) continue;
    found.emplace_back(s.substr(stem.size()), e.name);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> paths;
  for (const auto& [key, name] : found) paths.push_back(join(*audio, name));
  return paths;
}

std::optional<std::string> p2_clip_xml(const std::string& video_path) {
  if (!is_p2_video(video_path)) return std::nullopt;
  const auto clip = _p2_sibling_folders(video_path, "CLIP");
  if (!clip) return std::nullopt;
  return clip_xml_in(*clip, stem_of(base_name(video_path)));
}

std::string p2_clip_name_from_xml(std::string_view xml) {
  const std::string text = first_chars(xml, kNameChars);
  for (const char* name : {"UserClipName", "ClipName", "GlobalClipID"}) {
    const auto value = first_element_text(text, name, true);
    if (!value) continue;
    const auto trimmed = trim(*value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

std::string p2_clip_name(const std::string& video_path) {
  const auto xml = p2_clip_xml(video_path);
  if (!xml) return {};
  // Up to four bytes per character.
  const auto bytes = read_file_prefix(*xml, kNameChars * 4);
  if (!bytes) return {};
  return p2_clip_name_from_xml(*bytes);
}

std::pair<std::optional<std::string>, std::optional<long long>> p2_timings_from_xml(std::string_view xml) {
  std::pair<std::optional<std::string>, std::optional<long long>> result;
  for_each_element_text(xml, "StartTimecode", [&](std::string_view value) {
    const auto t = trim(value);
    if (t.size() < 8 || t.size() > 11 || !all_of_chars(t, "0123456789:;")) return false;
    result.first = std::string(t);
    return true;
  });
  for_each_element_text(xml, "Duration", [&](std::string_view value) {
    const auto t = trim(value);
    if (t.empty() || !all_of_chars(t, "0123456789")) return false;
    long long n = 0;
    for (char c : t)
      if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, c - '0', &n)) return false;
    result.second = n;
    return true;
  });
  return result;
}

std::pair<std::string, std::string> p2_gamma_from_xml(std::string_view xml) {
  std::pair<std::string, std::string> result;
  auto first_of = [&](std::initializer_list<std::string_view> names, std::string& into) {
    for (std::string_view name : names)
      if (into.empty())
        for_each_element_text(xml, name, [&](std::string_view value) {
        into = utf8_replace(trim(value));
        return !into.empty();
      });
  };
  first_of({"CaptureGamma", "Gamma"}, result.first);
  first_of({"CaptureGamut", "Gamut", "ColorPrimaries"}, result.second);
  return result;
}

namespace {

// The text of the first `id` element inside the first "<section>" … "</section>"
// (no prefixes), trimmed; "" when either is absent.
std::string id_in_section(std::string_view xml, std::string_view section, std::string_view id) {
  const std::string open = "<" + std::string(section) + ">";
  const std::string close = "</" + std::string(section) + ">";
  const std::size_t start = xml.find(open);
  if (start == std::string_view::npos) return {};
  const std::size_t end = xml.find(close, start);
  const std::string_view inner =
      xml.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  const auto value = first_element_text(inner, id, false);
  return value ? std::string(trim(*value)) : std::string();
}

}  // namespace

P2Group p2_group_from_xml(std::string_view xml) {
  P2Group v;
  // The clip's own ID comes first in the file; those of its neighbours sit in the
  // Connection block further down.
  if (const auto own = first_element_text(xml, "GlobalClipID", false)) v.clip_id = std::string(trim(*own));
  v.before = id_in_section(xml, "Previous", "GlobalClipID");
  v.after = id_in_section(xml, "Next", "GlobalClipID");
  return v;
}

P2Group p2_group(const std::string& video_path) {
  const auto xml = p2_clip_xml(video_path);
  if (!xml) return {};
  const auto bytes = read_file_prefix(*xml, kMetadataBytes);
  if (!bytes) return {};
  return p2_group_from_xml(utf8_replace(*bytes));
}

std::pair<std::optional<std::string>, std::optional<long long>> p2_timings(const std::string& path) {
  const std::string abs = absolute_path(path);
  if (!is_p2_path(abs)) return {};
  const std::string contents = dir_name(dir_name(abs));
  std::optional<std::string> clip_dir = join(contents, "CLIP");
  if (!is_dir(*clip_dir)) clip_dir = _child_folders(contents, "CLIP");
  if (!clip_dir) return {};
  const auto xml = clip_xml_in(*clip_dir, stem_of(base_name(abs)));
  if (!xml) return {};
  const auto bytes = read_file_prefix(*xml, kMetadataBytes);
  if (!bytes) return {};
  return p2_timings_from_xml(*bytes);
}

}  // namespace tavlo_core
