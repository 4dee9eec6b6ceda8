// Schema rows and the statements of virtual tables.
#include "catalog/SchemaRecord.h"

#include "platform/Text.h"

namespace lithorex {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Every byte of a character outside ASCII is 0x80 or above: such characters are word characters.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// SQL tokens as far as a statement's head and argument list need them: words, quoted names and
// strings, and single punctuation characters. Comments and white space are skipped.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) {}

  // The next token's raw text, empty at the end; it points into the statement.
  std::string_view Next() {
    SkipSpace();
    if (pos_ >= text_.size()) return {};
    const size_t start = pos_;
    const char c = text_[pos_];
    const char close = c == '[' ? ']' : c;
    if (c == '"' || c == '\'' || c == '`' || c == '[') {
      for (++pos_; pos_ < text_.size(); ++pos_) {
        if (text_[pos_] != close) continue;
        // A doubled quote stands for itself inside the quotes; brackets do not double.
        if (c != '[' && pos_ + 1 < text_.size() && text_[pos_ + 1] == close) {
          ++pos_;
          continue;
        }
        ++pos_;
        break;
      }
    } else if (IsWordChar(c)) {
      while (pos_ < text_.size() && IsWordChar(text_[pos_])) ++pos_;
    } else {
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }

 private:
  void SkipSpace() {
    while (pos_ < text_.size()) {
      if (IsSpace(text_[pos_])) {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "--") {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (text_.substr(pos_, 2) == "/*") {
        const size_t end = text_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else {
        break;
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// A name token without its quotes, in UTF-16.
std::u16string Unquoted(std::string_view token) {
  if (token.size() < 2) return Utf8ToUtf16(token);
  const char open = token.front();
  const char close = open == '[' ? ']' : open;
  if ((open != '"' && open != '\'' && open != '`' && open != '[') || token.back() != close) return Utf8ToUtf16(token);
  std::u16string name = Utf8ToUtf16(token.substr(1, token.size() - 2));
  const char16_t quote = static_cast<char16_t>(close);
  if (open != '[') name = ReplaceAll(name, std::u16string(2, quote), std::u16string(1, quote));
  return name;
}

// `upper` is a word in capitals; the token may be in any letter case.
template <typename Char>
bool IsWord(std::basic_string_view<Char> token, std::string_view upper) {
  if (token.size() != upper.size()) return false;
  for (size_t k = 0; k < token.size(); ++k) {
    const Char c = token[k] >= 'a' && token[k] <= 'z' ? static_cast<Char>(token[k] - 'a' + 'A') : token[k];
    if (c != static_cast<Char>(upper[k])) return false;
  }
  return true;
}
bool IsWord(std::string_view token, std::string_view upper) { return IsWord<char>(token, upper); }
bool IsWord(std::u16string_view token, std::string_view upper) { return IsWord<char16_t>(token, upper); }

template <typename Char>
SchemaKind KindOfWord(std::basic_string_view<Char> word) {
  if (IsWord(word, "TABLE")) return SchemaKind::Table;
  if (IsWord(word, "INDEX")) return SchemaKind::Index;
  if (IsWord(word, "VIEW")) return SchemaKind::View;
  if (IsWord(word, "TRIGGER")) return SchemaKind::Trigger;
  return SchemaKind::None;
}

// The token that names the table of a CREATE TABLE statement (past "IF NOT EXISTS").
std::string_view TableNameToken(Tokens& tokens) {
  std::string_view token = tokens.Next();
  while (!token.empty() && !IsWord(token, "TABLE")) token = tokens.Next();
  token = tokens.Next();
  if (IsWord(token, "IF")) {
    tokens.Next();  // NOT
    tokens.Next();  // EXISTS
    token = tokens.Next();
  }
  return token;
}

}  // namespace

int64_t SchemaRecord::RootPage() const { return ParseDecimal(rootPage); }

bool IsInternalTableName(std::u16string_view name) {
  return name.size() >= 7 && ToLowerAscii(std::u16string(name.substr(0, 7))) == u"sqlite_";
}

SchemaKind KindOfStatement(std::string_view sql) {
  Tokens tokens(sql);
  if (!IsWord(tokens.Next(), "CREATE")) return SchemaKind::None;
  std::string_view word = tokens.Next();
  if (IsWord(word, "TEMP") || IsWord(word, "TEMPORARY")) word = tokens.Next();
  if (IsWord(word, "UNIQUE")) return IsWord(tokens.Next(), "INDEX") ? SchemaKind::Index : SchemaKind::None;
  if (IsWord(word, "VIRTUAL")) return IsWord(tokens.Next(), "TABLE") ? SchemaKind::VirtualTable : SchemaKind::None;
  return KindOfWord(word);
}

std::u16string NameOfStatement(std::string_view sql) {
  if (KindOfStatement(sql) != SchemaKind::Table) return {};
  Tokens tokens(sql);
  std::string_view token = TableNameToken(tokens);
  if (token.empty() || token == "(") return {};
  std::string_view next = tokens.Next();
  if (next == ".") {
    token = tokens.Next();
    if (token.empty() || token == "(") return {};
  }
  return Unquoted(token);
}

bool IsTableFromQuery(std::string_view sql) {
  if (KindOfStatement(sql) != SchemaKind::Table) return false;
  Tokens tokens(sql);
  std::string_view token = TableNameToken(tokens);
  token = tokens.Next();  // after the name, or a schema name's dot
  if (token == ".") {
    tokens.Next();
    token = tokens.Next();
  }
  return IsWord(token, "AS");
}

bool IsWithoutRowidTable(std::string_view sql) {
  if (KindOfStatement(sql) != SchemaKind::Table) return false;
  Tokens tokens(sql);
  int depth = 0;
  bool listSeen = false;
  std::string_view previous;
  for (std::string_view token = tokens.Next(); !token.empty(); token = tokens.Next()) {
    if (token == "(") {
      ++depth;
      listSeen = true;
    } else if (token == ")") {
      --depth;
    } else if (listSeen && depth == 0 && IsWord(token, "ROWID") && IsWord(previous, "WITHOUT")) {
      return true;
    }
    previous = token;
  }
  return false;
}

SchemaKind KindOfType(std::u16string_view type) { return KindOfWord(type); }

VirtualTableInfo ParseVirtualTable(std::string_view sql) {
  VirtualTableInfo info;
  Tokens tokens(sql);
  // The module is the word after USING; what came before is the head and the table's name.
  for (std::string_view token = tokens.Next(); !token.empty(); token = tokens.Next()) {
    if (!IsWord(token, "USING")) continue;
    info.module = ToLowerAscii(Unquoted(tokens.Next()));
    break;
  }
  if (info.module.empty() || tokens.Next() != "(") return info;

  // Arguments are split at commas outside parentheses; each is read as a column definition.
  std::vector<std::string_view> argument;
  int depth = 0;
  bool option = false;
  const auto finish = [&] {
    const bool plus = argument.size() > 1 && argument.front() == "+";
    const std::u16string name = argument.empty() ? std::u16string() : Unquoted(argument[plus ? 1 : 0]);
    if (!option && !name.empty()) {
      info.columns.push_back(name);
      info.auxiliary.push_back(plus);
    }
    argument.clear();
    option = false;
  };
  for (std::string_view token = tokens.Next(); !token.empty(); token = tokens.Next()) {
    if (token == "(") ++depth;
    if (token == ")" && depth-- == 0) break;
    if (depth == 0 && token == ",") {
      finish();
      continue;
    }
    // name=value sets an option; FTS3 also wrote "tokenize NAME" without the equals sign.
    if (depth == 0 && (token == "=" || (argument.empty() && IsWord(token, "TOKENIZE")))) option = true;
    argument.push_back(token);
  }
  finish();
  return info;
}

std::u16string ContentTableOf(const std::u16string& name, const VirtualTableInfo& info) {
  if (info.module == u"fts3" || info.module == u"fts4" || info.module == u"fts5") return name + u"_content";
  return {};
}

}  // namespace lithorex
