// Blob content identification on arbitrary bytes.
#include "FuzzCommon.h"
#include "recovery/BlobFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lithorex::blob::FormatOfBlob(data, static_cast<int64_t>(size));
  return 0;
}
