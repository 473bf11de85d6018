#include <dlfcn.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <set>
#include <thread>

#include "PluginTestSupport.h"
#include "plugins/PluginLoader.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCountingID = "{C0C0C0C0-0000-0000-0000-000000000001}";

std::vector<std::string> IDs(const std::vector<PluginPtr>& plugins) {
  std::vector<std::string> ids;
  for (const auto& p : plugins) ids.push_back(p->ID);
  return ids;
}

int CountingPluginsAlive() {
  // The test links to the same file through symbolic links, so this is the very
  // library the loader opened.
  void* handle = ::dlopen(QB_TESTLIB_counting, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return -1;
  auto alive = reinterpret_cast<int (*)()>(::dlsym(handle, "TestPluginsAlive"));
  int count = alive ? alive() : -1;
  ::dlclose(handle);  // drops only the reference taken here
  return count;
}

// A Plugins folder mixing the four shipped libraries with files that must be
// skipped. Names are chosen so that skipped files sit between the good ones.
void FillMixedFolder(const fs::path& dir) {
  fs::create_directories(dir);
  for (const char* name : {"appbay.so", "docbay.so", "favorites.so", "mailbay.so"})
    fs::copy_file(fs::path(QB_PLUGIN_BUILD_DIR) / name, dir / name);
  WriteFileBytes(dir / "x.so", "this is not a library\n");
  fs::create_symlink(QB_TESTLIB_throwing, dir / "b-throwing.so");
  fs::create_symlink(QB_TESTLIB_noexport, dir / "c-noexport.so");
  fs::create_symlink(QB_TESTLIB_otherversion, dir / "e-otherversion.so");
  fs::create_symlink(QB_TESTLIB_noversion, dir / "f-noversion.so");
  fs::create_symlink(QB_TESTLIB_null, dir / "g-null.so");
  fs::create_symlink(QB_TESTLIB_counting, dir / "z-counting.so");
  // Same library under a second name: nothing checks IDs, both objects appear.
  fs::create_symlink(QB_TESTLIB_counting, dir / "zz-counting-again.so");
  // Not searched: a subfolder, a folder named like a library, other extensions.
  fs::create_directories(dir / "sub");
  fs::create_symlink(QB_TESTLIB_counting, dir / "sub" / "deep.so");
  fs::create_directories(dir / "folder.so");
  fs::create_symlink(QB_TESTLIB_counting, dir / "counting.so.1");
  WriteFileBytes(dir / "readme.txt", "x");
}

TEST(PluginDiscovery, LoadsGoodLibrariesInNameOrderAndSkipsTheRest) {
  TempDir temp;
  const fs::path dir = temp / "Plugins";
  FillMixedFolder(dir);
  {
    std::vector<PluginPtr> plugins = DiscoverPlugins(dir);
    EXPECT_EQ(IDs(plugins),
              (std::vector<std::string>{kAppbayID, kDocbayID, kFavoritesID, kMailbayID, kCountingID, kCountingID}));
    EXPECT_NE(plugins[4].get(), plugins[5].get());
    EXPECT_EQ(CountingPluginsAlive(), 2);
  }
  // Released through the library's own code when the list goes.
  EXPECT_EQ(CountingPluginsAlive(), 0);
}

TEST(PluginDiscovery, MissingOrEmptyFolderGivesNothing) {
  TempDir temp;
  EXPECT_TRUE(DiscoverPlugins(temp / "absent").empty());
  EXPECT_TRUE(DiscoverPlugins(temp.path()).empty());
}

TEST(PluginDiscovery, SeveralFoldersInOrderWithoutLoadingANameTwice) {
  TempDir temp;
  fs::create_directories(temp / "first");
  fs::create_directories(temp / "second");
  fs::create_symlink(fs::path(QB_PLUGIN_BUILD_DIR) / "mailbay.so", temp / "first" / "mailbay.so");
  fs::create_symlink(fs::path(QB_PLUGIN_BUILD_DIR) / "appbay.so", temp / "second" / "appbay.so");
  fs::create_symlink(QB_TESTLIB_counting, temp / "second" / "mailbay.so");
  std::vector<PluginPtr> plugins = DiscoverPlugins({temp / "first", temp / "second"});
  EXPECT_EQ(IDs(plugins), (std::vector<std::string>{kMailbayID, kAppbayID}));
}

TEST(PluginDiscovery, DefaultFoldersFindTheShippedLibrariesBesideTheExecutable) {
  // The test program sits at the top of the build tree, like the real programs.
  const std::vector<fs::path> folders = DefaultPluginFolders();
  ASSERT_FALSE(folders.empty());
  EXPECT_TRUE(fs::equivalent(folders.front(), QB_PLUGIN_BUILD_DIR));
  std::vector<PluginPtr> plugins = DiscoverPlugins(folders);
  EXPECT_EQ(IDs(plugins), (std::vector<std::string>{kAppbayID, kDocbayID, kFavoritesID, kMailbayID}));
}

TEST(ShippedPlugins, IdentityTextsAndIcons) {
  struct Expected {
    const char* id;
    const char* name;
    const char* description;
  };
  const Expected table[] = {
      {kMailbayID, "Microsoft Outlook Email", "Backup Microsoft Outlook *.pst files"},
      {kFavoritesID, "Favorites", "Backup \"Favorites\" Folder"},
      {kAppbayID, "Application Data", "Backup \"Application Data\" Folder"},
      {kDocbayID, "My Documents", "Backup \"My Documents\" Folder"},
  };
  std::set<std::string> icons;
  for (const Expected& e : table) {
    SCOPED_TRACE(e.name);
    PluginPtr plugin = LoadShipped(e.id);
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->Name, e.name);
    EXPECT_EQ(plugin->Description, e.description);

    const TPluginBitmap first = plugin->GetBitmap();
    const TPluginBitmap second = plugin->GetBitmap();
    EXPECT_EQ(first.Rgba, second.Rgba);
    int opaque = 0;
    for (size_t i = 3; i < first.Rgba.size(); i += 4) opaque += first.Rgba[i] == 0xFF;
    EXPECT_GT(opaque, 40) << "icon nearly empty";
    icons.insert(std::string(first.Rgba.begin(), first.Rgba.end()));

    // The hooks of the shipped plug-ins do nothing and must not fail.
    plugin->BeforeBackup();
    plugin->AfterRestore("");
    plugin->AfterRestore("/tmp/elsewhere/");
  }
  EXPECT_EQ(icons.size(), 4u) << "icons are not distinct";
}

