// The routes' state of the clip being loaded and the hint of why a clip will not play.
#include "vistrel/routes/routes.h"

#include <cctype>
#include <filesystem>

#include "core/fs_util.h"
#include "core/text_util.h"
#include "vistrel/base/text.h"
#include "vistrel/routes/field_view.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string& s) { return std::string(tavlo_core::trim(s)); }

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether `pfad` lies inside `ordner` (a prefix test on whole path components).
bool liegt_in(const std::string& pfad, const std::string& ordner) {
  if (ordner.empty()) return false;
  std::string o = ordner;
  while (o.size() > 1 && o.back() == '/') o.pop_back();
  return pfad.size() > o.size() && pfad.compare(0, o.size(), o) == 0 && pfad[o.size()] == '/';
}

}  // namespace


std::string Routes::_nicht_abspielbar(const std::string& pfad, const std::string& probe_codec) const {
  std::string codec = lower(trimmed(probe_codec));
  codec = codec.substr(0, codec.find_first_of(" \t"));
  const std::string ext = lower(fs::path(pfad).extension().string());
  std::string hinweis;
  if (ext == ".webm")
    hinweis =
        "WebM \u2014 the built-in player cannot decode VP9 this way; repacking does not help (measured 18.08.). "
        "Convert it first.";
  else
    hinweis = std::string(tavlo_core::liefercodec_note(codec));
  if (!hinweis.empty()) {
    const std::string geschwister = tavlo_core::playable_sibling(pfad);
    if (!geschwister.empty())
      hinweis += textf("  There is a %s with the same name in this folder \u2014 try that one.",
                       lower(fs::path(geschwister).extension().string()).c_str());
  }
  return hinweis;
}

void Routes::clip_pruefen(const std::string& pfad, const std::string& codec) {
  _codec_hinweis = _nicht_abspielbar(pfad, codec);
  _ersatz_gefragt.reset();
  // Nothing of the clip before may stay over the one now opening.
  _feld->clip_wechselt();
  const std::string abs_pfad = tavlo_core::absolute_path(pfad);
  try {
    _ist_vorschau = liegt_in(abs_pfad, tavlo_core::absolute_path(vorschau_ordner()));
  } catch (...) {
    _ist_vorschau = false;
  }
}

}  // namespace vistrel
