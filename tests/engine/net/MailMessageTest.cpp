#include "engine/net/MailMessage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <stdexcept>

namespace qb {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, text.size()) << "text does not end with CR LF";
  return lines;
}

std::string Header(const std::string& text, const std::string& name) {
  for (const std::string& line : Lines(text)) {
    if (line.empty()) break;
    if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
  }
  return {};
}

std::string Body(const std::string& text) { return text.substr(text.find("\r\n\r\n") + 4); }

TEST(MailMessage, LinesAreCrLfAndWithinLimitsForAnyContent) {
  const std::string longAscii(1500, 'a');
  std::string longUtf8;
  for (int i = 0; i < 60; ++i) longUtf8 += "\xC3\xA4\xE2\x9C\x93";  // "ä✓"
  const MailContent cases[] = {
      {"a@example.org", "b@example.org", "Short", "one\r\ntwo\r\n"},
      {"a@example.org", "b@example.org", longUtf8, "x\ny\rz\n" + longAscii + "\n" + longUtf8},
      {"a@example.org", "b@example.org", longAscii, "tail spaces   \n\ttab\n=equals=\n"},
  };
  for (const MailContent& content : cases) {
    const std::string text = ComposeMail(content, 1420070400).Text;
    EXPECT_EQ(text.find('\0'), std::string::npos);
    bool inBody = false;
    for (const std::string& line : Lines(text)) {
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
      EXPECT_LE(line.size(), 998u);
      if (inBody && Header(text, "Content-Transfer-Encoding") == "quoted-printable") {
        EXPECT_LE(line.size(), 76u) << line;
        EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << line;
      }
      if (line.empty()) inBody = true;
    }
    for (const char* name : {"Date", "Message-ID", "From", "To", "Subject", "MIME-Version"}) {
      EXPECT_FALSE(Header(text, name).empty()) << name;
    }
  }
}

TEST(MailMessage, EncodingFollowsTheContent) {
  const struct {
    const char* subject;
    std::string body;
    const char* encoding;
    bool subjectEncoded;
  } cases[] = {
      {"Backup done", "All fine.\r\n", "7bit", false},
      {"Backup done",
       "Gr\xC3\xBC\xC3\x9F"
       "e\r\n",
       "quoted-printable", false},
      {"Sicherung \xE2\x9C\x93", std::string(999, 'x'), "quoted-printable", true},
      {"looks =?encoded?= but is not", "x", "7bit", true},
  };
  for (const auto& c : cases) {
    const std::string text = ComposeMail({"a@example.org", "b@example.org", c.subject, c.body}, 0).Text;
    EXPECT_EQ(Header(text, "Content-Transfer-Encoding"), c.encoding) << c.subject;
    EXPECT_EQ(Header(text, "Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(Header(text, "Subject").rfind("=?UTF-8?B?", 0) == 0, c.subjectEncoded) << c.subject;
  }
}

TEST(MailMessage, HeaderValuesCannotAddHeaderLines) {
  const std::string text = ComposeMail({"a@example.org\r\nX-Injected: 1", "b@example.org\nBcc: evil@example.org",
                                        "Hi\r\nBcc: evil@example.org", "body"},
                                       0)
                               .Text;
  for (const std::string& line : Lines(text)) {
    if (line.empty()) break;
    EXPECT_NE(line.rfind("Bcc:", 0), 0u) << line;
    EXPECT_NE(line.rfind("X-Injected:", 0), 0u) << line;
  }
}

TEST(MailMessage, DateAndMessageId) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const ComposedMail first = ComposeMail({"Backups <backup@host.example.org>", "b@x", "s", "b"}, 1420070400);
  const ComposedMail second = ComposeMail({"Backups <backup@host.example.org>", "b@x", "s", "b"}, 1420070400);
  EXPECT_EQ(Header(first.Text, "Date"), "Thu, 1 Jan 2015 00:00:00 +0000");
  const std::string id = Header(first.Text, "Message-ID");
  EXPECT_TRUE(std::regex_match(id, std::regex("<[0-9a-f]{32}\\.[0-9]+@host\\.example\\.org>"))) << id;
  EXPECT_NE(id, Header(second.Text, "Message-ID"));
}

TEST(MailMessage, AddressesAndRecipientLists) {
  const struct {
    const char* mailbox;
    const char* address;
  } addresses[] = {{"a@b.c", "a@b.c"},
                   {"  a@b.c ", "a@b.c"},
                   {"Name <a@b.c>", "a@b.c"},
                   {"\"Doe, J\" < a@b.c >", "a@b.c"},
                   {"J\xC3\xB6rg <j@b.c>", "j@b.c"}};
  for (const auto& c : addresses) EXPECT_EQ(MailAddressOf(c.mailbox), c.address) << c.mailbox;

  EXPECT_EQ(SplitMailboxList("a@x; b@x, \"Doe, Jane\" <j@x>;;"),
            (std::vector<std::string>{"a@x", "b@x", "\"Doe, Jane\" <j@x>"}));
  const ComposedMail mail = ComposeMail({"s@x", "a@x; \"Doe, Jane\" <j@x>", "s", "b"}, 0);
  EXPECT_EQ(mail.EnvelopeFrom, "s@x");
  EXPECT_EQ(mail.EnvelopeTo, (std::vector<std::string>{"a@x", "j@x"}));
}

TEST(MailMessage, SenderAndRecipientAreRequired) {
  EXPECT_THROW(ComposeMail({"", "b@x", "s", "b"}, 0), std::invalid_argument);
  EXPECT_THROW(ComposeMail({"a@x", " ; ", "s", "b"}, 0), std::invalid_argument);
}

TEST(MailMessage, QuotedPrintableBodyKeepsEveryByte) {
  // Decodes the body again and compares it with the original lines.
  std::string original =
      "Gr\xC3\xBC\xC3\x9F"
      "e = 100%  \n." +
      std::string(300, '\xE2') + "\n\tend\t";
  const std::string text = ComposeMail({"a@x", "b@x", "s", original}, 0).Text;
  std::string decoded;
  for (const std::string& line : Lines(Body(text))) {
    std::string part = line;
    const bool soft = !part.empty() && part.back() == '=';
    if (soft) part.pop_back();
    for (size_t i = 0; i < part.size(); ++i) {
      if (part[i] == '=') {
        decoded += static_cast<char>(std::stoi(part.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += part[i];
      }
    }
    if (!soft) decoded += "\n";
  }
  EXPECT_EQ(decoded, original + "\n");
}

}  // namespace
}  // namespace qb
