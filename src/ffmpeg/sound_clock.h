#pragma once
// How every sound the program takes from a file is put on its picture's
// clock before anything cuts or joins it.

namespace tlv::ffmpeg {

// Each sample at its own timestamp from the file's 0 on (the seek's, after a
// seek), silence where the file has none (its sound starts late, it dropped
// buffers) and what a timestamp puts again over sound already placed
// dropped; any step between the timestamps and the samples of more than
// 4 ms, well within half a frame, is mended (ffmpeg's default of 0.1 s
// would pass over shorter gaps). From then on a sound's timestamps count its
// samples at 48 kHz, and every cut after this takes its sound by time.
inline constexpr const char* kOnThePicturesClock =
    "aresample=48000:async=1:min_hard_comp=0.004:first_pts=0";

}  // namespace tlv::ffmpeg
