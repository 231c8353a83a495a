/*
 * Turns channel counts into track records and those records into filter text, keeping no state
 * between calls. merge_graph joins the tracks in list order, and mix_filter then addresses the
 * joined stream by running channel number. Both therefore need the same list in the same order,
 * with counts that match the streams.
 */
#include "player/engine_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavlo_player::engine {

std::vector<AudioTrack> audio_tracks(const std::vector<int>& channels) {
  std::vector<AudioTrack> tracks;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    AudioTrack t;
    t.index = static_cast<int>(i);
    t.track_id = t.index + 1;  // mpv's audio track id
    t.channels = std::max(0, channels[i]);
    t.label = "A" + std::to_string(i + 1);
    tracks.push_back(t);
  }
  return tracks;
}

namespace {

// A layout for a stream of `channels` channels: amerge needs one on every
// input, and a mono sound file may name none.
std::string layout_of(int channels) {
  // A count of 0 is named mono here and counts as one channel in mix_filter, so the two agree.
  if (channels <= 1) return "mono";
  if (channels == 2) return "stereo";
  return std::to_string(channels) + "c";
}

bool flag_at(const std::vector<bool>& flags, std::size_t i) { return i >= flags.size() || flags[i]; }

void add_term(std::string& side, double gain, int channel) {
  char term[48];
  std::snprintf(term, sizeof term, "%s%g*c%d", side.empty() ? "" : "+", gain, channel);
  side += term;
}

}  // namespace

std::string merge_graph(const std::vector<AudioTrack>& tracks, bool timed) {
  if (tracks.size() < 2) return "";
  std::string timing, inputs;
  for (const AudioTrack& t : tracks) {
    const std::string id = std::to_string(t.track_id);
    if (!timed) {
      inputs += "[aid" + id + "]";
      continue;
    }
    timing +=
        "[aid" + id + "]" + TIMED_SOUND + ",aformat=channel_layouts=" + layout_of(t.channels) + "[timed" + id + "];";
    inputs += "[timed" + id + "]";
  }
  return timing + inputs + "amerge=inputs=" + std::to_string(tracks.size()) + "[ao]";
}

std::string mix_filter(const std::vector<AudioTrack>& tracks, const std::vector<bool>& flags) {
  if (tracks.empty()) return "";
  if (tracks.size() == 1) return flag_at(flags, 0) ? "" : "@tavlo_mix:lavfi=[volume=0]";
  // Left and right of the stereo mix. Mono tracks go to both sides, stereo
  // tracks keep their sides, further channels join both at half gain.
  std::string left, right;
  int first = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // A track switched off keeps its terms at gain 0, so neither side of the pan ends up empty.
    const double g = flag_at(flags, i) ? 1.0 : 0.0;
    const int n = std::max(1, tracks[i].channels);
    if (n == 1) {
      add_term(left, g, first);
      add_term(right, g, first);
    } else {
      add_term(left, g, first);
      add_term(right, g, first + 1);
      for (int c = 2; c < n; ++c) {
        add_term(left, g * 0.5, first + c);
        add_term(right, g * 0.5, first + c);
      }
    }
    // Advances for silent tracks too, since the merged stream still carries their channels. Tracks
    // of 1 and 2 channels, both on, give left 1*c0+1*c1 and right 1*c0+1*c2.
    first += n;
  }
  // With "=" pan uses the gains as written; "<" would renormalise them, and switching one track
  // would change the level of the others.
  return "@tavlo_mix:lavfi=[pan=stereo|c0=" + left + "|c1=" + right + "]";
}

std::string audio_chain(const std::vector<AudioTrack>& tracks, const std::vector<bool>& flags, bool timed) {
  const std::string mix = mix_filter(tracks, flags);
  if (!timed || tracks.size() != 1) return mix;
  const std::string timing = std::string("@tavlo_timed:lavfi=[") + TIMED_SOUND + "]";
  return mix.empty() ? timing : timing + "," + mix;
}

double volume_for_rate(double volume, bool scrub_audio, double rate) {
  // The sign is dropped, so reverse at -1 is heard as well; 1.005 still counts as normal speed,
  // 1.02 does not.
  const bool normal = std::fabs(std::fabs(rate) - 1.0) < 0.01;
  const double v = (scrub_audio || normal) ? volume : 0.0;
  return std::clamp(v, 0.0, 1.0);
}

}  // namespace tavlo_player::engine
