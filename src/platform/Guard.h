// The failure-reporting convention of the parser's operations: a caught failure becomes one
// diagnostic-log entry under "QuillonSQLiteParser::" + the operation's name and this line.
#pragma once

#include "platform/DeepLog.h"

#define QSP_REPORT(operation, failure) \
  ::lithorex::ReportFailure("QuillonSQLiteParser::" operation, __LINE__, "QuillonSQLiteParser", failure)
