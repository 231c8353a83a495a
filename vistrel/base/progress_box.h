// The progress window of a long job (a render, a card check): a top-level of its own
// (the engine's picture window lies over the main window and would cover anything
// drawn inside it) with a text line, a bar, a figure beside it and a Cancel button,
// centred over the main window near its bottom.
//
// Threads: main thread only. Errors: Tk errors while building reach the caller; the
// other operations do nothing when the window is not open.
#pragma once

#include <functional>
#include <string>

#include "tk/themed.h"
#include "tk/tk.h"

namespace vistrel {

class Context;

class ProgressBox {
 public:
  explicit ProgressBox(Context& cx) : _cx(cx) {}
  ~ProgressBox();
  ProgressBox(const ProgressBox&) = delete;
  ProgressBox& operator=(const ProgressBox&) = delete;

  // Opens the window anew (closing one still open): `name` is its path's last part,
  // `title` its title, `text` the line above the bar; the figure beside the bar is
  // `number_width` pixels wide. Cancel and the close box call `cancel`.
  void open(const std::string& name, const std::string& title, const std::string& text, int number_width,
            std::function<void()> cancel);
  // The bar's fraction (0..1) and the figure's text.
  void set(double fraction, const std::string& number);
  void set_number(const std::string& number);
  void close();
  bool open() const { return _box.exists(); }
  void raise();

  const tk::Widget& window() const { return _box; }
  const tk::ProgressBar& bar() const { return _bar; }
  tk::ProgressBar& bar() { return _bar; }
  const tk::Widget& number() const { return _number; }
  const tk::Pill& cancel() const { return _cancel; }

 private:
  Context& _cx;
  tk::Widget _box, _number;
  tk::ProgressBar _bar;
  tk::Pill _cancel;
  tk::Interp::JobId _raise_job = 0;
};

}  // namespace vistrel
