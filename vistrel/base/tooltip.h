// A tooltip: a small window with a text that appears when the pointer rests on a
// widget and goes when it leaves or clicks. One tooltip stands at a time, as
// ".tooltip" with its text in ".tooltip.text".
//
// Main thread only. Never throws into Tk: a widget or window that went away in
// between is ignored.
#pragma once

#include <memory>
#include <string>

#include "tk/tk.h"

namespace vistrel {

// Gives `w` the tooltip `text` (an empty text: none), replacing any earlier one of
// `w`. The text shows 500 ms after the pointer entered the widget.
void set_tooltip(const tk::Widget& w, const std::string& text);
// The same with a text its owner may change later (a widget handed to another
// owner): the tip shows what `text` holds when it opens, none while it is empty.
void set_tooltip(const tk::Widget& w, std::shared_ptr<const std::string> text);

}  // namespace vistrel
