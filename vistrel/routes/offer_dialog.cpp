// The question window and the two steps of the offer.
#include "vistrel/routes/offer_dialog.h"

#include <algorithm>
#include <cstdio>

#include "vistrel/base/palette.h"
#include "vistrel/base/placement.h"

namespace vistrel {

OfferDialog::OfferDialog(Context& cx, std::function<bool()> grab_allowed)
    : _cx(cx), _grab_allowed(std::move(grab_allowed)) {}

// Takes down a question still on screen. Both the check and the destroy sit inside the try,
// because an exception leaving a destructor would end the program.
OfferDialog::~OfferDialog() {
  try {
    if (_window.exists()) _window.destroy();
  } catch (...) {
  }
}

// Ends the question: destroying the window is what lets the `tkwait` in _question_window return.
// The answer is stored first, since _question_window reads it as soon as the wait is over. The
// grab release has its own try, so a failed release still leads on to the destroy.
void OfferDialog::_answers(const std::string& value) {
  _answer = value;
  tk::Interp& ip = _cx.tk();
  try {
    ip.call("grab", "release", _window.path);
  } catch (const tk::Error&) {
  }
  try {
    if (_window.exists()) _window.destroy();
  } catch (...) {
  }
}

// Builds the window, waits in it and returns what _answers stored. Clearing _answer first means
// that a window which goes without a button press yields "". The window, its widgets and the
// answer are members, so only one question may be open at a time; Routes::offer_fallback keeps to
// that with _fallback_running.
std::string OfferDialog::_question_window(const std::string& title, const std::string& text,
                                          const std::vector<QuestionButton>& buttons, const std::string& footnote,
                                          const std::string& highlight) {
  tk::Interp& ip = _cx.tk();
  _answer.clear();
  _buttons.clear();
  _texts.clear();
  // Declared outside the try so that the cancel after the catch can reach it; it stays 0 when
  // building fails before the timer is set.
  tk::Interp::JobId deadline_job = 0;
  try {
    // Return presses the highlighted button while it can be pressed.
    std::function<void()> standard;
    // With highlight "view", Return answers "view". The first step passes no highlight, so
    // `standard` stays empty there and Return is given no answer.
    for (const QuestionButton& k : buttons)
      if (k.an && !k.value.empty() && k.value == highlight) standard = [this, value = k.value] { _answers(value); };
    _window = _cx.dialog_window(
        "frage", "Vistrel", [this] { _answers({}); }, std::move(standard));
    const std::string& path = _window.path;

    auto text_row = [&](const std::string& t, std::string_view colour, const std::string& font, int wrap,
                        const std::string& pady) {
      tk::LabelOptions lo;
      lo.text = t;
      lo.fg = c(colour);
      lo.bg = c(PANEL);
      lo.font = font;
      lo.anchor = "w";
      lo.justify = "left";
      lo.wraplength = wrap;
      tk::Widget l = tk::label(_window, lo);
      l.pack("-padx", 24, "-pady", pady, "-anchor", "w", "-fill", "x");
      _texts.push_back(l);
    };
    text_row(title, TXT, "TkDefaultFont 14 bold", 420, "20 6");
    text_row(text, DIM, helvetica(12), 400, "0 16");
    if (!footnote.empty()) text_row(footnote, PLACE, helvetica(11), 400, "0 12");

    tk::Widget order = tk::plain_frame(_window, c(PANEL));
    order.pack("-padx", 24, "-pady", "0 20", "-anchor", "w");
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      const QuestionButton& k = buttons[i];
      // Without the test for an empty value, a Cancel button (value "") would match an empty
      // highlight and be drawn as the primary one.
      const bool hell = !k.value.empty() && k.value == highlight;
      const std::string value = k.value;
      tk::Pill p = _cx.pill(
          order, k.text, [this, value] { _answers(value); }, hell ? "primary" : "ghost", 130, 32);
      if (!k.an) _cx.configure(p, {{"-state", "disabled"}});
      p.pack("-side", "left", "-padx", i == 0 ? "0 0" : "8 0");
      _buttons.push_back(p);
    }

    // Centred over the main window at one third of its height.
    over_main_window(_window, 3);

    // The grab is optional: when it is not allowed or fails, the question still opens and waits,
    // only without holding the input.
    if (_grab_allowed && _grab_allowed()) {
      try {
        ip.call("grab", "set", path);
      } catch (const tk::Error&) {
        // Another application holds the grab, or the window is not mapped yet.
      }
    }
    // `path` is captured as a copy and compared with the current window, so a late timer can close
    // only the question it was set for, not a following one.
    deadline_job = ip.after(static_cast<int>(_deadline.count()), [this, path] {
      if (_window.exists() && _window.path == path) {
        std::fprintf(stderr, "  [vistrelweb] Frage ohne Antwort geschlossen (Zeitlimit)\n");
        _answers({});
      }
    });
    try {
      ip.call("raise", path);
      ip.call("focus", "-force", path);
    } catch (const tk::Error&) {
    }
    // The nested wait: `tkwait window` runs the event loop (timers included) until
    // the window is gone, however it goes (a button, the close box, the safety
    // close, the end of the program).
    if (_window.exists()) ip.call("tkwait", "window", path);
  } catch (...) {
    // A failure before any answer leaves _answer empty, so the caller sees the same result as a
    // cancelled question. The half-built window is removed here because no wait will see it out.
    _cx.log_exception("question window");
    try {
      if (_window.exists()) _window.destroy();
    } catch (...) {
    }
  }
  // Runs after success and failure alike. An answered question would otherwise leave its timer,
  // which holds `this`, pending for the rest of the time limit.
  ip.after_cancel(deadline_job);
  _window = {};
  _buttons.clear();
  _texts.clear();
  return _answer;
}

