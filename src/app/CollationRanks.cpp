// Collation order from the collator's weights. A text's collation key is its weights written out
// level by level: every primary weight's bytes, a 0x01, every secondary weight's bytes (what a
// collator's sort key holds before it is compressed, so byte order is collation order). For
// most characters these weights do not depend on their neighbours, so each distinct character
// is asked for its weights once and a text's key is its characters' weights side by side; a text
// with a character that may join or reorder with others (a combining mark, a later part of a
// contraction) is walked whole by the collator. The keys sort as byte strings, eight bytes at a
// time. At the end every neighbouring pair is checked with the collator itself, so a key built
// wrongly costs time (the collator's own sort keys are made instead), never a wrong order.
#include "CollationRanks.h"

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <QString>
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "SortByWord.h"

namespace lithorex::app {

namespace {

constexpr int32_t kUnknown = -1;
constexpr int32_t kJoins = -2;  // a character whose weights depend on its neighbours

struct Weights {
  std::string primary;
  std::string secondary;
};

// Appends a weight's bytes, trailing zero bytes left out (weights are allocated so that this
// keeps their order).
void AppendWeight(std::string& out, uint32_t weight, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    const uint32_t rest = i == 3 ? weight : weight & ((1u << (8 * (i + 1))) - 1);
    if (rest == 0) break;
    out.push_back(static_cast<char>((weight >> (8 * i)) & 0xff));
  }
}

// The weights of a text as the collator's element iterator gives them: each element comes as
// a first half (upper primary bytes, upper secondary byte) and, when its lower bytes are not all
// zero, a continuation (lower primary bytes, lower secondary byte) marked 0xc0 in its low byte.
bool WalkWeights(UCollator* collator, const char16_t* text, int32_t length, Weights& out) {
  UErrorCode status = U_ZERO_ERROR;
  UCollationElements* elements = ucol_openElements(collator, reinterpret_cast<const UChar*>(text), length, &status);
  if (U_FAILURE(status)) return false;
  uint32_t primary = 0, secondary = 0;
  bool pending = false;
  const auto flush = [&] {
    if (!pending) return;
    if (primary) AppendWeight(out.primary, primary, 4);
    if (secondary) AppendWeight(out.secondary, secondary, 2);
    pending = false;
  };
  for (;;) {
    const int32_t element = ucol_next(elements, &status);
    if (U_FAILURE(status) || element == UCOL_NULLORDER) break;
    const auto half = static_cast<uint32_t>(element);
    if ((half & 0xc0) == 0xc0 && pending) {
      primary |= half >> 16;
      secondary |= (half >> 8) & 0xff;
      continue;
    }
    flush();
    primary = half & 0xffff0000u;
    secondary = half & 0xff00u;
    pending = true;
  }
  flush();
  ucol_closeElements(elements);
  return U_SUCCESS(status);
}

// Decodes one UTF-8 character as QString::fromUtf8 would accept it; false for a malformed one.
bool NextCodePoint(std::string_view text, size_t& at, char32_t& c) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) {
    c = lead;
    ++at;
    return true;
  }
  int extra = 0;
  if (lead >= 0xc2 && lead <= 0xdf) extra = 1, c = lead & 0x1f;
  else if (lead >= 0xe0 && lead <= 0xef) extra = 2, c = lead & 0x0f;
  else if (lead >= 0xf0 && lead <= 0xf4) extra = 3, c = lead & 0x07;
  else return false;
  if (at + static_cast<size_t>(extra) >= text.size()) return false;
  for (int i = 1; i <= extra; ++i) {
    const uint8_t next = byte(at + static_cast<size_t>(i));
    if ((next & 0xc0) != 0x80) return false;
    c = c << 6 | (next & 0x3f);
  }
  static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (c < kLeast[extra] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
  at += 1 + static_cast<size_t>(extra);
  return true;
}

}  // namespace

