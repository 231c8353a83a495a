/*
 * Builds a small Tk window with a bar and a Cancel button, updates it while a job runs, and takes
 * it down. open() begins with close(), so an object has one window at a time. Whether `_box` still
 * exists is the state that set() and raise() go by, and `_raise_job` holds the one pending raise.
 */
#include "vistrel/base/progress_box.h"

#include <algorithm>

#include "vistrel/base/context.h"
#include "vistrel/base/palette.h"
#include "vistrel/base/placement.h"

namespace vistrel {

namespace {}  // namespace

ProgressBox::~ProgressBox() {
  // An exception leaving a destructor ends the program, and close() cancels the job outside its
  // own try block.
  try {
    close();
  } catch (...) {
  }
}

void ProgressBox::open(const std::string& name, const std::string& title, const std::string& text, int number_width,
                       std::function<void()> cancel) {
  close();
  // `cancel` is needed again for the button, so it is moved only there.
  _box = _cx.dialog_window(name, title, cancel);

  tk::Widget inside = tk::plain_frame(_box, c(PANEL));
  inside.pack("-padx", 18, "-pady", 14, "-fill", "both");
  tk::LabelOptions lo;
  lo.text = text;
  lo.fg = c(TXT);
  lo.bg = c(PANEL);
  lo.font = helvetica(12);
  lo.anchor = "w";
  lo.wraplength = 420;
  tk::label(inside, lo).pack("-anchor", "w");

  tk::Widget row = tk::plain_frame(inside, c(PANEL));
  row.pack("-pady", "10 0", "-anchor", "w");
  tk::ProgressOptions po;
  po.width = 320;
  po.fill = c(ACCENT);
  _bar = tk::progress_bar(row, po);
  _bar.set(0.0);
  _bar.pack("-side", "left");
  tk::LabelOptions zl;
  zl.text = "";
  zl.fg = c(DIM);
  zl.bg = c(PANEL);
  zl.font = menlo(11);
  zl.anchor = "e";
  zl.width_px = number_width;
  _number = tk::label(row, zl);
  _number.pack("-side", "left", "-padx", 10);
  _cancel = _cx.pill(row, "Cancel", std::move(cancel), "ghost", 78, 26);
  _cancel.pack("-side", "left");

  // Centred over the main window, its bottom 60 px above the main window's bottom.
  over_main_window(_box, 1, 60);
  raise();
}

void ProgressBox::raise() {
  if (!_box.exists()) return;
  // Dropping the earlier job keeps repeated calls from piling up raises.
  _cx.tk().after_cancel(_raise_job);
  _raise_job = _cx.raise_later(_box);
}

void ProgressBox::set(double fraction, const std::string& number) {
  if (!_box.exists()) return;
  _bar.set(std::clamp(fraction, 0.0, 1.0));
  set_number(number);
}

void ProgressBox::set_number(const std::string& number) {
  if (_number.exists()) _cx.configure(_number, {{"-text", number}});
}

void ProgressBox::close() {
  // Cancelled before the window is destroyed, so that the job does not run for a window that is
  // gone.
  _cx.tk().after_cancel(_raise_job);
  _raise_job = 0;
  try {
    if (_box.exists()) _box.destroy();
  } catch (...) {
  }
  _box = {};
  _bar = {};
  _number = {};
  _cancel = {};
}

}  // namespace vistrel
