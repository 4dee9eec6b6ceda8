// The one bounds-checked path for reading file bytes: a view over a page or any byte range.
// Every read checks `n > size || offset > size - n`, which cannot overflow; a read that does
// not fit fails (returns false or the fallback) instead of touching memory outside the view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lithorex {

class ByteView {
 public:
  ByteView() = default;
  ByteView(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
  explicit ByteView(const std::vector<uint8_t>& bytes) : data_(bytes.data()), size_(bytes.size()) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  bool Has(size_t offset, size_t count) const { return count <= size_ && offset <= size_ - count; }

  // The sub-range [offset, offset + count), clamped to the view.
  ByteView Sub(size_t offset, size_t count) const {
    if (offset > size_) return {};
    return ByteView(data_ + offset, count < size_ - offset ? count : size_ - offset);
  }
  ByteView From(size_t offset) const { return Sub(offset, size_); }

  // Pointer to `count` readable bytes at `offset`, or nullptr when they are not all inside.
  const uint8_t* Ptr(size_t offset, size_t count) const {
    return Has(offset, count) ? data_ + offset : nullptr;
  }

  bool U8(size_t offset, uint8_t& out) const {
    if (!Has(offset, 1)) return false;
    out = data_[offset];
    return true;
  }
  bool U16(size_t offset, uint16_t& out) const {
    if (!Has(offset, 2)) return false;
    out = static_cast<uint16_t>((data_[offset] << 8) | data_[offset + 1]);
    return true;
  }
  bool U32(size_t offset, uint32_t& out) const {
    if (!Has(offset, 4)) return false;
    out = (uint32_t{data_[offset]} << 24) | (uint32_t{data_[offset + 1]} << 16) |
          (uint32_t{data_[offset + 2]} << 8) | data_[offset + 3];
    return true;
  }
  // Big-endian unsigned number of `count` (0..8) bytes.
  bool BigEndian(size_t offset, size_t count, uint64_t& out) const {
    if (count > 8 || !Has(offset, count)) return false;
    out = 0;
    for (size_t i = 0; i < count; ++i) out = (out << 8) | data_[offset + i];
    return true;
  }

  uint8_t U8Or(size_t offset, uint8_t fallback = 0) const {
    uint8_t v;
    return U8(offset, v) ? v : fallback;
  }
  uint16_t U16Or(size_t offset, uint16_t fallback = 0) const {
    uint16_t v;
    return U16(offset, v) ? v : fallback;
  }
  uint32_t U32Or(size_t offset, uint32_t fallback = 0) const {
    uint32_t v;
    return U32(offset, v) ? v : fallback;
  }

  // SQLite varint at `offset`: returns its length (1..9), or 0 when it runs off the view.
  size_t Varint(size_t offset, uint64_t& value) const {
    value = 0;
    for (size_t i = 0; i < 9; ++i) {
      uint8_t b;
      if (!U8(offset + i, b) || offset + i < offset) return 0;
      if (i == 8) {
        value = (value << 8) | b;
        return 9;
      }
      value = (value << 7) | (b & 0x7F);
      if (!(b & 0x80)) return i + 1;
    }
    return 0;
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace lithorex
