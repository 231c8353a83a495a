// Where the program finds its own files and tools: the candidate roots, the PATH
// amendment, the tool lookup (`tool_path`) and the shipped-file lookup
// (`find_sidecar`). Used by the launcher before anything is loaded and by the
// App afterwards; no module is linked, so the PATH search is passed in.
//
// On Linux there is no application bundle: the two bundle roots are absent and the
// roots are the executable's folder and "Resources" beside it, then, in an installed
// copy (<prefix>/bin/vistrel), "<prefix>/share/vistrel".
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

// Looks a name up on PATH as a shell does (the core's `find_on_path`).
using PathSearch = std::string (*)(const std::string&);

struct Locations {
  // The candidate roots in lookup order (bundle data folder, "Resources" beside it,
  // the executable's folder, "Resources" beside that, "share/vistrel" beside that),
  // absent ones left out.
  std::vector<std::filesystem::path> roots;
  std::filesystem::path exe_dir;
};

// The roots for an executable in `exe_dir`; `bundle_data` names a bundle's data
// folder when there is one (never on Linux; tests use it).
Locations locations(const std::filesystem::path& exe_dir, const std::filesystem::path& bundle_data = {});

// The folder of the running executable (/proc/self/exe).
std::filesystem::path exe_dir();

// Where the modules (lib*.so, libvistrel_app.so, vistrel-webview) lie for an
// executable in `exe_dir`: beside it (the build tree), else "../lib/vistrel" (an
// installed copy). When neither holds the core, `exe_dir`, so that every message
// names the place beside the executable.
std::filesystem::path module_folder(const std::filesystem::path& exe_dir);

// The roots each joined with "bin".
std::vector<std::filesystem::path> tool_candidates(const Locations& f);

// The PATH text after the amendment: existing tool folders not yet listed go to the
// front (later candidates end up first), "/opt/homebrew/bin" and "/usr/local/bin"
// are appended when they exist and are missing. Running it twice changes nothing.
std::string path_completed(const std::string& path, const Locations& f);
// Applies it to the process's PATH.
void _complete_path(const Locations& f);

// Full path of a tool: the first shipped candidate that exists and is executable,
// else the PATH search; "" when none.
std::string tool_path(const std::string& name, const Locations& f, PathSearch search);

// The first existing file: for each root in order, each name in the order given.
std::string find_sidecar(const std::vector<std::string>& names, const Locations& f);

// The names under which the two shipped documents are looked for, in this order;
// the build makes the first of each.
inline constexpr std::array<std::string_view, 3> EULA_NAMES = {"EULA_Vistrel.pdf", "Licence Agreement.pdf", "EULA.pdf"};
inline constexpr std::array<std::string_view, 3> QUICKGUIDE_NAMES = {"QUICKSTART_Vistrel.pdf", "Quick Start.pdf",
                                                                     "QUICKSTART.pdf"};

// "vistrel_logo.png" as found, else the path in the executable's folder.
std::string _find_logo(const Locations& f);

}  // namespace vistrel
