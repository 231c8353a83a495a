// Placeholder until the engine lands.
#include "player/tavlo_player.h"

namespace tavlo_player {
std::unique_ptr<Player> make_player(const std::string&) { return nullptr; }
bool pro_video_formats_installed() { return true; }
bool braucht_pro_video(const std::string&) { return false; }
std::vector<std::string> register_pro_video() { return {}; }
}  // namespace tavlo_player
