// The parser object as a whole: construction, opening a file and checking its header, page
// reads, the per-path state of loaded files, and the two text conversions.
#include "reader/QuillonSQLiteParser.h"

#include "platform/Text.h"
#include "reader/Format.h"
#include "reader/Guard.h"

namespace lithorex {

// Keeps one LoadedDatabase per path and a pointer, current_, to the one that reads go to.
// BeginOpen makes a fresh object in opening_, GettableName opens the file into it and walks the
// tree at page 1, and RegisterCatalog then moves it into databases. SwitchToDatabase and
// RemoveDatabase repoint current_ among the registered objects.
QuillonSQLiteParser::QuillonSQLiteParser() = default;

QuillonSQLiteParser::~QuillonSQLiteParser() {
  UnloadPdfModule();
  CloseAllStagingDatabases();
}

bool QuillonSQLiteParser::StopRequested() {
  // Without a callback the answer is false, so work runs to its end.
  return progressCallback && progressCallback(0, callbackData);
}

bool QuillonSQLiteParser::ParseSQLiteFile(const std::u16string& path) {
  try {
    columns.clear();
    columnNames.clear();
    requestedPath = path;
    schemaRead = false;
    return GettableName(path);
  } catch (const std::exception& e) {
    QSP_REPORT("ParseSQLiteFile", e);
    return true;
  }
}

bool QuillonSQLiteParser::GettableName(const std::u16string& path) {
  try {
    // A file opened without BeginOpen gets a fresh object of its own; a loaded one is never reread.
    if (current_ != opening_.get()) BeginOpen(path);
    Current().catalog = {};
    // These two failures are the ones that return false; an exception further on still returns
    // true, with what the catalog holds by then.
    switch (File().Open(Trim(path))) {
      case DatabaseFile::OpenResult::kNotOpened:
        ShowNotice(u"File Not Open !");
        return false;
      case DatabaseFile::OpenResult::kCorrupted:
        ShowNotice(u"File Corrupted.");
        return false;
      case DatabaseFile::OpenResult::kOk:
        break;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(File().pageSize));
    schemaRead = false;
    PageWalkContext context;  // empty table name, no windows, not a child walk
    // Page 1 is the root of the schema table, so this one walk reaches the definitions of the
    // file's tables.
    page_usage_btree(buffer, 1, context);
    schemaRead = true;
    return true;
  } catch (const std::exception& e) {
    QSP_REPORT("GettableName", e);
    // Set after a throw as well, so the flag means that the walk has ended, not that it was
    // complete.
    schemaRead = true;
    return true;
  }
}

bool QuillonSQLiteParser::ReadPage(int64_t n, std::vector<uint8_t>& buffer) { return File().ReadPage(n, buffer); }

void QuillonSQLiteParser::BeginOpen(const std::u16string& path) {
  opening_ = std::make_unique<LoadedDatabase>();
  current_ = opening_.get();
  currentPath = path;
}

void QuillonSQLiteParser::RegisterCatalog(const std::u16string& path) {
  if (!opening_) return;
  auto [entry, added] = databases.try_emplace(path);
  // A path already registered keeps its object, and the new one is destroyed by the reset below.
  // current_ may point at that one, so it is set again from the entry.
  if (added) entry->second = std::move(opening_);
  opening_.reset();
  current_ = entry->second.get();
}

bool QuillonSQLiteParser::SwitchToDatabase(const std::u16string& path) {
  const auto found = databases.find(path);
  if (found == databases.end()) return false;
  current_ = found->second.get();
  currentPath = path;
  // False here can also mean a known database with no pages; current_ and currentPath have changed
  // by then.
  return current_->file.pageCount > 0;
}

void QuillonSQLiteParser::RemoveDatabase(const std::u16string& path) {
  const auto found = databases.find(path);
  if (found == databases.end()) return;
  // Done before the erase, which destroys the object current_ would still point to.
  if (current_ == found->second.get()) current_ = &none_;
  databases.erase(found);
}

std::u16string QuillonSQLiteParser::COnverMultibyteUnicode(const uint8_t* bytes, int64_t length) {
  try {
    if (length <= 0) return {};
    return Utf8TextUpToNul(bytes, static_cast<size_t>(length));
  } catch (const std::exception& e) {
    QSP_REPORT("COnverMultibyteUnicode", e);
    return {};
  }
}

std::u16string QuillonSQLiteParser::CharToString(const uint8_t* bytes, int64_t length) {
  try {
    if (!bytes || length <= 0) return {};
    const auto len = static_cast<size_t>(length);
    size_t n = 0;
    while (n < len && bytes[n] != 0) ++n;
    std::u16string ansi = AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), n));
    // One UTF-16 unit per byte means no zero byte cut the text short. The bytes 41 00 42 00 stop
    // at n = 1, giving 1 unit against 4 bytes, and are read as UTF-16LE "AB" instead.
    if (ansi.size() == len) return ansi;
    return Utf16LeBytesToString(bytes, len);
  } catch (const std::exception& e) {
    QSP_REPORT("CharToString", e);
    return {};
  }
}

std::u16string QuillonSQLiteParser::DecodeText(const uint8_t* bytes, size_t length) {
  return File().DecodeText(bytes, length);
}

}  // namespace lithorex
