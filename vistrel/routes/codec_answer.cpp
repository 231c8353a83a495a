// The background codec query: its ffprobe arguments and how its answer is read.
#include <nlohmann/json.hpp>

#include "core/tavlo_core.h"
#include "vistrel/base/names.h"
#include "vistrel/routes/routes_logic.h"

namespace vistrel {

// Each argument is its own element, so a path with blanks needs no quoting. Only the first video
// stream is selected, which is why the reader looks at element 0 alone.
std::vector<std::string> codec_query_argv(const std::string& ffprobe, const std::string& path) {
  return {ffprobe,
          "-v",
          "error",
          "-select_streams",
          "v:0",
          "-print_format",
          "json",
          "-show_entries",
          "stream=codec_name,profile,pix_fmt,bit_rate:format=bit_rate,duration:format_tags=company_name,product_name",
          path};
}

CodecAnswer read_codec_answer(std::string_view json_text, const std::string& path) {
  CodecAnswer a;
  try {
    const auto doc = nlohmann::json::parse(json_text);
    if (!doc.is_object()) return a;
    nlohmann::json stream = nlohmann::json::object();
    // If no usable stream is there, the object stays empty and the lookups below simply find
    // nothing.
    if (auto s = doc.find("streams"); s != doc.end() && s->is_array() && !s->empty() && (*s)[0].is_object())
      stream = (*s)[0];
    nlohmann::json fmt = nlohmann::json::object();
    if (auto f = doc.find("format"); f != doc.end() && f->is_object()) fmt = *f;
    double duration = 0.0;
    if (auto d = fmt.find("duration"); d != fmt.end()) {
      if (d->is_number())
        duration = d->get<double>();
      else if (d->is_string()) {
        // A duration may come as text: "12.480000" gives 12.48. Text such as "N/A" makes stod
        // throw, and the inner catch keeps that from discarding the codec as well.
        try {
          duration = std::stod(d->get<std::string>());
        } catch (...) {
          duration = 0.0;
        }
      }
    }
    std::string codec;
    if (auto c = stream.find("codec_name"); c != stream.end() && c->is_string()) codec = c->get<std::string>();
    const std::string mark = tavlo_core::codec_label(stream, path, duration, &fmt, /*short_form*/ true);
    a.codec = codec;
    a.mark = mark;
  } catch (...) {
    // Malformed JSON ends here, and so does a throwing codec_label(), in which case the codec
    // already read is dropped too.
    return {};
  }
  return a;
}

}  // namespace vistrel
