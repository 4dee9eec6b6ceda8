// Test fixtures: real SQLite files built with the SQLite library, damaged on purpose, and
// recording implementations of the interfaces the core drives.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Ui.h"
#include "recovery/RecoveredRow.h"

struct sqlite3;

namespace lithorex::test {

// A fresh folder for one test, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Creates a database at `path` (removed first) with the page size, runs `sql`, closes it.
// Secure delete is off so deleted rows stay in the file.
void BuildDatabase(const std::string& path, int pageSize, const std::string& sql,
                   const std::string& encoding = "UTF-8");

// Rows of a query on a database, each as its column texts ("NULL" for NULL).
std::vector<std::vector<std::string>> Query(const std::string& path, const std::string& sql);

struct PageInfo {
  int64_t page;
  std::string type;  // "internal", "leaf", "overflow"
};
// The pages of one B-tree as SQLite's dbstat reports them, in its (depth-first) order.
std::vector<PageInfo> TreePages(const std::string& path, const std::string& name);

// Byte surgery on a file.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void PatchBytes(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes);
void ZeroPage(const std::string& path, int pageSize, int64_t page);

// A program run as a user runs it: no shell between, so names with quotes or spaces reach it as
// they are. status is -1 when the program did not exit normally.
struct ProgramRun {
  int status = -1;
  std::string out, err;
};
// Starts `program` with `args`; its standard output and error come back through pipes.
// `inChild`, when given, runs in the child just before the program starts (limits, signals).
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args, int& outFd, int& errFd,
                   const std::function<void()>& inChild = {});
int WaitProgram(pid_t pid);
std::string ReadPipe(int fd);
// Standard output is read to its end before standard error, so the program must write little to
// standard error.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::function<void()>& inChild = {});
// The lines of a text, each without its line feed; text after the last line feed is dropped.
std::vector<std::string> Lines(const std::string& text);

// Message boxes recorded; questions answered from a script (default No).
class RecordingMessages : public IMessageSink {
 public:
  RecordingMessages();
  ~RecordingMessages() override;
  void Notice(const std::u16string& caption, const std::u16string& text) override;
  bool Question(const std::u16string& caption, const std::u16string& text) override;
  std::vector<std::u16string> notices;
  std::vector<std::u16string> questions;
  std::vector<bool> answers;
};

// A row sink that keeps every row it is given.
class RecordingRows final : public RowSink {
 public:
  bool Row(const RecoveredRow& row) override {
    rows.push_back(row);
    return true;
  }
  bool WantsLiveRows() const override { return liveRows; }
  std::vector<RecoveredRow> rows;
  bool liveRows = true;
};

// A record pane that keeps everything it is given.
class RecordingPane : public IRecordPane {
 public:
  void SetColumns(const std::vector<std::u16string>& captions, int list) override;
  void AddValue(int column, const std::u16string& text, int list) override;
  // Keeps a real's six-decimal text, as the list shows it.
  void AddReal(int column, double value, std::string_view exact, int list) override;
  void ClearList(int list) override;
  void ShowMode(int m) override { mode = m; }
  int RowCount(int list) const override { return static_cast<int>(rows[list].size()); }
  void SetDetailText(const std::u16string& text) override { detail = text; }

  std::vector<std::u16string> headers[3];
  std::vector<std::vector<std::u16string>> rows[3];
  std::u16string detail;
  int mode = -1;
};

std::string Utf8(const std::u16string& s);
// A value's text as the exports write it (a NULL and a blob without its bytes as nothing), in
// UTF-16 for comparisons with wide literals.
std::u16string Text16(const ITEM& value);
std::u16string W(const std::string& s);

}  // namespace lithorex::test
