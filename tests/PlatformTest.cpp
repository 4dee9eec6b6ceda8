// The platform layer: text conversions, GUID formats, library names, safe path components
// and 64-bit file access.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Fixtures.h"
#include "platform/CFile64.h"
#include "platform/DynamicLibrary.h"
#include "platform/Guid.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace lithorex {
namespace {

using test::TempDir;

TEST(TextTest, Utf8DecodingReplacesEveryMalformedSequence) {
  // Where a byte sequence is malformed, the expected text has one U+FFFD for each byte that fits
  // nowhere: C0 AF gives two and ED A0 80 gives three, while a lone lead byte C3 gives one.
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"A\xC3\xA9", u"A\u00E9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xC3", u"\uFFFD"},                   // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},         // overlong form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"a\xFF" "b", u"a\uFFFD" "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.bytes), c.text) << c.bytes;
    // Validity is derived from the expected text: a row counts as valid exactly when its text
    // holds no U+FFFD. A row whose bytes properly encode U+FFFD itself (EF BF BD) would break this
    // shortcut.
    EXPECT_EQ(IsValidUtf8(c.bytes), c.text.find(u'\uFFFD') == std::u16string::npos) << c.bytes;
  }
  EXPECT_EQ(Utf16ToUtf8(u"A\u00E9\U0001F600"), "A\xC3\xA9\xF0\x9F\x98\x80");
  // An unpaired surrogate has no UTF-8 form, so it comes out as EF BF BD, the encoding of U+FFFD.
  // The string is built from a count and a number because a literal cannot name a surrogate code
  // point.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

// The UTF-16 Trim is the reference and no trimmed result is spelled out, so the test fixes that
// both trimmers agree, not which characters count as white space. The samples have one- to
// four-byte characters at their ends, where a trimmer that worked byte by byte could cut a
// character in two.
TEST(TextTest, Utf8IsTrimmedOfTheSameWhiteSpaceAsUtf16) {
  for (const char16_t* text : {u"", u" \t\r\n", u"\u3000\u00A0 x y\u2028\u0085", u"\U0001F600 a \U0001F600",
                               u"\uFEFFCREATE\u200B", u"\u00E9\u2000", u" \u4E2D\u3000\u4E2D "}) {
    std::string utf8 = Utf16ToUtf8(text);
    TrimInPlace(utf8);
    EXPECT_EQ(utf8, Utf16ToUtf8(Trim(text))) << Utf16ToUtf8(text);
  }
}

TEST(TextTest, AnsiIsWindows1252WithUnassignedBytesAsC1Controls) {
  // 0x80, 0x9F and 0xE9 have assigned characters; 0x81 has none and keeps its number as U+0081.
  // The next line does the same for the other four unassigned bytes.
  EXPECT_EQ(AnsiToUtf16("\x80\x81\x9F\xE9"), std::u16string(u"\u20AC\u0081\u0178\u00E9"));
  EXPECT_EQ(AnsiToUtf16("\x8D\x8F\x90\x9D"), std::u16string(u"\u008D\u008F\u0090\u009D"));
  // A character with no byte in the code page, here U+4E2D, becomes a question mark.
  EXPECT_EQ(Utf16ToAnsi(u"\u20AC\u00E9\u4E2D"), "\x80\xE9?");
}

TEST(TextTest, DecimalParsingSaturatesInsteadOfOverflowing) {
  // A leading blank is skipped and parsing stops at the first character that is not a digit. Text
  // without any leading number gives 0, so a caller cannot tell it from a real zero.
  EXPECT_EQ(ParseDecimal(u" 42x"), 42);
  EXPECT_EQ(ParseDecimal(u"-7"), -7);
  EXPECT_EQ(ParseDecimal(u"abc"), 0);
  EXPECT_EQ(ParseDecimal(u"99999999999999999999999"), INT64_MAX);
}

