// The question window and the two steps of the offer.
#include "vistrel/routes/offer_dialog.h"

#include <algorithm>
#include <cstdio>

#include "vistrel/base/palette.h"
#include "vistrel/base/placement.h"

namespace vistrel {

OfferDialog::OfferDialog(Context& cx, std::function<bool()> grab_erlaubt)
    : _cx(cx), _grab_erlaubt(std::move(grab_erlaubt)) {}

OfferDialog::~OfferDialog() {
  try {
    if (_fenster.exists()) _fenster.destroy();
  } catch (...) {
  }
}

void OfferDialog::_antworten(const std::string& wert) {
  _antwort = wert;
  tk::Interp& ip = _cx.tk();
  try {
    ip.call("grab", "release", _fenster.path);
  } catch (const tk::Error&) {
  }
  try {
    if (_fenster.exists()) _fenster.destroy();
  } catch (...) {
  }
}

std::string OfferDialog::_frage_fenster(const std::string& titel, const std::string& text,
                                        const std::vector<FrageKnopf>& knoepfe, const std::string& fussnote,
                                        const std::string& hervorheben) {
  tk::Interp& ip = _cx.tk();
  _antwort.clear();
  _knoepfe.clear();
  _texte.clear();
  tk::Interp::JobId frist_job = 0;
  try {
    // Return presses the highlighted button while it can be pressed.
    std::function<void()> standard;
    for (const FrageKnopf& k : knoepfe)
      if (k.an && !k.wert.empty() && k.wert == hervorheben) standard = [this, wert = k.wert] { _antworten(wert); };
    _fenster = _cx.dialog_fenster("frage", "Vistrel", [this] { _antworten({}); }, std::move(standard));
    const std::string& pfad = _fenster.path;

    auto text_zeile = [&](const std::string& t, std::string_view farbe, const std::string& font, int wrap,
                          const std::string& pady) {
      tk::LabelOptions lo;
      lo.text = t;
      lo.fg = c(farbe);
      lo.bg = c(PANEL);
      lo.font = font;
      lo.anchor = "w";
      lo.justify = "left";
      lo.wraplength = wrap;
      tk::Widget l = tk::label(_fenster, lo);
      l.pack("-padx", 24, "-pady", pady, "-anchor", "w", "-fill", "x");
      _texte.push_back(l);
    };
    text_zeile(titel, TXT, "TkDefaultFont 14 bold", 420, "20 6");
    text_zeile(text, DIM, helvetica(12), 400, "0 16");
    if (!fussnote.empty()) text_zeile(fussnote, PLACE, helvetica(11), 400, "0 12");

    tk::Widget reihe = tk::plain_frame(_fenster, c(PANEL));
    reihe.pack("-padx", 24, "-pady", "0 20", "-anchor", "w");
    for (std::size_t i = 0; i < knoepfe.size(); ++i) {
      const FrageKnopf& k = knoepfe[i];
      const bool hell = !k.wert.empty() && k.wert == hervorheben;
      const std::string wert = k.wert;
      tk::Pill p = _cx.pill(reihe, k.text, [this, wert] { _antworten(wert); }, hell ? "primary" : "ghost", 130, 32);
      if (!k.an) _cx._set(p, {{"-state", "disabled"}});
      p.pack("-side", "left", "-padx", i == 0 ? "0 0" : "8 0");
      _knoepfe.push_back(p);
    }

    // Centred over the main window at one third of its height.
    ueber_hauptfenster(_fenster, 3);

    if (_grab_erlaubt && _grab_erlaubt()) {
      try {
        ip.call("grab", "set", pfad);
      } catch (const tk::Error&) {
        // Another application holds the grab, or the window is not mapped yet.
      }
    }
    frist_job = ip.after(static_cast<int>(_frist.count()), [this, pfad] {
      if (_fenster.exists() && _fenster.path == pfad) {
        std::fprintf(stderr, "  [vistrelweb] Frage ohne Antwort geschlossen (Zeitlimit)\n");
        _antworten({});
      }
    });
    try {
      ip.call("raise", pfad);
      ip.call("focus", "-force", pfad);
    } catch (const tk::Error&) {
    }
    // The nested wait: `tkwait window` runs the event loop (timers included) until
    // the window is gone, however it goes (a button, the close box, the safety
    // close, the end of the program).
    if (_fenster.exists()) ip.call("tkwait", "window", pfad);
  } catch (...) {
    _cx._log("question window");
    try {
      if (_fenster.exists()) _fenster.destroy();
    } catch (...) {
    }
  }
  ip.after_cancel(frist_job);
  _fenster = {};
  _knoepfe.clear();
  _texte.clear();
  return _antwort;
}

std::pair<std::string, std::string> OfferDialog::_ersatzweg_fragen(const FrageLage& lage) {
  const std::string art = lage.art.empty() ? std::string("view") : lage.art;
  std::string wahl;
  if (lage.pvf) {
    wahl = _frage_fenster(
        "This MXF needs an MXF reader.",
        lage.name +
            "\n\nSony, Panasonic P2 and other MXF files need the MXF reader of FFmpeg's libavformat, which is not "
            "installed on this computer. Install it once, restart Vistrel, and every MXF plays natively.\n\n"
            "Until then, a rendered preview shows the clip.",
        {{"Cancel", "", true}, {"Get it\u2026", "pvf", true}, {"Render preview\u2026", "kopie", lage.ffmpeg}});
  } else {
    const std::string fuss =
        !lage.web && !lage.web_grund.empty() ? "Web player unavailable: " + lage.web_grund : std::string();
    wahl = _frage_fenster(
        "The built-in player cannot show this picture.",
        lage.name +
            "\n\nThe web player uses WebKit's decoder and starts right away \u2014 playback and stepping only. A "
            "rendered preview takes a moment but behaves like any other clip.",
        {{"Cancel", "", true}, {"Render preview\u2026", "kopie", lage.ffmpeg}, {"Web player", "web", lage.web}},
        fuss);
  }
  if (wahl != "kopie") return {wahl, art};
  const std::string zweck = _frage_fenster(
      "What is this preview for?",
      "Watching only:  a small H.264 file, quick to make.\n\nEditing:  ProRes 422 LT with uncompressed sound \u2014 "
      "bigger, but it goes straight into Resolve, Premiere or Final Cut.",
      {{"Back", "", true}, {"For editing", "edit", true}, {"For viewing", "view", true}}, {}, art);
  if (zweck.empty()) return {"", art};
  return {"kopie", zweck};
}

}  // namespace vistrel
