// One copy of the program per user: the first copy owns a named 512-byte shared block, a
// named lock and a named wake-up signal, and a listener thread waits for the signal. A later
// copy leaves its command line in the block, signals the first copy and learns that it is
// not the first.
#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace lithorex::app {

class CSingleInstanceImpl;

class CSingleInstance {
 public:
  CSingleInstance();
  ~CSingleInstance();
  CSingleInstance(const CSingleInstance&) = delete;
  CSingleInstance& operator=(const CSingleInstance&) = delete;

  // True when this is the first instance (its listener now runs); false when another
  // instance owns the name (that instance has been woken). `commandLine` is passed to it
  // when it is shorter than 256 UTF-16 units with its terminator.
  bool Create(const QString& instanceName, const QString& commandLine = {});

  // Runs on the listener thread each time a later copy wakes this one, with the text that
  // copy left in the shared block.
  void SetWakeUpReaction(std::function<void(const QString&)> reaction);

  static constexpr int kBlockSize = 512;

 private:
  std::unique_ptr<CSingleInstanceImpl> impl_;
};

}  // namespace lithorex::app
