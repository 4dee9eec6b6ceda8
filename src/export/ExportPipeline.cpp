// An export's writer on a thread of its own.
#include "export/ExportPipeline.h"

#include "platform/Guard.h"

namespace lithorex {
namespace {

// Carries rows from the reader's thread to the writer's: TakeRow fills a batch, Send queues it and
// Work passes its rows on in order. One mutex guards the queue and the flags, while filling_ is
// touched by the reader's side alone. stopped_ is never reset, so one refused row ends the writing
// of rows for good.
thread_local bool writerThread = false;

}  // namespace

bool ExportPipeline::OnWriterThread() { return writerThread; }

ExportPipeline::ExportPipeline(std::unique_ptr<ExportWriter> writer) : writer_(std::move(writer)) {
  filling_.reserve(kBatchRows);
}

ExportPipeline::~ExportPipeline() {
  Drain();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ExportPipeline::BeginObject(const ObjectDescription& object) {
  Drain();
  writer_->BeginObject(object);
}

void ExportPipeline::Statement(const ObjectDescription& object, const std::u16string& sql) {
  Drain();
  writer_->Statement(object, sql);
}

void ExportPipeline::EndObject() {
  Drain();
  writer_->EndObject();
}

bool ExportPipeline::TakeRow(RecoveredRow&& row) {
  filling_.push_back(std::move(row));
  if (filling_.size() >= kBatchRows) Send();
  const std::lock_guard<std::mutex> lock(mutex_);
  return !stopped_;
}

void ExportPipeline::Send() {
  if (filling_.empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
  // Bounds memory: with four batches queued, one being written and one filling, about 1536 rows
  // are held. Work keeps emptying the queue after a stop, so this wait still ends.
  changed_.wait(lock, [this] { return queue_.size() < kBatchesInFlight; });
  if (stopped_) {
    filling_.clear();
    return;
  }
  queue_.push_back(std::move(filling_));
  filling_ = Batch();
  filling_.reserve(kBatchRows);
  lock.unlock();
  changed_.notify_all();
}

void ExportPipeline::Drain() {
  Send();
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue is not enough, since Work removes a batch before writing it; writing_ covers
  // that time.
  changed_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

void ExportPipeline::Work() {
  writerThread = true;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    const bool skip = stopped_;
    lock.unlock();
    changed_.notify_all();
    bool going = !skip;
    for (const RecoveredRow& row : batch) {
      if (!going) break;
      // An exception leaving the thread would end the program, so it counts as a refused row.
      try {
        going = writer_->Row(row);
      } catch (const std::exception& e) {
        LOG_FAILURE(e);
        going = false;
      }
    }
    lock.lock();
    if (!going) stopped_ = true;
    writing_ = false;
    changed_.notify_all();
  }
}

}  // namespace lithorex
