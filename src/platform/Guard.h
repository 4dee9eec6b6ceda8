// The failure-reporting convention of the engine's operations: a caught failure becomes one
// diagnostic-log entry under "<layer>::<function>" and the line it was caught on, so that an
// entry leads to the code that caught it. LITHOREX_LAYER is the name of the library the code is
// built into; src/CMakeLists.txt sets it for each layer.
#pragma once

#include "platform/DeepLog.h"

#define LOG_FAILURE(failure) ::lithorex::ReportFailure(LITHOREX_LAYER, __func__, __LINE__, failure)
// An entry that is not a caught failure (a refused statement, a value left out), under the same
// "<layer>::<function>" name.
#define LOG_NOTE(message) ::lithorex::WriteLayerLog(LITHOREX_LAYER, __func__, __LINE__, message)
