// The input file class over POSIX file descriptors (64-bit offsets throughout).
#include "platform/CFile64.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/Text.h"

namespace lithorex {

CFile64::~CFile64() { Close(); }

namespace {

// What a file of this type is, when it is not one that can be read as a database.
const char* UnreadableKind(mode_t mode) {
  if (S_ISREG(mode) || S_ISBLK(mode)) return nullptr;
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

}  // namespace

bool CFile64::OpenForRead(const std::u16string& path) {
  Close();
  failure_.clear();
  const std::string p = PathBytes(path);
  // Opening a FIFO for reading waits for a writer, and a terminal may become the controlling
  // one: O_NONBLOCK and O_NOCTTY make the open return at once, and the type of what was opened
  // (fstat of the descriptor, so nothing can be swapped in between) decides.
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    failure_ = std::strerror(errno);
    return false;
  }
  const auto refuse = [&](int error, std::string why) {
    ::close(fd);
    errno = error;
    failure_ = std::move(why);
    return false;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(errno, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return refuse(EISDIR, std::strerror(EISDIR));
  if (const char* kind = UnreadableKind(st.st_mode))
    return refuse(EINVAL, std::string(kind) + ", not a regular file or a block device");
  // Reads of a regular file or a block device do not wait for data anyway; the flag goes.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  handle_ = fd;
  blockDevice_ = S_ISBLK(st.st_mode);
  return true;
}

void CFile64::Close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
  blockDevice_ = false;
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
  if (!blockDevice_) return static_cast<int64_t>(st.st_size);
  // A block device's size is where its end is (fstat gives 0); the position is put back.
  const off_t position = ::lseek(handle_, 0, SEEK_CUR);
  const off_t end = ::lseek(handle_, 0, SEEK_END);
  if (position >= 0) ::lseek(handle_, position, SEEK_SET);
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

}  // namespace lithorex
