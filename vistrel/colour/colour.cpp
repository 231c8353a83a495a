// Colour: the choice, its memory and its hand-over to the engine (see colour.h).
#include "vistrel/colour/colour.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/tavlo_core.h"
#include "core/text_util.h"
#include "player/tavlo_player.h"
#include "vistrel/base/text.h"

namespace vistrel {

namespace fs = std::filesystem;
namespace colour = tavlo_core::colour;
using colour::Choice;

namespace {

// Preference keys: the choice per clip, the default per card or folder, the last
// transform (for the key), the LUT files used lately.
constexpr const char* CLIPS_KEY = "colour_clips";
constexpr const char* FOLDERS_KEY = "colour_folders";
constexpr const char* LAST_KEY = "colour_last";
constexpr const char* LUTS_KEY = "colour_luts";
// Clips and folders remembered at most (the oldest go first), recent LUT files shown.
constexpr std::size_t MOST_REMEMBERED = 2000;
constexpr std::size_t MOST_LUTS = 6;

// An object key of `table` with `key` set to `value` (moved to the end), the
// oldest dropped beyond MOST_REMEMBERED.
Prefs with_entry(const Prefs& table, const char* key, const std::string& name, const std::string& value) {
  Prefs map = table.contains(key) && table[key].is_object() ? table[key] : Prefs::object();
  map.erase(name);
  map[name] = value;
  while (map.size() > MOST_REMEMBERED) map.erase(map.begin().key());
  return map;
}

std::optional<std::string> entry(const Prefs& table, const char* key, const std::string& name) {
  if (!table.contains(key) || !table[key].is_object()) return std::nullopt;
  const auto it = table[key].find(name);
  if (it == table[key].end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool same_name(const std::string& a, const char* b) { return tavlo_core::iequals(a, b); }

}  // namespace

struct Colour::BakeAnswer {
  std::uint64_t number = 0;
  Choice choice;
  std::string file;   // "" when it failed
  std::string error;  // the reason when it failed
};

struct Colour::DetectAnswer {
  std::uint64_t number = 0;
  std::string clip;
  std::optional<colour::Detected> found;
};

Colour::Colour(Context& cx)
    : _cx(cx),
      _bakes(std::make_unique<Mailbox<BakeAnswer>>([this] { _baked(); })),
      _detections(std::make_unique<Mailbox<DetectAnswer>>([this] { _detected_read(); })),
      _thumb_box(std::make_unique<Mailbox<ThumbAnswer>>([this] { _thumb_answers(); })) {}

Colour::~Colour() {
  _prepare_stop->store(true);
  if (_preparing.joinable()) _preparing.join();
  std::error_code ec;
  if (!_private_folder.empty()) fs::remove_all(_private_folder, ec);
}

void Colour::connect(PlayerForColour& player) { _player = &player; }

std::string Colour::bake_folder() const {
  if (_private_folder.empty()) {
    // A folder of this run only, with a name of letters and digits, so that the
    // engine's filter chain can carry its path as it is.
    char pattern[] = "/tmp/vistrel-colour-XXXXXX";
    if (const char* made = ::mkdtemp(pattern)) _private_folder = made;
  }
  return _private_folder;
}

std::string Colour::_folder_of(const std::string& clip_path) {
  const fs::path clip(clip_path);
  fs::path folder = clip.parent_path();
  // A card's clips share the card's default, wherever on the card they lie.
  if (tavlo_core::is_p2_video(clip_path)) return folder.parent_path().parent_path().string();
  for (fs::path up = folder; up.has_relative_path(); up = up.parent_path()) {
    const std::string name = up.filename().string();
    if (same_name(name, "XDROOT") || same_name(name, "PRIVATE")) return up.parent_path().string();
    if (up == up.parent_path()) break;
  }
  return folder.string();
}

std::optional<Choice> Colour::_remembered_for(const std::string& path) const {
  const Prefs& table = _cx.prefs_table();
  if (auto key = entry(table, CLIPS_KEY, path)) return Choice::from_key(*key);
  if (auto key = entry(table, FOLDERS_KEY, _folder_of(path))) return Choice::from_key(*key);
  return std::nullopt;
}

void Colour::clip_opened(const std::string& path) {
  _clip = path;
  _detected.reset();
  const auto remembered = _remembered_for(path);
  // Without a choice of the user's the picture starts as decoded; what the files
  // say arrives from the detection and is applied then.
  _apply(remembered.value_or(Choice{}));
  const std::uint64_t number = ++_detect_newest;
  // What the files say is shown in the clip information in any case, and
  // applied only when the user chose nothing for the clip or its folder.
  _propose_detected = !remembered;
  std::thread([box = _detections->box(), number, path] {
    DetectAnswer answer{number, path, std::nullopt};
    try {
      answer.found = colour::detect_camera(path);
    } catch (...) {
      // Nothing found: the clip plays as it is.
    }
    box->post(std::move(answer));
  }).detach();
}

void Colour::_detected_read() {
  for (auto& a : _detections->empty()) {
    if (a.number != _detect_newest || a.clip != _clip) continue;
    _detect_done = a.number;
    _detected = std::move(a.found);
    if (!_detected || !_propose_detected) continue;
    const Choice proposal = Choice::of_camera(_detected->camera);
    _cx.say(textf("Shot in %s (%s): shown through %s", _detected->said.c_str(), _detected->where.c_str(),
                  proposal.label().c_str()));
    _apply(proposal);
  }
}

void Colour::choose(const Choice& choice) {
  _propose_detected = false;
  _remember(choice);
  _apply(choice);
  // The clip's and its folder's thumbnails follow the new choice.
  if (_thumb_changed && _cx.prefs().colour_in_thumbnails) _thumb_changed();
}

void Colour::choose_lut_file() {
  std::string chosen;
  try {
    chosen = _cx.tk().call("tk_getOpenFile", "-title", "Choose a LUT file", "-parent", ".", "-filetypes",
                           "{{LUT files} {.cube .3dl .clf .csp .spi1d .spi3d .lut}} {{All files} *}");
  } catch (const tk::Error&) {
    return;
  }
  if (!chosen.empty()) choose(Choice::of_lut(chosen));
}

void Colour::toggle() {
  if (!_current.is_off()) {
    choose(Choice{});
    return;
  }
  // The last transform shown in this run (a proposal too), else the last one chosen.
  const Prefs& table = _cx.prefs_table();
  Choice again = _last_shown;
  if (again.is_off() && table.contains(LAST_KEY) && table[LAST_KEY].is_string())
    again = Choice::from_key(table[LAST_KEY].get<std::string>());
  if (again.is_off()) {
    _cx.say("No colour transform chosen yet: View \u25B8 Colour.");
    return;
  }
  choose(again);
}

void Colour::_remember(const Choice& choice) {
  const Prefs& table = _cx.prefs_table();
  if (!_clip.empty()) {
    _cx.remember_pref(CLIPS_KEY, with_entry(table, CLIPS_KEY, _clip, choice.key()));
    _cx.remember_pref(FOLDERS_KEY, with_entry(_cx.prefs_table(), FOLDERS_KEY, _folder_of(_clip), choice.key()));
  }
  if (!choice.is_off()) _cx.remember_pref(LAST_KEY, choice.key());
  if (choice.kind == Choice::Kind::lut_file) {
    Prefs luts = Prefs::array({choice.path});
    if (table.contains(LUTS_KEY) && table[LUTS_KEY].is_array())
      for (const auto& p : table[LUTS_KEY])
        if (p.is_string() && p.get<std::string>() != choice.path && luts.size() < MOST_LUTS) luts.push_back(p);
    _cx.remember_pref(LUTS_KEY, luts);
  }
  _cx.save_prefs();
}

void Colour::_apply(const Choice& choice) {
  ++_bake_newest;
  if (choice.is_off()) {
    _bake_done = _bake_newest;
    _show("", choice);
    return;
  }
  if (choice == _current && !_baked_file.empty()) {
    _bake_done = _bake_newest;
    return;
  }
  const std::string folder = bake_folder();
  std::thread([box = _bakes->box(), number = _bake_newest, choice, folder] {
    BakeAnswer answer{number, choice, {}, {}};
    try {
      if (const auto baked = colour::bake(choice, folder, &answer.error)) answer.file = baked->file;
    } catch (const std::exception& e) {
      answer.error = e.what();
    }
    box->post(std::move(answer));
  }).detach();
}

void Colour::_baked() {
  for (auto& a : _bakes->empty()) {
    if (a.number != _bake_newest) continue;  // a newer choice came since
    _bake_done = a.number;
    if (a.file.empty()) {
      _cx.say(a.error.empty() ? "The colour transform cannot be made." : a.error, true);
      _show("", Choice{});
      continue;
    }
    _show(a.file, a.choice);
  }
}

void Colour::_show(const std::string& file, const Choice& choice) {
  tavlo_player::Player* engine = _player ? _player->player() : nullptr;
  if (engine && !engine->show_colour(file)) {
    _cx.say("The colour transform cannot be shown: " + choice.label(), true);
    engine->show_colour("");
    _current = Choice{};
    _baked_file.clear();
  } else {
    _current = choice;
    _baked_file = file;
    if (!choice.is_off()) _last_shown = choice;
  }
  if (_player) _player->show_colour_label(_current.label());
}

std::vector<Colour::MenuChoice> Colour::camera_choices() const {
  std::vector<MenuChoice> out;
  for (const auto& cam : colour::cameras()) {
    const Choice c = Choice::of_camera(cam.id);
    out.push_back({c.label(), c});
  }
  return out;
}

void Colour::prepare_camera_choices() {
  if (_prepare_running->load()) return;
  if (_preparing.joinable()) _preparing.join();
  std::vector<tavlo_core::colour::Choice> choices;
  for (const auto& cam : tavlo_core::colour::cameras()) choices.push_back(Choice::of_camera(cam.id));
  _prepare_running->store(true);
  _preparing = std::thread([choices = std::move(choices), folder = bake_folder(), running = _prepare_running,
                            stop = _prepare_stop] {
    for (const auto& choice : choices) {
      if (stop->load()) break;
      std::string error;
      try {
        tavlo_core::colour::bake(choice, folder, &error);  // a failure is said when the choice is made
      } catch (const std::exception&) {
      }
    }
    running->store(false);
  });
}

std::vector<Colour::MenuChoice> Colour::recent_luts() const {
  std::vector<MenuChoice> out;
  const Prefs& table = _cx.prefs_table();
  if (!table.contains(LUTS_KEY) || !table[LUTS_KEY].is_array()) return out;
  for (const auto& p : table[LUTS_KEY])
    if (p.is_string() && !p.get<std::string>().empty()) {
      const Choice c = Choice::of_lut(p.get<std::string>());
      out.push_back({c.label(), c});
    }
  return out;
}

Colour::ConfigMenu Colour::config_choices() const {
  ConfigMenu menu;
  const colour::ConfigViews views = colour::config_views();
  menu.error = views.error;
  for (const auto& [display, view] : views.views) {
    std::vector<MenuChoice> spaces;
    for (const auto& space : views.spaces) {
      Choice c;
      c.kind = Choice::Kind::config_view;
      c.space = space;
      c.display = display;
      c.view = view;
      spaces.push_back({tavlo_core::utf8_replace(space), c});
    }
    menu.views.emplace_back(tavlo_core::utf8_replace(display + " / " + view), std::move(spaces));
  }
  return menu;
}

}  // namespace vistrel
