// Random (version 4) GUIDs and the two text forms the program writes them in.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace lithorex {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};
};

Guid NewGuid();

// "{%08lX-%04X-%04X-%04X-%012llX}": the last field as one 16-bit and one 48-bit number.
std::u16string GuidBraced(const Guid& g);
// "%X-%X-%X-%X%X-%X%X%X%X%X%X": every part in hexadecimal without leading zeros.
std::u16string GuidCompact(const Guid& g);

}  // namespace lithorex
