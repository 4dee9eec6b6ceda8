// SHA-256 as FIPS 180-4 defines it and MD5 as RFC 1321 does. Their round constants are derived
// here from the definitions (fractional parts of square and cube roots of primes, and of
// sines) rather than written out.
#include "platform/Digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <future>
#include <vector>

#include "platform/Text.h"

namespace lithorex {
namespace {

constexpr size_t kBlockBytes = 64;
constexpr size_t kReadBytes = size_t{1} << 20;

uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

std::array<int, 64> FirstPrimes() {
  std::array<int, 64> primes{};
  int count = 0;
  for (int n = 2; count < 64; ++n) {
    bool prime = true;
    for (int d = 2; d * d <= n && prime; ++d) prime = n % d != 0;
    if (prime) primes[count++] = n;
  }
  return primes;
}

// The first 32 bits of the fractional part of x.
uint32_t Fraction32(double x) { return static_cast<uint32_t>((x - std::floor(x)) * 4294967296.0); }

struct Sha256Constants {
  std::array<uint32_t, 8> initial;
  std::array<uint32_t, 64> k;
  Sha256Constants() {
    const auto primes = FirstPrimes();
    for (int i = 0; i < 8; ++i) initial[i] = Fraction32(std::sqrt(static_cast<double>(primes[i])));
    for (int i = 0; i < 64; ++i) k[i] = Fraction32(std::cbrt(static_cast<double>(primes[i])));
  }
};
const Sha256Constants& Sha() {
  static const Sha256Constants constants;
  return constants;
}

struct Md5Constants {
  std::array<uint32_t, 64> t;
  Md5Constants() {
    for (int i = 0; i < 64; ++i) t[i] = static_cast<uint32_t>(std::floor(4294967296.0 * std::fabs(std::sin(i + 1.0))));
  }
};
const Md5Constants& Md5Table() {
  static const Md5Constants constants;
  return constants;
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// Feeds `data` through 64-byte blocks, keeping a partial block in `buffer`.
template <class Hasher>
void Feed(Hasher& hasher, std::array<uint8_t, 64>& buffer, size_t& buffered, const uint8_t* data, size_t length) {
  while (length > 0) {
    if (buffered == 0 && length >= kBlockBytes) {
      hasher(data);
      data += kBlockBytes;
      length -= kBlockBytes;
      continue;
    }
    const size_t take = std::min(length, kBlockBytes - buffered);
    std::copy(data, data + take, buffer.begin() + static_cast<std::ptrdiff_t>(buffered));
    buffered += take;
    data += take;
    length -= take;
    if (buffered == kBlockBytes) {
      hasher(buffer.data());
      buffered = 0;
    }
  }
}

// The padding both digests end with: 0x80, zeros, then the bit length in 8 bytes.
std::array<uint8_t, 72> Padding(uint64_t byteLength, size_t buffered, bool bigEndian, size_t& padLength) {
  std::array<uint8_t, 72> pad{};
  pad[0] = 0x80;
  const size_t zeros = (buffered < 56 ? 56 - buffered : 120 - buffered) - 1;
  const uint64_t bits = byteLength * 8;
  for (int i = 0; i < 8; ++i)
    pad[1 + zeros + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (bigEndian ? 56 - 8 * i : 8 * i));
  padLength = 1 + zeros + 8;
  return pad;
}

}  // namespace

Sha256::Sha256() : state_(Sha().initial) {}

void Sha256::Block(const uint8_t* p) {
  const auto& k = Sha().k;
  uint32_t w[64];
  for (int t = 0; t < 16; ++t)
    w[t] = uint32_t{p[4 * t]} << 24 | uint32_t{p[4 * t + 1]} << 16 | uint32_t{p[4 * t + 2]} << 8 | p[4 * t + 3];
  for (int t = 16; t < 64; ++t) {
    const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int t = 0; t < 64; ++t) {
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[t] + w[t];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state_[0] += a, state_[1] += b, state_[2] += c, state_[3] += d;
  state_[4] += e, state_[5] += f, state_[6] += g, state_[7] += h;
}

void Sha256::Update(const uint8_t* data, size_t length) {
  length_ += length;
  auto block = [this](const uint8_t* p) { Block(p); };
  Feed(block, buffer_, buffered_, data, length);
}

std::string Sha256::HexDigest() {
  size_t padLength = 0;
  const auto pad = Padding(length_, buffered_, true, padLength);
  auto block = [this](const uint8_t* p) { Block(p); };
  Feed(block, buffer_, buffered_, pad.data(), padLength);
  uint8_t out[32];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
  return Hex(out, sizeof out);
}

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::Block(const uint8_t* p) {
  static constexpr int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  const auto& t = Md5Table().t;
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t{p[4 * i]} | uint32_t{p[4 * i + 1]} << 8 | uint32_t{p[4 * i + 2]} << 16 | uint32_t{p[4 * i + 3]} << 24;
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f = 0;
    int word = 0;
    switch (round) {
      case 0: f = (b & c) | (~b & d), word = i; break;
      case 1: f = (b & d) | (c & ~d), word = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d, word = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d), word = (7 * i) % 16; break;
    }
    const uint32_t next = b + Rotl(a + f + x[word] + t[i], kShifts[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state_[0] += a, state_[1] += b, state_[2] += c, state_[3] += d;
}

void Md5::Update(const uint8_t* data, size_t length) {
  length_ += length;
  auto block = [this](const uint8_t* p) { Block(p); };
  Feed(block, buffer_, buffered_, data, length);
}

std::string Md5::HexDigest() {
  size_t padLength = 0;
  const auto pad = Padding(length_, buffered_, false, padLength);
  auto block = [this](const uint8_t* p) { Block(p); };
  Feed(block, buffer_, buffered_, pad.data(), padLength);
  uint8_t out[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(state_[i] >> (8 * j));
  return Hex(out, sizeof out);
}

FileDigests DigestFile(const std::u16string& path, bool withMd5) {
  FileDigests digests;
  const int fd = ::open(Utf16ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return digests;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    digests.size = st.st_size;
    digests.modifiedSeconds = st.st_mtim.tv_sec;
    digests.modifiedNanoseconds = st.st_mtim.tv_nsec;
  }
  Sha256 sha;
  Md5 md5;
  std::vector<uint8_t> buffer(kReadBytes);
  int64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      digests.read = n == 0;
      break;
    }
    std::future<void> md5Done;
    if (withMd5)
      md5Done = std::async(std::launch::async, [&md5, &buffer, n] { md5.Update(buffer.data(), static_cast<size_t>(n)); });
    sha.Update(buffer.data(), static_cast<size_t>(n));
    if (md5Done.valid()) md5Done.get();
    total += n;
  }
  ::close(fd);
  digests.size = total;
  digests.sha256 = sha.HexDigest();
  if (withMd5) digests.md5 = md5.HexDigest();
  return digests;
}

}  // namespace lithorex