struct CollationRanks::State {
  UCollator* collator = nullptr;
  // The C locale's collator compares case-folded UTF-16 code units.
  bool plain = false;
  // Characters' weights may be used side by side (no French secondary order, no script
  // reordering, no case level).
  bool byCharacter = false;
  // Characters that are a later part of a contraction (or follow a prefix that changes them).
  USet* joining = nullptr;
  std::vector<int32_t> bmp = std::vector<int32_t>(0x10000, kUnknown);
  std::unordered_map<char32_t, int32_t> astral;
  std::vector<Weights> weights;
  // Each of `weights` as it is copied into keys: up to eight bytes of a level in one word (in
  // the bytes' order in memory), so that a character costs two stores.
  struct Words {
    uint64_t primary = 0, secondary = 0;
    uint8_t primaryLength = 0, secondaryLength = 0;
    bool fits = false;
  };
  std::vector<Words> words;
  // Where a text's levels are put together.
  std::string primaryScratch, secondaryScratch;

  ~State() {
    if (joining) uset_close(joining);
    if (collator) ucol_close(collator);
  }

  int32_t Lookup(char32_t c) {
    int32_t& slot = c < 0x10000 ? bmp[c] : astral.try_emplace(c, kUnknown).first->second;
    if (slot != kUnknown) return slot;
    if (u_getCombiningClass(static_cast<UChar32>(c)) != 0 || uset_contains(joining, static_cast<UChar32>(c)) ||
        U_IS_UNICODE_NONCHAR(c)) {
      slot = kJoins;
      return slot;
    }
    char16_t units[2];
    int32_t length = 0;
    if (c < 0x10000) {
      units[length++] = static_cast<char16_t>(c);
    } else {
      units[length++] = static_cast<char16_t>(0xd7c0 + (c >> 10));
      units[length++] = static_cast<char16_t>(0xdc00 | (c & 0x3ff));
    }
    Weights w;
    if (!WalkWeights(collator, units, length, w)) {
      slot = kJoins;
      return slot;
    }
    Words word;
    word.fits = w.primary.size() <= 8 && w.secondary.size() <= 8;
    if (word.fits) {
      std::memcpy(&word.primary, w.primary.data(), w.primary.size());
      std::memcpy(&word.secondary, w.secondary.data(), w.secondary.size());
      word.primaryLength = static_cast<uint8_t>(w.primary.size());
      word.secondaryLength = static_cast<uint8_t>(w.secondary.size());
    }
    weights.push_back(std::move(w));
    words.push_back(word);
    slot = static_cast<int32_t>(weights.size() - 1);
    return slot;
  }

  // The text's key from its characters' weights; false, with nothing written, when a character
  // joins with others.
  bool KeyByCharacter(std::string_view text, std::string& key) {
    // Eight bytes a level for each character left, as no character is fewer than one byte.
    const auto room = [&](std::string& scratch, size_t used, size_t more, size_t at) {
      const size_t need = used + more + 8 * (text.size() - at) + 8;
      if (scratch.size() < need) scratch.resize(need);
    };
    room(primaryScratch, 0, 0, 0);
    room(secondaryScratch, 0, 0, 0);
    size_t primaryUsed = 0, secondaryUsed = 0;
    for (size_t at = 0; at < text.size();) {
      char32_t c = 0;
      if (!NextCodePoint(text, at, c)) return false;
      int32_t index = c < 0x10000 ? bmp[c] : kUnknown;
      if (index == kUnknown) index = Lookup(c);
      if (index < 0) return false;
      const Words& word = words[static_cast<size_t>(index)];
      if (word.fits) {
        std::memcpy(primaryScratch.data() + primaryUsed, &word.primary, 8);
        std::memcpy(secondaryScratch.data() + secondaryUsed, &word.secondary, 8);
        primaryUsed += word.primaryLength;
        secondaryUsed += word.secondaryLength;
        continue;
      }
      const Weights& w = weights[static_cast<size_t>(index)];
      room(primaryScratch, primaryUsed, w.primary.size(), at);
      room(secondaryScratch, secondaryUsed, w.secondary.size(), at);
      std::memcpy(primaryScratch.data() + primaryUsed, w.primary.data(), w.primary.size());
      std::memcpy(secondaryScratch.data() + secondaryUsed, w.secondary.data(), w.secondary.size());
      primaryUsed += w.primary.size();
      secondaryUsed += w.secondary.size();
    }
    key.append(primaryScratch.data(), primaryUsed);
    key.push_back('\x01');
    key.append(secondaryScratch.data(), secondaryUsed);
    return true;
  }

