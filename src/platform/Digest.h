// SHA-256 and MD5 of byte streams and files, for the evidence an examiner records: a file's
// digests taken before and after an export show whether it changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lithorex {

// A digest of a byte stream, made by the system's cryptographic library (which uses the
// processor's own instructions for it where there are any).
class StreamDigest {
 public:
  StreamDigest(const StreamDigest&) = delete;
  StreamDigest& operator=(const StreamDigest&) = delete;
  ~StreamDigest();
  void Update(const uint8_t* data, size_t length);
  // The digest in lower-case hex; the object is spent afterwards.
  std::string HexDigest();

 protected:
  explicit StreamDigest(const void* algorithm);

 private:
  void* context_;
};

class Sha256 final : public StreamDigest {
 public:
  Sha256();
};

class Md5 final : public StreamDigest {
 public:
  Md5();
};

// What a file held when it was read whole: its size, modification time and both digests.
struct FileDigests {
  bool read = false;  // false: the file could not be opened or read to its end
  int64_t size = 0;
  int64_t modifiedSeconds = 0;  // since 1970, UTC
  int64_t modifiedNanoseconds = 0;
  std::string sha256, md5;
  // Same content, size and modification time.
  bool SameAs(const FileDigests& other) const {
    return read == other.read && size == other.size && modifiedSeconds == other.modifiedSeconds &&
           modifiedNanoseconds == other.modifiedNanoseconds && sha256 == other.sha256 && md5 == other.md5;
  }
};

// Reads the file at `path` once (opened read-only) and digests it; the MD5 digest only with
// `md5`. The two digests are made side by side, on two threads.
FileDigests DigestFile(const std::u16string& path, bool md5 = true);

}  // namespace lithorex
