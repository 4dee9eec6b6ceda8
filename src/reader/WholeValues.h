// Large values read whole into the values themselves: a blob's bytes (marked `inBytes`), a text
// in UTF-8. For readers that print or keep values rather than write them to files.
#pragma once

#include <string>

#include "reader/DatabaseFile.h"
#include "reader/Record.h"

namespace lithorex {

class WholeValues final : public LargeValueHandler {
 public:
  explicit WholeValues(const DatabaseFile& file) : file_(file) {}
  bool Take(ITEM& item, uint64_t size, PayloadStream& stream) override {
    std::string bytes;
    stream.Read(size, bytes);
    if (item.valueClass == ValueClass::Text) {
      item.bytes = file_.DecodeTextUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      return true;
    }
    item.bytes = std::move(bytes);
    item.inBytes = true;
    return true;
  }

 private:
  const DatabaseFile& file_;
};

}  // namespace lithorex
