// Notices from the maker: the automatic update check after the start and the Help
// menu's check by hand (both through UpdateNotices and the norrick_updates module),
// and the tools page shown once after the start. The tools page comes with its own
// feature; until then nothing is shown and nothing needs closing.
//
// Threads: main thread only. Errors: nothing here throws; a check that cannot start
// is reported on standard error and the program goes on.
#pragma once

#include <memory>

#include "vistrel/shell/context.h"

namespace vistrel {

class UpdateNotices;

class Notices {
 public:
  explicit Notices(Context& cx);
  ~Notices();
  Notices(const Notices&) = delete;
  Notices& operator=(const Notices&) = delete;

  void auto_check_starten();               // shell: once, after the main window exists
  void updates_pruefen();                  // Help menu "Check for Updates…"
  void _updates_schluss();                 // shutdown: ends a running check and its windows
  void _promo_zeigen();                    // shell: 600 ms after the reveal
  void _promo_schluss();                   // shutdown: closes the tools page

 private:
  // The update windows, made on first use (nullptr until then or when that failed).
  UpdateNotices* updates();

  Context& _cx;
  std::unique_ptr<UpdateNotices> _updates;
};

}  // namespace vistrel