  void KeyByWalking(std::string_view text, std::string& key) {
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    Weights w;
    WalkWeights(collator, reinterpret_cast<const char16_t*>(whole.utf16()), static_cast<int32_t>(whole.size()), w);
    key += w.primary;
    key.push_back('\x01');
    key += w.secondary;
  }

  // The case-folded text's UTF-16 code units, each written as one more than itself in UTF-8's
  // form: that keeps their order, no unit is a prefix of another and no byte is zero. ASCII
  // alone folds by itself, without a QString.
  static void PlainKey(std::string_view text, std::string& key) {
    const auto ascii = [](char c) { return static_cast<uint8_t>(c) < 0x80; };
    if (std::all_of(text.begin(), text.end(), ascii)) {
      for (const char c : text) key.push_back(static_cast<char>((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) + 1));
      return;
    }
    const QString folded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded();
    for (const QChar unit : folded) {
      const uint32_t value = unit.unicode() + 1u;
      if (value < 0x80) {
        key.push_back(static_cast<char>(value));
      } else if (value < 0x800) {
        key.push_back(static_cast<char>(0xc0 | value >> 6));
        key.push_back(static_cast<char>(0x80 | (value & 0x3f)));
      } else if (value < 0x10000) {
        key.push_back(static_cast<char>(0xe0 | value >> 12));
        key.push_back(static_cast<char>(0x80 | (value >> 6 & 0x3f)));
        key.push_back(static_cast<char>(0x80 | (value & 0x3f)));
      } else {
        key.append("\xf0\x90\x80\x80");  // 0xffff + 1
      }
    }
  }

  // The collator's own sort key.
  void CollatorKey(std::string_view text, std::string& key) {
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const size_t start = key.size();
    key.resize(start + 64 + 4 * static_cast<size_t>(whole.size()));
    int32_t length = ucol_getSortKey(collator, reinterpret_cast<const UChar*>(whole.utf16()),
                                     static_cast<int32_t>(whole.size()),
                                     reinterpret_cast<uint8_t*>(key.data() + start), static_cast<int32_t>(key.size() - start));
    if (static_cast<size_t>(length) > key.size() - start) {
      key.resize(start + static_cast<size_t>(length));
      length = ucol_getSortKey(collator, reinterpret_cast<const UChar*>(whole.utf16()), static_cast<int32_t>(whole.size()),
                               reinterpret_cast<uint8_t*>(key.data() + start), length);
    }
    // The sort key ends in a zero byte, which the byte-string sort below reads as its end.
    key.resize(start + static_cast<size_t>(std::max(length, 1)) - 1);
  }
};

namespace {

// Keys side by side in one block; key i is [offsets[i], offsets[i + 1]). No key holds a zero byte.
struct Keys {
  std::string bytes;
  std::vector<size_t> offsets{0};

