// The input file class over POSIX file descriptors (64-bit offsets throughout).
#include "platform/CFile64.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Text.h"

namespace lithorex {

CFile64::~CFile64() { Close(); }

bool CFile64::OpenForRead(const std::u16string& path) {
  Close();
  const std::string p = Utf16ToUtf8(path);
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return false;
  }
  handle_ = fd;
  return true;
}

void CFile64::Close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

int64_t CFile64::Seek(int64_t offset, Origin origin) {
  if (handle_ < 0) return -1;
  const int whence = origin == begin ? SEEK_SET : origin == current ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(handle_, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

size_t CFile64::Read(void* buffer, size_t count) {
  if (handle_ < 0) return 0;
  size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t r = ::read(handle_, out + done, count - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

size_t CFile64::ReadAt(void* buffer, size_t count, int64_t offset) {
  if (handle_ < 0 || offset < 0) return 0;
  size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t r = ::pread(handle_, out + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

int64_t CFile64::Size() const {
  if (handle_ < 0) return -1;
  struct stat st {};
  if (::fstat(handle_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace lithorex
