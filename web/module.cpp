// The module descriptor of vistrelweb. The names list comes from the same X-macro
// tables that fill the API table and check (at compile time) that every listed
// method exists, so a name is listed exactly when it is there.
#include "web/vistrelweb.h"

namespace vistrelweb {
namespace {

#define VISTRELWEB_PLAYER_METHODS(X)                                                                 \
  X(open) X(toggle_play) X(step) X(shuttle) X(set_volume) X(play) X(pause) X(set_rate)               \
  X(bedienung_zeigen) X(an_wirt_haengen) X(an_fenster_haengen) X(vom_wirt_loesen) X(nach_vorn)       \
  X(platz_nehmen) X(set_frame_rect) X(is_open) X(close) X(beenden) X(vorbereiten) X(poll) X(auswerten) X(fenster_xid) X(seite) \
  X(quelle)

#define VISTRELWEB_PROMO_METHODS(X) \
  X(pruefen) X(erreichbar) X(zeigen) X(meldung) X(fertig) X(bericht) X(leer_geblieben) X(schliessen)

#define VISTRELWEB_ABLAUF_METHODS(X) X(anfragen) X(tick) X(schluss) X(offen) X(laeuft)

#define VISTRELWEB_API(X)                                                                          \
  X(WEB_VERSION) X(WEB_CODECS) X(WEB_CODECS_COUNT) X(make_web_player) X(ablage_standard)          \
  X(kann_spielen) X(av1_hardware) X(web_fps) X(werkzeug_pfad) X(promo_url) X(make_promo_ablauf)    \
  X(shop_oeffnen)

std::unique_ptr<PromoAblauf> make_promo_ablauf(const PromoAblauf::Einstellungen& e) {
  return std::make_unique<PromoAblauf>(e);
}

const Api API = {
    WEB_VERSION,   WEB_CODECS.data(), WEB_CODECS.size(), &make_web_player, &ablage_standard, &kann_spielen,
    &av1_hardware, &web_fps,          &werkzeug_pfad,    &promo_url,       &make_promo_ablauf, &shop_oeffnen,
};

#define VISTRELWEB_CHECK(cls, m) static_assert(sizeof(&cls::m) > 0);
#define VISTRELWEB_CHECK_PLAYER(m) VISTRELWEB_CHECK(WebPlayer, m)
#define VISTRELWEB_CHECK_PROMO(m) VISTRELWEB_CHECK(Promo, m)
#define VISTRELWEB_CHECK_ABLAUF(m) VISTRELWEB_CHECK(PromoAblauf, m)
#define VISTRELWEB_CHECK_API(m) static_assert(sizeof(&Api::m) > 0);
VISTRELWEB_PLAYER_METHODS(VISTRELWEB_CHECK_PLAYER)
VISTRELWEB_PROMO_METHODS(VISTRELWEB_CHECK_PROMO)
VISTRELWEB_ABLAUF_METHODS(VISTRELWEB_CHECK_ABLAUF)
VISTRELWEB_API(VISTRELWEB_CHECK_API)

#define VISTRELWEB_NAME(m) #m,
#define VISTRELWEB_PLAYER_NAME(m) "WebPlayer." #m,
#define VISTRELWEB_PROMO_NAME(m) "Promo." #m,
#define VISTRELWEB_ABLAUF_NAME(m) "PromoAblauf." #m,
const char* const NAMES[] = {"WebPlayer", "Promo", "PromoAblauf",
                             VISTRELWEB_API(VISTRELWEB_NAME) VISTRELWEB_PLAYER_METHODS(VISTRELWEB_PLAYER_NAME)
                                 VISTRELWEB_PROMO_METHODS(VISTRELWEB_PROMO_NAME)
                                     VISTRELWEB_ABLAUF_METHODS(VISTRELWEB_ABLAUF_NAME)};

const tavlo::ModuleDescriptor DESCRIPTOR{"vistrelweb", WEB_VERSION, NAMES, sizeof(NAMES) / sizeof(NAMES[0]), &API};

}  // namespace
}  // namespace vistrelweb

extern "C" const tavlo::ModuleDescriptor* vistrel_module_vistrelweb() { return &vistrelweb::DESCRIPTOR; }
