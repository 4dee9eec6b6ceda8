// lithorex-cli: the recovery engine from the command line (inspect, list and show objects).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/CliPane.h"
#include "platform/Text.h"
#include "reader/QuillonSQLiteParser.h"

namespace lithorex::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitUnreadable = 1;
constexpr int kExitUsage = 2;

volatile std::sig_atomic_t g_stop = 0;
void OnInterrupt(int) { g_stop = 1; }
bool Progress(int32_t, void*) { return g_stop != 0; }

const char kUsage[] =
    "usage: lithorex-cli COMMAND FILE [ARGS]\n"
    "Recovers the contents of damaged SQLite 3 files by reading them page by page.\n"
    "\n"
    "commands:\n"
    "  info FILE                      page size, page count, encoding, schema pages walked\n"
    "  list FILE                      objects, one per line: KIND<TAB>NAME\n"
    "  show FILE NAME [OPTION]        live rows of a table (tab-separated, with a header line),\n"
    "                                 or the statement of a view, index or trigger;\n"
    "                                 --properties prints the table's column definitions,\n"
    "                                 --deleted the rows carved from its free space\n"
    "  --help                         this text\n";

int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "lithorex-cli: %s\n", problem);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

std::u16string Wide(const char* s) { return Utf8ToUtf16(s); }
std::string Narrow(const std::u16string& s) { return Utf16ToUtf8(s); }

const char* EncodingName(int32_t encoding) {
  switch (encoding) {
    case 1: return "UTF-8";
    case 2: return "UTF-16le";
    case 3: return "UTF-16be";
    default: return "unknown (read as UTF-8)";
  }
}

struct Objects {
  std::vector<std::pair<const char*, std::u16string>> items;
};

Objects ListObjects(QuillonSQLiteParser& parser) {
  Objects out;
  for (const auto& name : parser.stagingTableNames) out.items.push_back({"table", name});
  const std::pair<const char*, StringListPtr> others[] = {
      {"index", parser.indexRows}, {"view", parser.viewRows}, {"trigger", parser.triggerRows}};
  for (const auto& [kind, rows] : others)
    for (const auto& row : *rows) out.items.push_back({kind, parser.GetTableNameIndex(row, 2)});
  return out;
}

int Info(const std::u16string& path) {
  QuillonSQLiteParser parser;
  parser.progressCallback = Progress;
  int64_t pagesWalked = 0;
  parser.pageObserver = [&](int64_t, int, int) { ++pagesWalked; };
  parser.BeginOpen(path);
  if (!parser.ParseSQLiteFile(path)) return kExitUnreadable;
  std::printf("file: %s\npage size: %lld\npage count: %lld\ntext encoding: %s\nschema pages walked: %lld\n",
              Narrow(parser.openedPath).c_str(), static_cast<long long>(parser.pageSize),
              static_cast<long long>(parser.pageCount), EncodingName(parser.textEncoding),
              static_cast<long long>(pagesWalked));
  std::printf("tables: %zu\nindexes: %zu\nviews: %zu\ntriggers: %zu\n", parser.tableRows->size(),
              parser.indexRows->size(), parser.viewRows->size(), parser.triggerRows->size());
  return kExitOk;
}

int List(const std::u16string& path) {
  QuillonSQLiteParser parser;
  parser.progressCallback = Progress;
  if (!parser.LoadDatabase(path)) return kExitUnreadable;
  for (const auto& [kind, name] : ListObjects(parser).items) std::printf("%s\t%s\n", kind, EscapeField(name).c_str());
  return kExitOk;
}

int Show(const std::u16string& path, const std::u16string& name, bool properties, bool deleted) {
  QuillonSQLiteParser parser;
  parser.progressCallback = Progress;
  if (!parser.LoadDatabase(path)) return kExitUnreadable;
  const char* kind = nullptr;
  for (const auto& [k, n] : ListObjects(parser).items)
    if (n == name) {
      kind = k;
      break;
    }
  if (!kind) {
    std::fprintf(stderr, "lithorex: no object named %s in %s\n", Narrow(name).c_str(), Narrow(path).c_str());
    return kExitUnreadable;
  }
  if (std::strcmp(kind, "table") != 0) {
    CliPane pane(0, stdout);
    const int objectKind = std::strcmp(kind, "view") == 0    ? kObjectView
                           : std::strcmp(kind, "index") == 0 ? kObjectIndex
                                                             : kObjectTrigger;
    parser.FillSQLiteDataInList(name, &pane, objectKind, false, nullptr, nullptr, nullptr);
    std::printf("%s\n", Narrow(ReplaceAll(pane.detail(), u"\r\n", u"\n")).c_str());
    return kExitOk;
  }
  if (properties) {
    parser.LoadColumns(name, parser.FindTableRow(name));
    std::printf("Name\tType\tDefault Value\tAllow Null\n");
    for (const auto& column : parser.columns)
      std::printf("%s\t%s\t%s\t%s\n", EscapeField(column->name).c_str(), EscapeField(column->type).c_str(),
                  column->dflt_value.empty() ? "Not Given" : EscapeField(column->dflt_value).c_str(),
                  column->notnull == u"1" ? "NO" : "YES");
    return kExitOk;
  }
  CliPane pane(deleted ? 2 : 0, stdout);
  parser.FillSQLiteDataInList(name, &pane, kObjectTable, false, nullptr, nullptr, nullptr);
  pane.Flush();
  return kExitOk;
}

}  // namespace
}  // namespace lithorex::cli

int main(int argc, char** argv) {
  using namespace lithorex::cli;
  std::signal(SIGINT, OnInterrupt);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("missing command");
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  const std::string command = args[0];
  std::vector<std::string> positional;
  bool properties = false, deleted = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--properties") properties = true;
    else if (args[i] == "--deleted") deleted = true;
    else if (args[i] == "--help") return Usage(nullptr), kExitOk;
    else if (args[i].rfind("--", 0) == 0) return Usage(("unknown option " + args[i]).c_str());
    else positional.push_back(args[i]);
  }
  if (command == "info" && positional.size() == 1) return Info(Wide(positional[0].c_str()));
  if (command == "list" && positional.size() == 1) return List(Wide(positional[0].c_str()));
  if (command == "show" && positional.size() == 2)
    return Show(Wide(positional[0].c_str()), Wide(positional[1].c_str()), properties, deleted);
  return Usage("wrong command or arguments");
}
