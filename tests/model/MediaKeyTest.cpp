// Keys of media files encrypted with a job's password: the question that carries
// the salt and the costs, the derivation, and the verifier jobs keep instead of an
// MD5 text.

#include <gtest/gtest.h>

#include <set>

#include "model/BackupJob.h"
#include "model/MediaKey.h"
#include "model/Utils.h"

namespace qb {
namespace {

TEST(MediaKey, TheQuestionCarriesTheSaltAndTheCosts) {
  const TMediaKdf kdf = NewMediaKdf();
  const std::string question = KdfQuestion(kdf);
  EXPECT_LE(question.size(), 100u);  // the format's question field
  const auto back = ParseKdfQuestion(question);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Salt, kdf.Salt);
  EXPECT_EQ(back->MemoryKiB, kdf.MemoryKiB);
  EXPECT_EQ(back->Passes, kdf.Passes);
  EXPECT_NE(NewMediaKdf().Salt, kdf.Salt);
}

TEST(MediaKey, QuestionsOfAnyOtherFormAreNoKey) {
  const std::string salt = "AAAAAAAAAAAAAAAAAAAAAA";  // 16 zero bytes
  const std::string good = "qb-kdf:argon2id:v=19:m=65536:t=3:p=1:" + salt;
  ASSERT_TRUE(ParseKdfQuestion(good));
  for (const std::string& question : {
           std::string(""),
           std::string("What is the name of your dog?"),
           "qb-kdf:argon2i:v=19:m=65536:t=3:p=1:" + salt,           // another algorithm
           "qb-kdf:argon2id:v=16:m=65536:t=3:p=1:" + salt,          // another version
           "qb-kdf:argon2id:v=19:m=9999999999:t=3:p=1:" + salt,     // more memory than allowed
           "qb-kdf:argon2id:v=19:m=65536:t=0:p=1:" + salt,          // no pass
           "qb-kdf:argon2id:v=19:m=65536:t=1000:p=1:" + salt,       // hours of work
           "qb-kdf:argon2id:v=19:m=65536:t=3:p=4:" + salt,          // lanes
           "qb-kdf:argon2id:v=19:m=65536:t=3:p=1:" + salt.substr(2), // short salt
           "qb-kdf:argon2id:v=19:m=65536:t=3:p=1:" + salt + "AA",    // long salt
           "qb-kdf:argon2id:v=19:m=:t=3:p=1:" + salt,
       })
    EXPECT_FALSE(ParseKdfQuestion(question)) << question;
}

TEST(MediaKey, TheDerivedPasswordDependsOnPasswordAndSaltAndFitsTheFormat) {
  TMediaKdf kdf = *ParseKdfQuestion("qb-kdf:argon2id:v=19:m=8192:t=1:p=1:AAAAAAAAAAAAAAAAAAAAAA");
  const std::string key = DeriveMediaPassword("correct horse", kdf);
  EXPECT_EQ(key.size(), 32u);  // the longest container password
  EXPECT_EQ(key.find('\0'), std::string::npos);
  EXPECT_EQ(DeriveMediaPassword("correct horse", kdf), key);
  std::set<std::string> keys{key, DeriveMediaPassword("correct horsE", kdf)};
  kdf.Salt[0] = 1;
  keys.insert(DeriveMediaPassword("correct horse", kdf));
  EXPECT_EQ(keys.size(), 3u);
}

TEST(MediaKey, JobsKeepAVerifierOrTheMd5Text) {
  const std::string verifier = JobPasswordText("s3cret pass", true);
  EXPECT_TRUE(IsPasswordVerifier(verifier));
  EXPECT_EQ(verifier.find("s3cret"), std::string::npos);
  EXPECT_NE(JobPasswordText("s3cret pass", true), verifier);  // salted
  const std::string md5 = JobPasswordText("s3cret pass", false);
  EXPECT_EQ(md5, MD5Print(MD5String("s3cret pass")));
  for (const std::string& text : {verifier, md5}) {
    EXPECT_TRUE(JobPasswordMatches(text, "s3cret pass")) << text;
    EXPECT_FALSE(JobPasswordMatches(text, "s3cret pasS")) << text;
    EXPECT_FALSE(JobPasswordMatches(text, "")) << text;
  }
}

}  // namespace
}  // namespace qb
