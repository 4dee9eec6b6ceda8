// Test fixtures: generated SQLite files and recording interface implementations.
#include "Fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/DeepLog.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace lithorex::test {

// mkdtemp writes the unique name over the six X's, so tmpl has to be a writable string. Failure
// throws because a gtest ASSERT returns from its function and cannot be used in a constructor.
TempDir::TempDir() {
  std::string tmpl = ::testing::TempDir() + "lithorex-test-XXXXXX";
  char* made = ::mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() { RemoveTree(Utf8ToUtf16(path_)); }

// Starts from no file, since page size and encoding can only be chosen while a database is empty.
// The closing ASSERT leaves this function only; the calling test runs on.
void BuildDatabase(const std::string& path, int pageSize, const std::string& sql, const std::string& encoding) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // With secure_delete off, a deleted row's bytes stay in its page, which the tests of recovered
  // rows depend on. Without auto_vacuum, freed pages stay in the file.
  const std::string setup = "PRAGMA page_size = " + std::to_string(pageSize) + "; PRAGMA encoding = '" + encoding +
                            "'; PRAGMA secure_delete = OFF; PRAGMA auto_vacuum = NONE;";
  char* error = nullptr;
  const int rc = sqlite3_exec(db, (setup + sql).c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Values come back as text, so NULL and the text 'NULL' look alike; select quote(column), as Dump
// does, to tell them apart. Opening read-only means a missing file is a test failure and is not
// created.
std::vector<std::vector<std::string>> Query(const std::string& path, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails, and it still has to be closed.
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        row.push_back(sqlite3_column_type(st, i) == SQLITE_NULL ? "NULL" : std::string(t ? t : ""));
      }
      out.push_back(std::move(row));
    }
  }
  // After a failed prepare st is null, which finalize accepts. It comes before the close because
  // an unfinalized statement keeps the connection open.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Needs an SQLite library built with the dbstat table. The name goes into the statement unescaped,
// so it must hold no single quote.
std::vector<PageInfo> TreePages(const std::string& path, const std::string& name) {
  std::vector<PageInfo> out;
  for (const auto& row : Query(path, "SELECT pageno, pagetype FROM dbstat WHERE name = '" + name + "'"))
    out.push_back({std::stoll(row[0]), row[1]});
  return out;
}

// A missing file reads as empty, which lets a test count entries in a log that does not exist yet.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Opening for both reading and writing keeps the existing content; with out alone the file would
// be truncated.
void PatchBytes(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Pages count from 1: page 3 of 1024 bytes starts at offset 2048. Zeroing page 1 also wipes the
// database header.
void ZeroPage(const std::string& path, int pageSize, int64_t page) {
  PatchBytes(path, (page - 1) * pageSize, std::vector<uint8_t>(static_cast<size_t>(pageSize), 0));
}

// On success the caller owns both descriptors and must reap the child with WaitProgram.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args, int& outFd, int& errFd,
                   const std::function<void()>& inChild) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    // Runs after the redirection and before the exec, so what it changes affects the child process
    // alone and its output lands in the pipes.
    if (inChild) inChild();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed by now; if they stayed open, ReadPipe would never see end
  // of file.
  outFd = out[0];
  errFd = err[0];
  return pid;
}

// Gives -1 for a child ended by a signal. 127 can also mean that execv failed.
int WaitProgram(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadPipe(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::function<void()>& inChild) {
  ProgramRun run;
  int outFd, errFd;
  const pid_t pid = StartProgram(program, args, outFd, errFd, inChild);
  if (pid < 0) return run;
  // Reading comes before waiting, because a child blocked on a full pipe would never exit.
  run.out = ReadPipe(outFd);
  run.err = ReadPipe(errFd);
  ::close(outFd);
  ::close(errFd);
  run.status = WaitProgram(pid);
  return run;
}

// Only text ended by a newline counts: "a\nb" gives just "a". A carriage return stays in its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

// The sink is global and the destructor resets it to null, not to the previous one, so only one
// recorder should live at a time.
RecordingMessages::RecordingMessages() { SetMessageSink(this); }
RecordingMessages::~RecordingMessages() { SetMessageSink(nullptr); }

void RecordingMessages::Notice(const std::u16string& caption, const std::u16string& text) {
  EXPECT_EQ(caption, kCaption);
  notices.push_back(text);
}

// Answers are used up from the front, and once none are left the reply is no: {true} gives yes,
// then no.
bool RecordingMessages::Question(const std::u16string& caption, const std::u16string& text) {
  EXPECT_EQ(caption, kCaption);
  questions.push_back(text);
  if (answers.empty()) return false;
  const bool answer = answers.front();
  answers.erase(answers.begin());
  return answer;
}

void RecordingPane::SetColumns(const std::vector<std::u16string>& captions, int list) {
  headers[list] = captions;
  rows[list].clear();
}

// Column 0 starts a new row and other columns fill the latest one; with no row yet the value is
// dropped. Skipped columns become empty: column 3 after column 0 resizes the row to 4.
void RecordingPane::AddValue(int column, const std::u16string& text, int list) {
  if (column == 0) rows[list].emplace_back();
  if (rows[list].empty()) return;
  auto& row = rows[list].back();
  if (row.size() <= static_cast<size_t>(column)) row.resize(static_cast<size_t>(column) + 1);
  row[static_cast<size_t>(column)] = text;
}

void RecordingPane::AddReal(int column, double value, std::string_view, int list) {
  std::string shown;
  AppendReal(shown, value, false);
  AddValue(column, Utf8ToUtf16(shown), list);
}

void RecordingPane::ClearList(int list) {
  headers[list].clear();
  rows[list].clear();
}

std::u16string Text16(const ITEM& value) {
  return Utf8ToUtf16(ValueText(value, {.exactReals = true, .null = "", .blob = ""}));
}

std::string Utf8(const std::u16string& s) { return Utf16ToUtf8(s); }
std::u16string W(const std::string& s) { return Utf8ToUtf16(s); }

}  // namespace lithorex::test

namespace {
// Failures the tests provoke are logged into the test temporary folder, not beside the binary.
const bool kLogRedirected = [] {
  // Runs during static initialization, so the folder is set before main starts any test.
  lithorex::SetDeepLogFolderOverride(lithorex::Utf8ToUtf16(::testing::TempDir() + "lithorex-test-logs"));
  return true;
}();
}  // namespace
