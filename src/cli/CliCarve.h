// The carve command: databases carved out of raw images into a folder.
#pragma once

#include <string>
#include <vector>

namespace lithorex::cli {

extern const char kCarveUsage[];

// `args` is the whole command line after the program's name ("carve", then its arguments);
// returns the exit status.
int Carve(const std::vector<std::string>& args, bool (*stopRequested)());

}  // namespace lithorex::cli
