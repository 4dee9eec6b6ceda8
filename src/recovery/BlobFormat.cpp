// Blob content identification: a fixed chain of signature tests on a blob's leading bytes,
// a second look at ISO base media and ZIP containers, and text tests for everything else.
// The parser's members at the end only add the failure-logging guard.
#include "recovery/BlobFormat.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "platform/Guard.h"

namespace lithorex::blob {
namespace {

using namespace std::string_view_literals;

constexpr std::u16string_view kUnknown = u"unknown";

// Signatures that sit at offset 0. The minimum size is what the test demands of the blob,
// which for GIF is one byte more than its magic.
struct LeadingSignature {
  size_t minimumSize;
  std::string_view magic;
  std::u16string_view result;
};
constexpr LeadingSignature kLeadingSignatures[] = {
    {3, "\xFF\xD8\xFF"sv, u"jpg"},
    {8, "\x89PNG\r\n\x1A\n"sv, u"png"},
    {4, "GIF"sv, u"gif"},
    {2, "BM"sv, u"bmp"},
    {5, "%PDF-"sv, u"pdf"},
    {4, "II*\0"sv, u"tiff"},  // little-endian TIFF
    {4, "MM\0*"sv, u"tiff"},  // big-endian TIFF
};

// ISO base media: the first box is "ftyp"; its major brand follows the box type.
constexpr size_t kIsoMinimumSize = 12;
constexpr size_t kIsoBoxTypeOffset = 4;
constexpr std::string_view kIsoFileTypeBox = "ftyp"sv;
constexpr size_t kIsoBrandOffset = 8;
constexpr size_t kIsoBrandLength = 4;

// RIFF: the form type after the 4-byte chunk length tells AVI from WebP.
constexpr size_t kRiffMinimumSize = 12;
constexpr std::string_view kRiffMagic = "RIFF"sv;
constexpr size_t kRiffFormOffset = 8;
constexpr std::string_view kRiffFormAvi = "AVI "sv;
constexpr std::string_view kRiffFormWebp = "WEBP"sv;

// ZIP local file header.
constexpr size_t kZipMinimumSize = 4;
constexpr std::string_view kZipLocalFileMagic = "PK\x03\x04"sv;

// Targa has no magic number; its 18-byte header is judged by plausible field values.
constexpr size_t kTgaHeaderSize = 18;
constexpr size_t kTgaImageTypeOffset = 2;
constexpr size_t kTgaWidthOffset = 12;
constexpr size_t kTgaHeightOffset = 14;
constexpr size_t kTgaBitsPerPixelOffset = 16;
constexpr std::array<uint8_t, 6> kTgaImageTypes{1, 2, 3, 9, 10, 11};  // plain and RLE kinds
constexpr std::array<uint8_t, 4> kTgaBitsPerPixel{8, 16, 24, 32};

// Netpbm: 'P' and a digit; the digit's kind repeats for the ASCII (1-3) and raw (4-6) forms.
constexpr uint8_t kNetpbmMagic = 'P';

// ICO/CUR directory: reserved zero word, then the resource type.
constexpr size_t kIconDirMinimumSize = 6;
constexpr std::string_view kIconDirReserved = "\0\0"sv;
constexpr size_t kIconDirTypeOffset = 2;
constexpr uint16_t kIconDirTypeIcon = 1;
constexpr uint16_t kIconDirTypeCursor = 2;

// Text tests need this much to be worth running.
constexpr size_t kTextMinimumSize = 5;

// Delimited text needs this many delimited lines and line ends.
constexpr int kCsvMinimumDelimitedLines = 2;
constexpr int kCsvMinimumLineEnds = 2;

// The bytes the tests may look at: at most the first kMaxExaminedBytes, none for a null
// pointer or a size <= 0.
std::string_view ExaminedBytes(const uint8_t* data, int64_t size) {
  if (data == nullptr || size <= 0) return {};
  const int64_t n = std::min(size, kMaxExaminedBytes);
  return {reinterpret_cast<const char*>(data), static_cast<size_t>(n)};
}

bool HasAt(std::string_view bytes, size_t offset, std::string_view magic) {
  return offset <= bytes.size() && bytes.size() - offset >= magic.size() &&
         bytes.compare(offset, magic.size(), magic) == 0;
}

bool Contains(std::string_view bytes, std::string_view part) {
  return bytes.find(part) != std::string_view::npos;
}

uint8_t ByteAt(std::string_view bytes, size_t offset) {
  return offset < bytes.size() ? static_cast<uint8_t>(bytes[offset]) : 0;
}

uint16_t LittleEndian16At(std::string_view bytes, size_t offset) {
  return static_cast<uint16_t>(ByteAt(bytes, offset) | (ByteAt(bytes, offset + 1) << 8));
}

// Control bytes other than tab, LF, VT, FF and CR; DEL and bytes 80-FF count as text.
bool IsControlByte(uint8_t b) { return b < 0x09 || (b >= 0x0E && b <= 0x1F); }

template <size_t N>
bool OneOf(const std::array<uint8_t, N>& values, uint8_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

std::string_view WithoutTrailingSpaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool IsTargaHeader(std::string_view bytes) {
  return bytes.size() >= kTgaHeaderSize && OneOf(kTgaImageTypes, ByteAt(bytes, kTgaImageTypeOffset)) &&
         LittleEndian16At(bytes, kTgaWidthOffset) != 0 && LittleEndian16At(bytes, kTgaHeightOffset) != 0 &&
         OneOf(kTgaBitsPerPixel, ByteAt(bytes, kTgaBitsPerPixelOffset));
}

std::u16string NetpbmFormat(std::string_view bytes) {
  switch (ByteAt(bytes, 1)) {  // a lone 'P' reads as 0 here and is unknown
    case '1':
    case '4':
      return u"pbm";
    case '2':
    case '5':
      return u"pgm";
    case '3':
    case '6':
      return u"ppm";
    default:
      return std::u16string(kUnknown);
  }
}

std::u16string IconFormat(std::string_view bytes) {
  if (bytes.size() < kIconDirMinimumSize || !HasAt(bytes, 0, kIconDirReserved)) return {};
  const uint16_t type = LittleEndian16At(bytes, kIconDirTypeOffset);
  if (type == kIconDirTypeIcon) return u"ico";
  if (type == kIconDirTypeCursor) return u"cur";
  return {};
}

// Markup and text-image markers are matched without regard to ASCII case, over a lowered
// copy that keeps zero bytes.
std::u16string TextFormat(const uint8_t* data, int64_t size, std::string_view bytes) {
  std::string lowered(bytes);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (Contains(lowered, "<?xml"sv)) return Contains(lowered, "<svg"sv) ? u"svg" : u"xml";
  if (Contains(lowered, "<html"sv)) return u"html";
  if (Contains(lowered, "xpm"sv)) return u"xpm";
  if (Contains(lowered, "#define"sv) && Contains(lowered, "width"sv) && Contains(lowered, "height"sv)) {
    return u"xbm";
  }
  if (CheckTxtFile(data, size)) return u"txt";
  if (CheckCSVFile(data, size)) return u"csv";
  return std::u16string(kUnknown);
}

}  // namespace

std::u16string FormatOfBlob(const uint8_t* data, int64_t size) {
  // Every size threshold below is far under the examined prefix, so judging the prefix
  // instead of the whole blob changes no answer.
  const std::string_view bytes = ExaminedBytes(data, size);
  if (bytes.empty()) return std::u16string(kUnknown);

  for (const LeadingSignature& signature : kLeadingSignatures) {
    if (bytes.size() >= signature.minimumSize && HasAt(bytes, 0, signature.magic)) {
      return std::u16string(signature.result);
    }
  }
  if (bytes.size() >= kIsoMinimumSize && HasAt(bytes, kIsoBoxTypeOffset, kIsoFileTypeBox)) {
    return ExactFormatOfMp4(data);
  }
  const bool isRiff = bytes.size() >= kRiffMinimumSize && HasAt(bytes, 0, kRiffMagic);
  if (isRiff && HasAt(bytes, kRiffFormOffset, kRiffFormAvi)) return u"avi";
  if (bytes.size() >= kZipMinimumSize && HasAt(bytes, 0, kZipLocalFileMagic)) {
    return ExtensionOfMicrosoftAndOpenDocumentFiles(data, size);
  }
  // Runs before the remaining tests: any header that fits is taken for Targa.
  if (IsTargaHeader(bytes)) return u"tga";
  if (isRiff && HasAt(bytes, kRiffFormOffset, kRiffFormWebp)) return u"webp";
  // Every blob that starts with 'P' ends here, Netpbm or not.
  if (ByteAt(bytes, 0) == kNetpbmMagic) return NetpbmFormat(bytes);
  if (std::u16string icon = IconFormat(bytes); !icon.empty()) return icon;
  if (bytes.size() >= kTextMinimumSize) return TextFormat(data, size, bytes);
  return std::u16string(kUnknown);
}

std::u16string ExactFormatOfMp4(const uint8_t* data) {
  if (data == nullptr) return std::u16string(kUnknown);

  struct BrandCode {
    std::string_view code;
    std::u16string_view result;
  };
  // Searched in order; trailing spaces of a code are padding and do not count.
  static constexpr BrandCode kBrandCodes[] = {
      {"qt "sv, u"mov"},
      {"mp41"sv, u"mp4"},
      {"mp42"sv, u"mp4"},
      {"isom"sv, u"mp4"},
      {"iso2"sv, u"mp4"},
      {"dash"sv, u"mp4"},
      {"m4v"sv, u"m4v"},
      {"M4A"sv, u"m4a"},
      {"M4P"sv, u"m4p"},
      {"3gp4"sv, u"3gp"},
      {"3gp5"sv, u"3gp"},
      {"3g2a"sv, u"3g2"},
      {"F4V"sv, u"f4v"},
  };

  std::string_view brand(reinterpret_cast<const char*>(data + kIsoBrandOffset), kIsoBrandLength);
  brand = WithoutTrailingSpaces(brand.substr(0, brand.find('\0')));
  for (const BrandCode& entry : kBrandCodes) {
    if (WithoutTrailingSpaces(entry.code) == brand) {
      return std::u16string(entry.result);
    }
  }
  return u"mp4";
}

std::u16string ExtensionOfMicrosoftAndOpenDocumentFiles(const uint8_t* data, int64_t size) {
  // Member names stand in the clear in the local file headers, and OpenDocument archives
  // store their "mimetype" member first and uncompressed, so raw bytes are enough.
  const std::string_view bytes = ExaminedBytes(data, size);
  if (Contains(bytes, "word/"sv)) return u"docx";
  if (Contains(bytes, "xl/"sv)) return u"xlsx";
  if (Contains(bytes, "ppt/"sv)) return u"pptx";
  if (!Contains(bytes, "mimetype"sv) && !Contains(bytes, "content.xml"sv)) return std::u16string(kUnknown);
  if (Contains(bytes, "application/vnd.oasis.opendocument.text"sv)) return u"odt";
  if (Contains(bytes, "application/vnd.oasis.opendocument.spreadsheet"sv)) return u"ods";
  if (Contains(bytes, "application/vnd.oasis.opendocument.presentation"sv)) return u"odp";
  return std::u16string(kUnknown);
}

bool CheckTxtFile(const uint8_t* data, int64_t size) {
  const std::string_view bytes = ExaminedBytes(data, size);
  return std::none_of(bytes.begin(), bytes.end(),
                      [](char c) { return IsControlByte(static_cast<uint8_t>(c)); });
}

bool CheckCSVFile(const uint8_t* data, int64_t size) {
  const std::string_view bytes = ExaminedBytes(data, size);
  int delimitersOnLine = 0;
  int lineEnds = 0;
  int delimitedLines = 0;
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (IsControlByte(b)) break;  // binary data ends the sample; what came before still counts
    if (b == ',' || b == '\t' || b == ';') {
      ++delimitersOnLine;
    } else if (b == '\n' || b == '\r') {
      // CR LF is two line ends, the second on an empty line.
      ++lineEnds;
      if (delimitersOnLine > 0) ++delimitedLines;
      delimitersOnLine = 0;
    }
  }
  return delimitedLines >= kCsvMinimumDelimitedLines && lineEnds >= kCsvMinimumLineEnds;
}

}  // namespace lithorex::blob
