// The SQLite writer: each table of the output database made from its own statement, its live
// rows inserted through one prepared statement with every value bound as its storage class, its
// carved rows in a table of their own with where each was found; views, indexes and triggers
// re-created. Statements from the damaged file run one at a time, only of the expected kind.
#pragma once

#include "export/ExportWriter.h"

namespace lithorex {

// A name from the file as an SQL identifier that can only ever name itself.
std::u16string QuotedIdentifier(const std::u16string& name);

class SqliteWriter final : public ExportWriter {
 public:
  using ExportWriter::ExportWriter;

 protected:
  bool WriteRow(const RecoveredRow& row) override;
  bool WriteStatement(const std::u16string& sql) override;
};

}  // namespace lithorex
