// The engine's field filter: which lavfi graph, and putting it in or out of the chain.
#include "player/engine_fields.h"

#include "player/engine_mpv.h"

namespace tavlo_player::engine {

namespace {

constexpr std::string_view LABEL = "tavlo-field";

// The side the chain shows now ("" when the field filter is not in it).
std::string page_in_filter(const MpvSession& session) {
  const std::string vf = session.get_string("vf");
  const auto at = vf.find(LABEL);
  if (at == std::string::npos) return {};
  const auto ende = vf.find(']', at);
  const std::string entry = vf.substr(at, ende == std::string::npos ? std::string::npos : ende - at);
  if (entry.find("type=top") != std::string::npos) return "top";
  if (entry.find("type=bottom") != std::string::npos) return "bottom";
  return "?";  // ours, but unreadable: replace it
}

}  // namespace

std::string field_graph(std::string_view page) {
  if (page != "top" && page != "bottom") return {};
  // field= takes every second line (halving the height); the nearest-neighbour
  // scale doubles each line instead of inventing lines in between; it keeps the
  // shape of the half-height field, so the pixel aspect is set back to the frame's.
  return "field=type=" + std::string(page) + ",scale=w=iw:h=ih*2:flags=neighbor,setsar=sar/2";
}

std::string field_filter_entry(std::string_view page) {
  const std::string graph = field_graph(page);
  if (graph.empty()) return {};
  return "@" + std::string(LABEL) + ":lavfi=[" + graph + "]";
}

std::string field_page_in_chain(const MpvSession& session) {
  const std::string page = page_in_filter(session);
  return page == "?" ? std::string() : page;
}

bool field_filter(MpvSession& session, std::string_view page) {
  const std::string entry = field_filter_entry(page);
  if (!page.empty() && entry.empty()) return false;
  const std::string now = page_in_filter(session);
  if (now == page) return true;
  if (!now.empty() && !session.command({"vf", "remove", "@" + std::string(LABEL)})) return false;
  if (page.empty()) return true;
  return session.command({"vf", "add", entry});
}

}  // namespace tavlo_player::engine
