// Counting a table's cells without decoding them.
#include "reader/CellCount.h"

#include "reader/Format.h"

namespace lithorex {
namespace {

// Sums table-leaf cell counts by running a visitor through the tree walk, which caps each count
// before passing it on.
class CellCounter final : public BTreeVisitor {
 public:
  explicit CellCounter(const WalkHooks& hooks) : hooks_(hooks) {}
  bool StopRequested() override { return hooks_.Stop(); }
  bool Leaf(const ByteView& page, size_t headerOffset, int64_t, int cellCount) override {
    // Index pages, interior ones included, also arrive here and must not add to the sum.
    if (page.U8Or(headerOffset + format::kPageType) == format::kLeafTablePage) cells += cellCount;
    return true;
  }
  int64_t cells = 0;

 private:
  const WalkHooks& hooks_;
};

}  // namespace

int64_t CountLeafCells(DatabaseFile& file, int64_t root, const WalkHooks& hooks) {
  const DamageCounters before = file.damage;
  CellCounter counter(hooks);
  std::vector<uint8_t> buffer;
  WalkBounds bounds;
  // A stopped walk or unreadable root returns false, yet the cells counted so far still stand.
  BTreeWalker(file, counter).page_usage_btree(buffer, root, bounds);
  file.damage = before;
  return counter.cells;
}

}  // namespace lithorex
