// The whole-file recovery path shared by the fuzz target and the regression replay test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lithorex::fuzz {

// Writes the bytes to `scratchFile` and runs open, schema walk, staging and every preview on it.
void RunWholeFile(const uint8_t* data, size_t size, const std::string& scratchFile);

}  // namespace lithorex::fuzz