TEST(ShippedPlugins, VirtualFolderIsBuiltOnceAlsoUnderConcurrentCalls) {
  TempDir home;
  fs::create_directories(home / "Documents");
  // Enough mail stores that filling the folder takes a while, so two unguarded
  // callers would both build one.
  const fs::path local = home / ".thunderbird/p/Mail/Local Folders";
  fs::create_directories(local);
  WriteFileBytes(home / ".thunderbird/profiles.ini", "[Profile0]\nIsRelative=1\nPath=p\n");
  for (int i = 0; i < 300; ++i) WriteFileBytes(local / ("box" + std::to_string(i)), "From x\n");
  ScopedEnv env({{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}});
  for (const char* id : {kMailbayID, kFavoritesID, kAppbayID, kDocbayID}) {
    SCOPED_TRACE(id);
    // Several rounds, each on a fresh object, to give a race a chance to show.
    for (int round = 0; round < 20; ++round) {
      PluginPtr plugin = LoadShipped(id);
      ASSERT_TRUE(plugin);
      std::latch start(2);
      TCustomVirtualFolder* seen[2] = {};
      size_t sizes[2] = {};
      auto ask = [&](int i) {
        start.arrive_and_wait();
        seen[i] = plugin->GetVirtualFolder();
        sizes[i] = seen[i]->Entries.size();  // a caller never gets a half-filled folder
      };
      std::thread a(ask, 0);
      std::thread b(ask, 1);
      a.join();
      b.join();
      ASSERT_NE(seen[0], nullptr);
      EXPECT_EQ(seen[0], seen[1]);
      EXPECT_EQ(plugin->GetVirtualFolder(), seen[0]);
      EXPECT_EQ(sizes[0], seen[0]->Entries.size());
      EXPECT_EQ(sizes[1], seen[0]->Entries.size());
    }
  }
  // Built once: the entries are not added a second time.
  PluginPtr docbay = LoadShipped(kDocbayID);
  const EntryList once = EntriesOf(*docbay);
  EXPECT_EQ(once.size(), 1u);
  EXPECT_EQ(EntriesOf(*docbay), once);
}

}  // namespace
}  // namespace qb::test
