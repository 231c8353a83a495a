// The engine's field filter: which lavfi graph, and putting it in or out of the chain.
#include "player/engine_fields.h"

#include "player/engine_mpv.h"

namespace tavlo_player::engine {

namespace {

constexpr std::string_view LABEL = "tavlo-field";

// The side the chain shows now ("" when the field filter is not in it).
std::string seite_im_filter(const MpvSession& session) {
  const std::string vf = session.get_string("vf");
  const auto at = vf.find(LABEL);
  if (at == std::string::npos) return {};
  const auto ende = vf.find(']', at);
  const std::string eintrag = vf.substr(at, ende == std::string::npos ? std::string::npos : ende - at);
  if (eintrag.find("type=top") != std::string::npos) return "top";
  if (eintrag.find("type=bottom") != std::string::npos) return "bottom";
  return "?";  // ours, but unreadable: replace it
}

}  // namespace

std::string feld_filter_eintrag(std::string_view seite) {
  if (seite != "top" && seite != "bottom") return {};
  // field= takes every second line (halving the height); the nearest-neighbour
  // scale doubles each line instead of inventing lines in between; it keeps the
  // shape of the half-height field, so the pixel aspect is set back to the frame's.
  return "@" + std::string(LABEL) + ":lavfi=[field=type=" + std::string(seite) +
         ",scale=w=iw:h=ih*2:flags=neighbor,setsar=sar/2]";
}

bool feld_filter(MpvSession& session, std::string_view seite) {
  const std::string eintrag = feld_filter_eintrag(seite);
  if (!seite.empty() && eintrag.empty()) return false;
  const std::string jetzt = seite_im_filter(session);
  if (jetzt == seite) return true;
  if (!jetzt.empty() && !session.command({"vf", "remove", "@" + std::string(LABEL)})) return false;
  if (seite.empty()) return true;
  return session.command({"vf", "add", eintrag});
}

}  // namespace tavlo_player::engine
