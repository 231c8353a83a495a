// The maker's name and addresses: the update file, the shop and the tools page that
// the program reaches, and the web site it names.
//
// Until the project has a release server, every default lies under the reserved
// domain "vistrel.invalid", which never resolves: a default build contacts nobody.
// A packaged build sets real addresses with the CMake options VISTREL_UPDATE_URL,
// VISTREL_SHOP_URL, VISTREL_PROMO_URL and VISTREL_WEB_URL (they arrive here as the *_BUILT macros);
// at run time the environment variables VISTREL_UPDATE_URL and VISTREL_PROMO_URL,
// when set and not empty, override both.
//
// Thread-safety: the constants are immutable; the functions read the environment
// and may be called from any thread that does not change it at the same time.
#pragma once

#include <cstdlib>
#include <string>

#ifndef VISTREL_UPDATE_URL_BUILT
#define VISTREL_UPDATE_URL_BUILT "https://vistrel.invalid/updates/vistrel.json"
#endif
#ifndef VISTREL_SHOP_URL_BUILT
#define VISTREL_SHOP_URL_BUILT "https://shop.vistrel.invalid"
#endif
#ifndef VISTREL_PROMO_URL_BUILT
#define VISTREL_PROMO_URL_BUILT "https://vistrel.invalid/vistrel/promo/v1/promo.html"
#endif
#ifndef VISTREL_WEB_URL_BUILT
#define VISTREL_WEB_URL_BUILT "https://vistrel.invalid"
#endif

namespace vistrel_addresses {

inline constexpr const char* UPDATE_URL_DEFAULT = VISTREL_UPDATE_URL_BUILT;  // the update file (JSON)
inline constexpr const char* SHOP_URL_DEFAULT = VISTREL_SHOP_URL_BUILT;      // the web shop, no path
inline constexpr const char* PROMO_URL_DEFAULT = VISTREL_PROMO_URL_BUILT;    // the tools page
inline constexpr const char* WEB_URL_DEFAULT = VISTREL_WEB_URL_BUILT;        // the maker's web site

// The maker's name, as the splash and the About window show it.
inline constexpr const char* MAKER_NAME = "Norrick";

// The environment variable's value when set and not empty, else `fallback`.
inline std::string from_env(const char* variable, const char* fallback) {
  const char* v = std::getenv(variable);
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

// Where the update check looks; may also be a file:// address.
inline std::string update_url() { return from_env("VISTREL_UPDATE_URL", UPDATE_URL_DEFAULT); }
// The tools page.
inline std::string promo_url() { return from_env("VISTREL_PROMO_URL", PROMO_URL_DEFAULT); }
// The shop: a build setting only.
inline std::string shop_url() { return SHOP_URL_DEFAULT; }
// The maker's web site, named in the About window and where a shipped document is
// missing: a build setting only.
inline std::string web_url() { return WEB_URL_DEFAULT; }

}  // namespace vistrel_addresses
