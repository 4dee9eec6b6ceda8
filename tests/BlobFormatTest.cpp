// Tests of blob content identification: the signature chain and its order, the size each
// test demands, the ISO base media and ZIP second looks, the text tests, and the 64 KiB
// examination limit.
#include "recovery/BlobFormat.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace lithorex::blob {
namespace {

using namespace std::string_literals;

// The pointer borrows the string's buffer, so it is valid only while that string lives. For an
// empty string it is still not null: the "Empty" cases therefore test a size of zero, and null has
// tests of its own.
const uint8_t* Data(const std::string& bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }
// Counts embedded NULs too, but only if the string holds them: a literal with NULs inside needs
// the "s" suffix, since conversion from a plain literal stops at the first one.
int64_t Size(const std::string& bytes) { return static_cast<int64_t>(bytes.size()); }

// Runs the whole chain of tests. A temporary argument is fine here, as it lives until the call has
// returned its own string.
std::u16string Identify(const std::string& bytes) { return FormatOfBlob(Data(bytes), Size(bytes)); }

// An ISO base media prefix: box size, "ftyp", then the 4-byte major brand.
std::string Iso(const std::string& brand) { return "\0\0\0\x18"s + "ftyp" + brand + "\0\0\0\0"s; }
// Ten bytes, so text appended to it starts at byte 10. The NULs among them also keep an archive
// that no test recognises from ending up as "txt".
const std::string kZip = "PK\x03\x04"s + "\x14\0\0\0\x08\0"s;

// `name` becomes part of the test's name, so it must be unique within its suite and hold only
// letters, digits and underscores.
struct FormatCase {
  std::string name;
  std::string bytes;
  std::u16string expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormatCase. Without it a failure would dump the object's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// Names each parameterised case after its `name` field.
struct CaseName {
  // A template, so that FormatCase and TextCase can share it; a case type needs only a string
  // field called `name`.
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& param) const {
    return param.param.name;
  }
};

class FormatOfBlobTest : public testing::TestWithParam<FormatCase> {};

// The expected value is what the first matching test in the chain says, so a case also pins down
// that no earlier test claims its bytes.
TEST_P(FormatOfBlobTest, IdentifiesContent) {
  EXPECT_EQ(Identify(GetParam().bytes), GetParam().expected);
}

// A cut-off signature must fail the later text step as well to give "unknown": "%PDF" has four
// bytes where text needs five, and the seven-byte PNG holds the control byte \x1A.
INSTANTIATE_TEST_SUITE_P(
    Signatures, FormatOfBlobTest,
    testing::Values(
        FormatCase{"Jpeg", "\xFF\xD8\xFF\xE0"s, u"jpg"},
        FormatCase{"JpegTooShort", "\xFF\xD8"s, u"unknown"},
        FormatCase{"Png", "\x89PNG\r\n\x1A\n"s, u"png"},
        FormatCase{"PngTruncated", "\x89PNG\r\n\x1A"s, u"unknown"},
        FormatCase{"GifNeedsFourBytes", "GIF"s, u"unknown"},
        FormatCase{"Gif", "GIF8"s, u"gif"},
        FormatCase{"Bmp", "BM"s, u"bmp"},
        FormatCase{"SingleB", "B"s, u"unknown"},
        FormatCase{"Pdf", "%PDF-1.7"s, u"pdf"},
        FormatCase{"PdfWithoutDash", "%PDF"s, u"unknown"},
        FormatCase{"TiffLittleEndian", "II*\0"s, u"tiff"},
        FormatCase{"TiffBigEndian", "MM\0*"s, u"tiff"},
        // Earlier steps win over later ones.
        FormatCase{"BmpBeforeMarkup", "BM<?xml version"s, u"bmp"},
        // Also a valid Targa header: type 3, width "rd", height "/\x01", 8 bits per pixel.
        FormatCase{"DocxBeforeTga", kZip + "word/\x01\x08"s + std::string(8, 'x'), u"docx"}),
    CaseName{});

// Iso() gives 16 bytes with the brand at bytes 8 to 11; "FtypNeedsTwelveBytes" has a brand of
// three characters and so stops at 11 bytes. RIFF files are told apart by the four letters at byte
// 8, after the size. When an archive holds both "word/" and "xl/", "word/" wins.
INSTANTIATE_TEST_SUITE_P(
    Containers, FormatOfBlobTest,
    testing::Values(
        FormatCase{"QuickTime", Iso("qt  "), u"mov"},
        FormatCase{"Isom", Iso("isom"), u"mp4"},
        FormatCase{"ThreeGp5", Iso("3gp5"), u"3gp"},
        FormatCase{"M4a", Iso("M4A "), u"m4a"},
        FormatCase{"UnlistedBrand", Iso("abcd"), u"mp4"},
        FormatCase{"FtypNeedsTwelveBytes", "\0\0\0\x18"s + "ftypqt ", u"unknown"},
        FormatCase{"Avi", "RIFF\x10\x20\x30\x40"s + "AVI LIST", u"avi"},
        FormatCase{"Webp", "RIFF\x10\x20\x30\x40"s + "WEBPVP8 ", u"webp"},
        FormatCase{"Wave", "RIFF\x24\0\0\0"s + "WAVEfmt ", u"unknown"},
        FormatCase{"ZipWordAndXl", kZip + "word/document.xml xl/", u"docx"},
        FormatCase{"ZipOds", kZip + "mimetypeapplication/vnd.oasis.opendocument.spreadsheet", u"ods"},
        FormatCase{"ZipMimetypeOnly", kZip + "mimetypeapplication/epub+zip", u"unknown"},
        FormatCase{"ZipPlain", kZip + "readme.txt hello", u"unknown"}),
    CaseName{});

// A Targa header takes 18 bytes: type at byte 2, width at 12, height at 14, depth at 16, the sizes
// little-endian. "TgaBeforeCursor" reads as type 2, 64 by 32, 24 bits. The failing variants change
// one thing each and start with \x01 instead of \0, because \0\0\x02\0 would then be taken for a
// cursor. "LetterPThenA" is 17 printable bytes, too short for Targa, yet the expected answer is
// "unknown" and not "txt".
INSTANTIATE_TEST_SUITE_P(
    ImagesWithoutStrongMagic, FormatOfBlobTest,
    testing::Values(
        // Byte 2 is a tab (type 9), width "lm", height "no", byte 16 a space (32 bits).
        FormatCase{"TextTakenForTga", "ab\tcdefghijklmno pq"s, u"tga"},
        // Bytes 0-3 also read as a cursor directory; Targa is tested first.
        FormatCase{"TgaBeforeCursor", "\0\0\x02"s + std::string(9, '\0') + "\x40\0\x20\0\x18\0"s, u"tga"},
        FormatCase{"TgaZeroWidth", "\x01\0\x02"s + std::string(9, '\0') + "\0\0\x20\0\x18\0"s, u"unknown"},
        FormatCase{"TgaZeroHeight", "\x01\0\x0A"s + std::string(9, '\0') + "\x40\0\0\0\x18\0"s, u"unknown"},
        FormatCase{"TgaBadType", "\x01\0\x04"s + std::string(9, '\0') + "\x40\0\x20\0\x18\0"s, u"unknown"},
        FormatCase{"TgaBadDepth", "\x01\0\x02"s + std::string(9, '\0') + "\x40\0\x20\0\x0F\0"s, u"unknown"},
        FormatCase{"TgaHeaderTooShort", "\x01\0\x02"s + std::string(9, '\0') + "\x40\0\x20\0\x18"s, u"unknown"},
        FormatCase{"LetterPThenA", "Parrots are birds"s, u"unknown"},
        FormatCase{"LonePAtEnd", "P"s, u"unknown"},
        FormatCase{"Pbm", "P1"s, u"pbm"},
        FormatCase{"PbmRaw", "P4\n8 8\n"s, u"pbm"},
        FormatCase{"Pgm", "P5\n"s, u"pgm"},
        FormatCase{"Ppm", "P6\n640 480\n255\n"s, u"ppm"},
        FormatCase{"Icon", "\0\0\x01\0\x01\0"s, u"ico"},
        FormatCase{"Cursor", "\0\0\x02\0\x01\0"s, u"cur"},
        FormatCase{"IconTooShort", "\0\0\x01\0\x01"s, u"unknown"},
        FormatCase{"ZerosThenText", std::string(6, '\0') + "hello world", u"unknown"}),
    CaseName{});

// Markup and the X image formats are looked for before plain text, and plain text before delimited
// text. Clean delimited text is therefore "txt"; "csv" is reached only when a byte such as the
// final NUL fails the text test, and then two finished lines with delimiters are needed.
// "OneLineEndThenZero" has one.
INSTANTIATE_TEST_SUITE_P(
    Text, FormatOfBlobTest,
    testing::Values(
        FormatCase{"FourLetters", "abcd"s, u"unknown"},
        FormatCase{"FiveLetters", "abcde"s, u"txt"},
        FormatCase{"SvgInCapitals", "<?XML VERSION=\"1.0\"?>\n<SVG WIDTH=\"1\"/>"s, u"svg"},
        FormatCase{"Xml", "<?xml version=\"1.0\"?><root/>"s, u"xml"},
        FormatCase{"XmlDespiteControlByte", "\x01<?xml version=\"1.0\"?>"s, u"xml"},
        FormatCase{"SvgWithoutDeclaration", "<svg width=\"1\"></svg>"s, u"txt"},
        FormatCase{"Html", "<!DOCTYPE html>\n<HTML><body/>"s, u"html"},
        FormatCase{"Xpm", "/* XPM */\nstatic char *x[] = {"s, u"xpm"},
        FormatCase{"Xbm", "#define i_width 8\n#define i_height 8\n"s, u"xbm"},
        FormatCase{"XbmNeedsHeight", "#define i_width 8\n"s, u"txt"},
        FormatCase{"DelimitedCleanTextIsTxt", "a,b\r\nc,d\r\n"s, u"txt"},
        FormatCase{"DelimitedThenZero", "a,b\r\nc,d\r\n\0"s, u"csv"},
        FormatCase{"OneLineEndThenZero", "a,b\nc,d\0"s, u"unknown"},
        FormatCase{"HighBytesAreText", "caf\xC3\xA9 \x7F\xFF"s, u"txt"}),
    CaseName{});

TEST(FormatOfBlobLimits, EmptyNegativeAndNullAreUnknown) {
  // Two bytes are enough for "bmp", so the "unknown" results below come from the size alone.
  const std::string bytes = "BM";
  EXPECT_EQ(FormatOfBlob(Data(bytes), 0), u"unknown");
  EXPECT_EQ(FormatOfBlob(Data(bytes), -1), u"unknown");
  // The smallest value is the one that overflows when negated or decremented.
  EXPECT_EQ(FormatOfBlob(Data(bytes), std::numeric_limits<int64_t>::min()), u"unknown");
  EXPECT_EQ(FormatOfBlob(nullptr, 100), u"unknown");
}

TEST(FormatOfBlobLimits, OnlyTheFirst64KiBAreExamined) {
  const std::string text(65536, 'a');
  // The control byte is at index 65536, the first one not examined.
  EXPECT_EQ(Identify(text + '\x01'), u"txt");
  // One letter fewer moves the control byte to index 65535, the last one examined, where it spoils
  // the text.
  EXPECT_EQ(Identify(text.substr(1) + '\x01'), u"unknown");
  EXPECT_EQ(Identify(text + "<?xml"), u"txt");
  // A size beyond the examined prefix must not make the tests read past it.
  EXPECT_EQ(FormatOfBlob(Data(text), std::numeric_limits<int64_t>::max()), u"txt");
  // These functions are also called directly, so each must limit the size itself and not count on
  // FormatOfBlob having done so. The buffer holds exactly the 65536 bytes they may read.
  EXPECT_TRUE(CheckTxtFile(Data(text), std::numeric_limits<int64_t>::max()));
  EXPECT_FALSE(CheckCSVFile(Data(text), std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(ExtensionOfMicrosoftAndOpenDocumentFiles(Data(text), std::numeric_limits<int64_t>::max()),
            u"unknown");
}

TEST(FormatOfBlobLimits, ZipNamesCountOnlyInsideThe64KiB) {
  // Leaves room for exactly five bytes: 10 of signature and 65521 of filler put "word/" at bytes
  // 65531 to 65535.
  const std::string filler(65536 - kZip.size() - 5, 'x');
  EXPECT_EQ(Identify(kZip + filler + "word/"), u"docx");         // ends at byte 65535
  EXPECT_EQ(Identify(kZip + filler + "x" + "word/"), u"unknown");  // last byte beyond
}

// The brand must be exactly four bytes, since Iso() neither pads nor cuts it. The test name is
// derived from it by BrandName.
struct BrandCase {
  std::string brand;
  std::u16string expected;
};
// Escaped, so that a brand holding NULs prints as text.
void PrintTo(const BrandCase& c, std::ostream* os) { *os << testing::PrintToString(c.brand); }

// A brand's letters and digits as they are and any other byte as "_" and its hex code, so that
// "qt  " and "qt\0\0" get names of their own.
std::string BrandName(const testing::TestParamInfo<BrandCase>& info) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  // Unsigned, because std::isalnum is undefined for negative values and the shift below must give
  // an index from 0 to 15.
  for (const unsigned char c : info.param.brand) {
    // "qt  " becomes "qt_20_20" and "qt\0\0" becomes "qt_00_00". An underscore is itself escaped,
    // as "_5F", so two different brands cannot share a name.
    if (std::isalnum(c)) name += static_cast<char>(c);
    else name += {'_', kHex[c >> 4], kHex[c & 15]};
  }
  return name;
}

class ExactFormatOfMp4Test : public testing::TestWithParam<BrandCase> {};

TEST_P(ExactFormatOfMp4Test, MapsMajorBrand) {
  // ExactFormatOfMp4 takes no size, so its caller must guarantee these 12 bytes.
  const std::string bytes = Iso(GetParam().brand).substr(0, 12);  // exactly bytes 0..11
  EXPECT_EQ(ExactFormatOfMp4(Data(bytes)), GetParam().expected);
}

// Matching depends on case and position: "m4v " has a format of its own while "M4V " and " qt "
// fall back to "mp4", as any unlisted brand here does.
INSTANTIATE_TEST_SUITE_P(
    Brands, ExactFormatOfMp4Test,
    testing::Values(BrandCase{"qt  ", u"mov"}, BrandCase{"qt\0\0"s, u"mov"}, BrandCase{"mp41", u"mp4"},
                    BrandCase{"mp42", u"mp4"}, BrandCase{"iso2", u"mp4"}, BrandCase{"dash", u"mp4"},
                    BrandCase{"m4v ", u"m4v"}, BrandCase{"M4V ", u"mp4"}, BrandCase{"M4A\0"s, u"m4a"},
                    BrandCase{"M4P ", u"m4p"}, BrandCase{"3gp4", u"3gp"}, BrandCase{"3g2a", u"3g2"},
                    BrandCase{"F4V ", u"f4v"}, BrandCase{" qt ", u"mp4"}, BrandCase{"q\0t "s, u"mp4"},
                    BrandCase{"\0\0\0\0"s, u"mp4"}),
    BrandName);

// Null must not reach the "mp4" fallback that unknown brands get.
TEST(ExactFormatOfMp4Null, IsUnknown) { EXPECT_EQ(ExactFormatOfMp4(nullptr), u"unknown"); }

class ZipContainerTest : public testing::TestWithParam<FormatCase> {};

// Calls the archive test directly, so no other step of the chain can supply the answer.
TEST_P(ZipContainerTest, IdentifiesArchive) {
  const std::string& bytes = GetParam().bytes;
  EXPECT_EQ(ExtensionOfMicrosoftAndOpenDocumentFiles(Data(bytes), Size(bytes)), GetParam().expected);
}

// The order of the tests decides, not the order in the bytes: "ppt/" comes first in "XlBeforePpt",
// but "xl/" wins. OpenDocument needs both a media type and a member name, "mimetype" or
// "content.xml"; the media type alone is not enough.
INSTANTIATE_TEST_SUITE_P(
    Members, ZipContainerTest,
    testing::Values(
        FormatCase{"XlBeforePpt", kZip + "ppt/slides xl/workbook.xml", u"xlsx"},
        FormatCase{"Pptx", kZip + "[Content_Types].xml ppt/presentation.xml", u"pptx"},
        FormatCase{"FolderNamesAreCaseSensitive", kZip + "Word/document.xml", u"unknown"},
        FormatCase{"Odt", kZip + "mimetypeapplication/vnd.oasis.opendocument.text", u"odt"},
        FormatCase{"OdpFoundViaContentXml",
                   kZip + "content.xml application/vnd.oasis.opendocument.presentation", u"odp"},
        FormatCase{"MediaTypeWithoutMemberName", kZip + "application/vnd.oasis.opendocument.text", u"unknown"},
        FormatCase{"Empty", ""s, u"unknown"}),
    CaseName{});

// The two answers are independent, and all four combinations occur below.
struct TextCase {
  std::string name;
  std::string bytes;
  bool isText;
  bool isDelimited;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextChecksTest : public testing::TestWithParam<TextCase> {};

TEST_P(TextChecksTest, ClassifiesBytes) {
  const TextCase& c = GetParam();
  EXPECT_EQ(CheckTxtFile(Data(c.bytes), Size(c.bytes)), c.isText);
  EXPECT_EQ(CheckCSVFile(Data(c.bytes), Size(c.bytes)), c.isDelimited);
}

// The delimited test counts finished lines that hold a comma, semicolon or tab, and needs two. A
// control byte ends its scan but keeps the count: "a,b\nc,d\n" before \x01 already suffices, a
// single line does not. The text test has no minimum length, as the four bytes of
// "DelAndHighBytes" show; the five-byte minimum belongs to FormatOfBlob. One literal is split
// after \x01 because the "c" would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Bytes, TextChecksTest,
    testing::Values(
        TextCase{"Empty", ""s, true, false},
        TextCase{"AllowedControls", "\t\n\v\f\r"s, true, false},
        TextCase{"Backspace", "ab\x08"s, false, false},
        TextCase{"ShiftOut", "ab\x0E"s, false, false},
        TextCase{"UnitSeparator", "ab\x1F"s, false, false},
        TextCase{"DelAndHighBytes", "\x7F\x80\xFF "s, true, false},
        TextCase{"SemicolonAndTabDelimiters", "a;b\nc\td\n"s, true, true},
        TextCase{"LastLineWithoutEndNotCounted", "a,b\r\nc,d"s, true, false},
        TextCase{"BlankLineHasNoDelimiter", "a,b\n\nc"s, true, false},
        TextCase{"ControlByteEndsScanWithoutFailing", "a,b\nc,d\n\x01,\n"s, false, true},
        TextCase{"ControlByteBeforeSecondLine", "a,b\n\x01" "c,d\n"s, false, false},
        TextCase{"LineEndsWithoutDelimiters", "\n\n\n"s, true, false}),
    CaseName{});

// Null has to be noticed whatever the size says, or a size of 10 would lead to reading through it.
TEST(TextChecksNull, NullIsAnEmptyBlob) {
  EXPECT_TRUE(CheckTxtFile(nullptr, 10));
  EXPECT_FALSE(CheckCSVFile(nullptr, 10));
  EXPECT_TRUE(CheckTxtFile(nullptr, -5));
  EXPECT_FALSE(CheckCSVFile(nullptr, -5));
}

}  // namespace
}  // namespace lithorex::blob
