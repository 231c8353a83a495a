// Versions, the update file, the message rules and the texts of the windows.
#include <cctype>
#include <charconv>

#include <nlohmann/json.hpp>

#include "core/text_util.h"
#include "updates/norrick_updates.h"

namespace norrick_updates {

namespace {

using Json = nlohmann::json;

// Plain comparisons keep this independent of the locale, and bytes of multi-byte UTF-8 characters
// never count as blank.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1..max_digits digits at `pos` into `out`; false when there is none.
bool read_number(std::string_view s, std::size_t& pos, std::size_t max_digits, int& out) {
  // `pos` moves only on success, so a failed read leaves it where it was.
  std::size_t end = pos;
  while (end < s.size() && end - pos < max_digits && is_digit(s[end])) ++end;
  if (end == pos) return false;
  // The result needs no check: the range holds digits only, and callers allow at most four, which
  // fits an int.
  std::from_chars(s.data() + pos, s.data() + end, out);
  pos = end;
  return true;
}

bool read_dot(std::string_view s, std::size_t& pos) {
  if (pos >= s.size() || s[pos] != '.') return false;
  ++pos;
  return true;
}

// The first `max_chars` characters of UTF-8 text (the text is valid UTF-8: it
// came through the JSON parser).
std::string cut_chars(std::string_view s, std::size_t max_chars) {
  // Counts characters, not bytes. The limit is tested when the next lead byte appears, so the last
  // kept character keeps its continuation bytes: "aéb" cut to 2 stops at 'b' and returns three
  // bytes.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if ((byte & 0xC0) != 0x80) {  // a lead byte starts the next character
      if (chars == max_chars) return std::string(s.substr(0, i));
      ++chars;
    }
  }
  return std::string(s);
}

