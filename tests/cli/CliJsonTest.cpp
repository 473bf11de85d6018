// JsonText: the layout the commands always printed, escapes, key order, and
// strings that are not valid UTF-8.

#include <gtest/gtest.h>

#include "cli/Json.h"

namespace qb::cli {
namespace {

TEST(CliJson, KeepsTheLayoutAndTheKeyOrder) {
  Json value;
  value["zeta"] = 1;
  value["alpha"] = Json::array({true, nullptr, "x", -5, 2.5});
  value["empty"] = Json::array();
  value["object"] = Json::object();
  value["nested"] = {{"b", false}, {"a", "y"}};
  EXPECT_EQ(JsonText(value),
            "{\"zeta\": 1, \"alpha\": [true, null, \"x\", -5, 2.5], \"empty\": [], \"object\": {}, "
            "\"nested\": {\"b\": false, \"a\": \"y\"}}");
  EXPECT_EQ(JsonText(Json::array()), "[]");
  EXPECT_EQ(JsonText(Json(int64_t{9007199254740993})), "9007199254740993");
}

TEST(CliJson, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(JsonText(Json("a\"b\\c\nd\te\x01\x1f\x7f")), "\"a\\\"b\\\\c\\nd\\te\\u0001\\u001f\x7f\"");
  EXPECT_EQ(JsonText(Json("C:\\Users\\\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80")),
            "\"C:\\\\Users\\\\\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"");
}

// Each maximal ill-formed subsequence becomes one U+FFFD, as Python's
// bytes.decode("utf-8", "replace") does.
TEST(CliJson, ReplacesIllFormedUtf8) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"\xff", r},                                   // never in UTF-8
      {"a\x80z", "a" + r + "z"},                     // a lone continuation byte
      {"\xc3(", r + "("},                            // a lead byte without its continuation
      {"\xe2\x82", r},                               // cut at the end: one U+FFFD
      {"\xe2\x82.", r + "."},                        // cut inside: one U+FFFD
      {"\xc0\xaf", r + r},                           // overlong
      {"\xed\xa0\x80", r + r + r},                   // an encoded surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},           // beyond U+10FFFF
      {"\xe2\x82\xe2\x82\xac", r + "\xe2\x82\xac"},  // a cut sequence, then a whole one
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(JsonText(Json(in)), "\"" + out + "\"");
  }
  Json value;
  value["path"] = "\\bad\xfe";
  EXPECT_EQ(JsonText(Json::array({value})), "[{\"path\": \"\\\\bad" + r + "\"}]");
}

}  // namespace
}  // namespace qb::cli
