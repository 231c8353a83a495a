// Pieces of split recordings for the recording tests, made with the real ffmpeg:
// chapters (H.264 MP4 with sound and a timecode), P2 sound files of a given
// length, P2 cards with a linked recording, and AVCHD-style transport streams.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace recording_media {

namespace fs = std::filesystem;

// A chapter: H.264 `size` ("160x90") at `rate` ("25", "30000/1001"), `frames`
// frames, AAC sound (a 440 Hz tone; ffmpeg's -frames:v ends it early), start
// timecode `tc`. Made once and cached.
fs::path chapter(const std::string& size, const std::string& rate, int frames, const std::string& tc);
// The same with sound exactly as long as the picture, as a camera writes it: a
// 440 Hz tone at -18 dBFS, or digital silence with `silent`; with `sound_beyond`,
// the sound runs that many frames past the last picture. The AAC sound starts
// with the encoder's priming packet, timed just before the first frame.
fs::path sounding_chapter(const std::string& size, const std::string& rate, int frames, const std::string& tc,
                          bool silent = false, int sound_beyond = 0);
// A mono PCM OP-Atom MXF of `frames` frames' length at 25 frames a second.
fs::path p2_channel(int frames);

// A P2 card at `root` holding one recording of `ids.size()` pieces of 10 frames
// at 25 (start 10:00:00:00, each piece starting where the one before ended), two
// channel files per piece, linked Previous/Next in order. `link` changes the
// links of piece i before the card is written (to break or loop the chain).
void make_p2_recording(const fs::path& root, const std::vector<std::string>& ids,
                       void (*link)(std::vector<vistrel_test::P2Clip>&) = nullptr);

// `pieces` transport streams of 10 frames each cut from one H.264/AC-3 stream
// (the clock runs on across them) as <dir>/BDMV/STREAM/00000.MTS …; with
// `separate_take`, one more file after them that is a recording of its own.
// Answers the STREAM folder.
fs::path make_avchd(const fs::path& dir, int pieces, bool separate_take);

// Links (or copies) `source` to `target`, making the folder.
void place(const fs::path& source, const fs::path& target);

}  // namespace recording_media