// Asks for the route, then, only for "kopie", for the purpose. With art "edit", choosing the
// preview and pressing Return gives {"kopie", "edit"}.
std::pair<std::string, std::string> OfferDialog::ask_fallback(const QuestionSituation& situation) {
  // The second step highlights the button whose value equals `art`; an empty one would highlight
  // none.
  const std::string art = situation.art.empty() ? std::string("view") : situation.art;
  std::string choice;
  if (situation.pvf) {
    choice = _question_window(
        "This MXF needs an MXF reader.",
        situation.name +
            "\n\nSony, Panasonic P2 and other MXF files need the MXF reader of FFmpeg's libavformat, which is not "
            "installed on this computer. Install it once, restart Vistrel, and every MXF plays natively.\n\n"
            "Until then, a rendered preview shows the clip.",
        {{"Cancel", "", true}, {"Get it\u2026", "pvf", true}, {"Render preview\u2026", "kopie", situation.ffmpeg}});
  } else {
    // Stays empty when the web player is available or no reason is known, and then no footnote row
    // is made.
    const std::string fuss = !situation.web && !situation.web_reason.empty()
                                 ? "Web player unavailable: " + situation.web_reason
                                 : std::string();
    choice = _question_window(
        "The built-in player cannot show this picture.",
        situation.name +
            "\n\nThe web player uses WebKit's decoder and starts right away \u2014 playback and stepping only. A "
            "rendered preview takes a moment but behaves like any other clip.",
        {{"Cancel", "", true},
         {"Render preview\u2026", "kopie", situation.ffmpeg},
         {"Web player", "web", situation.web}},
        fuss);
  }
  // The other routes and an empty choice return at once with the kind unchanged.
  if (choice != "kopie") return {choice, art};
  const std::string purpose = _question_window(
      "What is this preview for?",
      "Watching only:  a small H.264 file, quick to make.\n\nEditing:  ProRes 422 LT with uncompressed sound \u2014 "
      "bigger, but it goes straight into Resolve, Premiere or Final Cut.",
      {{"Back", "", true}, {"For editing", "edit", true}, {"For viewing", "view", true}}, {}, art);
  // An empty purpose cancels the whole offer, so the caller starts no copy.
  if (purpose.empty()) return {"", art};
  return {"kopie", purpose};
}

}  // namespace vistrel
