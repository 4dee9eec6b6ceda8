// Fuzz target: the whole recovery path on an arbitrary file.
#include "FuzzCommon.h"
#include "WholeFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lithorex::fuzz::RunWholeFile(data, size, lithorex::fuzz::Scratch() + "/input.db");
  return 0;
}
