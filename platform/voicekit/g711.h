#pragma once
// G.711 companding, mu-law and A-law, one sample at a time.
#include <cstdint>

namespace voicekit::g711 {

uint8_t LinearToMuLaw(int16_t sample);
int16_t MuLawToLinear(uint8_t code);
uint8_t LinearToALaw(int16_t sample);
int16_t ALawToLinear(uint8_t code);

}  // namespace voicekit::g711
