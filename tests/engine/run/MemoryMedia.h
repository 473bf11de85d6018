#pragma once

// A media double that keeps entries in memory, for the engine's run tests: it
// records what the run asked of it and fails where a test tells it to. The real
// media is tested with the real runs in tests/e2e.

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "model/BackupMedia.h"
#include "model/Utils.h"

namespace qb::test {

class TMemoryMedia : public TCustomBackupMedia {
 public:
  std::map<std::string, std::string> entries;
  std::set<std::string> folders;
  // Called before a disk file is added; may throw (the file then fails) or cancel.
  std::function<void(const std::string& source)> beforeAdd;
  std::set<std::string> compareDiffers;                       // disk files whose verification fails
  std::string openError;                                      // Open raises this message
  std::function<bool(const std::string& path)> refuseFolder;  // ForceFolder fails where true
  bool openCancelled = false;                                 // Open ends as a cancelled prompt
  int opens = 0, closes = 0, releases = 0, discards = 0;
  static constexpr size_t kChunk = 40960;

  void Acquire(Owner) override {}
  bool MediaExists() const override { return true; }
  bool Open(Owner, TSFSCompressionLevel, TMediaHandle) override {
    ++opens;
    if (!openError.empty()) throw std::runtime_error(openError);
    if (openCancelled) {
      MediaStatus = TMediaStatus::msNoMediaFileSpecified;
      return false;
    }
    MediaStatus = TMediaStatus::msOpened;
    m_entriesAtOpen = entries;
    m_foldersAtOpen = folders;
    return true;
  }
  bool Close(Owner) override {
    ++closes;
    return true;
  }
  void Release(Owner) override { ++releases; }
  // Back to what the media held when it was last opened.
  void DiscardChanges(Owner) override {
    ++discards;
    entries = m_entriesAtOpen;
    folders = m_foldersAtOpen;
    MediaStatus = TMediaStatus::msClosed;
  }
  bool ForceFolder(Owner, const std::string& path) override {
    if (refuseFolder && refuseFolder(path)) return false;
    folders.insert(path);
    return true;
  }
  void AddFile(Owner, const std::string& source, const std::string& target) override {
    if (beforeAdd) beforeAdd(source);
    std::ifstream in(source, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + source);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    Progress(bytes.size());
    entries[target] = bytes;
  }
  TPackSlice AddToPack(Owner owner, const std::string& source, const std::string& pack) override {
    std::string& bytes = entries[pack];
    const int64_t offset = static_cast<int64_t>(bytes.size());
    AddFile(owner, source, ".packing");
    bytes += entries[".packing"];
    entries.erase(".packing");
    return {offset, static_cast<int64_t>(bytes.size()) - offset};
  }
  void ClosePack(Owner) override {}
  void ExtractFile(Owner, const std::string& source, const std::string& target) override {
    auto it = entries.find(source);
    if (it == entries.end()) return;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + target);
    out << it->second;
    Progress(it->second.size());
  }
  bool CompareFile(Owner, const std::string& diskFile, const std::string&) override {
    return compareDiffers.count(diskFile) == 0;
  }
  bool CompareSlice(Owner, const std::string& diskFile, const std::string&, const TPackSlice&) override {
    return compareDiffers.count(diskFile) == 0;
  }
  void ReadStream(Owner, const std::string& entry, std::string& data) override { data = entries.at(entry); }
  void WriteStream(Owner, const std::string& entry, std::string_view data) override {
    entries[entry] = std::string(data);
  }
  // The session's folder, document and file table.
  void DeleteSession(Owner, const std::string& id) override {
    const std::string folder = id + "\\";
    std::erase_if(entries, [&](const auto& e) {
      return e.first.compare(0, folder.size(), folder) == 0 || e.first == id + ".session" || e.first == id + ".files";
    });
    std::erase_if(folders, [&](const std::string& f) { return f == id || f.compare(0, folder.size(), folder) == 0; });
  }
  // The folders at the root: the first part of every entry path that has one.
  void ListSessions(Owner, std::vector<std::string>& list) override {
    list.clear();
    for (const auto& [path, bytes] : entries) {
      const auto slash = path.find('\\');
      if (slash == std::string::npos) continue;
      const std::string folder = path.substr(0, slash);
      if (std::find(list.begin(), list.end(), folder) == list.end()) list.push_back(folder);
    }
  }
  // Folders first as the entries below `folder` name them, then the files.
  std::vector<TFolderEntry> ListFolder(Owner, const std::string& folder) override {
    std::vector<TFolderEntry> out;
    std::set<std::string> seen;
    for (const auto& [path, bytes] : entries) {
      if (path.compare(0, folder.size(), folder) != 0) continue;
      const std::string rest = path.substr(folder.size());
      const auto slash = rest.find('\\');
      const std::string name = rest.substr(0, slash);
      if (name.empty() || !seen.insert(name).second) continue;
      out.push_back(
          {name, slash != std::string::npos, slash == std::string::npos ? static_cast<int64_t>(bytes.size()) : 0, 0});
    }
    return out;
  }
  void CollectFiles(Owner, std::vector<std::string>& list, const std::string& mask, const std::string& path,
                    int64_t& total) override {
    if (mask.empty()) {
      auto it = entries.find(path);
      if (it != entries.end()) {
        list.push_back(path);
        total += static_cast<int64_t>(it->second.size());
      }
      return;
    }
    const std::string prefix = AddBackslash(path);
    for (const auto& [name, bytes] : entries)
      if (name.compare(0, prefix.size(), prefix) == 0) {
        list.push_back(name);
        total += static_cast<int64_t>(bytes.size());
      }
  }

 private:
  std::map<std::string, std::string> m_entriesAtOpen;
  std::set<std::string> m_foldersAtOpen;

  void Progress(size_t size) {
    size_t done = 0;
    do {
      done = std::min(size, done + kChunk);
      if (OnProgress) OnProgress(this, static_cast<uint32_t>(done), static_cast<uint32_t>(size));
    } while (done < size);
  }
};

}  // namespace qb::test
