// Packing rows into a PDF incremental update and reading them back.
#include "StoredRows.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace Folioscribe {
namespace {

// BuildRowsUpdate turns rows into length-prefixed text, deflates it and wraps it as one PDF object
// with its own xref section and trailer. ReadStoredRows follows the pointers back from the last
// startxref to that object, then runs Inflate and Unpack. Both directions share the magic line and
// the trailer key, so changing either one makes files already written unreadable. Number does the
// parsing on both sides and throws through Malformed where a digit is missing.
constexpr std::string_view kMagic = "FolioscribeRows 1\n";
constexpr std::string_view kTrailerKey = "/FolioscribeRows";
// Bounds the memory a small but highly compressed stream can claim. Inflate leaves its loop at
// this size with Z_OK still set, which it then reports as damage.
constexpr size_t kMaxUnpacked = size_t{1} << 30;

// Index 3, flag 1 and text "ab" become "3 1 2\nab\n". The byte count lets the text hold newlines
// and digits without escaping. An empty list gives the magic line alone, which Unpack reads back
// as no rows.
std::string Pack(const std::vector<StoredRow>& rows) {
  std::string out(kMagic);
  for (const auto& row : rows) {
    out += std::to_string(row.index) + " " + std::to_string(row.isNewFile) + " " +
           std::to_string(row.text.size()) + "\n";
    out += row.text;
    out += '\n';
  }
  return out;
}

std::string Deflate(const std::string& raw) {
  // compressBound is the worst case, so one compress2 call is enough; it overwrites size with the
  // real length, which the resize below needs.
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                raw.size(), Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("Could not compress the stored rows");
  }
  out.resize(size);
  return out;
}

std::string Inflate(std::string_view packed) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("Could not start decompressing the stored rows");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  int rc = Z_OK;
  while (rc == Z_OK && out.size() < kMaxUnpacked) {
    char chunk[1 << 16];
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // truncated input
  }
  // Comes before the check so that zlib's state is released for damaged input too.
  inflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("The stored rows are damaged");
  return out;
}

[[noreturn]] void Malformed() { throw std::runtime_error("The stored rows are damaged"); }

// Reads an unsigned decimal at `pos`, skipping white space first; advances `pos`.
uint64_t Number(std::string_view text, size_t& pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\r' || text[pos] == '\n')) ++pos;
  const size_t start = pos;
  uint64_t value = 0;
  // Stopping at 18 digits keeps value below 10^18, so it cannot overflow; a longer run leaves pos
  // on its 19th digit.
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 18) {
    value = value * 10 + static_cast<uint64_t>(text[pos++] - '0');
  }
  if (pos == start) Malformed();
  return value;
}

