// Notices from the maker: the automatic update check after the start and the Help
// menu's check by hand (both through UpdateNotices and the norrick_updates module),
// and the tools page (the web module's PromoFlow): shown once per program version
// after the start, again from the Help menu, and the shop opened in the browser.
//
// The tools page is remote content in a web view of its own (the web module's
// helper, WebKit's sandbox on, no file access, nothing stored); it can only wish
// for the shop or its own end. The shop's address is the program's own setting.
//
// Threads: main thread only; the reachability question runs on the module's worker,
// which rings a Mailbox when its answer waits, so `promo_tick` takes it at once
// (the main tick goes on driving the open page's timers). Errors: nothing here throws; a check that
// cannot start is reported on standard error and the program goes on; failures of
// a showing asked for from the menu are said in the status line.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vistrel/base/context.h"
#include "vistrel/base/mailbox.h"
#include "web/vistrelweb.h"

namespace vistrel {

class UpdateNotices;
class NoticesTestView;  // tests read and drive the window through this; defined under tests/

class Notices {
  friend class NoticesTestView;

 public:
  explicit Notices(Context& cx);  // made by the App
  ~Notices();
  Notices(const Notices&) = delete;
  Notices& operator=(const Notices&) = delete;

  void start_auto_check();  // the App's `start_updates`: once, after the main window exists
  void check_updates();     // MenuKeys: Help menu "Check for Updates…"
  void end_updates();       // the App's shutdown: ends a running check and its windows
  // The main window's reveal, which every end or refusal of a showing asks for. (the
  // App, once)
  void connect(std::function<void()> show_main_window);
  void show_promo();             // the App: 600 ms after the start's end
  void promo_again();            // MenuKeys: Help menu "About these tools…": even when seen
  void promo_tick();             // the App's tick, every pass (polls while the page runs)
  void end_promo();              // MenuKeys: Help menu "Close tools page"; the App's shutdown; tests
  bool tools_page_open() const;  // MenuKeys: whether a page stands to be closed
  // Called when the tools page has opened or closed. (the App, once: the menus' states)
  void on_page_change(std::function<void()> fn) { _page_changed = std::move(fn); }
  void open_shop();  // MenuKeys: Help menu "Open the shop…"; the page's shop wish

 private:
  void _promo_requests(bool forced);
  void _steps(const std::vector<vistrelweb::PromoStep>& steps);
  void _report_page_change();  // calls `_page_changed` when the page opened or closed
  // The page machine's worker has an answer waiting: the news that rings the loop.
  struct PageNews {};
  Mailbox<PageNews>& _page_news();

  // The update windows, made on first use (nullptr until then or when that failed).
  UpdateNotices* updates();

  Context& _cx;
  std::unique_ptr<UpdateNotices> _updates;
  std::unique_ptr<vistrelweb::PromoFlow> _promo;  // made on first use; nullptr without the module
  std::function<void()> _show_main_window;
  std::string _shop_url;
  std::function<void()> _page_changed;  // set by `on_page_change`
  bool _page_was_open = false;          // the page's state last reported
  // Made on first use; its box is shared with the page machine's workers, which
  // may outlive this object.
  std::unique_ptr<Mailbox<PageNews>> _page_news_box;
};

}  // namespace vistrel
