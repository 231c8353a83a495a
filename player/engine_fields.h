// The field view inside the engine: one labelled filter in mpv's video chain that
// keeps the lines of one field and doubles each of them back to full height, so
// the picture shown is that field of the decoded frame at no extra decoding cost.
// The field is cut from the decoded picture before any colour conversion, so the
// chroma lines of the two fields never mix.
//
// Threads: the engine's controlling thread (like every MpvSession call). Errors:
// answers false; nothing throws.
#pragma once

#include <string>
#include <string_view>

namespace tavlo_player::engine {

class MpvSession;

// The filter entry for "top" or "bottom" ("" for anything else).
std::string field_filter_entry(std::string_view page);
// The lavfi graph inside that entry ("" for anything else): a frame grab runs the
// same graph in process, so a grab shows the field the view shows.
std::string field_graph(std::string_view page);
// The side the chain shows now: "top", "bottom", or "" when no field filter is in it.
std::string field_page_in_chain(const MpvSession& session);

// Puts the field filter for `page` into the chain ("" takes it out). A chain that
// already shows that field is left alone, so that stepping with the field view on
// costs nothing here. False for an unknown side or when mpv refuses.
bool field_filter(MpvSession& session, std::string_view page);

}  // namespace tavlo_player::engine
