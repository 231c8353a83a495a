// Media made with the real ffmpeg for the core's tests (cached in the build tree).
#pragma once

#include <filesystem>

namespace core_media {

namespace fs = std::filesystem;

fs::path h264_23976();                      // long-GOP H.264 at 24000/1001, timecode 01:00:00:00, stereo
fs::path h264_25();                         // long-GOP H.264 at 25, timecode 10:00:00:00, no audio
fs::path h264_2997_drop();                  // long-GOP H.264 at 30000/1001, drop-frame timecode 01:00:00;00
fs::path timecode_on_data();                // H.264 whose timecode sits only on its data stream (01:00:00;00)
fs::path interlaced_tff();                  // MXF, MPEG-2, top field first with motion, timecode 10:00:00:00
fs::path interlaced_bff();                  // FFV1, bottom field first with motion
fs::path psf();                             // progressive motion flagged top field first
fs::path fields_red_green(bool top_first);  // first field red, second green (lossless 4:4:4)
fs::path two_audio_streams();               // H.264 with a 2-channel and an 8-channel audio stream
fs::path audio_only();                      // WAV
fs::path avc_intra();                       // H.264 High 4:2:2 Intra 10 bit
fs::path p2_mxf();                          // a small MPEG-2 MXF with container timecode 10:00:00:00 at 25
fs::path vp9_webm();                        // VP9 picture, Opus sound
fs::path av1_webm();                        // AV1 picture, no sound
fs::path prores_mov();                      // ProRes 422 HQ, PCM sound, timecode 01:00:00:00
fs::path dnxhd_opatom();                    // OP-Atom MXF: DNxHD 1080p25 picture only, timecode 10:00:00:00
fs::path pcm_opatom();                      // OP-Atom MXF: one mono PCM channel
fs::path mpeg2_ts();                        // MPEG-2 picture and MP2 sound in a transport stream, top field first

}  // namespace core_media
