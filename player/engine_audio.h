// The sound side of the engine as pure rules: which filter graph joins the
// sound tracks, which filter chain switches single tracks, and which volume is
// heard at a given rate. Kept apart from mpv so the rules read on their own.
//
// How tracks are switched: all sound tracks are joined once per clip into one
// multichannel stream (`lavfi-complex` with amerge, fixed for the life of the
// clip, so mpv never has to reselect tracks); a `pan` filter in the ordinary
// audio chain (`af`) mixes that stream down to stereo with a gain of 1 or 0 per
// track. Switching replaces only that audio filter: the picture is untouched.
#pragma once

#include <string>
#include <vector>

#include "player/tavlo_player.h"

namespace tavlo_player::engine {

// The track records for sound streams with these channel counts.
std::vector<AudioTrack> audio_tracks(const std::vector<int>& channels);

// The filter that lays sound on its timestamps: silence where the sound leaves
// a gap, cut where it overlaps. A timeline of pieces needs it: a piece whose
// sound ends before its picture leaves a gap up to the next piece's sound,
// which mpv would play at once, and its clock, led by the sound, would run the
// pictures in between through too fast. Gaps under half a frame are evened
// out by stretching the sound a little instead.
inline constexpr const char* TIMED_SOUND = "aresample=async=1:min_hard_comp=0.02";

// "[aid1][aid2]amerge=inputs=2[ao]" for two or more tracks, "" otherwise.
// `timed`: each track goes through TIMED_SOUND before the merge (amerge joins
// its inputs sample by sample, so a track's gap would shift the tracks after
// it against each other), with the layout of its channel count.
std::string merge_graph(const std::vector<AudioTrack>& tracks, bool timed = false);

// The `af` value for these flags ("" when nothing needs switching): a stereo
// pan over the merged channels for two or more tracks, a mute for one track
// switched off. A flag beyond the list counts as on.
std::string mix_filter(const std::vector<AudioTrack>& tracks, const std::vector<bool>& flags);

// The whole `af` value: mix_filter, after TIMED_SOUND when `timed` and the one
// track is not merged (merged tracks are timed in merge_graph).
std::string audio_chain(const std::vector<AudioTrack>& tracks, const std::vector<bool>& flags, bool timed);

// The volume heard at `rate`: the set volume at ±1 (or always with scrub audio
// on), else 0; clamped to 0..1.
double volume_for_rate(double volume, bool scrub_audio, double rate);

}  // namespace tavlo_player::engine
