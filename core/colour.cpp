// Colour transforms through OpenColorIO: see colour.h.
#include "core/colour.h"

#include <OpenColorIO/OpenColorIO.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <sys/stat.h>

#include "core/atomic_file.h"
#include "core/colour_table.h"
#include "core/text_util.h"

namespace OCIO = OCIO_NAMESPACE;

namespace tavlo_core::colour {

namespace {

namespace fs = std::filesystem;

// Scene to display for every camera: ACES 1.0 SDR video output, then the
// Rec.709 primaries with the BT.1886 curve.
constexpr const char* ACES_OUTPUT = "ACES-OUTPUT - ACES2065-1_to_CIE-XYZ-D65 - SDR-VIDEO_1.0";
constexpr const char* REC709_DISPLAY = "DISPLAY - CIE-XYZ-D65_to_REC.1886-REC.709";

OCIO::TransformRcPtr builtin(const char* style) {
  auto t = OCIO::BuiltinTransform::Create();
  t->setStyle(style);
  return t;
}

// The config $OCIO names, loaded once for each value of the variable: a config
// is immutable, and loading one can read many files.
struct EnvConfig {
  std::string named;  // the value of $OCIO it was loaded from
  OCIO::ConstConfigRcPtr config;
  std::string error;
};
EnvConfig env_config() {
  static std::mutex guard;
  static EnvConfig loaded;  // guarded by `guard`
  const char* env = std::getenv("OCIO");
  const std::string named = env ? env : "";
  std::lock_guard lock(guard);
  if (loaded.named == named && (loaded.config || !loaded.error.empty() || named.empty())) return loaded;
  loaded = EnvConfig{named, nullptr, {}};
  if (named.empty()) return loaded;
  try {
    loaded.config = OCIO::Config::CreateFromFile(named.c_str());
  } catch (const OCIO::Exception& e) {
    loaded.error = std::string("The colour configuration named by $OCIO could not be read: ") + utf8_replace(e.what());
  }
  return loaded;
}

// The processor of a choice; nothing (and `error`) when it cannot be made.
OCIO::ConstProcessorRcPtr processor(const Choice& choice, std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return OCIO::ConstProcessorRcPtr();
  };
  try {
    switch (choice.kind) {
      case Choice::Kind::camera: {
        const Camera* cam = find_camera(choice.camera);
        if (!cam) return fail("Unknown camera encoding: " + utf8_replace(choice.camera));
        auto group = OCIO::GroupTransform::Create();
        group->appendTransform(builtin(std::string(cam->builtin).c_str()));
        group->appendTransform(builtin(ACES_OUTPUT));
        group->appendTransform(builtin(REC709_DISPLAY));
        return OCIO::Config::CreateRaw()->getProcessor(group);
      }
      case Choice::Kind::lut_file: {
        struct stat st {};
        if (::stat(choice.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
          return fail("The LUT file is missing: " + utf8_replace(choice.path));
        // OpenColorIO keeps what it read of a file by its path: a LUT edited since
        // would come back as it was.
        OCIO::ClearAllCaches();
        auto file = OCIO::FileTransform::Create();
        file->setSrc(choice.path.c_str());
        file->setInterpolation(OCIO::INTERP_BEST);
        return OCIO::Config::CreateRaw()->getProcessor(file);
      }
      case Choice::Kind::config_view: {
        const EnvConfig env = env_config();
        if (!env.config) return fail(env.error.empty() ? "No colour configuration: $OCIO is not set." : env.error);
        return env.config->getProcessor(choice.space.c_str(), choice.display.c_str(), choice.view.c_str(),
                                        OCIO::TRANSFORM_DIR_FORWARD);
      }
      case Choice::Kind::off:
        break;
    }
    return fail("No colour transform is chosen.");
  } catch (const OCIO::Exception& e) {
    const std::string what = utf8_replace(e.what());
    if (choice.kind == Choice::Kind::lut_file)
      return fail("The LUT file cannot be read: " + utf8_replace(fs::path(choice.path).filename().string()) + " (" +
                  what + ")");
    return fail("The colour transform cannot be made: " + what);
  }
}

// Pixels from which the second half of the work goes to a second thread: a
// bake's grid (275,000 pixels, about 90 ms on one core here) comes before the
// picture of a new choice; a handful of values is not worth a thread.
constexpr long SPLIT_FROM = 65536;

void apply_part(const OCIO::ConstCPUProcessorRcPtr& cpu, float* rgb, long pixels) {
  OCIO::PackedImageDesc image(rgb, pixels, 1, 3);
  cpu->apply(image);
}

bool apply(const OCIO::ConstProcessorRcPtr& proc, std::vector<float>& rgb, std::string* error) {
  std::string failed;
  try {
    // A CPU processor is immutable: two threads may apply it at once.
    auto cpu = proc->getOptimizedCPUProcessor(OCIO::OPTIMIZATION_LOSSLESS);
    const long pixels = static_cast<long>(rgb.size() / 3);
    long first = pixels;
    std::jthread second;  // joined before anything here returns
    if (pixels >= SPLIT_FROM) {
      try {
        second = std::jthread([&, half = pixels / 2] {
          try {
            apply_part(cpu, rgb.data() + half * 3, pixels - half);
          } catch (const OCIO::Exception& e) {
            failed = e.what();
          }
        });
        first = pixels / 2;
      } catch (const std::system_error&) {
        // No thread to be had: all on this one.
      }
    }
    apply_part(cpu, rgb.data(), first);
    if (second.joinable()) second.join();
  } catch (const OCIO::Exception& e) {
    failed = e.what();
  }
  if (failed.empty()) return true;
  if (error) *error = "The colour transform failed: " + utf8_replace(failed);
  return false;
}

// What makes a baked file stand for the choice: its key, the grid, and for a LUT
// file the file's size and time; for a config view the config's own identity.
std::string identity(const Choice& choice) {
  std::string id = choice.key() + "\n" + std::to_string(BAKE_SIZE) + "\n" + OCIO::GetVersion();
  if (choice.kind == Choice::Kind::lut_file) {
    struct stat st {};
    if (::stat(choice.path.c_str(), &st) == 0)
      id += "\n" + std::to_string(st.st_size) + "\n" + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec);
  }
  if (choice.kind == Choice::Kind::config_view)
    if (const EnvConfig env = env_config(); env.config) id += "\n" + env.named + "\n" + env.config->getCacheID();
  return id;
}

std::string hex64(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// The grid of a size³ LUT, red changing fastest.
std::vector<float> grid(int size) {
  std::vector<float> rgb;
  rgb.reserve(static_cast<std::size_t>(size) * size * size * 3);
  const float step = 1.0f / static_cast<float>(size - 1);
  for (int b = 0; b < size; ++b)
    for (int g = 0; g < size; ++g)
      for (int r = 0; r < size; ++r) {
        rgb.push_back(static_cast<float>(r) * step);
        rgb.push_back(static_cast<float>(g) * step);
        rgb.push_back(static_cast<float>(b) * step);
      }
  return rgb;
}

// A 0..1 value in millionths, rounded as "%.6f" rounds it (to nearest, ties to
// even: the value times 10^6 is exact in a double); outside 0..1 (or not a
// number) clamped.
std::uint32_t millionths(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 1'000'000;
  return static_cast<std::uint32_t>(std::nearbyint(static_cast<double>(v) * 1e6));
}

// The .cube text of a table in millionths: the lines "%.6f %.6f %.6f" would
// print, written digit by digit (printf takes a few times as long as OpenColorIO's
// bake itself for 275,000 lines).
std::string cube_text(const std::vector<std::uint32_t>& table, int size, const std::string& title) {
  const std::string head = "TITLE \"" + title + "\"\nLUT_3D_SIZE " + std::to_string(size) + "\n";
  constexpr std::size_t VALUE = 9;  // "0.123456" and a blank or the line's end
  std::string text(head.size() + table.size() / 3 * 3 * VALUE, '\0');
  std::memcpy(text.data(), head.data(), head.size());
  char* out = text.data() + head.size();
  for (std::size_t i = 0; i + 2 < table.size(); i += 3)
    for (int k = 0; k < 3; ++k) {
      std::uint32_t m = table[i + k];
      out[0] = static_cast<char>('0' + m / 1'000'000);
      out[1] = '.';
      m %= 1'000'000;
      for (int d = 7; d >= 2; --d, m /= 10) out[d] = static_cast<char>('0' + m % 10);
      out[8] = k == 2 ? '\n' : ' ';
      out += VALUE;
    }
  return text;
}

bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

// Lower case, letters and digits only: "S-Gamut3.Cine" → "sgamut3cine".
std::string squeezed(std::string_view s) {
  std::string out;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const std::vector<Camera>& cameras() {
  static const std::vector<Camera> list = {
      {"slog3-sgamut3", "S-Log3/S-Gamut3", "SONY_SLOG3-SGAMUT3_to_ACES2065-1"},
      {"slog3-sgamut3cine", "S-Log3/S-Gamut3.Cine", "SONY_SLOG3-SGAMUT3.CINE_to_ACES2065-1"},
      {"slog3-venice-sgamut3", "S-Log3/Venice S-Gamut3", "SONY_SLOG3-SGAMUT3-VENICE_to_ACES2065-1"},
      {"slog3-venice-sgamut3cine", "S-Log3/Venice S-Gamut3.Cine", "SONY_SLOG3-SGAMUT3.CINE-VENICE_to_ACES2065-1"},
      {"vlog-vgamut", "V-Log/V-Gamut", "PANASONIC_VLOG-VGAMUT_to_ACES2065-1"},
      {"logc3-awg", "LogC3 (EI 800)/ALEXA Wide Gamut", "ARRI_ALEXA-LOGC-EI800-AWG_to_ACES2065-1"},
      {"clog2-cgamut", "Canon Log 2/Cinema Gamut", "CANON_CLOG2-CGAMUT_to_ACES2065-1"},
      {"clog3-cgamut", "Canon Log 3/Cinema Gamut", "CANON_CLOG3-CGAMUT_to_ACES2065-1"},
      {"log3g10-rwg", "Log3G10/REDWideGamutRGB", "RED_LOG3G10-RWG_to_ACES2065-1"},
  };
  return list;
}

const Camera* find_camera(std::string_view id) {
  for (const Camera& c : cameras())
    if (c.id == id) return &c;
  return nullptr;
}

std::string Choice::key() const {
  switch (kind) {
    case Kind::camera:
      return "camera:" + camera;
    case Kind::lut_file:
      return "lut:" + path;
    case Kind::config_view:
      return "ocio:" + space + "\n" + display + "\n" + view;
    case Kind::off:
      break;
  }
  return {};
}

Choice Choice::from_key(std::string_view key) {
  Choice c;
  if (key.starts_with("camera:") && find_camera(key.substr(7))) {
    c.kind = Kind::camera;
    c.camera = std::string(key.substr(7));
  } else if (key.starts_with("lut:") && key.size() > 4) {
    c.kind = Kind::lut_file;
    c.path = std::string(key.substr(4));
  } else if (key.starts_with("ocio:")) {
    const std::string_view rest = key.substr(5);
    const auto a = rest.find('\n');
    const auto b = a == std::string_view::npos ? a : rest.find('\n', a + 1);
    if (b != std::string_view::npos && a > 0) {
      c.kind = Kind::config_view;
      c.space = std::string(rest.substr(0, a));
      c.display = std::string(rest.substr(a + 1, b - a - 1));
      c.view = std::string(rest.substr(b + 1));
    }
  }
  return c;
}

Choice Choice::of_camera(std::string_view id) { return from_key("camera:" + std::string(id)); }

Choice Choice::of_lut(std::string path) {
  Choice c;
  if (path.empty()) return c;
  c.kind = Kind::lut_file;
  c.path = std::move(path);
  return c;
}

std::string Choice::label() const {
  switch (kind) {
    case Kind::camera:
      if (const Camera* cam = find_camera(camera)) return std::string(cam->label) + " \u2192 Rec.709";
      return {};
    case Kind::lut_file:
      return "LUT: " + utf8_replace(fs::path(path).filename().string());
    case Kind::config_view:
      return utf8_replace(space) + " \u2192 " + utf8_replace(display) + " / " + utf8_replace(view);
    case Kind::off:
      break;
  }
  return {};
}

std::optional<Baked> bake(const Choice& choice, const std::string& folder, std::string* error) {
  const auto proc = processor(choice, error);
  if (!proc) return std::nullopt;
  const fs::path file = fs::path(folder) / (hex64(identity(choice)) + ".cube");
  std::error_code ec;
  if (fs::is_regular_file(file, ec)) return Baked{file.string(), BAKE_SIZE};
  std::vector<float> table = grid(BAKE_SIZE);
  if (!apply(proc, table, error)) return std::nullopt;
  // The values as the file carries them, six decimals: the table kept beside the
  // file is made of these, so that it is the table a reading of the text makes
  // (the nearest float to a decimal of six places is the same whether from_chars
  // reads it or the division by 10^6 makes it).
  std::vector<std::uint32_t> text_values(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    text_values[i] = millionths(table[i]);
    table[i] = static_cast<float>(static_cast<double>(text_values[i]) / 1e6);
  }
  fs::create_directories(folder, ec);
  std::string why;
  if (!replace_file(file, cube_text(text_values, BAKE_SIZE, "Vistrel"), &why)) {
    if (error) *error = "The colour transform cannot be saved: " + why;
    return std::nullopt;
  }
  // Without the kept table the text is read: slower, the same table.
  if (const auto kept = table_of(table, BAKE_SIZE)) keep_table(file.string(), *kept);
  return Baked{file.string(), BAKE_SIZE};
}

bool plain_path(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  for (char ch : path)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '/' && ch != '.' && ch != '_' && ch != '+' && ch != '-')
      return false;
  return true;
}

std::string lut_filters(const std::string& lut, std::string_view matrix, std::string_view levels) {
  if (!plain_path(lut)) return {};
  const char* in_matrix = matrix == "bt.709"       ? "bt709"
                          : matrix == "bt.601"     ? "bt601"
                          : matrix == "smpte-240m" ? "smpte240m"
                          : matrix == "bt.2020-ncl" ? "bt2020"
                                                   : "auto";
  const char* in_range = levels == "limited" ? "tv" : levels == "full" ? "pc" : "auto";
  return std::string("scale=in_color_matrix=") + in_matrix + ":in_range=" + in_range +
         ":out_range=pc:flags=accurate_rnd+full_chroma_int,format=gbrp16le,lut3d=file=" + lut + ":interp=tetrahedral";
}

bool apply_exact(const Choice& choice, std::vector<float>& rgb, std::string* error) {
  const auto proc = processor(choice, error);
  return proc && apply(proc, rgb, error);
}

ConfigViews config_views() {
  ConfigViews views;
  const EnvConfig env = env_config();
  views.present = env.config || !env.error.empty();
  views.error = env.error;
  if (!env.config) return views;
  try {
    for (int i = 0; i < env.config->getNumColorSpaces(); ++i)
      views.spaces.emplace_back(env.config->getColorSpaceNameByIndex(i));
    for (int d = 0; d < env.config->getNumDisplays(); ++d) {
      const std::string display = env.config->getDisplay(d);
      for (int v = 0; v < env.config->getNumViews(display.c_str()); ++v)
        views.views.emplace_back(display, env.config->getView(display.c_str(), v));
    }
  } catch (const OCIO::Exception& e) {
    views = ConfigViews{true, "The colour configuration named by $OCIO could not be read: " + utf8_replace(e.what())};
  }
  return views;
}

std::optional<std::string> camera_from_names(std::string_view curve_text, std::string_view gamut_text) {
  const std::string curve = squeezed(curve_text), gamut = squeezed(gamut_text);
  if (has_any(curve, {"slog3"})) {
    const bool venice = has_any(gamut, {"venice"}) || has_any(curve, {"venice"});
    const bool cine = has_any(gamut, {"cine"}) || has_any(curve, {"cine"});
    if (venice) return std::string(cine ? "slog3-venice-sgamut3cine" : "slog3-venice-sgamut3");
    return std::string(cine ? "slog3-sgamut3cine" : "slog3-sgamut3");
  }
  if (has_any(curve, {"vlog"})) return std::string("vlog-vgamut");
  if (has_any(curve, {"logc4"})) return std::nullopt;  // LogC4 needs a transform OpenColorIO 2.1 does not have
  if (has_any(curve, {"logc", "arrilog"})) return std::string("logc3-awg");
  if (has_any(curve, {"clog2", "canonlog2"})) return std::string("clog2-cgamut");
  if (has_any(curve, {"clog3", "canonlog3"})) return std::string("clog3-cgamut");
  if (has_any(curve, {"log3g10"})) return std::string("log3g10-rwg");
  return std::nullopt;
}

}  // namespace tavlo_core::colour
