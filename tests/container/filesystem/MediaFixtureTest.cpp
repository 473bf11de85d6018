// Media files written by an independent implementation list and read exactly as
// their sidecars say, through the facade and the file streams.

#include <gtest/gtest.h>

#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "container/DIRManager.h"
#include "container/SFSFileStream.h"
#include "container/SingleFileSystem.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
// QB_SHARED_FIXTURES is supplied by the build; each container in this folder has a sidecar with
// the same name plus ".json".
const fs::path kMedia = fs::path(QB_SHARED_FIXTURES) / "media";

struct Entry {
  std::string path, type, sha256;
  // -1 marks a size the sidecar does not give.
  int64_t size = -1, storedSize = -1;
  uint32_t attr = 0;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Drops each backslash and keeps the character after it as it is, so a JSON path "a\\\\b" becomes
// "a\\b"; \\n gives "n", and a lone trailing backslash is kept.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

// The entries of a sidecar: flat objects inside "entries": [...], each starting
// with its "path" (paths may hold braces, so objects are cut at "path" keys).
std::vector<Entry> Entries(const std::string& json) {
  std::vector<Entry> out;
  const size_t at = json.find("\"entries\"");
  // If "entries" is missing, at is npos and substr throws std::out_of_range; if "deleted_records"
  // is missing, the part runs to the end of the document.
  const size_t end = json.find("\"deleted_records\"", at);
  const std::string part = json.substr(at, end - at);
  size_t pos = part.find("\"path\"");
  while (pos != std::string::npos) {
    const size_t next = part.find("\"path\"", pos + 1);
    // Each body runs from one "path" key to the next, so the first match of each field below
    // belongs to this entry.
    const std::string body = part.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    pos = next;
    Entry e;
    std::smatch m;
    if (std::regex_search(body, m, std::regex("\"path\":\\s*\"((?:[^\"\\\\]|\\\\.)*)\""))) e.path = Unescape(m[1]);
    if (std::regex_search(body, m, std::regex("\"type\":\\s*\"(\\w+)\""))) e.type = m[1];
    if (std::regex_search(body, m, std::regex("\"sha256\":\\s*\"(\\w+)\""))) e.sha256 = m[1];
    // The quote before size keeps this pattern from matching inside "stored_size", whose size is
    // preceded by an underscore.
    if (std::regex_search(body, m, std::regex("\"size\":\\s*(\\d+)"))) e.size = std::stoll(m[1]);
    if (std::regex_search(body, m, std::regex("\"stored_size\":\\s*(\\d+)"))) e.storedSize = std::stoll(m[1]);
    if (std::regex_search(body, m, std::regex("\"attr\":\\s*(\\d+)"))) e.attr = static_cast<uint32_t>(std::stoul(m[1]));
    out.push_back(e);
  }
  return out;
}

// Returns the first string value stored under key anywhere in the document, unescaped, or an empty
// string when there is none.
std::string JsonString(const std::string& json, const std::string& key) {
  std::smatch m;
  if (std::regex_search(json, m, std::regex("\"" + key + "\":\\s*\"((?:[^\"\\\\]|\\\\.)*)\""))) return Unescape(m[1]);
  return {};
}

std::string Sha256Hex(const std::vector<uint8_t>& data) {
  CryptoPP::SHA256 sha;
  std::string digest(CryptoPP::SHA256::DIGESTSIZE, '\0');
  sha.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()), data.data(), data.size());
  std::string hex;
  // The digest is written as lowercase hex (HexEncoder's second argument is false); StringSource
  // takes ownership of the encoder and sink chain.
  CryptoPP::StringSource(digest, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false));
  return hex;
}

// Every live entry below a folder, depth first, by the search functions.
void Walk(TSingleFileSystem& c, const std::string& folder, std::map<std::string, TSearchRec>& out) {
  TSearchRec rec;
  // FindFirst and FindNext return 0 while a record was found; the folder path starts empty, so
  // top-level keys look like "\\name".
  for (int r = c.FindFirst(folder + "\\*", faAnyFile, rec); r == 0; r = c.FindNext(rec)) {
    const std::string path = folder + "\\" + rec.Name;
    out[path] = rec;
    // Each subfolder is walked with its own search record before this search goes on.
    if (rec.Attr & faDirectory) Walk(c, path, out);
  }
  c.FindClose(rec);
}

const char* const kFixtures[] = {"d1_plain_tree.qvd", "d2_media_one_session.qvd", "d3_bzip_multipart.qvd",
                                 "d4_prefix_file_password.qvd", "d5_encrypted_two_maps.qvd"};

