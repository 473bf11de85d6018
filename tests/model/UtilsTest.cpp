/*
 * Tests the helpers in Utils and Xml: size text, line-break encoding, path separators, MD5 text,
 * GUIDs, file-time conversion, masks and listing, key filtering, trimming and case comparison.
 * They also cover XML attribute writing, reading and conversion, and parse errors.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "model/Utils.h"
#include "model/Xml.h"
#include "support/TempDir.h"

namespace qb {
namespace {

TEST(Utils, FormatSize) {
  // Below 1000 bytes the value stays in bytes; from 1000 it is divided by 1024, so 1000 gives 0.98
  // KB and 1536 gives 1.50 KB.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},           {999, "999.00 B"},       {1000, "0.98 KB"},       {1536, "1.50 KB"},
      {1048576, "1.00 MB"}, {5ULL << 30, "5.00 GB"}, {3ULL << 40, "3.00 TB"}, {1ULL << 62, "4.00"},
  };
  for (auto& [bytes, text] : cases) EXPECT_EQ(FormatSize(bytes), text) << bytes;
}

TEST(Utils, LineBreakEncoding) {
  // A lone LF is encoded as #10, and CR LF as #13#10.
  EXPECT_EQ(EncodeLineBreaks("a\r\nb\nc"), "a#13#10b#10c");
  EXPECT_EQ(DecodeLineBreaks("a#13#10b"), "a\r\nb");
  // Text the user typed as "#13" comes back as a carriage return.
  EXPECT_EQ(DecodeLineBreaks(EncodeLineBreaks("x#13y")), "x\ry");
}

TEST(Utils, AddBackslashAndSeparator) {
  // An empty path stays empty, and a path that already ends in a separator gets none added.
  EXPECT_EQ(AddBackslash(""), "");
  EXPECT_EQ(AddBackslash("C:\\"), "C:\\");
  EXPECT_EQ(AddBackslash("{ID}\\home"), "{ID}\\home\\");
  EXPECT_EQ(AddPathSeparator("/tmp"), "/tmp/");
  EXPECT_EQ(AddPathSeparator("/"), "/");
}

TEST(Utils, MD5TextIsUpperCaseHex) {
  // The digest is printed as upper-case hex.
  EXPECT_EQ(MD5Print(MD5String("password")), "5F9706BFAF87B74CDA08AE7B830DC6D0");
  EXPECT_EQ(MD5Print(MD5String("")), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(Utils, GuidsAreRegistryFormatAndDistinct) {
  // The pattern requires braces, upper-case hex, version digit 4 and a variant digit of 8 to B.
  std::regex form("^\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string g = NewGUIDString();
    ASSERT_TRUE(std::regex_match(g, form)) << g;
    seen.insert(g);
  }
  // All 100 strings were distinct.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Utils, FileTimeDropsToEvenSecond) {
  // 2020-01-01 00:00:03 UTC plus half a second, as 100 ns ticks since 1601.
  const uint64_t ft = (1577836803ULL * 10000000ULL) + 116444736000000000ULL + 5000000ULL;
  TDateTime local = FileTimeToDateTime(ft);
  EXPECT_EQ(DateTimeToUnix(local), 1577836802);
}

TEST(Utils, MasksAndListing) {
  // A mask must match the whole name, *.* also matches a name without a dot, and ? stands for
  // exactly one character.
  EXPECT_TRUE(MatchesMask("a.dll", "*.dll"));
  EXPECT_FALSE(MatchesMask("a.dll.txt", "*.dll"));
  EXPECT_TRUE(MatchesMask("noext", "*.*"));
  EXPECT_TRUE(MatchesMask("abc", "a?c"));
  EXPECT_FALSE(MatchesMask("ab", "a?c"));
  test::TempDir dir;
  test::WriteFileBytes(dir / "x.so", "");
  test::WriteFileBytes(dir / "y.txt", "");
  std::filesystem::create_directory(dir / "z.so");
  // Only regular files are listed, so the directory z.so is left out, and a missing folder gives
  // an empty list instead of an error.
  EXPECT_EQ(ListFiles(dir.path(), "*.so"), std::vector<std::string>{"x.so"});
  EXPECT_TRUE(ListFiles(dir / "missing", "*.*").empty());
  EXPECT_TRUE(DirExists(dir / "z.so"));
  EXPECT_FALSE(DirExists(dir / "x.so"));
}

TEST(Utils, DigitKeyFilter) {
  // Digits and 8 pass unchanged; any other key becomes 0.
  EXPECT_EQ(DigitKeyFilter(u'7'), u'7');
  EXPECT_EQ(DigitKeyFilter(8), 8);
  EXPECT_EQ(DigitKeyFilter(u'a'), 0);
  EXPECT_EQ(DigitKeyFilter(u'-'), 0);
}

TEST(Utils, TrimAndAsciiCase) {
  // Trim removes spaces, tabs, CR and LF at both ends.
  EXPECT_EQ(Trim(" \t/x/a.qvd \r\n"), "/x/a.qvd");
  EXPECT_TRUE(SameTextAscii("/X/A.qvd", "/x/a.QVD"));
  EXPECT_FALSE(SameTextAscii("\xC3\x84", "\xC3\xA4"));  // non-ASCII letters are not folded
}

TEST(Xml, AttributesAbsentEscapedAndConverted) {
  TXmlDocument doc;
  TXmlElement root = doc.AddDocumentElement("Configuration");
  // <, & and quotes are escaped on write and restored on read.
  SetAttribute(root, "Text", std::string("a<b & \"c\""));
  SetAttribute(root, "Flag", true);
  SetAttribute(root, "Empty", std::string());
  auto reread = TXmlDocument::Parse(doc.SaveToString());
  TXmlElement r = reread->DocumentElement();
  EXPECT_EQ(GetAttribute(r, "Text"), "a<b & \"c\"");
  EXPECT_EQ(GetAttribute(r, "Flag"), "True");
  EXPECT_EQ(GetAttribute(r, "Empty"), "");
  // An absent attribute gives nullopt, which differs from the empty string of an attribute that is
  // present.
  EXPECT_EQ(GetAttribute(r, "Missing"), std::nullopt);

  // The default applies only when the attribute is absent; an empty or non-numeric value throws
  // EConvertError.
  EXPECT_EQ(ReadInteger(std::nullopt, 7), 7);
  EXPECT_EQ(ReadInteger(std::string("-12"), 7), -12);
  EXPECT_THROW(ReadInteger(std::string("x1"), 7), EConvertError);
  EXPECT_THROW(ReadInteger(std::string(""), 7), EConvertError);
  // True and false are matched without regard to case, and "-1" also counts as true.
  EXPECT_TRUE(ReadBoolean(std::string("true"), false));
  EXPECT_FALSE(ReadBoolean(std::string("FALSE"), true));
  EXPECT_TRUE(ReadBoolean(std::string("-1"), false));
  EXPECT_THROW(ReadBoolean(std::string("yes"), false), EConvertError);
}

TEST(Xml, ParseErrorCarriesMessageAndOffset) {
  try {
    // The end tag does not match the open Jobs element, so parsing must fail with a message that
    // has both "mismatch" and "offset".
    TXmlDocument::Parse("<Configuration><Jobs></Configuration>");
    FAIL();
  } catch (const EXmlError& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("offset"), std::string::npos) << what;
    EXPECT_NE(what.find("mismatch"), std::string::npos) << what;
  }
}

}  // namespace
}  // namespace qb
