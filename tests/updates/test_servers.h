// Real servers on 127.0.0.1 for the update check's tests: a test CA made at test
// time with the openssl command, an HTTPS server whose certificate it signed and a
// plain HTTP server (python3's http.server), both serving one folder:
//   /files/<name>            the file, status 200
//   /status/<code>/<name>    the file with that status
//   /to-http/<name>          302 to the plain server's /files/<name>
//   /to-https/<name>         302 to /files/<name> on the same server
//   /ua                      {"version": "9.9.9", "notes": <the request's User-Agent>}
//   /slow                    reads the request and never answers
// The servers are children of the core runner and end with the object.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/process.h"

namespace vistrel_test {

class TestServers {
 public:
  // Makes the CA and certificate in `dir` and starts both servers; fails the
  // calling test (ADD_FAILURE) and leaves `ok()` false when something is missing.
  explicit TestServers(const std::filesystem::path& dir);

  bool ok() const { return https_port_ > 0 && http_port_ > 0; }
  const std::filesystem::path& files() const { return files_; }  // what /files/ serves
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  std::string https(const std::string& path) const;  // "https://127.0.0.1:<port><path>"
  std::string http(const std::string& path) const;
  void put(const std::string& name, const std::string& bytes) const;

 private:
  std::optional<tavlo_core::Child> start(bool tls, int& port);

  std::filesystem::path dir_, files_;
  int http_port_ = 0, https_port_ = 0;
  std::optional<tavlo_core::Child> http_server_, https_server_;
};

// A TCP port on 127.0.0.1 that accepts connections (the kernel completes them) and
// never reads or answers: a server that hangs. Closed with the object.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Threads of this process now (entries of /proc/self/task).
int thread_count();

}  // namespace vistrel_test
