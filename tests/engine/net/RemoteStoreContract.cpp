#include "RemoteStoreContract.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace qb::test {

namespace {

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

}  // namespace

void ExpectRemoteStoreContract(TRemoteStore& store, TRemoteIo& io, std::atomic<bool>& cancel) {
  io.Cancel = &cancel;
  cancel = false;
  const TransferResult checked = store.Check();
  ASSERT_TRUE(checked.Ok) << checked.Reason;

  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  const TCase cases[] = {
      {"top.bin", RandomBytes(1000, 1)},
      {"deep/er/nested.bin", RandomBytes(3 * 1024 * 1024 + 17, 2)},
      {"empty.bin", std::string()},
      {"zeros-and-text.bin", std::string(5000, '\0') + "line\r\nnext\n"},
  };
  for (const TCase& c : cases) {
    const uint64_t sentBefore = io.BytesSent, receivedBefore = io.BytesReceived;
    const TransferResult put = store.Put(c.Name, c.Bytes, false);
    ASSERT_TRUE(put.Ok) << c.Name << ": " << put.Reason;
    std::string back = "stale";
    bool missing = true;
    const TransferResult got = store.Get(c.Name, back, &missing);
    ASSERT_TRUE(got.Ok) << c.Name << ": " << got.Reason;
    EXPECT_FALSE(missing) << c.Name;
    EXPECT_TRUE(back == c.Bytes) << c.Name << ": " << back.size() << " bytes back of " << c.Bytes.size();
    EXPECT_EQ(io.BytesSent - sentBefore, c.Bytes.size()) << c.Name;
    EXPECT_EQ(io.BytesReceived - receivedBefore, c.Bytes.size()) << c.Name;
  }

  // Replacing, plainly and atomically, a longer object by a shorter one and back.
  for (bool atomic : {false, true}) {
    const std::string shorter = RandomBytes(700, atomic ? 3 : 4);
    ASSERT_TRUE(store.Put("deep/er/nested.bin", shorter, atomic).Ok);
    std::string back;
    ASSERT_TRUE(store.Get("deep/er/nested.bin", back).Ok);
    EXPECT_TRUE(back == shorter) << "atomic " << atomic;
  }
  const std::string manifest = RandomBytes(200 * 1024, 5);
  ASSERT_TRUE(store.Put("deep/manifest", manifest, true).Ok);

  // A missing object says so; other failures never claim it.
  std::string back;
  bool missing = false;
  const TransferResult absent = store.Get("no/such/object", back, &missing);
  EXPECT_FALSE(absent.Ok);
  EXPECT_TRUE(missing) << absent.Reason;
  EXPECT_NE(absent.Reason.find("object"), std::string::npos) << "names the object: " << absent.Reason;

  // Removing: the object goes; removing what is not there is no failure.
  ASSERT_TRUE(store.Remove("top.bin").Ok);
  missing = false;
  EXPECT_FALSE(store.Get("top.bin", back, &missing).Ok);
  EXPECT_TRUE(missing);
  const TransferResult again = store.Remove("top.bin");
  EXPECT_TRUE(again.Ok) << again.Reason;

  // Names that could leave the base or mean something else are refused.
  for (const char* bad : {"", "../escape", "a//b", "a/./b", "/absolute", "trailing/", "space name", "semi;colon"}) {
    EXPECT_FALSE(store.Put(bad, "x", false).Ok) << "\"" << bad << "\"";
    EXPECT_FALSE(store.Get(bad, back).Ok) << "\"" << bad << "\"";
  }

  // A cancelled atomic replace fails as aborted and leaves the old object whole.
  cancel = true;
  const TransferResult stopped = store.Put("deep/manifest", RandomBytes(2 * 1024 * 1024, 6), true);
  cancel = false;
  EXPECT_FALSE(stopped.Ok);
  EXPECT_NE(stopped.Reason.find("aborted"), std::string::npos) << stopped.Reason;
  ASSERT_TRUE(store.Get("deep/manifest", back).Ok);
  EXPECT_TRUE(back == manifest) << "the old object is whole";
}

}  // namespace qb::test
