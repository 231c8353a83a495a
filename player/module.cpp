// The module descriptor of tavlo_player. The names list comes from the same
// X-macro tables that fill the API table and check (at compile time) that every
// listed method exists on Player, so a name is listed exactly when it is there.
#include "player/tavlo_player.h"

namespace tavlo_player {
namespace {

#define TAVLO_PLAYER_METHODS(X)                                                              \
  X(open) X(close) X(is_open) X(path) X(info) X(play) X(pause) X(rate) X(is_playing)        \
  X(toggle) X(shuttle) X(step) X(seek_frame) X(current_frame) X(wait_settled)               \
  X(last_presented) X(wakeup_fd) X(drain_wakeup) X(apply_audio) X(set_scrub_audio)          \
  X(scrub_audio) X(set_volume) X(volume) X(effective_volume) X(dock_to) X(undock)           \
  X(is_docked) X(set_dock_rect) X(set_frame_rect) X(frame_rect) X(screen_rect)              \
  X(schirm_nutzbar) X(show) X(hide) X(sichtbar) X(is_visible) X(maus_durchlassen)           \
  X(zeige_standbild) X(standbild_aus) X(set_key_handler) X(clear_key_handler) X(zeige_feld)  \
  X(set_fullscreen) X(is_fullscreen) X(set_free) X(is_free) X(set_border) X(set_free_size)  \
  X(set_window_level) X(chrome_off) X(kind_anhaengen) X(kind_loesen) X(attach_overlay)      \
  X(detach_overlay) X(make_key)

#define TAVLO_PLAYER_API(X)                                                                  \
  X(make_player) X(pro_video_formats_installed) X(braucht_pro_video) X(register_pro_video)  \
  X(PVF_URL) X(PVF_TEXT) X(PLAYER_VERSION) X(SHUTTLE_RATES)

std::unique_ptr<Player> make_player_entry(const std::string& title) { return make_player(title); }

const Api API = {
    &make_player_entry,
    &pro_video_formats_installed,
    &braucht_pro_video,
    &register_pro_video,
    PVF_URL,
    PVF_TEXT,
    PLAYER_VERSION,
    SHUTTLE_RATES.data(),
};

#define TAVLO_CHECK_METHOD(m) static_assert(sizeof(&Player::m) > 0);
TAVLO_PLAYER_METHODS(TAVLO_CHECK_METHOD)
#define TAVLO_CHECK_API(m) static_assert(sizeof(&Api::m) > 0);
TAVLO_PLAYER_API(TAVLO_CHECK_API)

#define TAVLO_METHOD_NAME(m) "Player." #m,
#define TAVLO_API_NAME(m) #m,
const char* const NAMES[] = {"Player", TAVLO_PLAYER_API(TAVLO_API_NAME)
                                           TAVLO_PLAYER_METHODS(TAVLO_METHOD_NAME)};

const tavlo::ModuleDescriptor DESCRIPTOR = {
    "tavlo_player", PLAYER_VERSION, NAMES, sizeof(NAMES) / sizeof(NAMES[0]), &API,
};

}  // namespace
}  // namespace tavlo_player

extern "C" const tavlo::ModuleDescriptor* vistrel_module_tavlo_player() {
  return &tavlo_player::DESCRIPTOR;
}
