// The program's version text, shared by the launcher and the App.
#pragma once

#include <string_view>

namespace vistrel {

inline constexpr std::string_view APP_VERSION = "1.13.16 (2026-10-12a)";

}  // namespace vistrel
