// A recording whose pieces are cuts of one transport stream (AVCHD's 00000.MTS,
// 00001.MTS …: the clock runs on from piece to piece, each cut at a packet
// boundary) played by mpv as the one stream it was: libavformat's concat
// protocol reads the pieces one after the other. mpv's timeline cannot take
// such pieces: it seeks each piece through libavformat's transport stream
// search, which lands after the piece's first pictures or at its end.
//
// The protocol's text splits at '|' and reads ':' as a protocol name, so no
// file name of the user's reaches it: the pieces are linked under plain names
// in a private folder, which lives as long as the JoinedStream.
//
// Thread-safety: a JoinedStream belongs to one thread (the engine's main thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/tavlo_player.h"

namespace tavlo_player::engine {

// True when each piece's first picture comes where the piece before ended:
// piece i+1 starts `lengths[i]` frames after piece i, within half a frame.
// `starts` are the first pictures' times as the files stamp them (seconds).
bool clock_runs_on(const std::vector<double>& starts, const std::vector<std::int64_t>& lengths, Rational fd);

class JoinedStream {
 public:
  // Links `paths` (absolute) into a new private folder; nothing (and `error`)
  // when the folder or a link cannot be made.
  static std::unique_ptr<JoinedStream> make(const std::vector<std::string>& paths, std::string* error);
  ~JoinedStream();  // removes the links and the folder
  JoinedStream(const JoinedStream&) = delete;
  JoinedStream& operator=(const JoinedStream&) = delete;

  // What mpv loads: the pieces as one stream.
  const std::string& url() const { return url_; }

 private:
  JoinedStream(std::string folder, std::string url) : folder_(std::move(folder)), url_(std::move(url)) {}
  const std::string folder_;
  const std::string url_;
};

}  // namespace tavlo_player::engine
