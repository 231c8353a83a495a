// The module descriptor of tavlo_player, built from the one list in tavlo_player.h
// that also declares the API table, so a name is listed exactly when it is there.
#include "common/module_descriptor.h"
#include "player/tavlo_player.h"

namespace tavlo_player {
namespace {

TAVLO_MODULE_DESCRIPTOR("tavlo_player", PLAYER_VERSION, TAVLO_PLAYER_LIST)

}  // namespace
}  // namespace tavlo_player

extern "C" const tavlo::ModuleDescriptor* vistrel_module_tavlo_player() { return &tavlo_player::DESCRIPTOR; }
