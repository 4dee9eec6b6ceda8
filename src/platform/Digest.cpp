// SHA-256 and MD5 through the system's cryptographic library, and files read once for both.
#include "platform/Digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <stdexcept>
#include <vector>

#include "platform/Text.h"

namespace lithorex {
namespace {

// A file is read once, block by block, and each block goes to SHA-256 and, on request, to MD5 on a
// second thread. StreamDigest holds the OpenSSL context for both algorithms: construction starts
// it, Update may follow any number of times, and HexDigest ends it. DigestFile also fills in
// digests after a read error, covering only the bytes before it, so its `read` flag tells whether
// they stand for the whole file.
constexpr size_t kReadBytes = size_t{1} << 20;

}  // namespace

StreamDigest::StreamDigest(const void* algorithm) : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), static_cast<const EVP_MD*>(algorithm), nullptr) != 1)
    throw std::runtime_error("a digest could not be started");
}

StreamDigest::~StreamDigest() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void StreamDigest::Update(const uint8_t* data, size_t length) {
  if (length > 0) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, length);
}

// Finalising ends the context, so this is called once, after the last Update. Each byte gives its
// high half first: 0x3f becomes "3f". A failure gives an empty string.
std::string StreamDigest::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &length) != 1) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 15]);
  }
  return out;
}

Sha256::Sha256() : StreamDigest(EVP_sha256()) {}

Md5::Md5() : StreamDigest(EVP_md5()) {}

FileDigests DigestFile(const std::u16string& path, bool withMd5) {
  FileDigests digests;
  // A FIFO beside the evidence (its -shm, say) is not waited on, and not read.
  const int fd = ::open(PathBytes(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return digests;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    ::close(fd);
    return digests;
  }
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  {
    digests.size = st.st_size;
    digests.modifiedSeconds = st.st_mtim.tv_sec;
    digests.modifiedNanoseconds = st.st_mtim.tv_nsec;
  }
  Sha256 sha;
  Md5 md5;
  std::vector<uint8_t> buffer(kReadBytes);
  int64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero result is the end of the file; a negative one is an error and leaves the flag
      // false.
      digests.read = n == 0;
      break;
    }
    std::future<void> md5Done;
    // Both threads only read the buffer and each has its own context, so they need no lock.
    if (withMd5)
      md5Done = std::async(std::launch::async, [&md5, &buffer, n] { md5.Update(buffer.data(), static_cast<size_t>(n)); });
    sha.Update(buffer.data(), static_cast<size_t>(n));
    // The wait must come before the next read, which overwrites the buffer MD5 is using.
    if (md5Done.valid()) md5Done.get();
    total += n;
  }
  ::close(fd);
  // The count of bytes read replaces the size from fstat, which is 0 for a block device and
  // outdated if the file grew meanwhile.
  digests.size = total;
  digests.sha256 = sha.HexDigest();
  if (withMd5) digests.md5 = md5.HexDigest();
  return digests;
}

}  // namespace lithorex
