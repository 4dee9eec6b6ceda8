// Random (version 4) GUIDs.
#include "platform/Guid.h"

#include <cstdio>
#include <random>

namespace lithorex {

// Builds a GUID from two 64-bit draws of a per-thread generator and formats it as text in two
// ways. Each thread seeds its own engine once, so NewGuid needs no lock. Only the braced form pads
// with zeros and so has a fixed length.
Guid NewGuid() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  const uint64_t hi = engine(), lo = engine();
  Guid g;
  g.data1 = static_cast<uint32_t>(hi >> 32);
  g.data2 = static_cast<uint16_t>(hi >> 16);
  // The top hex digit is replaced: low bits 0xFABC become 0x4ABC.
  g.data3 = static_cast<uint16_t>((hi & 0x0FFF) | 0x4000);  // version 4
  for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<uint8_t>(lo >> (56 - 8 * i));
  g.data4[0] = static_cast<uint8_t>((g.data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

std::u16string GuidBraced(const Guid& g) {
  unsigned long long tail = 0;
  for (int i = 2; i < 8; ++i) tail = (tail << 8) | g.data4[i];
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "{%08lX-%04X-%04X-%04X-%012llX}",
                              static_cast<unsigned long>(g.data1), g.data2, g.data3,
                              (g.data4[0] << 8) | g.data4[1], tail);
  return std::u16string(buf, buf + n);
}

std::u16string GuidCompact(const Guid& g) {
  char buf[64];
  const auto& d = g.data4;
  // Without padding the bytes cannot be told apart again: 01 23 and 12 03 both print as "123".
  const int n = std::snprintf(buf, sizeof buf, "%X-%X-%X-%X%X-%X%X%X%X%X%X",
                              static_cast<unsigned>(g.data1), g.data2, g.data3, d[0], d[1], d[2],
                              d[3], d[4], d[5], d[6], d[7]);
  return std::u16string(buf, buf + n);
}

}  // namespace lithorex
