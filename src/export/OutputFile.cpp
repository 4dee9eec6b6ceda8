// Output files written through a buffer of whole rows, and the names of files made from names
// found in a damaged file.
#include "export/OutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Text.h"

namespace lithorex {

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::Create(const std::u16string& path) {
  path_ = path;
  fd_ = ::open(PathBytes(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  return fd_ >= 0 || Fail(errno);
}

bool OutputFile::OpenForAppend(const std::u16string& path) {
  path_ = path;
  fd_ = ::open(PathBytes(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) return Fail(errno);
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  bytesWritten_ = end > 0 ? end : 0;
  return true;
}

bool OutputFile::Add(std::string_view bytes, bool row) {
  if (fd_ < 0 || Failed()) return false;
  buffer_.append(bytes);
  pieces_.push_back({buffer_.size(), row});
  return buffer_.size() < kBufferBytes || Flush();
}

bool OutputFile::Flush() {
  size_t done = 0;
  int error = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Only whole pieces count; a piece cut by the failure is taken off the file again.
  size_t whole = 0;
  for (const PieceEnd& piece : pieces_) {
    if (piece.end > done) break;
    whole = piece.end;
    if (piece.row) ++rowsWritten_;
  }
  if (whole < done) (void)::ftruncate(fd_, bytesWritten_ + static_cast<off_t>(whole));
  bytesWritten_ += static_cast<int64_t>(whole);
  buffer_.clear();
  pieces_.clear();
  return error == 0 || Fail(error);
}

bool OutputFile::Close() {
  if (fd_ < 0) return !Failed();
  bool ok = !Failed() && Flush();
  if (::close(fd_) != 0 && ok) ok = Fail(errno);
  fd_ = -1;
  return ok;
}

void OutputFile::Discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(PathBytes(path_).c_str());
  buffer_.clear();
  pieces_.clear();
  rowsWritten_ = 0;
}

bool OutputFile::Fail(int error) {
  if (error_.empty()) error_ = SystemErrorText(error);
  return false;
}

std::string SystemErrorText(int error) { return std::strerror(error); }

std::u16string FoldedName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) {
    // The alphabets whose capitals sit at a fixed distance from their small letters; names in
    // other scripts may differ only in case on a folding file system too rarely to matter, and
    // folding too little only costs a file its plain name, never its contents.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB) ||
        (c >= 0x410 && c <= 0x42F))
      c = static_cast<char16_t>(c + 0x20);
    else if (c >= 0x400 && c <= 0x40F)
      c = static_cast<char16_t>(c + 0x50);
    else if (c >= 0x100 && c <= 0x17F && c % 2 == 0 && c != 0x130 && c != 0x138)
      c = static_cast<char16_t>(c + 1);
  }
  return folded;
}

std::u16string FitComponent(std::u16string_view name, size_t tailBytes) {
  const size_t room = kMaxPathComponentBytes > tailBytes ? kMaxPathComponentBytes - tailBytes : 0;
  size_t bytes = 0, keep = 0;
  while (keep < name.size()) {
    const char16_t c = name[keep];
    const bool pair = c >= 0xD800 && c <= 0xDBFF && keep + 1 < name.size() && name[keep + 1] >= 0xDC00 &&
                      name[keep + 1] <= 0xDFFF;
    const size_t units = pair ? 2 : 1;
    const size_t width = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    if (bytes + width > room) break;
    bytes += width;
    keep += units;
  }
  return std::u16string(name.substr(0, keep));
}

}  // namespace lithorex
