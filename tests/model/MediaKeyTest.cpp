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

TEST(MediaKey, TheQuestionCarriesTheSaltsAndTheCosts) {
  const TMediaKdf kdf = NewMediaKdf();
  const std::string question = KdfQuestion(kdf);
  EXPECT_LE(question.size(), 100u);  // the format's question field
  const auto back = ParseKdfQuestion(question);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Salt, kdf.Salt);
  EXPECT_EQ(back->MediaSalt, kdf.MediaSalt);
  EXPECT_EQ(back->MemoryKiB, kdf.MemoryKiB);
  EXPECT_EQ(back->Passes, kdf.Passes);
  const TMediaKdf other = NewMediaKdf();
  EXPECT_NE(other.Salt, kdf.Salt);
  EXPECT_NE(other.MediaSalt, kdf.MediaSalt);
}

TEST(MediaKey, QuestionsOfAnyOtherFormAreNoKey) {
  const std::string salts = "AAAAAAAAAAAAAAAAAAAAAA:AQAAAAAAAAAAAAAAAAAAAA";  // 16 bytes each
  const std::string good = "qb-kdf:argon2id:v=19:m=65536:t=3:p=1:" + salts;
  ASSERT_TRUE(ParseKdfQuestion(good));
  for (const std::string& question : {
           std::string(""),
           std::string("What is the name of your dog?"),
           "qb-kdf:argon2i:v=19:m=65536:t=3:p=1:" + salts,                              // another algorithm
           "qb-kdf:argon2id:v=16:m=65536:t=3:p=1:" + salts,                             // another version
           "qb-kdf:argon2id:v=19:m=9999999999:t=3:p=1:" + salts,                        // more memory than allowed
           "qb-kdf:argon2id:v=19:m=65536:t=0:p=1:" + salts,                             // no pass
           "qb-kdf:argon2id:v=19:m=65536:t=1000:p=1:" + salts,                          // hours of work
           "qb-kdf:argon2id:v=19:m=65536:t=3:p=4:" + salts,                             // lanes
           "qb-kdf:argon2id:v=19:m=65536:t=3:p=1:" + salts.substr(2),                   // short job salt
           "qb-kdf:argon2id:v=19:m=65536:t=3:p=1:" + salts + "AA",                      // long media salt
           std::string("qb-kdf:argon2id:v=19:m=65536:t=3:p=1:AAAAAAAAAAAAAAAAAAAAAA"),  // no media salt
           "qb-kdf:argon2id:v=19:m=:t=3:p=1:" + salts,
       })
    EXPECT_FALSE(ParseKdfQuestion(question)) << question;
}

TEST(MediaKey, TheDerivedPasswordDependsOnPasswordAndBothSaltsAndFitsTheFormat) {
  TMediaKdf kdf =
      *ParseKdfQuestion("qb-kdf:argon2id:v=19:m=8192:t=1:p=1:AAAAAAAAAAAAAAAAAAAAAA:AAAAAAAAAAAAAAAAAAAAAA");
  const std::string key = DeriveMediaPassword("correct horse", kdf);
  EXPECT_EQ(key.size(), 32u);  // the longest container password
  EXPECT_EQ(key.find('\0'), std::string::npos);
  EXPECT_EQ(DeriveMediaPassword("correct horse", kdf), key);
  std::set<std::string> keys{key, DeriveMediaPassword("correct horsE", kdf)};
  kdf.MediaSalt[0] = 1;
  keys.insert(DeriveMediaPassword("correct horse", kdf));
  kdf.MediaSalt[0] = 0;
  kdf.Salt[0] = 1;
  keys.insert(DeriveMediaPassword("correct horse", kdf));
  EXPECT_EQ(keys.size(), 4u);
}

// A new media file of a job shares the job salt of the job's verifier (one
// Argon2id computation serves the check and the key) and has a salt of its own.
TEST(MediaKey, NewMediaFilesOfAJobTakeItsJobSalt) {
  const std::string verifier = MakePasswordVerifier("s3cret pass");
  const TMediaKdf a = NewMediaKdf(verifier), b = NewMediaKdf(verifier);
  EXPECT_EQ(a.Salt, b.Salt);
  EXPECT_NE(a.MediaSalt, b.MediaSalt);
  EXPECT_NE(DeriveMediaPassword("s3cret pass", a), DeriveMediaPassword("s3cret pass", b));
  EXPECT_NE(NewMediaKdf(MakePasswordVerifier("s3cret pass")).Salt, a.Salt);  // a new verifier, a new salt
  EXPECT_NE(NewMediaKdf("0123456789abcdef0123456789abcdef").Salt, a.Salt);   // an MD5 text has none
}

TEST(MediaKey, JobsKeepAVerifierOrTheMd5Text) {
  const std::string verifier = JobPasswordText("s3cret pass", true);
  EXPECT_TRUE(IsPasswordVerifier(verifier));
  EXPECT_EQ(verifier.rfind("$qb-argon2id$v=19$m=65536,t=3,p=1$", 0), 0u) << verifier;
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
