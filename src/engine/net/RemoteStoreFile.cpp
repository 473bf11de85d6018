// file:///folder: objects are files below a local folder, a mounted share for
// instance. Writes are made durable before they count as done.

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/net/RemoteStoreDetail.h"
#include "platform/Platform.h"

namespace qb::netdetail {

namespace {

namespace fs = std::filesystem;

// Each object is the file at the base folder joined with its name; every method checks the name
// with ValidObjectName first, so with no "..", "." or empty segment allowed, no name reaches
// outside the base folder.
class TFileStore final : public TRemoteStore {
 public:
  TFileStore(fs::path base, TRemoteIo& io) : m_base(std::move(base)), m_io(io) {}

  // Only the folder's existence is checked; there is no login.
  TransferResult Check() override {
    std::error_code ec;
    if (!fs::is_directory(m_base, ec)) return Fail("the folder " + m_base.string() + " does not exist");
    return {true, {}};
  }

  TransferResult Put(const std::string& name, std::string_view bytes, bool atomic) override {
    if (Cancelled()) return Fail("aborted");
    if (!ValidObjectName(name)) return Fail("invalid object name \"" + name + "\"");
    const fs::path target = m_base / name;
    std::error_code ec;
    // create_directories reports no error for folders that already exist.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Fail("cannot create the folder " + target.parent_path().string() + " (" + ec.message() + ")");
    // Always beside, then renamed: a local rename costs nothing.
    (void)atomic;
    try {
      // An exception from the write becomes a failed result carrying its message; BytesSent grows
      // only after the write succeeds.
      platform::WriteFileAtomically(target, bytes, false);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
    m_io.BytesSent += bytes.size();
    return {true, {}};
  }

  TransferResult Get(const std::string& name, std::string& bytes, bool* missing) override {
    // Cleared first so every failure but a missing file leaves it false.
    if (missing) *missing = false;
    if (Cancelled()) return Fail("aborted");
    if (!ValidObjectName(name)) return Fail("invalid object name \"" + name + "\"");
    const fs::path source = m_base / name;
    std::ifstream in(source, std::ios::binary);
    if (!in) {
      const int error = errno;
      // Only ENOENT marks the object missing; other errors, such as denied access, are plain
      // failures.
      if (error == ENOENT) {
        if (missing) *missing = true;
        return Fail(source.string() + " does not exist");
      }
      return Fail("cannot read " + source.string() + " (" + std::strerror(error) + ")");
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return Fail("cannot read " + source.string());
    m_io.BytesReceived += bytes.size();
    return {true, {}};
  }

  TransferResult Remove(const std::string& name) override {
    if (!ValidObjectName(name)) return Fail("invalid object name \"" + name + "\"");
    std::error_code ec;
    // fs::remove on a path that does not exist returns false without setting ec, so removing a
    // missing object succeeds.
    fs::remove(m_base / name, ec);
    if (ec) return Fail("cannot remove " + (m_base / name).string() + " (" + ec.message() + ")");
    return {true, {}};
  }

 private:
  static TransferResult Fail(std::string why) { return {false, std::move(why)}; }
  bool Cancelled() const { return m_io.Cancel != nullptr && m_io.Cancel->load(); }

  fs::path m_base;
  TRemoteIo& m_io;
};

}  // namespace

std::unique_ptr<TRemoteStore> MakeFileStore(const TRemoteSettings&, const TRemoteUrl& url, TRemoteIo& io,
                                            std::string&) {
  // The parsed path lacks its leading "/", so it is put back here; an empty path makes the root
  // folder the base.
  return std::make_unique<TFileStore>(fs::path("/") / url.Path, io);
}

}  // namespace qb::netdetail
