// The tools page from the question to the close, ticked by the host.
#include <cstdio>
#include <mutex>
#include <thread>

#include "web/vistrelweb.h"

namespace vistrelweb {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

void diag(const std::string& text) { std::fprintf(stderr, "  [vistrelweb] %s\n", text.c_str()); }

// The reachability answer, handed from the worker to the main thread.
struct Antwort {
  std::mutex mutex;
  bool da = false;                 // guarded by mutex
  std::pair<bool, std::string> ergebnis;  // guarded by mutex
};

constexpr milliseconds ERSTE_FRAGE{400}, NAECHSTE_FRAGE{250}, BERICHT{2000}, LEERLAUF{6000}, SCHLUSS{60000};

}  // namespace

struct PromoAblauf::Innen {
  enum class Stand { Ruhe, Pruefen, Offen };
  Einstellungen e;
  Stand stand = Stand::Ruhe;
  bool erzwungen = false;
  std::shared_ptr<Antwort> antwort;
  std::unique_ptr<Promo> promo;
  Clock::time_point gezeigt;
  Clock::time_point naechste_frage;
  bool bericht_gemacht = false, leer_geprueft = false, gesehen = false;

  void zu(std::vector<PromoSchritt>& out, const char* warum) {
    diag(std::string("closing the tools page (") + warum + ")");
    if (promo) promo->schliessen();
    promo.reset();
    stand = Stand::Ruhe;
    out.push_back({PromoSchritt::Art::Zeigen, ""});
  }

  void starten(std::vector<PromoSchritt>& out, const std::pair<bool, std::string>& r) {
    const bool forced = std::exchange(erzwungen, false);
    if (!r.first) {
      diag("tools page not reachable: " + r.second);
      if (forced)
        out.push_back({PromoSchritt::Art::Warnen, "The tools page is not reachable" +
                                                      (r.second.empty() ? std::string(".") : ": " + r.second)});
      out.push_back({PromoSchritt::Art::Zeigen, ""});
      stand = Stand::Ruhe;
      return;
    }
    promo = std::make_unique<Promo>(e.url, e.frist);
    if (!promo->zeigen()) {
      if (forced) out.push_back({PromoSchritt::Art::Warnen, "Cannot open the tools page \xE2\x80\x94 see terminal."});
      promo.reset();
      out.push_back({PromoSchritt::Art::Zeigen, ""});
      stand = Stand::Ruhe;
      return;
    }
    stand = Stand::Offen;
    gezeigt = Clock::now();
    naechste_frage = gezeigt + ERSTE_FRAGE;
    bericht_gemacht = leer_geprueft = gesehen = false;
  }

  void offen_ticken(std::vector<PromoSchritt>& out) {
    const auto jetzt = Clock::now();
    if (jetzt >= naechste_frage) {
      const std::string m = promo->meldung();
      // Seen once the page really loaded; a page that never came stores nothing,
      // so the next start tries again.
      if (!gesehen && promo->geladen()) {
        gesehen = true;
        out.push_back({PromoSchritt::Art::Gesehen, e.app_version});
      }
      if (m == "laden") {
        out.push_back({PromoSchritt::Art::Shop, ""});
        return zu(out, "shop");
      }
      if (m == "ende") return zu(out, "done");
      naechste_frage = jetzt + NAECHSTE_FRAGE;
    }
    if (!bericht_gemacht && jetzt - gezeigt >= BERICHT) {
      bericht_gemacht = true;
      promo->bericht();
    }
    if (!leer_geprueft && jetzt - gezeigt >= LEERLAUF) {
      leer_geprueft = true;
      if (promo->leer_geblieben()) return zu(out, "it stayed empty");
    }
    if (jetzt - gezeigt >= SCHLUSS) return zu(out, "time is up");
  }
};

PromoAblauf::PromoAblauf(Einstellungen e) : in_(std::make_unique<Innen>()) { in_->e = std::move(e); }

PromoAblauf::~PromoAblauf() {
  if (in_->promo) in_->promo->schliessen();
}

std::vector<PromoSchritt> PromoAblauf::anfragen(bool erzwungen, const std::string& promo_seen) {
  std::vector<PromoSchritt> out;
  auto ablehnen = [&](const char* warnung) {
    if (erzwungen && warnung) out.push_back({PromoSchritt::Art::Warnen, warnung});
    out.push_back({PromoSchritt::Art::Zeigen, ""});
    return out;
  };
  if (!erzwungen && !in_->e.beim_start) {
    diag("tools page at start-up is switched off");
    return ablehnen(nullptr);
  }
  if (!in_->e.modul_geladen) return ablehnen("Web module not loaded \xE2\x80\x94 see the start-up lines in the terminal.");
  if (in_->e.url.empty()) return ablehnen("No tools page address set.");
  if (!erzwungen && promo_seen == in_->e.app_version) {
    diag("tools page already shown for " + in_->e.app_version);
    return ablehnen(nullptr);
  }
  if (in_->stand != Innen::Stand::Ruhe) {
    if (erzwungen) out.push_back({PromoSchritt::Art::Sagen, "The tools page is already open."});
    return out;
  }
  diag("tools page: asking " + in_->e.url);
  if (erzwungen) out.push_back({PromoSchritt::Art::Sagen, "Looking for the tools page \xE2\x80\xA6"});
  in_->erzwungen = erzwungen;
  in_->stand = Innen::Stand::Pruefen;
  auto antwort = std::make_shared<Antwort>();
  in_->antwort = antwort;
  // Detached on purpose: the question ends by its own time-outs, and the host
  // never waits for it (not even at shutdown). It shares only `antwort`.
  std::thread([antwort, url = in_->e.url, frist = in_->e.frist, on_answer = in_->e.on_answer] {
    std::pair<bool, std::string> r;
    try {
      r = Promo(url, frist).pruefen();
    } catch (const std::exception& ex) {
      r = {false, ex.what()};
    }
    {
      std::lock_guard lock(antwort->mutex);
      antwort->ergebnis = r;
      antwort->da = true;
    }
    if (on_answer) {
      try {
        on_answer();
      } catch (...) {
        // Not told: the host finds the answer at its next tick.
      }
    }
  }).detach();
  return out;
}

std::vector<PromoSchritt> PromoAblauf::tick() {
  std::vector<PromoSchritt> out;
  if (in_->stand == Innen::Stand::Pruefen) {
    std::pair<bool, std::string> r;
    {
      std::lock_guard lock(in_->antwort->mutex);
      if (!in_->antwort->da) return out;
      r = in_->antwort->ergebnis;
    }
    in_->antwort.reset();
    in_->starten(out, r);
  } else if (in_->stand == Innen::Stand::Offen) {
    in_->offen_ticken(out);
  }
  return out;
}

std::vector<PromoSchritt> PromoAblauf::schluss() {
  std::vector<PromoSchritt> out;
  if (in_->stand == Innen::Stand::Offen) in_->zu(out, "asked");
  else if (in_->stand == Innen::Stand::Pruefen) {
    in_->antwort.reset();
    in_->stand = Innen::Stand::Ruhe;
  }
  return out;
}

bool PromoAblauf::offen() const { return in_->stand == Innen::Stand::Offen; }
bool PromoAblauf::laeuft() const { return in_->stand != Innen::Stand::Ruhe; }
Promo* PromoAblauf::promo() { return in_->promo.get(); }

std::unique_ptr<PromoAblauf> make_promo_ablauf(const PromoAblauf::Einstellungen& e) {
  return std::make_unique<PromoAblauf>(e);
}

}  // namespace vistrelweb
