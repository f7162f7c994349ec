#pragma once

#include <string>

// Sound for the vesk page, as the program sends it: base64 of 16-bit little-endian samples.
namespace tavrel::test {

// Block `index` of the microphone at 16 kHz, 320 samples (20 ms) each: quiet noise for the
// analyser's calibration during the first second, then a 140 Hz voice with harmonics whose
// loudness rises and falls four times a second.
std::string mic_block(int index);

// `ms` of a 220 Hz tone at 24 kHz, as reply audio.
std::string reply_chunk(int ms);

// Reply chunk `index` at 24 kHz: 100 ms of the microphone's voice at 180 Hz, as a spoken reply
// streams in one chunk after another.
std::string spoken_chunk(int index);

}  // namespace tavrel::test
