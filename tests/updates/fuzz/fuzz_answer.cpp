// An update file as arbitrary bytes: an answer whose fields keep their limits, or nothing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/norrick_updates.h"

namespace {

// Feeds arbitrary bytes to the version and answer parsers, then passes each parsed answer on to
// the functions that use it. A field beyond its limit or a link that is not HTTPS aborts, which
// the fuzzer records as a crash.
std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  // Skips UTF-8 continuation bytes, 10xxxxxx in binary: C3 A9 counts as one character.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace nu = norrick_updates;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)nu::version_tuple(text);
  const auto a = nu::parse_answer(text);
  if (!a) return 0;
  if (characters(a->notes) > nu::NOTES_MAX) std::abort();
  if (!a->url.empty() && !nu::is_https(a->url)) std::abort();
  if (a->message) {
    const auto& m = *a->message;
    if (characters(m.text) > nu::TEXT_MAX || m.url_label.empty()) std::abort();
    if (!m.url.empty() && !nu::is_https(m.url)) std::abort();
    // A fixed date keeps a crashing input reproducible.
    const std::chrono::year_month_day today{std::chrono::year{2026}, std::chrono::month{10}, std::chrono::day{12}};
    (void)nu::message_due(m, {}, nu::Version{1, 13, 16}, today);
  }
  if (a->version) (void)nu::update_texts("Vistrel", "1.13.16", *a->version, *a);
  return 0;
}
