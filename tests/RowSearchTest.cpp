// The search's page filter: whether a page's bytes hold the needle, case ignored, as UTF-8,
// UTF-16LE or UTF-16BE, wherever on the page it lies (the filter tests sixteen places at a time,
// so the edges of those blocks and of the page matter), against a plain reading of every place.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "recovery/RowSearch.h"

namespace lithorex {
namespace {

std::vector<uint8_t> Utf16(const std::string& ascii, bool bigEndian) {
  std::vector<uint8_t> out;
  for (const char c : ascii) {
    if (bigEndian) out.push_back(0);
    out.push_back(static_cast<uint8_t>(c));
    if (!bigEndian) out.push_back(0);
  }
  return out;
}

// Every place of `page` read in turn: the needle (lower case ASCII) there in one of its forms.
bool HoldsByEveryPlace(const std::vector<uint8_t>& page, const std::string& needle) {
  const auto fold = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; };
  const size_t n = needle.size();
  for (size_t at = 0; at < page.size(); ++at) {
    bool utf8 = at + n <= page.size(), le = at + 2 * n <= page.size(), be = at >= 1 && at + 2 * n - 1 <= page.size();
    for (size_t k = 0; k < n; ++k) {
      const auto c = static_cast<uint8_t>(needle[k]);
      utf8 = utf8 && fold(page[at + k]) == c;
      le = le && fold(page[at + 2 * k]) == c && page[at + 2 * k + 1] == 0;
      be = be && fold(page[at + 2 * k]) == c && page[at + 2 * k - 1] == 0;
    }
    if (utf8 || le || be) return true;
  }
  return false;
}

TEST(PageHolds, NeedleAtEveryPlaceInEveryForm) {
  const struct {
    const char* needle;
    const char* written;  // as the page holds it
  } cases[] = {
      {"customer 12345", "CUSTOMER 12345"}, {"x", "X"},       {"o'neil", "O'Neil"},
      {"ab", "aB"},                         {"c-00", "c-00"}, {"a long needle of some thirty bytes", "A LONG needle of some thirty BYTES"},
  };
  for (const auto& c : cases)
    for (const int form : {0, 1, 2}) {
      const std::string written = c.written;
      const std::vector<uint8_t> bytes =
          form == 0 ? std::vector<uint8_t>(written.begin(), written.end()) : Utf16(written, form == 2);
      for (const size_t size : {bytes.size() + 1, size_t{47}, size_t{512}})
        for (size_t at = 0; at + bytes.size() <= size; ++at) {
          std::vector<uint8_t> page(size, '.');
          std::copy(bytes.begin(), bytes.end(), page.begin() + static_cast<std::ptrdiff_t>(at));
          EXPECT_TRUE(SearchNeedle(c.needle).PageHolds(ByteView(page))) << c.needle << " form " << form << " at " << at;
          // One character changed is no match.
          const size_t middle = written.size() / 2;
          page[at + (form == 0 ? middle : 2 * middle + (form == 2 ? 1 : 0))] = '#';
          EXPECT_EQ(SearchNeedle(c.needle).PageHolds(ByteView(page)), HoldsByEveryPlace(page, c.needle))
              << c.needle << " form " << form << " at " << at;
        }
    }
}

TEST(PageHolds, AgreesWithEveryPlaceOnRandomPages) {
  // Few distinct bytes, so that near matches (first and last characters right, others not, a
  // UTF-16 form without its zeros) are common.
  const uint8_t alphabet[] = {'a', 'B', 'b', 0, 'A', '1'};
  std::mt19937 random(7);
  for (const std::string needle : {"ab", "aba", "b1a", "a"})
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> page(1 + random() % 300);
      for (uint8_t& b : page) b = alphabet[random() % sizeof alphabet];
      EXPECT_EQ(SearchNeedle(needle).PageHolds(ByteView(page)), HoldsByEveryPlace(page, needle)) << needle;
    }
}

TEST(PageHolds, EmptyPageHoldsNothing) {
  EXPECT_FALSE(SearchNeedle("a").PageHolds(ByteView()));
}

}  // namespace
}  // namespace lithorex
