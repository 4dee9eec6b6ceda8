// Files an export makes in its job folder, and the names they get. A file is always created
// new (one already there is never written into) and written through a buffer that knows where
// its rows end, so after a failed write the file is cut back to its last whole row and the rows
// it holds are known exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lithorex {

// The most bytes of UTF-8 one path component may have (Linux file systems).
inline constexpr size_t kMaxPathComponentBytes = 255;

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file, refusing one that exists; false with Error() otherwise.
  bool Create(const std::u16string& path);
  // Opens a file for appending, made when missing: only for writers called alone, outside a job.
  bool OpenForAppend(const std::u16string& path);
  // Bytes that are not a row (byte-order mark, header line, statement), and one row.
  bool Write(std::string_view bytes) { return Add(bytes, false); }
  bool WriteRow(std::string_view bytes) { return Add(bytes, true); }
  // Everything buffered reaches the file, and the file is closed; false with Error() when
  // something could not be written (the file then ends with its last whole piece).
  bool Close();
  // Closes without a word: what is buffered is dropped, the file is removed.
  void Discard();

  bool IsOpen() const { return fd_ >= 0; }
  bool Failed() const { return !error_.empty(); }
  const std::u16string& Path() const { return path_; }
  // The reason of the failure (the system's text of its error number).
  const std::string& Error() const { return error_; }
  // Rows wholly in the file.
  int64_t RowsWritten() const { return rowsWritten_; }

 private:
  bool Add(std::string_view bytes, bool row);
  bool Flush();
  bool Fail(int error);

  // Rows gather in memory up to this size before they are written.
  static constexpr size_t kBufferBytes = 1 << 16;

  int fd_ = -1;
  std::u16string path_;
  std::string error_;
  std::string buffer_;
  // Where each piece in the buffer ends, and whether it is a row.
  struct PieceEnd {
    size_t end;
    bool row;
  };
  std::vector<PieceEnd> pieces_;
  int64_t bytesWritten_ = 0;
  int64_t rowsWritten_ = 0;
};

// A name folded for comparison as a file system that ignores case would compare it.
std::u16string FoldedName(std::u16string_view name);
// The longest start of `name` (whole characters) whose UTF-8 leaves room for `tailBytes` more
// bytes within one path component.
std::u16string FitComponent(std::u16string_view name, size_t tailBytes);
// The system's text for an error number.
std::string SystemErrorText(int error);

}  // namespace lithorex
