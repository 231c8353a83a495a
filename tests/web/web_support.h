// Shared pieces of the web module's tests: the clip fixtures, waiting for a state,
// a screenshot check and a small HTTP server on 127.0.0.1.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>

#include "core/process.h"
#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"

namespace web_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `pred` until it holds or `limit` ran out (tests wait for states, not times).
inline bool wait(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(30ms);
  }
  return pred();
}

// Four seconds of a moving test picture with a tone, 25 fps, 320x240.
inline fs::path clip(const std::string& name, const std::vector<std::string>& codecs) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                   "-t", "4"};
  args.insert(args.end(), codecs.begin(), codecs.end());
  return vistrel_test::make_fixture(name, args);
}

inline fs::path vp9_webm() {
  return clip("web_vp9.webm",
              {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "400k", "-c:a", "libopus"});
}
inline fs::path vp8_webm() {
  return clip("web_vp8.webm", {"-c:v", "libvpx", "-deadline", "realtime", "-b:v", "400k", "-c:a", "libvorbis"});
}
inline fs::path theora_ogv() { return clip("web_theora.ogv", {"-c:v", "libtheora", "-q:v", "6", "-c:a", "libvorbis"}); }
inline fs::path av1_webm() { return clip("web_av1.webm", {"-c:v", "libsvtav1", "-preset", "12", "-c:a", "libopus"}); }

// A small HTTP server on 127.0.0.1 (python3's http.server with a few test routes).
// Requests are logged one per line to `log` ("HEAD /path?query").
class Server {
 public:
  Server();
  ~Server();
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string log() const;
  void clear_log() const;

 private:
  fs::path dir_;
  int port_ = 0;
  std::optional<tavlo_core::Child> child_;
};

}  // namespace web_test

namespace web_test {

// Process ids of this process's children running `name` (from /proc).
std::vector<pid_t> kinder(const std::string& name);
// True when the process no longer runs (gone, or a zombie nobody reaped yet).
bool ended(pid_t pid);

}  // namespace web_test
