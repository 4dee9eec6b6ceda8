// The single-instance guard on Qt's named shared memory and system semaphores. The lock is a
// semaphore of one; the wake-up signal a semaphore of none that a later copy releases once.
#include "CSingleInstance.h"

#include <QSharedMemory>
#include <QSystemSemaphore>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace lithorex::app {

namespace {
// The command line travels as UTF-16 with its terminator in the 512-byte block.
constexpr int kMaxCommandUnits = CSingleInstance::kBlockSize / 2;
}  // namespace

// The shared block and its lock.
class CSingleInstanceData {
 public:
  explicit CSingleInstanceData(const QString& instanceName)
      : name_(instanceName), block_(instanceName + QStringLiteral("-Data-Mapping-File")) {}

  enum class Outcome { Created, Exists, Unavailable };

  // Creates the block and its lock. Exists: another copy runs. Unavailable: the system
  // offers no shared memory here, so no copy can be detected.
  Outcome Create() {
    // A block left behind by a copy that crashed has no process attached: attaching and
    // detaching again releases it, while a live copy keeps its block.
    {
      QSharedMemory stale(block_.key());
      if (stale.attach()) stale.detach();
    }
    if (!block_.create(CSingleInstance::kBlockSize))
      return block_.error() == QSharedMemory::AlreadyExists ? Outcome::Exists : Outcome::Unavailable;
    MakeLock(QSystemSemaphore::Create);
    Zero();
    return Outcome::Created;
  }

  // Opens the block and the lock of the running copy.
  bool Open() {
    MakeLock(QSystemSemaphore::Open);
    if (!block_.attach()) return false;
    Zero();
    return true;
  }

  void Write(const QString& text) {
    if (!block_.isAttached() || text.size() + 1 >= kMaxCommandUnits) return;
    Locked([&] { std::memcpy(block_.data(), text.utf16(), static_cast<size_t>(text.size()) * 2); });
  }

  QString Read() {
    QString text;
    if (!block_.isAttached()) return text;
    Locked([&] {
      const auto* units = static_cast<const char16_t*>(block_.constData());
      int n = 0;
      while (n < kMaxCommandUnits && units[n] != 0) ++n;
      text = QString::fromUtf16(units, n);
    });
    return text;
  }

 private:
  void MakeLock(QSystemSemaphore::AccessMode mode) {
    lock_ = std::make_unique<QSystemSemaphore>(name_ + QStringLiteral("-Data-Mapping-Mutex"), 1, mode);
  }
  template <typename F>
  void Locked(F&& work) {
    lock_->acquire();
    work();
    lock_->release();
  }
  void Zero() {
    Locked([&] { std::memset(block_.data(), 0, CSingleInstance::kBlockSize); });
  }

  QString name_;
  QSharedMemory block_;
  std::unique_ptr<QSystemSemaphore> lock_;
};

class CSingleInstanceImpl {
 public:
  ~CSingleInstanceImpl() {
    if (listener_.joinable()) {
      stopping_ = true;
      wakeUp_->release();  // ends the wait; the listener sees the stop and leaves
      listener_.join();
    }
  }

  bool Create(const QString& instanceName, const QString& commandLine) {
    const QString eventName = instanceName + QStringLiteral("-Event");
    data_ = std::make_unique<CSingleInstanceData>(instanceName);
    switch (data_->Create()) {
      case CSingleInstanceData::Outcome::Created:
        wakeUp_ = std::make_unique<QSystemSemaphore>(eventName, 0, QSystemSemaphore::Create);
        listener_ = std::thread([this] { Listen(); });
        return true;
      case CSingleInstanceData::Outcome::Unavailable:
        return true;  // never refuse to start because the guard cannot be built
      case CSingleInstanceData::Outcome::Exists:
        break;
    }
    if (data_->Open()) data_->Write(commandLine);
    QSystemSemaphore wake(eventName, 0, QSystemSemaphore::Open);
    wake.release();
    return false;
  }

  void SetReaction(std::function<void(const QString&)> reaction) {
    std::lock_guard<std::mutex> hold(reactionMutex_);
    reaction_ = std::move(reaction);
  }

 private:
  void Listen() {
    while (wakeUp_->acquire()) {
      if (stopping_) return;
      const QString text = data_->Read();
      std::lock_guard<std::mutex> hold(reactionMutex_);
      if (reaction_) reaction_(text);
    }
  }

  std::unique_ptr<CSingleInstanceData> data_;
  std::unique_ptr<QSystemSemaphore> wakeUp_;
  std::atomic<bool> stopping_{false};
  std::thread listener_;
  std::mutex reactionMutex_;
  std::function<void(const QString&)> reaction_;
};

CSingleInstance::CSingleInstance() : impl_(std::make_unique<CSingleInstanceImpl>()) {}
CSingleInstance::~CSingleInstance() = default;

bool CSingleInstance::Create(const QString& instanceName, const QString& commandLine) {
  return impl_->Create(instanceName, commandLine);
}

void CSingleInstance::SetWakeUpReaction(std::function<void(const QString&)> reaction) {
  impl_->SetReaction(std::move(reaction));
}

}  // namespace lithorex::app
