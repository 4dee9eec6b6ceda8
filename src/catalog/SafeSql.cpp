// One untrusted statement at a time, checked by the library's authorizer while it is prepared.
#include "catalog/SafeSql.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sqlite3.h>

#include "platform/DeepLog.h"
#include "platform/Guard.h"
#include "platform/Text.h"
#include "platform/Ui.h"

namespace lithorex {
namespace {

struct AuthorizerState {
  StatementKind kind = StatementKind::Table;
  bool sawExpected = false;
  bool refused = false;
  bool readsOrComputes = false;
  std::string createdTable;
};

// The limits of the statement from a file this thread is running, if any; every engine
// connection's progress handler consults them.
struct RunningStatement {
  const StatementLimits& limits;
  uint64_t ticksLeft;
  bool stopped = false;
  bool overBudget = false;
};
thread_local RunningStatement* t_running = nullptr;

// Instructions between two calls of the progress handler.
constexpr int kProgressInterval = 1000;

int OnProgress(void*) {
  RunningStatement* running = t_running;
  if (!running) return 0;
  if (running->limits.stopRequested && running->limits.stopRequested()) {
    running->stopped = true;
    return 1;
  }
  if (running->ticksLeft == 0) {
    running->overBudget = true;
    return 1;
  }
  --running->ticksLeft;
  return 0;
}

bool IsSchemaTable(const char* name) {
  return name && (std::strcmp(name, "sqlite_master") == 0 || std::strcmp(name, "sqlite_temp_master") == 0 ||
                  std::strcmp(name, "sqlite_schema") == 0 || std::strcmp(name, "sqlite_temp_schema") == 0);
}

bool IsCreateCode(int code) {
  switch (code) {
    case SQLITE_CREATE_INDEX: case SQLITE_CREATE_TABLE: case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE: case SQLITE_CREATE_TEMP_TRIGGER: case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER: case SQLITE_CREATE_VIEW: case SQLITE_CREATE_VTABLE:
      return true;
    default:
      return false;
  }
}

bool IsExpected(StatementKind kind, int code) {
  switch (kind) {
    case StatementKind::Table: return code == SQLITE_CREATE_TABLE || code == SQLITE_CREATE_TEMP_TABLE;
    case StatementKind::View: return code == SQLITE_CREATE_VIEW || code == SQLITE_CREATE_TEMP_VIEW;
    case StatementKind::Index: return code == SQLITE_CREATE_INDEX || code == SQLITE_CREATE_TEMP_INDEX;
    case StatementKind::Trigger: return code == SQLITE_CREATE_TRIGGER || code == SQLITE_CREATE_TEMP_TRIGGER;
  }
  return false;
}

int Authorize(void* data, int code, const char* a, const char*, const char*, const char*) {
  auto& state = *static_cast<AuthorizerState*>(data);
  const auto deny = [&] {
    state.refused = true;
    return SQLITE_DENY;
  };
  // A table is made from its column list. A query (CREATE TABLE ... AS SELECT, which SQLite
  // never stores in a schema) would put rows of the statement's choosing into it, or run
  // without end. Reading is allowed only of the new table itself (its constraints and generated
  // columns name its columns; they are compiled, not run) and of the schema table SQLite
  // updates; functions there are compiled too, and only a query would call them now.
  if (state.kind == StatementKind::Table) {
    const bool query = code == SQLITE_SELECT || code == SQLITE_RECURSIVE;
    const bool foreignRead = code == SQLITE_READ && !IsSchemaTable(a) && (!a || state.createdTable != a);
    if (query || foreignRead) {
      state.readsOrComputes = true;
      return deny();
    }
    if ((code == SQLITE_CREATE_TABLE || code == SQLITE_CREATE_TEMP_TABLE) && a) state.createdTable = a;
  }
  switch (code) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_PRAGMA:
    case SQLITE_DROP_INDEX: case SQLITE_DROP_TABLE: case SQLITE_DROP_TEMP_INDEX: case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER: case SQLITE_DROP_TEMP_VIEW: case SQLITE_DROP_TRIGGER: case SQLITE_DROP_VIEW:
    case SQLITE_DROP_VTABLE:
      return deny();
    case SQLITE_FUNCTION:
      if (a && (std::strcmp(a, "load_extension") == 0)) return deny();
      return SQLITE_OK;
    default:
      break;
  }
  if (IsCreateCode(code)) {
    if (IsExpected(state.kind, code)) {
      state.sawExpected = true;
      return SQLITE_OK;
    }
    // A table's UNIQUE and PRIMARY KEY constraints create their automatic indexes.
    if (state.kind == StatementKind::Table && code == SQLITE_CREATE_INDEX && a &&
        std::strncmp(a, "sqlite_autoindex_", 17) == 0)
      return SQLITE_OK;
    return deny();
  }
  return SQLITE_OK;
}

// True when nothing but white space, comments and semicolons remains.
bool OnlyTrailingNoise(const char* tail) {
  for (const char* p = tail; p && *p;) {
    if (std::isspace(static_cast<unsigned char>(*p)) || *p == ';') {
      ++p;
    } else if (p[0] == '-' && p[1] == '-') {
      while (*p && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      const char* end = std::strstr(p + 2, "*/");
      if (!end) return true;
      p = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

void HardenConnection(sqlite3* db) {
  if (!db) return;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
#ifdef SQLITE_DBCONFIG_TRUSTED_SCHEMA
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
#endif
}

bool RunUntrustedStatement(sqlite3* db, const std::string& sql, StatementKind kind, std::string& error,
                           const StatementLimits& limits, StatementRefusal* refusal) {
  error.clear();
  StatementRefusal why = StatementRefusal::None;
  const auto finish = [&](bool ok) {
    if (refusal) *refusal = ok ? StatementRefusal::None : why;
    return ok;
  };
  if (!db) {
    error = "no database";
    why = StatementRefusal::Invalid;
    return finish(false);
  }
  RunningStatement running{limits, limits.workBudget / kProgressInterval};
  RunningStatement* const outer = t_running;
  t_running = &running;
  AuthorizerState state;
  state.kind = kind;
  sqlite3_set_authorizer(db, Authorize, &state);
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  const int prepared = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, &tail);
  sqlite3_set_authorizer(db, nullptr, nullptr);
  bool ok = false;
  why = StatementRefusal::Invalid;
  if (state.readsOrComputes) {
    error = "statement reads or computes data";
    why = StatementRefusal::ReadsOrComputes;
  } else if (prepared != SQLITE_OK || !statement) {
    error = state.refused ? "statement refused" : sqlite3_errmsg(db);
  } else if (!OnlyTrailingNoise(tail)) {
    error = "more than one statement";
  } else if (!state.sawExpected) {
    error = "not the expected kind of statement";
  } else {
    const int stepped = sqlite3_step(statement);
    ok = stepped == SQLITE_DONE || stepped == SQLITE_ROW;
    if (!ok) error = sqlite3_errmsg(db);
    if (running.stopped) {
      error = "stopped";
      why = StatementRefusal::Stopped;
    } else if (running.overBudget) {
      error = "statement ran out of its work budget";
      why = StatementRefusal::OverBudget;
    }
  }
  sqlite3_finalize(statement);
  t_running = outer;
  return finish(ok);
}

namespace {

// The collations a plain SQLite build lacks, and what each becomes. The words are ASCII, which
// no other character's UTF-8 bytes contain.
constexpr std::pair<std::string_view, std::string_view> kCollationReplacements[] = {
    {"COLLATE UTF16", "COLLATE BINARY"}, {"COLLATE UNICODE", ""}};

}  // namespace

bool NamesUnknownCollation(std::string_view sql) {
  for (const auto& [from, to] : kCollationReplacements)
    if (sql.find(from) != std::string_view::npos) return true;
  return false;
}

std::string WithKnownCollations(std::string_view sql) {
  std::string text(sql);
  for (const auto& [from, to] : kCollationReplacements) {
    size_t hit = text.find(from);
    if (hit == std::string::npos) continue;
    std::string out;
    size_t pos = 0;
    for (; hit != std::string::npos; pos = hit + from.size(), hit = text.find(from, pos)) {
      out.append(text, pos, hit - pos);
      out.append(to);
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
  }
  return text;
}

namespace {

// White space as SQLite's tokenizer takes it.
bool IsSqlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Where the comment at `pos` ends (just past its "*/", or at the line feed that ends "--"),
// or `pos` when none starts there.
size_t CommentEnd(std::string_view sql, size_t pos) {
  if (sql.substr(pos, 2) == "--") {
    const size_t end = sql.find('\n', pos);
    return end == std::string_view::npos ? sql.size() : end;
  }
  if (sql.substr(pos, 2) == "/*") {
    const size_t end = sql.find("*/", pos + 2);
    return end == std::string_view::npos ? sql.size() : end + 2;
  }
  return pos;
}

}  // namespace

std::string StagingStatement(std::string_view sql) {
  // Removing "COLLATE UNICODE" may join the characters around it into a comment's start, which
  // the scan below would not see: such a statement is given whole.
  if (sql.find("COLLATE UNICODE") != std::string_view::npos)
    return WithKnownCollations(sql);
  static constexpr std::string_view kUtf16Collation = "COLLATE UTF16";
  std::string out;
  size_t copied = 0;  // sql[copied, pos) is still to be written
  const auto copyTo = [&](size_t pos) {
    out.append(sql.substr(copied, pos - copied));
    copied = pos;
  };
  int depth = 0;
  char quote = 0;
  for (size_t pos = 0; pos < sql.size();) {
    // The collation is replaced in quotes too, as WithKnownCollations does (in a comment it
    // means nothing either way).
    if (sql.substr(pos, kUtf16Collation.size()) == kUtf16Collation) {
      copyTo(pos);
      out += "COLLATE BINARY";
      pos = copied = pos + kUtf16Collation.size();
      continue;
    }
    const char c = sql[pos];
    if (quote) {
      // A doubled quote stands for itself; brackets do not double.
      if (c == quote && quote != ']' && pos + 1 < sql.size() && sql[pos + 1] == quote) ++pos;
      else if (c == quote) quote = 0;
      ++pos;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      quote = c == '[' ? ']' : c;
      ++pos;
      continue;
    }
    if (const size_t end = CommentEnd(sql, pos); end != pos) {
      size_t next = end;
      while (next < sql.size()) {
        if (IsSqlSpace(sql[next])) ++next;
        else if (const size_t after = CommentEnd(sql, next); after != next) next = after;
        else break;
      }
      const bool unseen =
          depth <= 0 || (depth == 1 && (next == sql.size() || sql[next] == ',' || sql[next] == ')'));
      if (unseen) {
        copyTo(pos);
        out += ' ';
        copied = end;
      }
      pos = end;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    ++pos;
  }
  copyTo(sql.size());
  return out;
}

sqlite3* OpenOwnDatabase(const std::u16string& path, bool oneThread) {
  const std::string narrow = PathBytes(path);
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_URI: a path made from a file's name must never be read as a URI.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | (oneThread ? SQLITE_OPEN_NOMUTEX : 0);
  if (sqlite3_open_v2(narrow.c_str(), &db, flags, nullptr) == SQLITE_OK) {
    HardenConnection(db);
    sqlite3_progress_handler(db, kProgressInterval, OnProgress, nullptr);
    return db;
  }
  const std::string error = db ? sqlite3_errmsg(db) : "out of memory";
  std::fprintf(stderr, "%s: can't open %s (%s)\n", narrow.c_str(), narrow.c_str(), error.c_str());
  LOG_NOTE(u"can't open " + path + u" (" + Utf8ToUtf16(error) + u")");
  sqlite3_close(db);
  ShowNotice(u"Can not open the database " + path);
  return nullptr;
}

bool RunOwnSql(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
  const std::string text = error ? error : (db ? sqlite3_errmsg(db) : "no database");
  std::fprintf(stderr, "SQL error: %s\n", text.c_str());
  LOG_NOTE(u"SQL error: " + Utf8ToUtf16(text));
  sqlite3_free(error);
  return false;
}

}  // namespace lithorex
