// Ranks many texts in the order of the locale's collation, as QCollator (case ignored) orders
// them, without a collator comparison per pair nor a collator sort key per text: a sort of a
// million distinct names has to take well under a second.
#pragma once

#include <QLocale>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace lithorex::app {

class CollationRanks {
 public:
  explicit CollationRanks(const QLocale& locale = QLocale());
  ~CollationRanks();
  CollationRanks(const CollationRanks&) = delete;
  CollationRanks& operator=(const CollationRanks&) = delete;

  // 1 + each text's place among the distinct texts in collation order (texts the collation does
  // not tell apart share one) for texts given distinct, as UTF-8.
  std::vector<uint32_t> Rank(const std::vector<std::string_view>& texts);

  // How the last Rank() went, for the benchmark: texts keyed from their characters' weights,
  // texts keyed by walking them whole, and whether the collator's own sort keys were needed.
  struct Counts {
    size_t byCharacter = 0;
    size_t walked = 0;
    bool collatorKeys = false;
  };
  Counts LastCounts() const { return counts_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  Counts counts_;
};

}  // namespace lithorex::app