TEST(MediaFixtures, ListAndReadExactlyAsTheSidecarsSay) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    const std::string json = Slurp(kMedia / (std::string(name) + ".json"));
    const std::string password = JsonString(json, "container_password");
    // Opened read-only with shared access and the sidecar's container password; an empty string is
    // passed when the sidecar has none.
    TSingleFileSystem c((kMedia / name).string(), fmOpenRead | fmShareDenyNone, password, "", "",
                        TSFSCompressionLevel::sfsNone);
    std::map<std::string, TSearchRec> listed;
    Walk(c, "", listed);
    const std::vector<Entry> entries = Entries(json);
    ASSERT_FALSE(entries.empty());
    // Every entry must be listed, and nothing more, so an entry missing from the sidecar also
    // fails the test.
    EXPECT_EQ(listed.size(), entries.size());
    for (const Entry& e : entries) {
      SCOPED_TRACE(e.path);
      auto it = listed.find(e.path);
      ASSERT_NE(it, listed.end());
      EXPECT_EQ(it->second.Attr, e.attr);
      // The directory bit must agree with the sidecar type; only files go on to the size and
      // content checks.
      EXPECT_EQ((it->second.Attr & faDirectory) != 0, e.type == "dir");
      if (e.type != "file") continue;
      const TDIRRecord rec = c.DIR().ReadItem(it->second.Index);
      // The directory record holds the stored size, which is checked apart from the size the
      // stream reports.
      EXPECT_EQ(rec.Size, e.storedSize);
      // The file's own password, from "file_passwords" (keys are JSON-escaped paths).
      std::string filePassword;
      std::string key = "\"";
      // The lookup key doubles each backslash and expects exactly one space after the colon; the
      // value is taken up to the next quote, so it must hold no escaped quote.
      for (char ch : e.path) key += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
      key += "\": \"";
      const size_t at = json.find(key);
      if (at != std::string::npos) {
        const size_t from = at + key.size();
        filePassword = json.substr(from, json.find('"', from) - from);
      }
      TSFSFileStream s(&c, e.path, fmOpenRead, filePassword);
      EXPECT_EQ(s.GetSize(), e.size);
      std::vector<uint8_t> content;
      std::vector<uint8_t> chunk(40960);
      // Reads in 40960-byte chunks until Read returns 0 or less, then checks the total length and
      // the SHA-256.
      for (int32_t n; (n = s.Read(chunk.data(), static_cast<int32_t>(chunk.size()))) > 0;)
        content.insert(content.end(), chunk.begin(), chunk.begin() + n);
      EXPECT_EQ(static_cast<int64_t>(content.size()), e.size);
      EXPECT_EQ(Sha256Hex(content), e.sha256);
    }
  }
}

TEST(MediaFixtures, AFilePasswordIsCheckedAndOnPasswordCanSupplyIt) {
  TSingleFileSystem c((kMedia / "d4_prefix_file_password.qvd").string(), fmOpenRead | fmShareDenyNone, "", "", "",
                      TSFSCompressionLevel::sfsNone);
  // No handler: a wrong password skips the file.
  EXPECT_EQ(c.FileOpen("\\private.bin", fmOpenRead, "wrong", "", ""), -1);
  int calls = 0;
  c.OnPassword = [&](TSingleFileSystem*, const std::string& file, std::string& pw, bool& skip) {
    EXPECT_EQ(file, "\\private.bin");
    // skip arrives as true and the open only goes on if the handler clears it.
    EXPECT_TRUE(skip);
    ++calls;
    // Only the first call supplies the right password, so the open it serves succeeds after one
    // call.
    if (calls == 1) {
      pw = "open sesame";
      skip = false;
    }
  };
  const int32_t h = c.FileOpen("\\private.bin", fmOpenRead, "wrong", "", "");
  EXPECT_GE(h, 0);
  EXPECT_EQ(calls, 1);
  c.FileClose(h);
  // A handler that leaves skip set makes the open fail even though it is called.
  c.OnPassword = [&](TSingleFileSystem*, const std::string&, std::string&, bool&) { ++calls; };
  EXPECT_EQ(c.FileOpen("\\private.bin", fmOpenRead, "wrong", "", ""), -1);
  EXPECT_EQ(calls, 2);
}

TEST(MediaFixtures, AWrongContainerPasswordIsRefusedBeforeOpening) {
  try {
    TSingleFileSystem c((kMedia / "d5_encrypted_two_maps.qvd").string(), fmOpenRead, "wrong", "", "",
                        TSFSCompressionLevel::sfsNone);
    FAIL() << "opened";
  } catch (const std::exception& e) {
    // Only the start of the message is checked, up to the quote before the file name.
    EXPECT_NE(std::string(e.what()).find("TSingleFileSystem.Create - invalid password specified, file name = \""),
              std::string::npos);
  }
}

}  // namespace
}  // namespace qb
