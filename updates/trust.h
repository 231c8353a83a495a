// Which certificates an https fetch trusts (internal to the module; tests use it).
#pragma once

#include <string>

namespace norrick_updates {

// CA folder and CA file as libcurl takes them; an empty text leaves libcurl's own default.
struct Trust {
  std::string ca_path;
  std::string ca_file;
};

// The system store: the folder `certs_dir` when it holds any certificate, else the
// file `fallback` when it exists, else libcurl's defaults (which then fail to verify).
Trust system_trust(const std::string& certs_dir = "/etc/ssl/certs", const std::string& fallback = "/etc/ssl/cert.pem");

}  // namespace norrick_updates
