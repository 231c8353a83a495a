// The window's benches start the same way: the real App with the engine, a clip
// loaded and the engine settled. Header only; main thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "vistrel/app/app.h"
#include "vistrel/player_view/player_view.h"

namespace vistrel_bench {

// The App with `clip` open in its engine; nothing (and a line on standard error)
// when the clip does not open.
inline std::unique_ptr<vistrel::App> app_with_clip(const std::filesystem::path& clip) {
  using namespace std::chrono_literals;
  vistrel::AppOptions o;
  o.exit_on_shutdown = false;
  o.with_player = true;
  if (const char* bin = std::getenv("VISTREL_BIN_DIR")) o.exe_dir = bin;
  auto app = std::make_unique<vistrel::App>(o);
  app->tk().pump_until([&] { return app->ready(); }, 30s);
  app->player_view().load(clip.string());
  app->tk().pump_until([&] { return !app->player_view().loading(); }, 60s);
  auto* player = app->player_view().player();
  if (!player || !player->is_open()) {
    std::fprintf(stderr, "the clip did not open\n");
    return nullptr;
  }
  player->wait_settled(20s);
  return app;
}

}  // namespace vistrel_bench
