// An export's writer on a thread of its own: the table reader decodes the next rows while the
// writer writes these, so an export uses both cores. Rows reach the writer in batches, in the
// order they were read; the writer's BeginObject, Statement and EndObject run on the reader's
// thread with no row in flight. The writer's thread never calls the progress callback (a
// program's windows belong to its own thread): it sees a stop the reader's thread has seen.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "export/ExportWriter.h"

namespace lithorex {

class ExportPipeline final : public RowSink {
 public:
  explicit ExportPipeline(std::unique_ptr<ExportWriter> writer);
  // Waits for the rows in flight, then ends the writer's thread.
  ~ExportPipeline() override;
  ExportPipeline(const ExportPipeline&) = delete;
  ExportPipeline& operator=(const ExportPipeline&) = delete;

  void BeginObject(const ObjectDescription& object) override;
  bool WantsCarvedRows() const override { return writer_->WantsCarvedRows(); }
  bool WantsLiveRows() const override { return writer_->WantsLiveRows(); }
  bool Row(const RecoveredRow& row) override { return TakeRow(RecoveredRow(row)); }
  bool TakeRow(RecoveredRow&& row) override;
  void Statement(const ObjectDescription& object, const std::u16string& sql) override;
  void EndObject() override;

  // True on the thread of a pipeline's writer.
  static bool OnWriterThread();

 private:
  using Batch = std::vector<RecoveredRow>;
  static constexpr size_t kBatchRows = 256;
  static constexpr size_t kBatchesInFlight = 4;

  // Hands the batch being filled to the writer's thread (started with the first one).
  void Send();
  // Sends what is being filled and waits until the writer has taken every row.
  void Drain();
  void Work();

  std::unique_ptr<ExportWriter> writer_;
  Batch filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> queue_;
  bool writing_ = false, quit_ = false;
  // The writer returned false (a stop, or a failed write): later rows are not written.
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace lithorex
