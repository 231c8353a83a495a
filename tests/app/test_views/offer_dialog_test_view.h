// What the tests read and drive inside the offer dialog: its question window, its
// buttons and texts, and the safety close.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tk/themed.h"
#include "tk/tk.h"
#include "vistrel/routes/offer_dialog.h"

namespace vistrel {

class OfferDialogTestView {
 public:
  // Asks one question; the value of the pressed button, or "" when the window was
  // closed or timed out.
  static std::string question_window(OfferDialog& d, const std::string& title, const std::string& text,
                                     const std::vector<QuestionButton>& buttons, const std::string& footnote = {},
                                     const std::string& highlight = {}) {
    return d._question_window(title, text, buttons, footnote, highlight);
  }
  // The question window is up.
  static bool open(const OfferDialog& d) { return d._window.exists(); }
  static const tk::Widget& window(const OfferDialog& d) { return d._window; }
  static const std::vector<tk::Pill>& buttons(const OfferDialog& d) { return d._buttons; }
  // Title, body, footnote.
  static const std::vector<tk::Widget>& texts(const OfferDialog& d) { return d._texts; }
  // The safety close after 120 s, shortened.
  static void set_deadline(OfferDialog& d, std::chrono::milliseconds ms) { d._deadline = ms; }
};

}  // namespace vistrel