  std::string_view operator[](uint32_t i) const { return {bytes.data() + offsets[i], offsets[i + 1] - offsets[i]}; }
  uint64_t Chunk(uint32_t i, size_t depth) const {
    const std::string_view key = (*this)[i];
    uint64_t chunk = 0;
    for (size_t k = 0; k < 8; ++k)
      chunk = chunk << 8 | (depth + k < key.size() ? static_cast<uint8_t>(key[depth + k]) : 0);
    return chunk;
  }
};

// The keys' order, most significant eight bytes first: each group of keys sharing their first
// bytes is sorted by its next eight, after skipping what the whole group shares.
std::vector<uint32_t> SortKeys(const Keys& keys, size_t count) {
  struct Item {
    uint64_t chunk;
    uint32_t id;
  };
  std::vector<Item> items(count), spare;
  constexpr size_t kCountedGroup = 4096;
  for (uint32_t i = 0; i < count; ++i) items[i].id = i;
  struct Range {
    size_t begin, end, depth;
  };
  std::vector<Range> work{{0, count, 0}};
  while (!work.empty()) {
    Range range = work.back();
    work.pop_back();
    if (range.end - range.begin < 2) continue;
    // What every key of the group shares beyond `depth` is skipped at once.
    const std::string_view first = keys[items[range.begin].id];
    size_t shared = first.size() > range.depth ? first.size() - range.depth : 0;
    for (size_t i = range.begin + 1; i < range.end && shared > 0; ++i) {
      const std::string_view key = keys[items[i].id];
      const size_t limit = std::min(shared, key.size() > range.depth ? key.size() - range.depth : 0);
      size_t same = 0;
      while (same < limit && key[range.depth + same] == first[range.depth + same]) ++same;
      shared = same;
    }
    range.depth += shared;
    for (size_t i = range.begin; i < range.end; ++i) items[i].chunk = keys.Chunk(items[i].id, range.depth);
    // Keys of equal chunks are in the order of their numbers here already (from the start, or
    // from the group they were in), so counting bytes, which keeps that order, sorts as the
    // comparison does; it pays off only for large groups.
    if (range.end - range.begin >= kCountedGroup) {
      if (spare.empty()) spare.resize(count);
      SortByWord(items.data() + range.begin, range.end - range.begin, spare.data(), [](const Item& item) { return item.chunk; });
    } else {
      std::sort(items.begin() + static_cast<std::ptrdiff_t>(range.begin), items.begin() + static_cast<std::ptrdiff_t>(range.end),
                [](const Item& x, const Item& y) { return x.chunk != y.chunk ? x.chunk < y.chunk : x.id < y.id; });
    }
    for (size_t i = range.begin; i < range.end;) {
      size_t j = i + 1;
      while (j < range.end && items[j].chunk == items[i].chunk) ++j;
      // A chunk ending in a zero byte holds the keys' ends: the keys of the run are equal.
      if (j - i > 1 && (items[i].chunk & 0xff) != 0) work.push_back({i, j, range.depth + 8});
      i = j;
    }
  }
  std::vector<uint32_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = items[i].id;
  return order;
}

// 1 + each key's place among the distinct keys, `order` being the keys sorted.
void GiveRanks(const Keys& keys, const std::vector<uint32_t>& order, std::vector<uint32_t>& ranks) {
  uint32_t rank = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k + 16 < order.size()) __builtin_prefetch(&keys.offsets[order[k + 16]]);
    if (k + 8 < order.size()) __builtin_prefetch(keys.bytes.data() + keys.offsets[order[k + 8]]);
    if (k == 0 || keys[order[k - 1]] != keys[order[k]]) ++rank;
    ranks[order[k]] = rank;
  }
}

}  // namespace

