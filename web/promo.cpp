// The tools page: reachability, its window, reading its wishes, the shop.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/addresses.h"
#include "core/process.h"
#include "core/text_util.h"
#include "web/channel.h"
#include "web/vistrelweb.h"

namespace vistrelweb {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

void diag(const std::string& text) { std::fprintf(stderr, "  [vistrelweb] %s\n", text.c_str()); }

void curl_einmal() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t verwerfen(char*, size_t size, size_t n, void*) { return size * n; }

// One request; the status, or nothing with `*grund` filled.
std::optional<long> anfrage(const std::string& url, bool head, double frist, std::string* grund) {
  CURL* c = curl_easy_init();
  if (!c) {
    *grund = "cannot start a request";
    return std::nullopt;
  }
  char fehler[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOBODY, head ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Vistrel");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(frist * 1000));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(frist * 1000));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#endif
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, verwerfen);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, fehler);
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) {
    *grund = fehler[0] ? fehler : curl_easy_strerror(rc);
    return std::nullopt;
  }
  return status;
}

std::string ohne_anfrage(const std::string& url) {
  std::string h = url;
  if (auto q = h.find('?'); q != std::string::npos) h.erase(q);
  if (auto f = h.find('#'); f != std::string::npos) h.erase(f);
  return h;
}

}  // namespace

std::string promo_url() { return vistrel_addresses::promo_url(); }

std::string mit_kennung(const std::string& url) {
  if (url.empty() || url.find("app=vistrel") != std::string::npos) return url;
  // The marker belongs to the query, before any fragment.
  std::string basis = url, fragment;
  if (auto f = basis.find('#'); f != std::string::npos) {
    fragment = basis.substr(f);
    basis.erase(f);
  }
  return basis + (basis.find('?') != std::string::npos ? "&" : "?") + "app=vistrel" + fragment;
}

// ---- Promo ------------------------------------------------------------------------

struct Promo::Innen {
  std::unique_ptr<Kanal> kanal;
  std::function<void()> ende;
  std::string zustand;          // `_zustand`: the page variable's last answer
  std::string heimat;           // `_heimat`
  std::optional<Clock::time_point> gezeigt_um;
  std::string letzte_meldung;   // `_letzte_meldung`
  bool laut = true;             // `_laut`
  std::vector<std::string> postfach;   // wishes from script messages, in order
  std::string titel, adresse;
  bool sichtbar = false;
  bool geladen = false;
  bool fehlgeschlagen = false;
  std::string stoerung;
  bool weg_gewuenscht = false;  // the page tried to leave its home address
  long zustand_frage = 0;       // id of the running state question
  bool eval_gemeldet = false;
};

Promo::Promo(std::string url, double frist) : url_(std::move(url)), frist_(frist), in_(std::make_unique<Innen>()) {
  in_->heimat = ohne_anfrage(url_);
}

Promo::~Promo() { schliessen(); }

std::string Promo::heimat() const { return in_->heimat; }
std::string Promo::stoerung() const { return in_->stoerung; }
bool Promo::geladen() const { return in_->geladen; }
bool Promo::ist_offen() const { return in_->kanal != nullptr; }

std::pair<bool, std::string> Promo::pruefen() const {
  if (url_.empty()) return {false, "no address set"};
  curl_einmal();
  std::string grund;
  for (bool head : {true, false}) {
    std::string g;
    auto status = anfrage(url_, head, frist_, &g);
    if (status && *status >= 200 && *status <= 399) return {true, ""};
    grund = status ? "server said " + std::to_string(*status) : g;
  }
  return {false, grund.empty() ? "not reachable" : grund};
}

bool Promo::zeigen(std::function<void()> ende) {
  if (url_.empty()) return false;
  Kanal::Optionen o;
  o.art = Kanal::Art::Remote;
  o.heimat = in_->heimat;
  std::string fehler;
  in_->kanal = Kanal::starten(o, &fehler);
  if (!in_->kanal) {
    diag("tools page: " + fehler);
    return false;
  }
  diag("tools page: window.webkit.messageHandlers.vistrel is ready");
  if (!in_->kanal->senden(Json{{"op", "load"}, {"uri", mit_kennung(url_)}})) {
    diag("tools page: cannot load " + url_);
    in_->kanal.reset();
    return false;
  }
  in_->kanal->senden(Json{{"op", "center"}});
  in_->kanal->senden(Json{{"op", "present"}});
  in_->ende = std::move(ende);
  in_->gezeigt_um = Clock::now();
  in_->sichtbar = true;
  return true;
}

