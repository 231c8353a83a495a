// The state file update_state.json and the decision of the automatic check.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/fs_util.h"
#include "core/text_util.h"
#include "updates/norrick_updates.h"

namespace norrick_updates {

namespace {

using Json = nlohmann::ordered_json;

// A state file is a few hundred bytes; anything above this is not ours.
constexpr std::size_t STATE_MAX = 1 << 20;

// Only Unreadable stops `update` from writing; Missing is the one failure without an error text,
// since a first run is normal.
enum class FileStatus { Missing, Fine, Damaged, Unreadable };

struct Loaded {
  FileStatus status = FileStatus::Missing;
  // Stays an empty object unless the parse succeeds, so callers can look up and assign keys
  // without testing `status`.
  Json object = Json::object();
  std::string error;
};

std::string state_path(const std::string& dir) { return tavlo_core::join(dir, STATE_NAME); }

Loaded load(const std::string& path) {
  Loaded l;
  errno = 0;
  struct stat st {};
  // lstat looks at the link itself, so ENOENT means nothing has this name; other failures fall
  // through to the checks below.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return l;
  if (!tavlo_core::exists(path)) return l;  // a dangling link: nothing to keep
  // Cleared so that a leftover errno is not reported as the reason; still 0 after a failed read
  // selects the "not a regular file" text.
  errno = 0;
  // The extra byte tells a file of exactly 1,048,576 bytes, which is accepted, from a longer one.
  const auto bytes = tavlo_core::read_file_prefix(path, STATE_MAX + 1);
  if (!bytes) {
    l.status = FileStatus::Unreadable;
    l.error = "reading '" + path + "': " + (errno != 0 ? std::strerror(errno) : "not a regular file");
    return l;
  }
  // With exceptions off, bad JSON yields a discarded value instead of a throw; an oversized file
  // becomes null, so both end as Damaged below.
  Json doc = bytes->size() > STATE_MAX ? Json(nullptr) : Json::parse(*bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    l.status = FileStatus::Damaged;
    l.error = "reading '" + path + "': not a JSON object, counted as empty";
    return l;
  }
  l.status = FileStatus::Fine;
  l.object = std::move(doc);
  return l;
}

// The folder is made when missing (the first run of a new home), then the file is
// replaced in one step.
std::string write_atomic(const std::string& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(tavlo_core::dir_name(path), ec);
  if (ec) return "creating folder '" + tavlo_core::dir_name(path) + "': " + ec.message();
  std::string error;
  if (!tavlo_core::replace_file(path, text, &error)) return error;
  return {};
}

// Reads the file fresh, lets `change` edit the object and writes it back. An
// unreadable file (e.g. no permission) is left alone: its keys could not be kept.
std::string update(const std::string& dir, const std::function<void(Json&)>& change) {
  const std::string path = state_path(dir);
  Loaded l = load(path);
  if (l.status == FileStatus::Unreadable) return l.error + "; left as it is";
  change(l.object);
  return write_atomic(path, l.object.dump(1, ' ', true, Json::error_handler_t::replace));
}

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

State read_state(const std::string& state_dir) {
  Loaded l = load(state_path(state_dir));
  State s;
  s.error = l.error;
  const Json& o = l.object;
  if (auto it = o.find("last_check"); it != o.end() && it->is_number()) {
    const double t = it->get<double>();
    if (std::isfinite(t)) s.last_check = t;
  }
  if (auto it = o.find("skip_version"); it != o.end() && it->is_string())
    s.skip_version = version_tuple(it->get<std::string>());
  if (auto it = o.find("seen_messages"); it != o.end() && it->is_array())
    for (const auto& id : *it)
      if (id.is_string()) s.seen_messages.push_back(id.get<std::string>());
  return s;
}

std::string record_check(const std::string& state_dir, double now_s) {
  return update(state_dir, [now_s](Json& o) { o["last_check"] = now_s; });
}

std::string record_skip(const std::string& state_dir, const Version& v) {
  // Capturing `v` by reference works because `update` runs the lambda before returning. The text
  // form is what `read_state` parses back with `version_tuple`.
  return update(state_dir, [&v](Json& o) { o["skip_version"] = version_text(v); });
}

std::string record_seen(const std::string& state_dir, std::string_view id) {
  const std::string clean(tavlo_core::trim(id));
  return update(state_dir, [&clean](Json& o) {
    std::vector<std::string> seen;
    // Items that are not text are dropped by the rewrite, and a value that is not an array is
    // replaced by a new list.
    if (auto it = o.find("seen_messages"); it != o.end() && it->is_array())
      for (const auto& x : *it)
        if (x.is_string()) seen.push_back(x.get<std::string>());
    seen.push_back(clean);
    // Drops from the front, the oldest: 50 stored ids plus the new one make 51, so one goes.
    if (seen.size() > SEEN_KEEP) seen.erase(seen.begin(), seen.end() - static_cast<std::ptrdiff_t>(SEEN_KEEP));
    o["seen_messages"] = seen;
  });
}

AutoDecision decide_auto(const std::string& url, const std::string& state_dir, double now_s) {
  // The order matters: the off switch and an empty url both win over the force switch.
  if (env_set("NORRICK_NO_UPDATE_CHECK")) return AutoDecision::Switched_off;
  if (url.empty()) return AutoDecision::No_url;
  if (env_set("NORRICK_UPDATE_FORCE")) return AutoDecision::Run;
  const double since = now_s - read_state(state_dir).last_check;
  // With a last check at 100000, 171999 gives 71999 and is too soon, 172000 runs, and 90000 gives
  // -10000 and runs too.
  if (since >= 0 && since < CHECK_EVERY_S) return AutoDecision::Too_soon;
  return AutoDecision::Run;
}

}  // namespace norrick_updates