CollationRanks::CollationRanks(const QLocale& locale) : state_(std::make_unique<State>()) {
  state_->plain = locale.language() == QLocale::C;
  if (state_->plain) return;
  // The collator QCollator makes for the locale with case ignored.
  UErrorCode status = U_ZERO_ERROR;
  const QByteArray name = locale.bcp47Name().replace(u'-', u'_').toLatin1();
  state_->collator = ucol_open(name.constData(), &status);
  if (U_FAILURE(status) || !state_->collator) {
    state_->collator = nullptr;
    return;
  }
  ucol_setAttribute(state_->collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  ucol_setAttribute(state_->collator, UCOL_STRENGTH, UCOL_SECONDARY, &status);
  ucol_setAttribute(state_->collator, UCOL_NUMERIC_COLLATION, UCOL_OFF, &status);
  ucol_setAttribute(state_->collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  UErrorCode check = U_ZERO_ERROR;
  const bool french = ucol_getAttribute(state_->collator, UCOL_FRENCH_COLLATION, &check) == UCOL_ON;
  const bool caseLevel = ucol_getAttribute(state_->collator, UCOL_CASE_LEVEL, &check) == UCOL_ON;
  const int32_t reordered = ucol_getReorderCodes(state_->collator, nullptr, 0, &check);
  if (check == U_BUFFER_OVERFLOW_ERROR) check = U_ZERO_ERROR;
  USet* contractions = uset_openEmpty();
  ucol_getContractionsAndExpansions(state_->collator, contractions, nullptr, true, &check);
  state_->joining = uset_openEmpty();
  const int32_t items = uset_getItemCount(contractions);
  std::vector<UChar> text(64);
  for (int32_t i = 0; i < items; ++i) {
    UChar32 start = 0, end = 0;
    UErrorCode itemStatus = U_ZERO_ERROR;
    int32_t length = uset_getItem(contractions, i, &start, &end, text.data(), static_cast<int32_t>(text.size()), &itemStatus);
    if (itemStatus == U_BUFFER_OVERFLOW_ERROR) {
      text.resize(static_cast<size_t>(length) + 1);
      itemStatus = U_ZERO_ERROR;
      length = uset_getItem(contractions, i, &start, &end, text.data(), static_cast<int32_t>(text.size()), &itemStatus);
    }
    if (U_FAILURE(itemStatus) || length == 0) continue;  // a range of single characters
    // Contractions from a noncharacter are the collator's own markers (where scripts start);
    // noncharacters themselves are walked with their neighbours.
    if (U_IS_UNICODE_NONCHAR(text[0])) continue;
    bool firstDone = false;
    for (int32_t k = 0; k < length;) {
      UChar32 c = text[static_cast<size_t>(k++)];
      if (U16_IS_LEAD(c) && k < length && U16_IS_TRAIL(text[static_cast<size_t>(k)]))
        c = U16_GET_SUPPLEMENTARY(c, text[static_cast<size_t>(k++)]);
      if (firstDone) uset_add(state_->joining, c);
      firstDone = true;
    }
  }
  uset_close(contractions);
  state_->byCharacter = U_SUCCESS(status) && U_SUCCESS(check) && !french && !caseLevel && reordered <= 0;
}

CollationRanks::~CollationRanks() = default;

std::vector<uint32_t> CollationRanks::Rank(const std::vector<std::string_view>& texts) {
  counts_ = Counts();
  std::vector<uint32_t> ranks(texts.size(), 0);
  if (texts.empty()) return ranks;
  State& s = *state_;
  size_t textBytes = 0;
  for (const std::string_view text : texts) textBytes += text.size();
  if (s.plain || !s.collator) {
    Keys keys;
    keys.offsets.reserve(texts.size() + 1);
    keys.bytes.reserve(textBytes);
    for (const std::string_view text : texts) {
      State::PlainKey(text, keys.bytes);
      keys.offsets.push_back(keys.bytes.size());
    }
    const std::vector<uint32_t> order = SortKeys(keys, texts.size());
    GiveRanks(keys, order, ranks);
    return ranks;
  }
  for (bool ownKeys : {false, true}) {
    if (!ownKeys && !s.byCharacter) continue;
    Keys keys;
    keys.offsets.reserve(texts.size() + 1);
    keys.bytes.reserve(3 * textBytes + 2 * texts.size());
    for (const std::string_view text : texts) {
      if (ownKeys) {
        s.CollatorKey(text, keys.bytes);
      } else if (s.KeyByCharacter(text, keys.bytes)) {
        ++counts_.byCharacter;
      } else {
        s.KeyByWalking(text, keys.bytes);
        ++counts_.walked;
      }
      keys.offsets.push_back(keys.bytes.size());
    }
    const std::vector<uint32_t> order = SortKeys(keys, texts.size());
    GiveRanks(keys, order, ranks);
    if (ownKeys) {
      counts_.collatorKeys = true;
      return ranks;
    }
    // Every neighbouring pair, asked of the collator: the ranks stand only if it agrees with all.
    // In collation order the texts lie anywhere in memory: each is fetched some pairs ahead.
    bool agrees = true;
    for (size_t k = 1; k < order.size() && agrees; ++k) {
      if (k + 16 < order.size()) __builtin_prefetch(&texts[order[k + 16]]);
      if (k + 8 < order.size()) __builtin_prefetch(texts[order[k + 8]].data());
      const std::string_view a = texts[order[k - 1]], b = texts[order[k]];
      UErrorCode status = U_ZERO_ERROR;
      const UCollationResult result = ucol_strcollUTF8(s.collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                       static_cast<int32_t>(b.size()), &status);
      const bool equalRank = ranks[order[k - 1]] == ranks[order[k]];
      agrees = U_SUCCESS(status) && (equalRank ? result == UCOL_EQUAL : result == UCOL_LESS);
    }
    if (agrees) return ranks;
    counts_ = Counts();
  }
  return ranks;
}

}  // namespace lithorex::app
