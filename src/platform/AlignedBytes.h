// Bytes whose first one is on a 64-byte boundary, for large reads of the file. The kernel copies
// a read from its page cache about three times slower when the destination does not share the
// file offset's alignment, and a large vector's bytes start 16 bytes into a page: 262 MB read in
// 1 MiB runs took 0.13 s of system time into such a vector and 0.04 s into these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace lithorex {

template <class T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{64};
  CacheLineAllocator() = default;
  template <class U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
  void deallocate(T* p, size_t) { ::operator delete(p, kAlignment); }
  template <class U>
  bool operator==(const CacheLineAllocator<U>&) const { return true; }
};

using AlignedBytes = std::vector<uint8_t, CacheLineAllocator<uint8_t>>;

}  // namespace lithorex
