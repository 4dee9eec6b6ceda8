// R-tree virtual tables keep their rows nowhere but in the node blobs of their %_node shadow
// table: a node is a 2-byte tree depth (meaningful in the root, node 1), a 2-byte entry count,
// then per entry a 64-bit rowid (a child node's number in an interior node) and two coordinates
// per dimension, 32-bit floats (or 32-bit integers for rtree_i32), all big-endian. The rows are
// the entries of the leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "catalog/SchemaRecord.h"
#include "reader/Record.h"

namespace lithorex {

struct RtreeShape {
  size_t coordinates = 0;  // two per dimension, 2 to 10
  bool integers = false;   // rtree_i32
  // Columns after the coordinates whose values %_rowid holds (its columns a0, a1, ...).
  size_t auxiliary = 0;
};
// The shape of a virtual table of module rtree or rtree_i32 (its first column is the rowid, its
// auxiliary columns come last); none for another module, or columns no R-tree has.
std::optional<RtreeShape> RtreeShapeOf(const VirtualTableInfo& info);

// One leaf node's bytes and where the row that held them was.
struct RtreeNode {
  std::string bytes;
  int64_t page = 0;
  uint32_t offset = 0;
};

// Hands `row` every leaf entry, each rowid once: the leaves are the nodes at the root's depth
// below it, and, where damage cut the tree, the nodes %_rowid names as holding rows
// (`rowNodes`). `row` gets the node the entry is in and the values (rowid, then the
// coordinates); false from it ends the reading.
void ReadRtreeLeaves(const std::map<int64_t, RtreeNode>& nodes, const std::set<int64_t>& rowNodes, const RtreeShape& shape,
                     const std::function<bool(const RtreeNode& node, ItemList values)>& row);

}  // namespace lithorex
