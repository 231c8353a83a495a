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

class OfferDialogTestView;  // tests read and drive the window through this; defined under tests/

// A button of the question window; an empty value means that nothing was chosen.
struct QuestionButton {
  std::string text;
  std::string value;
  bool an = true;
};

// What the two-step question needs to know about the clip.
struct QuestionSituation {
  std::string name;          // display name of the clip
  bool pvf = false;          // an MXF this engine cannot read
  bool web = false;          // the web player can show it
  std::string web_reason;    // why not, when it cannot
  bool ffmpeg = false;       // ffmpeg is there (rendering possible)
  std::string art = "view";  // the kind last chosen
};

class OfferDialog {
 public:
  // `grab_allowed` says whether the window may take the input grab now (the main
  // window is viewable and the start-up splash gone).
  OfferDialog(Context& cx, std::function<bool()> grab_allowed);
  ~OfferDialog();
  OfferDialog(const OfferDialog&) = delete;
  OfferDialog& operator=(const OfferDialog&) = delete;

  // Both steps: ("web" | "copy" | "pvf" | "", kind). (Routes::offer_fallback)
  std::pair<std::string, std::string> ask_fallback(const QuestionSituation& situation);

 private:
  friend class OfferDialogTestView;

  // The value of the pressed button, or "" when the window was closed or timed out.
  // (ask_fallback: each step)
  std::string _question_window(const std::string& title, const std::string& text,
                               const std::vector<QuestionButton>& buttons, const std::string& footnote = {},
                               const std::string& highlight = {});
  void _answers(const std::string& value);

  Context& _cx;
  std::function<bool()> _grab_allowed;
  tk::Widget _window;
  std::vector<tk::Pill> _buttons;
  std::vector<tk::Widget> _texts;
  std::string _answer;
  std::chrono::milliseconds _deadline{120000};  // the safety close, shortened by tests
};

}  // namespace vistrel
