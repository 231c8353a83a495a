// The offer dialog: a modal question window with a row of buttons, and the two
// steps of the question how to see a clip the native player cannot show.
//
// Threads: main thread only. The question waits in a nested Tk event loop, so the
// main tick and every other periodic job keep running while it is open; the caller
// gets the answer only after the window has gone. A window left open closes itself
// after 120 s with an empty answer. Errors: a window that cannot be built answers
// empty; nothing here throws into Tk.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/base/context.h"

namespace vistrel {

// A button of the question window; an empty value means that nothing was chosen.
struct FrageKnopf {
  std::string text;
  std::string wert;
  bool an = true;
};

// What the two-step question needs to know about the clip.
struct FrageLage {
  std::string name;             // display name of the clip
  bool pvf = false;             // an MXF this engine cannot read
  bool web = false;             // the web player can show it
  std::string web_grund;        // why not, when it cannot
  bool ffmpeg = false;          // ffmpeg is there (rendering possible)
  std::string art = "view";     // the kind last chosen
};

class OfferDialog {
 public:
  // `grab_erlaubt` says whether the window may take the input grab now (the main
  // window is viewable and the start-up splash gone).
  OfferDialog(Context& cx, std::function<bool()> grab_erlaubt);
  ~OfferDialog();
  OfferDialog(const OfferDialog&) = delete;
  OfferDialog& operator=(const OfferDialog&) = delete;

  // The value of the pressed button, or "" when the window was closed or timed out.
  // (routes: the offer)
  std::string _frage_fenster(const std::string& titel, const std::string& text, const std::vector<FrageKnopf>& knoepfe,
                             const std::string& fussnote = {}, const std::string& hervorheben = {});

  // Both steps: ("web" | "kopie" | "pvf" | "", kind). (routes: the offer)
  std::pair<std::string, std::string> _ersatzweg_fragen(const FrageLage& lage);

  bool offen() const { return _fenster.exists(); }

  // ---- test accessors
  const tk::Widget& fenster() const { return _fenster; }            // test accessor
  const std::vector<tk::Pill>& knoepfe() const { return _knoepfe; }  // test accessor
  const std::vector<tk::Widget>& texte() const { return _texte; }    // test accessor: title, body, footnote
  // The safety close after 120 s, shortened by tests. // test accessor
  void frist_setzen(std::chrono::milliseconds ms) { _frist = ms; }

 private:
  void _antworten(const std::string& wert);

  Context& _cx;
  std::function<bool()> _grab_erlaubt;
  tk::Widget _fenster;
  std::vector<tk::Pill> _knoepfe;
  std::vector<tk::Widget> _texte;
  std::string _antwort;
  std::chrono::milliseconds _frist{120000};
};

}  // namespace vistrel
