// R-tree rows from their node blobs.
#include "recovery/RtreeNodes.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "reader/ByteView.h"

namespace lithorex {
namespace {

// Recognises R-tree tables by module and column count, then turns their node blobs into rows. The
// reader goes down from the root one level at a time, adds the nodes named in `rowNodes` that it
// has not met, and decodes the entries of the resulting leaves. One set keeps a node from being
// visited twice, another keeps a rowid from being handed out twice.
constexpr char16_t kRtreeModule[] = u"rtree";
constexpr char16_t kRtreeIntegerModule[] = u"rtree_i32";
constexpr size_t kMinCoordinates = 2, kMaxCoordinates = 10;
// A node: its depth, its entry count, then the entries.
constexpr size_t kNodeDepth = 0, kNodeEntryCount = 2, kNodeEntries = 4;
constexpr size_t kEntryRowidSize = 8, kCoordinateSize = 4;
// SQLite's R-trees are never deeper than this.
constexpr int kMaxRtreeDepth = 40;
constexpr int64_t kRootNode = 1;

}  // namespace

std::optional<RtreeShape> RtreeShapeOf(const VirtualTableInfo& info) {
  if (info.module != kRtreeModule && info.module != kRtreeIntegerModule) return std::nullopt;
  if (info.columns.empty() || info.auxiliary.size() != info.columns.size() || info.auxiliary.front()) return std::nullopt;
  // SQLite refuses a coordinate after an auxiliary column.
  const size_t auxiliary = static_cast<size_t>(std::count(info.auxiliary.begin(), info.auxiliary.end(), true));
  if (!std::is_partitioned(info.auxiliary.begin(), info.auxiliary.end(), [](bool plus) { return !plus; })) return std::nullopt;
  const size_t coordinates = info.columns.size() - 1 - auxiliary;
  if (coordinates < kMinCoordinates || coordinates > kMaxCoordinates || coordinates % 2 != 0) return std::nullopt;
  return RtreeShape{coordinates, info.module == kRtreeIntegerModule, auxiliary};
}

void ReadRtreeLeaves(const std::map<int64_t, RtreeNode>& nodes, const std::set<int64_t>& rowNodes, const RtreeShape& shape,
                     const std::function<bool(const RtreeNode& node, ItemList values)>& row) {
  const size_t entrySize = kEntryRowidSize + kCoordinateSize * shape.coordinates;
  const auto entries = [&](const RtreeNode& node) {
    const ByteView view(reinterpret_cast<const uint8_t*>(node.bytes.data()), node.bytes.size());
    // With 4 coordinates an entry takes 24 bytes, so a 100-byte node gives at most (100 - 4) / 24
    // = 4 entries, whatever its count says.
    const size_t count = view.U16Or(kNodeEntryCount);
    // A count larger than the node holds gives the entries it does hold.
    return std::min(count, view.size() >= kNodeEntries ? (view.size() - kNodeEntries) / entrySize : 0);
  };
  // The first 8 bytes of an entry are a child's number in an interior node and the rowid in a
  // leaf, so both passes use this.
  const auto childOf = [&](const RtreeNode& node, size_t k) {
    uint64_t raw = 0;
    ByteView(reinterpret_cast<const uint8_t*>(node.bytes.data()), node.bytes.size())
        .BigEndian(kNodeEntries + k * entrySize, kEntryRowidSize, raw);
    return static_cast<int64_t>(raw);
  };

  // The leaves: the nodes the root's depth below it, each once; then those %_rowid names.
  std::vector<int64_t> leaves;
  std::set<int64_t> reached;
  if (const auto root = nodes.find(kRootNode); root != nodes.end()) {
    const ByteView view(reinterpret_cast<const uint8_t*>(root->second.bytes.data()), root->second.bytes.size());
    // Depth 0 makes the root itself the only leaf; the cap bounds the descent when the stored
    // depth is damaged.
    const int depth = std::min<int>(view.U16Or(kNodeDepth), kMaxRtreeDepth);
    std::vector<int64_t> level{kRootNode};
    reached.insert(kRootNode);
    for (int d = 0; d < depth; ++d) {
      std::vector<int64_t> next;
      for (const int64_t n : level) {
        const RtreeNode& node = nodes.at(n);
        for (size_t k = 0, count = entries(node); k < count; ++k) {
          const int64_t child = childOf(node, k);
          // Only nodes present in the map go on, which keeps the `nodes.at` lookups from throwing,
          // and a child that points back to a visited node is dropped.
          if (nodes.count(child) && reached.insert(child).second) next.push_back(child);
        }
      }
      level = std::move(next);
    }
    leaves = std::move(level);
  }
  // Without a root all leaves come from here.
  for (const int64_t n : rowNodes)
    if (nodes.count(n) && reached.insert(n).second) leaves.push_back(n);

  std::set<int64_t> rowids;
  for (const int64_t n : leaves) {
    const RtreeNode& node = nodes.at(n);
    const ByteView view(reinterpret_cast<const uint8_t*>(node.bytes.data()), node.bytes.size());
    for (size_t k = 0, count = entries(node); k < count; ++k) {
      const size_t at = kNodeEntries + k * entrySize;
      const int64_t rowid = childOf(node, k);
      // The first entry with a rowid wins, and leaves found through the tree come before those
      // added from `rowNodes`.
      if (!rowids.insert(rowid).second) continue;
      ItemList values;
      values.push_back(ITEM::Integer(rowid));
      for (size_t c = 0; c < shape.coordinates; ++c) {
        uint32_t raw = 0;
        view.U32(at + kEntryRowidSize + c * kCoordinateSize, raw);
        // The same 4 bytes serve both kinds: 0x3F800000 is 1.0 as a float and 1065353216 as an
        // integer.
        if (shape.integers) values.push_back(ITEM::Integer(static_cast<int32_t>(raw)));
        else values.push_back(ITEM::Real(static_cast<double>(std::bit_cast<float>(raw))));
      }
      if (!row(node, std::move(values))) return;
    }
  }
}

}  // namespace lithorex
