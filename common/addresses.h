// Default addresses of the maker's servers. Every one of them can be replaced at
// run time (VISTREL_UPDATE_URL, VISTREL_PROMO_URL); the defaults use the reserved
// domain "vistrel.invalid", which never resolves, so nothing is contacted until a
// real address is configured.
#pragma once

inline constexpr const char* DEFAULT_UPDATE_URL = "https://vistrel.invalid/vistrel/update.json";
inline constexpr const char* DEFAULT_SHOP_URL = "https://vistrel.invalid/shop/";
inline constexpr const char* DEFAULT_PROMO_URL = "https://vistrel.invalid/vistrel/promo/v1/promo.html";
