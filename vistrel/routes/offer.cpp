// The offer of another route for a clip the native player cannot show, in its
// order of steps: asked already, a copy itself, needs no help, start-up not through,
// a copy made earlier, else the question and the route chosen.
#include <cstdio>
#include <filesystem>

#include "player/tavlo_player.h"
#include "vistrel/base/names.h"
#include "vistrel/routes/player_for_routes.h"
#include "vistrel/base/text.h"
#include "vistrel/routes/offer_dialog.h"
#include "vistrel/routes/routes.h"
#include "vistrel/routes/routes_logic.h"
#include "vistrel/routes/web_route.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

std::string extension(const std::string& path) { return klein(fs::path(path).extension().string()); }

}  // namespace

void Routes::_report(const std::string& text) const { std::fprintf(stderr, "  [vistrelweb] %s\n", text.c_str()); }

bool Routes::has_ffmpeg() const { return !_cx.tool_path("ffmpeg").empty(); }

void Routes::_open_apple_page() {
  const std::string address = tavlo_player::PVF_URL;
  std::string error;
  if (!_cx.start_program({"xdg-open", address}, &error)) {
    _cx.say(textf("Could not open %s (%s)", address.c_str(), error.c_str()), true);
    return;
  }
  _cx.say("Download page opened \u2014 install the MXF reader, then restart Vistrel.");
}

void Routes::offer_fallback(const std::string& path) {
  if (!_player_view) return;
  // 1. Once per load of a path, and never while the question is open.
  if ((_fallback_asked && *_fallback_asked == path) || _fallback_running) return;
  // 2. A viewing copy is never offered a way out.
  const std::string a = abs_path(path);
  if (lies_in_folder(a, preview_folder())) return;
  // 3. The codec of the loaded clip; a clip that is open and needs no help is fine.
  std::string codec;
  const auto& project = _player_view->project();
  if (project && abs_path(project->media_path) == a) codec = project->codec;
  tavlo_player::Player* player = _player_view->player();
  const bool open = player && player->is_open();
  if (open && !clip_needs_help(path, codec)) return;
  // 4. No question before the window is there.
  if (!_start_done || !_start_done()) {
    _fallback_asked.reset();
    _player_view->monitor_hint("cannot play this format");
    _cx.say("This clip needs a preview or the web player \u2014 select it again to choose.", true);
    return;
  }
  // 5.
  const auto [web, reason] = _web_possible(path, codec);
  _fallback_asked = path;
  _report(textf("Ersatzweg: codec=%s web=%s (%s) player offen=%s", codec.c_str(), web ? "ja" : "nein", reason.c_str(),
                open ? "ja" : "nein"));
  // 6. A copy made earlier plays without asking.
  const std::string present = find_preview(path);
  if (!present.empty()) {
    _cx.say("Using the preview made earlier.");
    _preview_source = a;
    _player_view->load(present);
    return;
  }
  // 7. The question, with the flag set however it ends.
  QuestionSituation situation;
  situation.name = display_name(path);
  situation.pvf = extension(path) == ".mxf" && !(_profile ? *_profile : engine_profile()).mxf;
  situation.web = web;
  situation.web_reason = reason;
  situation.ffmpeg = has_ffmpeg();
  situation.art = _cx.prefs().preview_quality;
  std::pair<std::string, std::string> answer;
  _fallback_running = true;
  try {
    answer = _dialog->ask_fallback(situation);
  } catch (...) {
    _cx.log_exception("offer");
  }
  _fallback_running = false;
  if (_cx.shutting_down()) return;
  const auto& [choice, art] = answer;
  _report(textf("Ersatzweg gewaehlt: %s (%s)", choice.empty() ? "-" : choice.c_str(), art.c_str()));
  // 8.
  if (choice == "pvf") {
    _open_apple_page();
  } else if (choice == "web") {
    _web->offer_web(path);
  } else if (choice == "kopie") {
    _cx.prefs().preview_quality = art;
    _cx.remember_pref("preview_quality", art);
    _cx.save_prefs();
    start_viewing_copy(path, viewing_copy_path(path));
  }
}

}  // namespace vistrel
