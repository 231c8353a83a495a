// The web-format player's host side: page, helper, script calls, docking.
#include <cmath>
#include <cstdio>
#include <thread>

#include "core/fs_util.h"
#include "core/text_util.h"
#include "web/channel.h"
#include "web/vistrelweb.h"

namespace vistrelweb {

using std::chrono::milliseconds;

namespace {

void diag(const std::string& text) { std::fprintf(stderr, "  [vistrelweb] %s\n", text.c_str()); }

std::string zahl(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

class WebPlayerImpl final : public WebPlayer {
 public:
  WebPlayerImpl(Farben farben, double fps, std::string ablage)
      : farben_(std::move(farben)), fps_(fps > 0 ? fps : 25.0), ablage_(ablage.empty() ? ablage_standard() : ablage) {}
  ~WebPlayerImpl() override { beenden(); }

  bool open(const std::string& path, std::optional<double> fps, const std::string& title, bool repack,
            bool docked) override {
    if (fps && *fps > 0 && std::isfinite(*fps)) fps_ = *fps;
    const std::string abs = tavlo_core::absolute_path(path);
    std::string quelle = repack ? umpacken(abs, ablage_) : abs;
    if (quelle != abs) diag("Repacked for WebKit: " + tavlo_core::base_name(quelle));
    std::string fehler;
    const std::string seite = seite_schreiben(ablage_, farben_, quelle, fps_, &fehler);
    if (seite.empty()) {
      diag(fehler);
      return false;
    }
    if (!vorbereiten()) return false;
    if (!offen_) kanal_->senden(Json{{"op", "frame"}, {"x", 160}, {"y", 160}, {"w", 900}, {"h", 620}});
    offen_ = true;
    vom_nutzer_zu_ = false;
    platziert_ = false;
    seite_ = seite;
    quelle_ = quelle;
    kanal_->senden(Json{{"op", "title"}, {"text", title}});
    kanal_->senden(Json{{"op", "above"}, {"on", !docked}});
    const std::string seite_url = quelle_url(seite);
    if (!kanal_->senden(Json{{"op", "load"}, {"uri", seite_url}})) return false;
    // Until the new page stands, script calls would still reach the previous one.
    const auto bis = std::chrono::steady_clock::now() + milliseconds(5000);
    bool geladen = false;
    while (!geladen && kanal_->lebt() && std::chrono::steady_clock::now() < bis) {
      for (auto& e : kanal_->ereignisse()) {
        if (e.art == "load-finished" && e.daten.value("uri", std::string()) == seite_url) geladen = true;
        vorrat_.push_back(std::move(e));
      }
      if (!geladen) std::this_thread::sleep_for(milliseconds(10));
    }
    if (!geladen) diag("the page did not finish loading within 5 s");
    if (!docked) kanal_->senden(Json{{"op", "center"}});
    kanal_->senden(Json{{"op", "present"}});
    auto st = kanal_->anfrage(Json{{"op", "state"}});
    if (!st) return false;
    diag("web window: visible=" + std::string(st->value("visible", false) ? "yes" : "no") + " at " +
         std::to_string(st->value("x", 0)) + "," + std::to_string(st->value("y", 0)) + " size " +
         std::to_string(st->value("w", 0)) + "x" + std::to_string(st->value("h", 0)) +
         (docked ? " level normal" : " level above"));
    return true;
  }

  bool vorbereiten() override {
    if (kanal_ && kanal_->lebt()) return true;
    kanal_.reset();
    Kanal::Optionen o;
    o.art = Kanal::Art::Player;
    std::string fehler;
    kanal_ = Kanal::starten(o, &fehler);
    if (!kanal_) {
      diag("WebKit not available: " + tavlo_core::py_repr(fehler));
      return false;
    }
    return true;
  }

  bool toggle_play() override { return js("spielen();"); }
  bool step(int n) override { return js("schritt(" + std::to_string(n) + ");"); }
  bool shuttle(bool forward) override { return js(forward ? "schnell(true);" : "schnell(false);"); }
  bool set_volume(double value) override {
    if (std::isnan(value)) return false;
    return js("v.volume = " + zahl(std::clamp(value, 0.0, 1.0)) + ";");
  }
  bool play() override { return js("v.play();"); }
  bool pause() override { return js("v.pause();"); }
  bool set_rate(double value) override {
    if (std::isnan(value)) return false;
    return js("v.pause(); v.playbackRate = " + zahl(std::clamp(value, 0.25, 4.0)) + "; v.play();");
  }
  bool bedienung_zeigen(bool on) override {
    return js(std::string("document.getElementById('schiene').style.display = '") + (on ? "flex" : "none") + "';");
  }

  bool an_wirt_haengen(const std::string& host_title) override {
    if (!offen()) return false;
    auto a = kanal_->anfrage(Json{{"op", "dock"}, {"title", host_title}});
    return a && a->value("ok", false);
  }
  bool an_fenster_haengen(unsigned long host_xid) override {
    if (!offen()) return false;
    auto a = kanal_->anfrage(Json{{"op", "dock"}, {"xid", host_xid}});
    return a && a->value("ok", false);
  }
  void vom_wirt_loesen() override {
    if (offen()) kanal_->senden(Json{{"op", "undock"}});
  }
  void nach_vorn() override {
    if (offen()) kanal_->senden(Json{{"op", "present"}});
  }
  bool platz_nehmen(int x, int y, int width, int height) override {
    if (platziert_ || !offen()) return false;
    platziert_ = set_frame_rect(x, y, width, height);
    return platziert_;
  }
  bool set_frame_rect(int x, int y, int width, int height) override {
    if (!offen()) return false;
    return kanal_->senden(
               Json{{"op", "frame"}, {"x", x}, {"y", y}, {"w", std::max(120, width)}, {"h", std::max(80, height)}}) != 0;
  }

  bool is_open() override {
    einsammeln();
    return offen();
  }

  void close() override {
    if (kanal_ && kanal_->lebt() && offen_) {
      // The media stops and is released; the window goes; the helper stays for
      // the next open, so its start is paid once per run.
      kanal_->senden(Json{{"op", "eval"},
                          {"script", "try { v.pause(); v.removeAttribute('src'); v.load(); } catch (e) {}"}});
      kanal_->senden(Json{{"op", "undock"}});
      kanal_->senden(Json{{"op", "hide"}});
      kanal_->senden(Json{{"op", "load"}, {"uri", "about:blank"}});
    }
    offen_ = false;
    seite_.clear();
    quelle_.clear();
    platziert_ = false;
    vom_nutzer_zu_ = false;
  }

  void beenden() override {
    close();
    if (kanal_) kanal_->beenden();
    kanal_.reset();
  }

  std::vector<WebEreignis> poll() override {
    einsammeln();
    std::vector<WebEreignis> out;
    out.swap(ausstehend_);
    return out;
  }

  std::optional<std::string> auswerten(const std::string& script, milliseconds frist) override {
    if (!offen()) return std::nullopt;
    auto a = kanal_->anfrage(Json{{"op", "eval"}, {"want", true}, {"script", script}}, frist);
    if (!a || !a->value("ok", false)) return std::nullopt;
    const Json& r = (*a)["result"];
    return r.is_string() ? r.get<std::string>() : r.dump();
  }

  unsigned long fenster_xid() const override { return kanal_ ? kanal_->xid() : 0; }
  std::string seite() const override { return seite_; }
  std::string quelle() const override { return quelle_; }

 private:
  bool offen() const { return offen_ && kanal_ && kanal_->lebt() && !vom_nutzer_zu_; }

  // `_js`: evaluates without waiting; a script that raises is reported by the channel.
  bool js(const std::string& script) {
    if (!offen()) return false;
    return kanal_->senden(Json{{"op", "eval"}, {"script", script}}) != 0;
  }

  void einsammeln() {
    if (!kanal_) return;
    std::vector<Kanal::Ereignis> neu;
    neu.swap(vorrat_);
    for (auto& e : kanal_->ereignisse()) neu.push_back(std::move(e));
    for (auto& e : neu) {
      if (e.art == "closed") {
        if (!vom_nutzer_zu_) ausstehend_.push_back({WebEreignis::Art::Geschlossen, "web player closed"});
        // A hidden window must not keep playing.
        kanal_->senden(Json{{"op", "load"}, {"uri", "about:blank"}});
        vom_nutzer_zu_ = true;
      } else if (e.art == "crashed") {
        ausstehend_.push_back({WebEreignis::Art::Stoerung, "The web player's page crashed and was closed."});
        diag("web process ended: " + e.daten.value("reason", std::string("?")));
        kanal_->beenden();
        offen_ = false;
      } else if (e.art == "stoerung") {
        ausstehend_.push_back({WebEreignis::Art::Stoerung,
                               "The web player stopped responding and was closed (" +
                                   e.daten.value("error", std::string("?")) + ")."});
      } else if (e.art == "load-failed") {
        diag("page not loaded: " + e.daten.value("error", std::string("?")));
      } else if (e.art == "blocked") {
        diag("blocked: " + e.daten.value("uri", std::string("?")));
      }
    }
    if (kanal_ && !kanal_->lebt()) {
      kanal_->beenden();
      kanal_.reset();
      offen_ = false;
      seite_.clear();
      platziert_ = false;
    }
  }

  Farben farben_;
  double fps_;
  std::string ablage_;
  std::unique_ptr<Kanal> kanal_;
  std::string seite_, quelle_;
  bool offen_ = false;          // between open and close
  bool platziert_ = false;
  bool vom_nutzer_zu_ = false;
  std::vector<WebEreignis> ausstehend_;
  std::vector<Kanal::Ereignis> vorrat_;   // events read by `open`, handled by the next poll
};

}  // namespace

std::unique_ptr<WebPlayer> make_web_player(const Farben& farben, double fps, const std::string& ablage) {
  return std::make_unique<WebPlayerImpl>(farben, fps, ablage);
}

}  // namespace vistrelweb