TEST(GuidTest, FormatsAndVersion) {
  Guid g;
  g.data1 = 0x0A;
  g.data2 = 0x0B;
  g.data3 = 0x400C;
  g.data4 = {0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2F};
  EXPECT_EQ(GuidBraced(g), u"{0000000A-000B-400C-8001-00000000002F}");
  // The compact form drops the zero padding of every part and also of each byte in data4: 0x80,
  // 0x01 is written "80" and "1", giving 801, and the last six bytes give five single zeros and
  // 2F. Different GUIDs can share a compact text, since 0x01, 0x23 and 0x12, 0x03 both give 123.
  EXPECT_EQ(GuidCompact(g), u"A-B-400C-801-000002F");
  const Guid r1 = NewGuid(), r2 = NewGuid();
  // The top four bits of data3 hold the version, 4 for a random GUID, and the top two bits of
  // data4[0] hold the variant, binary 10.
  EXPECT_EQ(r1.data3 >> 12, 4);
  EXPECT_EQ(r1.data4[0] & 0xC0, 0x80);
  EXPECT_NE(GuidBraced(r1), GuidBraced(r2));
}

TEST(PathsTest, LibraryNamesAndSafeComponents) {
  EXPECT_EQ(SharedLibraryFileName("Folioport.dll"), "libFolioport.so");
  EXPECT_EQ(SharedLibraryFileName("Folioport"), "libFolioport.so");
  EXPECT_EQ(LoadLibraryByName("NoSuchLibraryAnywhere.dll"), nullptr);
  // Only the separators are replaced here. Dots inside a longer name may stay, but a name that is
  // just ".." would mean the parent folder, so it becomes "_" as a whole, and so does an empty
  // name.
  EXPECT_EQ(SafePathComponent(u"../etc/passwd"), u".._etc_passwd");
  EXPECT_EQ(SafePathComponent(u".."), u"_");
  EXPECT_EQ(SafePathComponent(u""), u"_");
  // The length 3 is passed because a string built from the bare literal would end at the embedded
  // zero.
  EXPECT_EQ(SafePathComponent(std::u16string(u"a\0b", 3)), u"a_b");
  EXPECT_EQ(SafePathComponent(u"Order Details"), u"Order Details");
  EXPECT_EQ(SafePathComponent(u"\t"), u"_");
  EXPECT_EQ(SafePathComponent(u"a\nb"), u"a_b");
  EXPECT_EQ(SafePathComponent(u"  two  "), u"  two  ");
}

TEST(PathsTest, RemoveTreeDeletesNestedFoldersButNotLinkTargets) {
  TempDir dir;
  const std::u16string root = Utf8ToUtf16(dir.File("tree"));
  const std::u16string outside = Utf8ToUtf16(dir.File("keep.txt"));
  ASSERT_TRUE(CreateFolders(root + u"/a/b/c"));
  test::WriteFileBytes(dir.File("tree/a/b/c/f.bin"), {1, 2, 3});
  test::WriteFileBytes(Utf16ToUtf8(outside), {1});
  // The link sits inside the tree and points outside it. The removal has to delete the link
  // itself; following it would take keep.txt along, which the last check would catch.
  ASSERT_EQ(::symlink(Utf16ToUtf8(outside).c_str(), dir.File("tree/a/link").c_str()), 0);
  RemoveTree(root);
  EXPECT_FALSE(PathExists(root));
  EXPECT_TRUE(IsFile(outside));
}

TEST(CFile64Test, ReadsBeyondFourGiB) {
  TempDir dir;
  const std::string path = dir.File("sparse.bin");
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // 5 GiB + 123 is 5368709243. An offset cut to 32 bits would land at 1 GiB + 123, inside the hole
  // that pwrite leaves, and read zeros instead of the tail.
  const int64_t far = (int64_t{5} << 30) + 123;
  const char tail[] = "tail";
  ASSERT_EQ(::pwrite(fd, tail, 4, static_cast<off_t>(far)), 4);
  ::close(fd);

  CFile64 file;
  ASSERT_TRUE(file.OpenForRead(Utf8ToUtf16(path)));
  EXPECT_EQ(file.Size(), far + 4);
  EXPECT_EQ(file.Seek(far, CFile64::begin), far);
  // Zero-filled and longer than the tail, so the four bytes read are followed by a terminator for
  // the string comparison. Asking for eight bytes also shows that a read at the end of the file
  // returns the shorter count.
  char buf[8] = {};
  EXPECT_EQ(file.Read(buf, sizeof buf), 4u);
  EXPECT_STREQ(buf, "tail");
  EXPECT_EQ(file.Seek(-1, CFile64::begin), -1);
  EXPECT_FALSE(file.OpenForRead(Utf8ToUtf16(dir.path())));  // a folder is not an input file
}

