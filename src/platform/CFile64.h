// The input file: one OS handle and a 64-bit Seek, read with pread-style calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lithorex {

class CFile64 {
 public:
  enum Origin { begin = 0, current = 1, end = 2 };

  CFile64() = default;
  virtual ~CFile64();
  CFile64(const CFile64&) = delete;
  CFile64& operator=(const CFile64&) = delete;

  // Opens an existing file for reading; false when it cannot be opened or is neither a regular
  // file nor a block device (a FIFO, a socket, a terminal, a folder: reading one could wait
  // forever or never end). Never waits itself; OpenFailure() then says why.
  bool OpenForRead(const std::u16string& path);
  // Why the last OpenForRead failed, in words ("No such file or directory", "a FIFO (named
  // pipe), not a regular file or a block device"); empty after one that succeeded.
  const std::string& OpenFailure() const { return failure_; }
  void Close();
  bool IsOpen() const { return handle_ >= 0; }

  // Moves the position; returns the new position or -1 when the system reports an error.
  int64_t Seek(int64_t offset, Origin origin);
  // Reads up to `count` bytes at the current position; returns the bytes read (0 at end or on error).
  size_t Read(void* buffer, size_t count);
  // The same at `offset`, leaving the position where it was: one system call where a seek and a
  // read take two.
  size_t ReadAt(void* buffer, size_t count, int64_t offset);
  // Size in bytes, -1 when unknown.
  int64_t Size() const;

 private:
  int handle_ = -1;
  bool blockDevice_ = false;
  std::string failure_;
};

}  // namespace lithorex
