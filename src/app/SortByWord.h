// Sorting of many small items by a 64-bit word each: the grid's sorts handle a million rows, where
// counting bytes beats comparing pairs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lithorex::app {

// Sorts items[0, count) by word(item), a byte at a time from the lowest, each pass keeping the
// order of the one before: items of equal words stay in the order given. Bytes that all the items
// share are passed over. `spare` holds at least `count` items.
template <class Item, class Word>
void SortByWord(Item* items, size_t count, Item* spare, Word word) {
  std::vector<size_t> counts(8 * 256, 0);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t w = word(items[i]);
    for (int b = 0; b < 8; ++b) ++counts[256 * b + (w >> (8 * b) & 0xff)];
  }
  Item* from = items;
  Item* to = spare;
  for (int b = 0; b < 8 && count > 0; ++b) {
    size_t* place = counts.data() + 256 * b;
    if (place[word(from[0]) >> (8 * b) & 0xff] == count) continue;
    for (size_t next = 0, i = 0; i < 256; ++i) {
      const size_t here = place[i];
      place[i] = next;
      next += here;
    }
    for (size_t i = 0; i < count; ++i) to[place[word(from[i]) >> (8 * b) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != items) std::copy(from, from + count, items);
}

}  // namespace lithorex::app
