// The end of an export's state.
#include "export/ExportState.h"

#include <sqlite3.h>

#include "platform/Paths.h"
#include "platform/Text.h"

namespace lithorex {

// Keeps what one export shares: the output handles, a table's counters, the names taken in the job
// folder and the failure that ended the job. TakeObjectStem picks an object's file stem, which
// StemOf returns until EndObjectNames clears it. At the end the statements are finalized before
// their database is closed.
ExportState::~ExportState() {
  sqlite3_finalize(insertStatement);
  sqlite3_finalize(deletedInsert);
  if (outputDatabase) sqlite3_close_v2(outputDatabase);
}

void ExportState::BeginTable() {
  liveRowsWritten = deletedRowsWritten = 1;
  liveFileIndex = deletedFileIndex = 0;
  liveRowsExported = deletedRowsExported = 0;
  ++tablesBegun;
  pdfFiles[0].clear();
  pdfFiles[1].clear();
  mediaFolderMade = deletedMediaFolderMade = false;
  rowsByOrigin.fill(0);
  mediaFilesWritten = 0;
}

void ExportState::ReserveName(const std::u16string& stem) { namesTaken_.emplace(FoldedName(stem), -1); }

void ExportState::BeginJobFolder() {
  inJobFolder = true;
  outputObjectsMade = 0;
  tablesBegun = 0;
  rolledBack.clear();
  namesTaken_.clear();
  objectStem.clear();
}

bool ExportState::Take(const std::u16string& name) {
  const auto [found, added] = namesTaken_.emplace(FoldedName(name), objectSerial_);
  // A name already present is granted again only to the object that took it, recognised by its
  // serial.
  return added || found->second == objectSerial_;
}

const std::u16string& ExportState::TakeObjectStem(const std::u16string& safeName) {
  if (!inJobFolder) return objectStem;
  ++objectSerial_;
  // Room for the longest extension an object's file gets (".csv", ".pdf").
  constexpr size_t kExtensionBytes = 4;
  objectStem = FitComponent(safeName, kExtensionBytes);
  // If "Items" is taken, "Items_(1)" is tried next. The suffix counts in the room reserved, so a
  // long name is shortened rather than the number cut off.
  for (int64_t n = 1; !Take(objectStem); ++n) {
    const std::u16string suffix = u"_(" + ToDecimal(n) + u")";
    objectStem = FitComponent(safeName, kExtensionBytes + suffix.size()) + suffix;
  }
  return objectStem;
}

// `n` is left at the number granted. Asking again with it for the same object yields the same
// name, so a caller wanting another must advance it.
std::u16string ExportState::TakeNumberedName(const std::u16string& stem, int32_t& n) {
  constexpr size_t kExtensionBytes = 4;
  for (;; ++n) {
    const std::u16string suffix = u"_(" + ToDecimal(n) + u")";
    std::u16string name = FitComponent(stem, kExtensionBytes + suffix.size()) + suffix;
    if (Take(name)) return name;
  }
}

std::u16string ExportState::StemOf(const std::u16string& name) const {
  return objectStem.empty() ? SafePathComponent(name) : objectStem;
}

void ExportState::EndObjectNames() { objectStem.clear(); }

void ExportState::Fail(const std::u16string& path, const std::string& reason) {
  if (failed) return;
  failed = true;
  failedPath = path;
  failureReason = reason;
}

}  // namespace lithorex
