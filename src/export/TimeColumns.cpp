// Which columns of a table hold times, for an export that adds their decoded times.
#include "export/QuillonSQLiteParser.h"
#include "recovery/Timestamps.h"
#include "platform/Guard.h"

namespace lithorex {
namespace {

// Shows the detector the table's first live rows, then ends the read.
class TimeSample final : public RowSink {
 public:
  static constexpr size_t kRows = 4096;
  void BeginObject(const ObjectDescription& object) override {
    if (object.columns) detector.emplace(*object.columns);
  }
  bool WantsCarvedRows() const override { return false; }
  bool Row(const RecoveredRow& row) override {
    if (detector) detector->Add(row);
    return ++rows < kRows;
  }
  std::optional<timestamps::ColumnDetector> detector;
  size_t rows = 0;
};

}  // namespace

std::vector<timestamps::Encoding> QuillonSQLiteParser::DetectTimeColumns(const std::u16string& tableName) {
  try {
    TimeSample sample;
    // A dropped table or lost object has only carved rows: they are the sample.
    struct CarvedSample final : public RowSink {
      TimeSample& inner;
      explicit CarvedSample(TimeSample& s) : inner(s) {}
      void BeginObject(const ObjectDescription& object) override { inner.BeginObject(object); }
      bool WantsLiveRows() const override { return false; }
      bool Row(const RecoveredRow& row) override { return inner.Row(row); }
    } carved(sample);
    const bool carvedOnly = Current().CarvedOnly(tableName);
    const bool wasExporting = exporting_;
    ReadTableInto(tableName, carvedOnly ? static_cast<RowSink&>(carved) : sample, {});
    exporting_ = wasExporting;
    return sample.detector ? sample.detector->Decide() : std::vector<timestamps::Encoding>();
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return {};
  }
}

}  // namespace lithorex