// The text of `key` when the object has it as text, else nothing.
std::optional<std::string> text_of(const Json& o, const char* key) {
  // A key with null, a number or another non-text value counts as missing, so `get` below never
  // meets a wrong type.
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string trimmed_text(const Json& o, const char* key) {
  return std::string(tavlo_core::trim(text_of(o, key).value_or("")));
}

std::string https_or_empty(const std::optional<std::string>& url) {
  return url && is_https(*url) ? *url : std::string();
}

// Never rejects a message: missing fields become empty here, and message_due later refuses one
// without id or title.
Message read_message(const Json& m) {
  Message out;
  out.id = trimmed_text(m, "id");
  out.title = trimmed_text(m, "title");
  // Trimmed before cutting, so blanks at the front do not use up the limit.
  out.text = cut_chars(trimmed_text(m, "text"), TEXT_MAX);
  out.url = https_or_empty(text_of(m, "url"));
  out.url_label = trimmed_text(m, "url_label");
  if (out.url_label.empty()) out.url_label = "Open";
  if (auto it = m.find("until"); it != m.end() && !it->is_null()) {
    // A value that is not text can never be read as a date: it suppresses the message.
    if (!it->is_string()) {
      // `until` stays empty, which iso_date refuses, and message_due then answers false.
      out.has_until = true;
    } else if (!tavlo_core::trim(it->get<std::string>()).empty()) {
      // Blank text does not get here: it means no end date, the same as a missing key or null.
      out.has_until = true;
      out.until = std::string(tavlo_core::trim(it->get<std::string>()));
    }
  }
  out.below = text_of(m, "below").value_or("");
  return out;
}

// "YYYY-MM-DD" as a valid calendar date, else nothing.
std::optional<std::chrono::year_month_day> iso_date(std::string_view s) {
  // Must come first: the fixed positions read below rely on exactly ten characters.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (!is_digit(s[i])) return std::nullopt;
  int y = 0, mo = 0, d = 0;
  std::from_chars(s.data(), s.data() + 4, y);
  std::from_chars(s.data() + 5, s.data() + 7, mo);
  std::from_chars(s.data() + 8, s.data() + 10, d);
  const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                         std::chrono::day{static_cast<unsigned>(d)}};
  // The digits alone allow 2025-02-30 or month 13; this check refuses them.
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

// Needs three numbers joined by dots, after optional blanks. Whatever follows the third is
// ignored, so "1.2.3-beta" reads as 1.2.3, while "1.2" gives nothing. "1234.0.0" fails too: after
// three digits a dot must follow.
std::optional<Version> version_tuple(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  Version v{};
  if (!read_number(text, pos, 3, v[0]) || !read_dot(text, pos) || !read_number(text, pos, 3, v[1]) ||
      !read_dot(text, pos) || !read_number(text, pos, 4, v[2]))
    return std::nullopt;
  return v;
}

// Leading zeros are lost on the way through Version: "1.02.3" comes back as "1.2.3".
std::string version_text(const Version& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

bool is_https(std::string_view url) {
  constexpr std::string_view prefix = "https://";
  return url.size() >= prefix.size() && tavlo_core::iequals(url.substr(0, prefix.size()), prefix);
}

// Blanks are dropped so the name stays one word: "My App" with "1.2.3" gives "MyApp/1.2.3".
std::string user_agent(std::string_view app_name, std::string_view version) {
  std::string ua;
  for (char c : app_name)
    if (!is_blank(c)) ua += c;
  ua += '/';
  ua += version;
  return ua;
}

std::optional<Answer> parse_answer(std::string_view body) {
  // The parser rejects bytes that are not UTF-8, so every text below is UTF-8.
  const Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  // The only case that fails the whole answer; a missing or unusable field below merely stays
  // empty.
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  Answer a;
  // An unreadable version stays unset, so offered_version offers nothing, yet the message can
  // still be shown.
  if (auto v = text_of(doc, "version")) a.version = version_tuple(*v);
  a.date = text_of(doc, "date").value_or("");
  a.notes = cut_chars(trimmed_text(doc, "notes"), NOTES_MAX);
  a.url = https_or_empty(text_of(doc, "url"));
  if (auto it = doc.find("message"); it != doc.end() && it->is_object()) a.message = read_message(*it);
  return a;
}

bool message_due(const Message& m, const std::vector<std::string>& seen, std::optional<Version> own,
                 std::chrono::year_month_day today) {
  if (m.id.empty() || m.title.empty()) return false;
  for (const auto& id : seen)
    if (id == m.id) return false;
  if (m.has_until) {
    // The end date is inclusive: with 2025-03-31 the message is still due on that day. An
    // unreadable date suppresses it.
    const auto last_day = iso_date(m.until);
    if (!last_day || *last_day < today) return false;
  }
  // The bound is exclusive: with "2.0.0", own version 1.9.9 gets the message and 2.0.0 does not.
  // Unlike `until`, an unreadable `below`, or an unknown own version, sets no limit.
  if (const auto below = version_tuple(m.below); below && own && !(*own < *below)) return false;
  return true;
}

std::optional<Version> offered_version(const Answer& a, std::optional<Version> own, std::optional<Version> skipped,
                                       bool honour_skip) {
  // Only a strictly newer version is offered; an unknown own version gets no offer.
  if (!a.version || !own || !(*own < *a.version)) return std::nullopt;
  // A skip covers that one version: after skipping 1.4.0, 1.5.0 is offered again.
  if (honour_skip && skipped && *skipped == *a.version) return std::nullopt;
  return a.version;
}

Texts update_texts(std::string_view app_name, std::string_view own_version, const Version& offered, const Answer& a) {
  Texts t;
  t.title = "Update available";
  t.heading = std::string(app_name) + " " + version_text(offered) + " is available";
  t.body = "You have " + std::string(own_version) + ".";
  // The date is shown as received, without being parsed.
  if (!a.date.empty()) t.body += " Released " + a.date + ".";
  if (!a.notes.empty()) t.body += "\n\n" + a.notes;
  return t;
}

// The answer's own address wins over the shop's; an empty result means neither is https.
std::string download_target(const Answer& a, std::string_view shop_url) {
  if (is_https(a.url)) return a.url;
  if (is_https(shop_url)) return std::string(shop_url);
  return {};
}

// The braces fill Texts by position (title, heading, body), here and in the functions below, so
// the order of its fields matters.
Texts message_texts(std::string_view app_name, const Message& m) {
  return Texts{std::string(app_name), m.title, m.text};
}

Texts unreachable_texts(std::string_view own_version, std::string_view shop_url) {
  return Texts{"Check for Updates", "Could not reach the update server.",
               "You are running " + std::string(own_version) + ".\nThe latest version is always listed at\n" +
                   std::string(shop_url)};
}

Texts up_to_date_texts(std::string_view app_name, std::string_view own_version) {
  return Texts{"Check for Updates", "You are up to date.", std::string(app_name) + " " + std::string(own_version)};
}

}  // namespace norrick_updates