std::string Promo::meldung() {
  Innen& s = *in_;
  if (!s.kanal) return "ende";
  for (auto& e : s.kanal->ereignisse()) {
    if (e.art == "message") {
      const std::string body = e.daten.value("body", std::string());
      std::fprintf(stderr, "  SHOP: native message received (%s)\n", body.empty() ? "?" : body.c_str());
      if (body == "click") std::fprintf(stderr, "  SHOP: HTML click received\n");
      else if (body == "shop") s.postfach.push_back("laden");
      else if (body == "ende") s.postfach.push_back("ende");
    } else if (e.art == "title") {
      s.titel = e.daten.value("text", std::string());
    } else if (e.art == "uri") {
      s.adresse = e.daten.value("text", std::string());
    } else if (e.art == "load-finished") {
      if (!s.fehlgeschlagen) s.geladen = true;
    } else if (e.art == "load-failed") {
      s.fehlgeschlagen = true;
      s.geladen = false;
      s.stoerung = e.daten.value("error", std::string("?"));
      diag("tools page not loaded: " + s.stoerung);
    } else if (e.art == "blocked") {
      // Leaving the home address is a wish for the shop; a new window is dropped.
      const bool weg = e.daten.value("why", std::string()) == "navigation";
      diag(std::string("tools page ") + (weg ? "wanted to leave for " : "opened no window for ") +
           e.daten.value("uri", std::string("?")));
      if (weg) s.weg_gewuenscht = true;
    } else if (e.art == "closed") {
      s.sichtbar = false;
    } else if (e.art == "crashed" || e.art == "stoerung") {
      s.stoerung = e.daten.value("error", e.daten.value("reason", std::string("?")));
      diag("tools page helper: " + s.stoerung);
      s.sichtbar = false;
      s.fehlgeschlagen = true;
    }
  }
  // 2. Not visible: still coming up within 2 s, else closed by the user.
  if (!s.sichtbar || !s.kanal->lebt()) {
    if (s.kanal->lebt() && s.gezeigt_um && Clock::now() - *s.gezeigt_um < milliseconds(2000)) return "";
    return "ende";
  }
  if (s.fehlgeschlagen) return "ende";
  // 3. The page variable, answered on a later poll.
  if (s.zustand_frage) {
    if (auto a = s.kanal->antwort(s.zustand_frage)) {
      s.zustand_frage = 0;
      const Json& r = (*a)["result"];
      s.zustand = r.is_string() ? r.get<std::string>() : std::string();
    }
  }
  if (!s.zustand_frage) {
    s.zustand_frage = s.kanal->senden(
        Json{{"op", "eval"}, {"want", true}, {"script", "window.__vistrelApp = true; window.__vistrelZustand || ''"}},
        true);
    if (!s.zustand_frage && !s.eval_gemeldet) {
      s.eval_gemeldet = true;
      diag("tools page: cannot ask the page");
    }
  }
  // 4. The mailbox.
  if (!s.postfach.empty()) {
    std::string liste;
    for (const auto& w : s.postfach) liste += (liste.empty() ? "" : ", ") + w;
    diag("tools page mailbox: " + liste);
    const bool laden = std::find(s.postfach.begin(), s.postfach.end(), "laden") != s.postfach.end();
    const bool ende = std::find(s.postfach.begin(), s.postfach.end(), "ende") != s.postfach.end();
    s.postfach.clear();
    if (laden) return "laden";
    if (ende) return "ende";
  }
  // 5. Leaving the home address is the shop wish.
  if (s.weg_gewuenscht) {
    s.weg_gewuenscht = false;
    return "laden";
  }
  if (!s.adresse.empty() && s.adresse.rfind(s.heimat, 0) != 0) {
    diag("tools page went to " + s.adresse);
    return "laden";
  }
  // 6./7. State and title.
  const std::string gemeldet = s.zustand.empty() ? s.titel : s.zustand;
  if (s.laut && gemeldet != s.letzte_meldung) {
    diag("tools page: " + gemeldet);
    s.letzte_meldung = gemeldet;
  }
  if (s.zustand == "ende" || s.titel == "VISTREL-PROMO-ENDE") return "ende";
  if (s.zustand == "laden" || s.titel == "VISTREL-PROMO-SHOP") return "laden";
  return "";
}

void Promo::bericht() {
  if (!in_->kanal) {
    diag("tools page report: no window");
    return;
  }
  auto a = in_->kanal->anfrage(
      Json{{"op", "eval"},
           {"want", true},
           {"script",
            "(typeof window.__vistrelZustand) + ' | Blaetter=' + document.querySelectorAll('.blatt').length + "
            "' | Knopf=' + (document.getElementById('laden') ? 'da' : 'FEHLT')"}},
      milliseconds(1000));
  std::string antwort = a ? (a->value("ok", false) ? a->value("result", std::string()) : a->value("error", std::string()))
                          : std::string("no answer");
  diag("tools page report: address " + (in_->adresse.empty() ? std::string("none") : in_->adresse) + ", title '" +
       in_->titel + "', " + antwort);
}

bool Promo::leer_geblieben() {
  meldung();
  return in_->adresse.empty() || in_->fehlgeschlagen;
}

void Promo::schliessen() {
  if (in_->kanal) {
    in_->kanal->beenden();
    in_->kanal.reset();
  }
  if (auto ende = std::exchange(in_->ende, nullptr)) {
    try {
      ende();
    } catch (...) {
    }
  }
}

// ---- the shop ----------------------------------------------------------------------

std::pair<bool, std::string> shop_oeffnen(const std::string& url, const std::string& opener) {
  std::fprintf(stderr, "  SHOP: opening %s\n", url.c_str());
  if (url.rfind("https://", 0) != 0) {
    diag("shop address refused: not an https:// address");
    return {false, "Cannot open the shop: not an https:// address"};
  }
  tavlo_core::RunOptions o;
  o.limit = milliseconds(10000);
  auto r = tavlo_core::run({opener, url}, o);
  if (!r.started) {
    diag("shop: " + r.error);
    return {false, "Cannot open the shop: " + r.error};
  }
  if (r.ok()) {
    diag("shop opened");
    return {true, "Opening the shop in your browser \xE2\x80\xA6"};
  }
  std::string grund(tavlo_core::trim(r.err.empty() ? r.out : r.err));
  if (r.timed_out) grund = "no answer within 10 s";
  diag("shop: " + (grund.empty() ? std::string("exit ") + std::to_string(r.exit_code) : grund));
  return {false, grund.empty() ? "Cannot open the shop." : "Cannot open the shop: " + grund};
}

}  // namespace vistrelweb