// Only a regular file or a block device is read: a FIFO would make the open (and every read)
// wait for a writer that never comes, a character device may never end. Each is refused at
// once, saying what it is.
TEST(CFile64Test, AnythingButARegularFileOrBlockDeviceIsRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.File("pipe.db");
  // Nothing ever opens the writing end, so an open that waited for a writer would hang this test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The first two texts describe the kind of file; the last two match the system's own messages
  // for a directory and a missing file.
  const struct {
    std::string path;
    std::string failure;
  } cases[] = {
      {fifo, "a FIFO (named pipe), not a regular file or a block device"},
      {"/dev/null", "a character device, not a regular file or a block device"},
      {dir.path(), "Is a directory"},
      {dir.File("missing.db"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    CFile64 file;
    EXPECT_FALSE(file.OpenForRead(PathFromBytes(c.path))) << c.path;
    EXPECT_EQ(file.OpenFailure(), c.failure) << c.path;
  }
  CFile64 file;
  test::WriteFileBytes(dir.File("plain.db"), {1, 2, 3});
  ASSERT_TRUE(file.OpenForRead(PathFromBytes(dir.File("plain.db"))));
  EXPECT_TRUE(file.OpenFailure().empty());
  uint8_t bytes[3] = {};
  EXPECT_EQ(file.ReadAt(bytes, 3, 0), 3u);  // the descriptor reads as a blocking one
}

// A file name is bytes: one that is not UTF-8 goes to a wide path and back unchanged, and is
// shown with its stray bytes escaped.
TEST(TextTest, PathBytesSurviveTheWidePath) {
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"/tmp/plain.db", "/tmp/plain.db"},
      {"/tmp/caf\xC3\xA9 \xF0\x9F\x98\x80.db", "/tmp/caf\xC3\xA9 \xF0\x9F\x98\x80.db"},
      {"bad\xFF\xFE.db", "bad\\xFF\\xFE.db"},
      {"latin1-caf\xE9.db", "latin1-caf\\xE9.db"},
      {"cut\xC3", "cut\\xC3"},
      {"\xED\xA0\x80surrogate", "\\xED\\xA0\\x80surrogate"},
      {"\xC3\xA9\xFF\xC3\xA9", "\xC3\xA9\\xFF\xC3\xA9"},
  };
  for (const auto& c : cases) {
    // Bytes that are not UTF-8 travel in the wide path as unpaired surrogates, which valid text
    // cannot contain, so PathBytes can tell them from real characters and restore them.
    const std::u16string wide = PathFromBytes(c.bytes);
    EXPECT_EQ(PathBytes(wide), c.bytes) << c.shown;
    EXPECT_EQ(DisplayPath(wide), c.shown);
    EXPECT_TRUE(IsValidUtf8(DisplayPath(wide))) << c.shown;
  }
  // A character beyond the first plane keeps its surrogate pair: only an unpaired one is a byte.
  EXPECT_EQ(PathFromBytes("\xF0\x9F\x98\x80"), u"\U0001F600");
  TempDir dir;
  // The round trip is also tried on a real file: the name on disk has to match byte for byte, or
  // the open would not find it.
  const std::string odd = dir.File("bad\xFF\xFE.db");
  test::WriteFileBytes(odd, {7});
  CFile64 file;
  EXPECT_TRUE(file.OpenForRead(PathFromBytes(odd)));
  EXPECT_TRUE(IsFile(PathFromBytes(odd)));
}

}  // namespace
}  // namespace lithorex
