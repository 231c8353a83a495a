// Saving a recording as one file: see recording_save.h.
#include "vistrel/routes/recording_save.h"

#include <cmath>
#include <filesystem>
#include <thread>

#include "core/tavlo_core.h"
#include "core/text_util.h"
#include "vistrel/base/text.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

// Milliseconds between two looks at the join's state, so a finished join is noticed at most about
// this much later.
constexpr int CHECK_MS = 200;  // how often the progress window follows the join

}  // namespace

// The callback captures `this`. `_searches` is declared last, so it is built after the other
// members and destroyed before them.
RecordingSave::RecordingSave(Context& cx)
    : _cx(cx), _progress(cx), _searches(std::make_unique<Mailbox<Found>>([this] { _found(); })) {}

RecordingSave::~RecordingSave() {
  // The pending timer holds `this`, so it must be gone before the object is.
  _cx.tk().after_cancel(_check_job);
  // The join's destructor ends ffmpeg and removes its work file.
  _join.reset();
}

void RecordingSave::save(const std::string& clip, const std::string& folder) {
  if (_join) {
    _cx.say("The recording is still being saved.", true);
    return;
  }
  if (clip.empty()) {
    _cx.say("No clip selected.", true);
    return;
  }
  // Finding the pieces reads their files (a slow card may take a while).
  _cx.say("Looking for the pieces of the recording\u2026");
  // The worker captures copies and the mailbox's box, not `this`, so it touches no member. Each
  // search takes the next number, which makes the answers of earlier ones stale.
  std::thread([box = _searches->box(), number = ++_asked, clip, folder] {
    Found found{number, folder, {}};
    // An exception leaving a detached thread would end the program, so a failed search still posts
    // an answer.
    try {
      found.recording = tavlo_core::find_recording(clip);
    } catch (const std::exception&) {
      found.recording.unreadable = true;
    }
    box->post(std::move(found));
  }).detach();
}

void RecordingSave::_found() {
  for (auto& f : _searches->empty()) {
    // With searches 1 and 2 under way `_asked` is 2, so answer 1 is dropped. A join started
    // meanwhile also discards the answer, since only one runs at a time.
    if (f.number != _asked || _join) continue;
    const tavlo_core::Recording& r = f.recording;
    if (!r.spanned()) {
      std::string text = "This clip is not split over several files: there is nothing to join.";
      if (!r.notes.empty()) text += " " + r.notes.front();
      _cx.say(text, true);
      continue;
    }
    _cx.say("");
    // An empty target means the dialog was cancelled or raised a Tk error; nothing starts then.
    const std::string target = _ask_target(r, f.folder);
    if (!target.empty()) _start(r, target);
  }
}

std::string RecordingSave::_ask_target(const tavlo_core::Recording& recording, const std::string& folder) {
  const fs::path first(recording.pieces.front().path);
  // The render folder, made if needed as for copies (a card is often read-only);
  // the recording's own folder when it cannot be made.
  std::error_code ec;
  if (!folder.empty()) fs::create_directories(folder, ec);
  // An empty or uncreatable folder fails this test, and the dialog opens beside the first piece. A
  // first piece "A01.mov" suggests "A01_recording.mov".
  const std::string start = fs::is_directory(folder, ec) ? folder : first.parent_path().string();
  try {
    return _cx.tk().call("tk_getSaveFile", "-title", "Save recording as one file", "-parent", ".", "-initialdir",
                         start, "-initialfile", first.stem().string() + "_recording.mov", "-defaultextension",
                         ".mov", "-filetypes", "{{QuickTime movie} {.mov}}");
  } catch (const tk::Error&) {
    return {};
  }
}

void RecordingSave::_start(const tavlo_core::Recording& recording, const std::string& target) {
  std::string error;
  _join = tavlo_core::RecordingJoin::start(recording, target, &error, _cx.tool_path("ffmpeg"));
  if (!_join) {
    _cx.say(error.empty() ? "Saving the recording failed." : error, true);
    return;
  }
  const std::string text = textf("%s \u2014 %zu pieces", tavlo_core::utf8_replace(fs::path(target).filename().string()).c_str(),
                                 recording.pieces.size());
  _progress.open("recording", "Saving recording", text, 64, [this] { _cancel(); });
  _check();
}

// Runs once directly from `_start`, then re-arms itself while the join is running. Any other state
// ends the polling, reports the result and frees the join, which lets `save` accept the next
// request.
void RecordingSave::_check() {
  _check_job = 0;
  if (!_join) return;
  if (_join->state() == tavlo_core::RecordingJoin::State::Running) {
    // Without a known fraction the bar and label stay as they were; 0.456 shows as "46 %".
    if (const auto fraction = _join->progress()) _progress.set(*fraction, textf("%d %%", static_cast<int>(std::lround(*fraction * 100))));
    _check_job = _cx.tk().after(CHECK_MS, [this] { _check(); });
    return;
  }
  const bool failed = _join->state() == tavlo_core::RecordingJoin::State::Failed;
  _cx.say(_join->result_text(), failed);
  _join.reset();
  _progress.close();
}

void RecordingSave::_cancel() {
  // Only asks the join to stop. `_check` sees the state change, reports it and closes the window,
  // so `running()` stays true until then.
  if (_join) _join->cancel();
}

}  // namespace vistrel
