// Schema rows and the statements of virtual tables.
#include "catalog/SchemaRecord.h"

#include "platform/Text.h"

namespace lithorex {
namespace {

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v'; }
bool IsWordChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'$' ||
         c >= 0x80;
}

// SQL tokens as far as a statement's head and argument list need them: words, quoted names and
// strings, and single punctuation characters. Comments and white space are skipped.
class Tokens {
 public:
  explicit Tokens(std::u16string_view text) : text_(text) {}

  // The next token's raw text, empty at the end; it points into the statement.
  std::u16string_view Next() {
    SkipSpace();
    if (pos_ >= text_.size()) return {};
    const size_t start = pos_;
    const char16_t c = text_[pos_];
    const char16_t close = c == u'[' ? u']' : c;
    if (c == u'"' || c == u'\'' || c == u'`' || c == u'[') {
      for (++pos_; pos_ < text_.size(); ++pos_) {
        if (text_[pos_] != close) continue;
        // A doubled quote stands for itself inside the quotes; brackets do not double.
        if (c != u'[' && pos_ + 1 < text_.size() && text_[pos_ + 1] == close) {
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
      } else if (text_.substr(pos_, 2) == u"--") {
        while (pos_ < text_.size() && text_[pos_] != u'\n') ++pos_;
      } else if (text_.substr(pos_, 2) == u"/*") {
        const size_t end = text_.find(u"*/", pos_ + 2);
        pos_ = end == std::u16string_view::npos ? text_.size() : end + 2;
      } else {
        break;
      }
    }
  }

  std::u16string_view text_;
  size_t pos_ = 0;
};

// A name token without its quotes.
std::u16string Unquoted(std::u16string_view token) {
  if (token.size() < 2) return std::u16string(token);
  const char16_t open = token.front();
  const char16_t close = open == u'[' ? u']' : open;
  if ((open != u'"' && open != u'\'' && open != u'`' && open != u'[') || token.back() != close)
    return std::u16string(token);
  std::u16string name(token.substr(1, token.size() - 2));
  if (open != u'[') name = ReplaceAll(name, std::u16string(2, close), std::u16string(1, close));
  return name;
}

// `upper` is a word in capitals; the token may be in any letter case.
bool IsWord(std::u16string_view token, std::u16string_view upper) {
  if (token.size() != upper.size()) return false;
  for (size_t k = 0; k < token.size(); ++k) {
    const char16_t c = token[k] >= u'a' && token[k] <= u'z' ? static_cast<char16_t>(token[k] - u'a' + u'A') : token[k];
    if (c != upper[k]) return false;
  }
  return true;
}

}  // namespace

int64_t SchemaRecord::RootPage() const { return ParseDecimal(rootPage); }

SchemaKind KindOfStatement(const std::u16string& sql) {
  Tokens tokens(sql);
  if (!IsWord(tokens.Next(), u"CREATE")) return SchemaKind::None;
  std::u16string_view word = tokens.Next();
  if (IsWord(word, u"TEMP") || IsWord(word, u"TEMPORARY")) word = tokens.Next();
  if (IsWord(word, u"UNIQUE")) return IsWord(tokens.Next(), u"INDEX") ? SchemaKind::Index : SchemaKind::None;
  if (IsWord(word, u"VIRTUAL")) return IsWord(tokens.Next(), u"TABLE") ? SchemaKind::VirtualTable : SchemaKind::None;
  return KindOfType(word);
}

bool IsTableFromQuery(const std::u16string& sql) {
  if (KindOfStatement(sql) != SchemaKind::Table) return false;
  Tokens tokens(sql);
  std::u16string_view token = tokens.Next();
  while (!token.empty() && !IsWord(token, u"TABLE")) token = tokens.Next();
  token = tokens.Next();
  if (IsWord(token, u"IF")) {
    tokens.Next();  // NOT
    tokens.Next();  // EXISTS
    token = tokens.Next();
  }
  token = tokens.Next();  // after the name, or a schema name's dot
  if (token == u".") {
    tokens.Next();
    token = tokens.Next();
  }
  return IsWord(token, u"AS");
}

bool IsWithoutRowidTable(const std::u16string& sql) {
  if (KindOfStatement(sql) != SchemaKind::Table) return false;
  Tokens tokens(sql);
  int depth = 0;
  bool listSeen = false;
  std::u16string_view previous;
  for (std::u16string_view token = tokens.Next(); !token.empty(); token = tokens.Next()) {
    if (token == u"(") {
      ++depth;
      listSeen = true;
    } else if (token == u")") {
      --depth;
    } else if (listSeen && depth == 0 && IsWord(token, u"ROWID") && IsWord(previous, u"WITHOUT")) {
      return true;
    }
    previous = token;
  }
  return false;
}

SchemaKind KindOfType(std::u16string_view type) {
  if (IsWord(type, u"TABLE")) return SchemaKind::Table;
  if (IsWord(type, u"INDEX")) return SchemaKind::Index;
  if (IsWord(type, u"VIEW")) return SchemaKind::View;
  if (IsWord(type, u"TRIGGER")) return SchemaKind::Trigger;
  return SchemaKind::None;
}

VirtualTableInfo ParseVirtualTable(const std::u16string& sql) {
  VirtualTableInfo info;
  Tokens tokens(sql);
  // The module is the word after USING; what came before is the head and the table's name.
  for (std::u16string_view token = tokens.Next(); !token.empty(); token = tokens.Next()) {
    if (!IsWord(token, u"USING")) continue;
    info.module = ToLowerAscii(Unquoted(tokens.Next()));
    break;
  }
  if (info.module.empty() || tokens.Next() != u"(") return info;

  // Arguments are split at commas outside parentheses; each is read as a column definition.
  std::vector<std::u16string_view> argument;
  int depth = 0;
  bool option = false;
  const auto finish = [&] {
    if (!argument.empty() && !option && !Unquoted(argument.front()).empty()) info.columns.push_back(Unquoted(argument.front()));
    argument.clear();
    option = false;
  };
  for (std::u16string_view token = tokens.Next(); !token.empty(); token = tokens.Next()) {
    if (token == u"(") ++depth;
    if (token == u")" && depth-- == 0) break;
    if (depth == 0 && token == u",") {
      finish();
      continue;
    }
    // name=value sets an option; FTS3 also wrote "tokenize NAME" without the equals sign.
    if (depth == 0 && (token == u"=" || (argument.empty() && IsWord(token, u"TOKENIZE")))) option = true;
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