std::vector<StoredRow> Unpack(std::string_view raw) {
  if (raw.substr(0, kMagic.size()) != kMagic) Malformed();
  std::vector<StoredRow> rows;
  size_t pos = kMagic.size();
  while (pos < raw.size()) {
    StoredRow row;
    // Number takes digits only, so the sign is removed first: "-5" is read as 5 and negated. pos
    // is exactly at the start of a record here, because the previous pass stepped over its closing
    // newline.
    const bool negative = raw[pos] == '-';
    pos += negative ? 1 : 0;
    row.index = static_cast<int32_t>(Number(raw, pos)) * (negative ? -1 : 1);
    row.isNewFile = static_cast<int32_t>(Number(raw, pos));
    const uint64_t length = Number(raw, pos);
    // The order matters: once pos is known to be inside raw, the subtraction cannot wrap, and
    // comparing length with what remains avoids overflow in pos + length.
    if (pos >= raw.size() || raw[pos] != '\n' || length > raw.size() - pos - 1) Malformed();
    row.text = raw.substr(pos + 1, length);
    pos += 1 + length;
    if (pos >= raw.size() || raw[pos] != '\n') Malformed();
    ++pos;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The object reference after `key` in `dict` ("12 0 R" gives "12 0").
std::string Reference(std::string_view dict, std::string_view key) {
  // The last occurrence wins. A missing key gives an empty string, which callers test for, while a
  // key without two numbers after it throws.
  const size_t at = dict.rfind(key);
  if (at == std::string_view::npos) return {};
  size_t pos = at + key.size();
  const uint64_t object = Number(dict, pos);
  const uint64_t generation = Number(dict, pos);
  return std::to_string(object) + " " + std::to_string(generation);
}

}  // namespace

std::string BuildRowsUpdate(std::string_view tail, uint64_t documentSize, const std::vector<StoredRow>& rows) {
  const size_t trailer = tail.rfind("trailer");
  const size_t startxref = tail.rfind("startxref");
  if (trailer == std::string_view::npos || startxref == std::string_view::npos || startxref < trailer) {
    throw std::runtime_error("The PDF has no trailer to add the stored rows to");
  }
  const std::string_view dict = tail.substr(trailer, startxref - trailer);
  size_t pos = dict.find("/Size");
  if (pos == std::string_view::npos) throw std::runtime_error("The PDF trailer has no /Size");
  pos += 5;
  // /Size is one above the highest object number in use, so it is the first free number for the
  // new object.
  const uint64_t object = Number(dict, pos);
  size_t xrefPos = startxref + 9;
  const uint64_t previous = Number(tail, xrefPos);
  const std::string root = Reference(dict, "/Root");
  const std::string info = Reference(dict, "/Info");
  if (root.empty()) throw std::runtime_error("The PDF trailer has no /Root");

  const std::string stream = Deflate(Pack(rows));
  std::string update = "\n";
  // The offset counts from the start of the file and includes the leading newline: a document of
  // 1000 bytes puts the object at 1001. The update must therefore be appended directly after those
  // documentSize bytes.
  const uint64_t objectOffset = documentSize + update.size();
  update += std::to_string(object) + " 0 obj\n<< /Length " + std::to_string(stream.size()) +
            " /Filter /FlateDecode >>\nstream\n";
  update += stream;
  update += "\nendstream\nendobj\n";
  const uint64_t xrefOffset = documentSize + update.size();
  char entry[32];
  // An xref entry must be exactly 20 bytes, hence the padding and the space before the newline:
  // 1001 gives "0000001001 00000 n \n".
  std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(objectOffset));
  update += "xref\n" + std::to_string(object) + " 1\n" + entry;
  // Readers start from the newest trailer, so it has to repeat /Root and /Info; /Prev leads them
  // to the older objects.
  update += "trailer\n<< /Size " + std::to_string(object + 1) + " /Root " + root + " R";
  if (!info.empty()) update += " /Info " + info + " R";
  update += " /Prev " + std::to_string(previous) + " " + std::string(kTrailerKey) + " " +
            std::to_string(object) + " 0 R >>\nstartxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
  return update;
}

std::vector<StoredRow> ReadStoredRows(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "Cannot open " + path);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string_view pdf(file);
  const std::runtime_error notOurs(path + " holds no rows stored by Folioscribe");

  // Only the newest trailer is examined, so a later update whose trailer lacks the key makes the
  // file count as having no stored rows.
  const size_t startxref = pdf.rfind("startxref");
  if (startxref == std::string_view::npos) throw notOurs;
  size_t pos = startxref + 9;
  const uint64_t xref = Number(pdf, pos);
  if (xref >= pdf.size() || pdf.substr(xref, 4) != "xref") throw notOurs;
  const size_t trailer = pdf.find("trailer", xref);
  if (trailer == std::string_view::npos || trailer > startxref) throw notOurs;
  const std::string reference = Reference(pdf.substr(trailer, startxref - trailer), kTrailerKey);
  if (reference.empty()) throw notOurs;

  // The update's cross-reference section holds the one entry of the rows object.
  pos = xref + 4;
  const uint64_t object = Number(pdf, pos);
  // Reading the count here also moves pos on to the entry's offset: "12 1\n0000001001" gives
  // object 12, count 1, then 1001.
  if (Number(pdf, pos) != 1 || reference != std::to_string(object) + " 0") Malformed();
  const uint64_t offset = Number(pdf, pos);
  const std::string header = std::to_string(object) + " 0 obj";
  if (offset >= pdf.size() || pdf.substr(offset, header.size()) != header) Malformed();
  size_t length = pdf.find("/Length", offset);
  const size_t streamWord = pdf.find("stream\n", offset);
  if (length == std::string_view::npos || streamWord == std::string_view::npos || length > streamWord) Malformed();
  length += 7;
  const uint64_t size = Number(pdf, length);
  const size_t data = streamWord + 7;
  if (size > pdf.size() - data) Malformed();
  return Unpack(Inflate(pdf.substr(data, size)));
}

}  // namespace Folioscribe
