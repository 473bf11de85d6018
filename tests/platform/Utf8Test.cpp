// The one UTF-8 rule of the program: which byte strings are UTF-8, how a name
// that is not reads, and where text is cut.

#include <gtest/gtest.h>

#include <string>

#include "platform/Utf8.h"

namespace qb::platform {
namespace {

TEST(Utf8, ValidityAndTheReadingOfOtherNames) {
  struct Case {
    const char* Name;
    std::string Bytes;
    bool Valid;
    std::string AsUtf8;  // StoredNameAsUtf8
  };
  const Case cases[] = {
      {"ascii", "report.txt", true, "report.txt"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      // Windows-1252: e acute, the euro sign, and an undefined byte kept as its C1 control.
      {"code page", "caf\xE9 \x80 \x81", false, "caf\xC3\xA9 \xE2\x82\xAC \xC2\x81"},
      {"overlong slash", "a\xC0\xAF", false, "a\xC3\x80\xC2\xAF"},
      {"overlong three bytes", "\xE0\x80\xAF", false, "\xC3\xA0\xE2\x82\xAC\xC2\xAF"},
      {"surrogate", "\xED\xA0\x80", false, "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
      {"cut short", "ab\xE2\x82", false, "ab\xC3\xA2\xE2\x80\x9A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.Bytes), c.Valid) << c.Name;
    EXPECT_EQ(StoredNameAsUtf8(c.Bytes), c.AsUtf8) << c.Name;
    EXPECT_TRUE(IsValidUtf8(StoredNameAsUtf8(c.Bytes))) << c.Name;
  }
}

TEST(Utf8, CutsNeverEndInsideACharacter) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC";  // a, e acute, euro: 1 + 2 + 3 bytes
  const struct {
    size_t Max;
    std::string Cut;
  } cases[] = {{0, ""},          {1, "a"},         {2, "a"},  {3, "a\xC3\xA9"},
               {4, "a\xC3\xA9"}, {5, "a\xC3\xA9"}, {6, text}, {99, text}};
  for (const auto& c : cases) EXPECT_EQ(CutUtf8(text, c.Max), c.Cut) << c.Max;
}

}  // namespace
}  // namespace qb::platform
