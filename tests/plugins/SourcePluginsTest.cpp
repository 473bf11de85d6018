// What each shipped plug-in puts in its folder, for fake home folders. Every case
// points HOME and the XDG variables into its own temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "PluginTestSupport.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first, so a case can place a file deep in a fake tree in one
// call; the content defaults to empty.
void MakeFile(const fs::path& file, const std::string& bytes = "") {
  fs::create_directories(file.parent_path());
  WriteFileBytes(file, bytes);
}

// One fake home layout and the entries one shipped plug-in must list for it.
struct FolderCase {
  const char* name;
  const char* pluginID;
  // Builds the fake tree below root (home is root/"home").
  std::function<void(const fs::path& root)> setup;
  // XDG_CONFIG_HOME and XDG_DATA_HOME: nullptr = unset, else the value with "@"
  // standing for root.
  const char* configHome;
  const char* dataHome;
  // Expected entries, with "@" in the location standing for root.
  EntryList expected;
};

// Every '@' is replaced, so "@/cfg" under a root of /tmp/t becomes /tmp/t/cfg; a location can hold
// no literal '@'.
std::string Expand(const std::string& text, const fs::path& root) {
  std::string out;
  for (char c : text) out += c == '@' ? root.string() : std::string(1, c);
  return out;
}

void RunCase(const FolderCase& c) {
  SCOPED_TRACE(c.name);
  TempDir temp;
  const fs::path root = temp.path();
  fs::create_directories(root / "home");
  // The fake tree is built before the environment is set and the plug-in is loaded, so it is
  // complete when the folder is read.
  c.setup(root);
  // A nullptr setting becomes nullopt, which ScopedEnv turns into an unset variable.
  auto envValue = [&](const char* v) { return v ? std::optional<std::string>(Expand(v, root)) : std::nullopt; };
  ScopedEnv env({{"HOME", (root / "home").string()},
                 {"XDG_CONFIG_HOME", envValue(c.configHome)},
                 {"XDG_DATA_HOME", envValue(c.dataHome)}});
  PluginPtr plugin = LoadShipped(c.pluginID);
  ASSERT_TRUE(plugin);
  EntryList expected;
  for (const auto& [type, location] : c.expected) expected.emplace_back(type, Expand(location, root));
  // The lists are compared in order, so both the order of entries and any repeats matter.
  EXPECT_EQ(EntriesOf(*plugin), expected);
}

const FolderCase kFolderCases[] = {
    // Docbay
    {"documents default",
     kDocbayID,
     [](const fs::path& r) { fs::create_directories(r / "home/Documents"); },
     nullptr,
     nullptr,
     {{0, "@/home/Documents"}}},
    {"documents from user-dirs",
     kDocbayID,
     [](const fs::path& r) {
       // Documents exists too, yet the entry names Dokumente: the line starting with '#' is
       // skipped, $HOME is expanded and the trailing slash dropped.
       fs::create_directories(r / "home/Documents");
       fs::create_directories(r / "home/Dokumente");
       MakeFile(r / "home/.config/user-dirs.dirs",
                "# written by xdg-user-dirs-update\n"
                "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                "#XDG_DOCUMENTS_DIR=\"$HOME/Ignored\"\n"
                "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"\n");
     },
     nullptr,
     nullptr,
     {{0, "@/home/Dokumente"}}},
    {"documents absolute, config home moved",
     kDocbayID,
     [](const fs::path& r) {
       fs::create_directories(r / "data/my \"docs\"");
       // The file is found under the moved XDG_CONFIG_HOME, holds an absolute path, and its
       // backslash-escaped quotes come back as plain quotes in the entry.
       MakeFile(r / "cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + r.string() + "/data/my \\\"docs\\\"\"\n");
     },
     "@/cfg",
     nullptr,
     {{0, "@/data/my \"docs\""}}},
    {"documents switched off",
     kDocbayID,
     [](const fs::path& r) {
       fs::create_directories(r / "home/Documents");
       // A value of just $HOME/ switches the folder off, so no entry appears even though Documents
       // exists.
       MakeFile(r / "home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
     },
     nullptr,
     nullptr,
     {}},
    {"documents unsupported value falls back",
     kDocbayID,
     [](const fs::path& r) {
       fs::create_directories(r / "home/Documents");
       // A value that starts with neither $HOME/ nor a slash is not used; the plug-in falls back
       // to home/Documents.
       MakeFile(r / "home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"Docs\"\n");
     },
     nullptr,
     nullptr,
     {{0, "@/home/Documents"}}},
    {"documents missing", kDocbayID, [](const fs::path&) {}, nullptr, nullptr, {}},
    // Appbay
    {"application data default",
     kAppbayID,
     [](const fs::path& r) { fs::create_directories(r / "home/.config"); },
     nullptr,
     nullptr,
     {{0, "@/home/.config"}}},
    {"application data from XDG_CONFIG_HOME",
     kAppbayID,
     [](const fs::path& r) {
       fs::create_directories(r / "home/.config");
       // An absolute XDG_CONFIG_HOME wins over home/.config even when both exist.
       fs::create_directories(r / "cfg");
     },
     "@/cfg",
     nullptr,
     {{0, "@/cfg"}}},
    {"application data relative XDG_CONFIG_HOME ignored",
     kAppbayID,
     [](const fs::path& r) { fs::create_directories(r / "home/.config"); },
     "cfg",
     nullptr,
     {{0, "@/home/.config"}}},
    {"application data missing", kAppbayID, [](const fs::path&) {}, nullptr, nullptr, {}},
    // Favorites
    {"bookmarks folder",
     kFavoritesID,
     [](const fs::path& r) { MakeFile(r / "home/.config/gtk-3.0/bookmarks", "file:///tmp\n"); },
     nullptr,
     nullptr,
     {{0, "@/home/.config/gtk-3.0"}}},
    {"bookmarks folder below XDG_CONFIG_HOME",
     kFavoritesID,
     [](const fs::path& r) {
       fs::create_directories(r / "home/.config/gtk-3.0");
       // The gtk-3.0 folder below XDG_CONFIG_HOME wins, and the entry is the folder rather than
       // the bookmarks file.
       fs::create_directories(r / "cfg/gtk-3.0");
     },
     "@/cfg",
     nullptr,
     {{0, "@/cfg/gtk-3.0"}}},
    {"bookmarks folder missing",
     kFavoritesID,
     [](const fs::path& r) { fs::create_directories(r / "home/.config"); },
     nullptr,
     nullptr,
     {}},
    // Mailbay without any mail client
    {"no mail",
     kMailbayID,
     [](const fs::path& r) { fs::create_directories(r / "home/.config"); },
     nullptr,
     nullptr,
     {}},
};

TEST(SourcePlugins, FolderEntriesForFakeHomes) {
  // Each case gets its own temporary tree and environment, so no case sees another's files.
  for (const FolderCase& c : kFolderCases) RunCase(c);
}

// Two Thunderbird profiles (one listed twice, one missing) and Evolution's local
// mail.
void MakeMailHome(const fs::path& r) {
  const fs::path tb = r / "home/.thunderbird";
  // Profiles are listed in file order, not by number: work, then the absolute other, then work
  // again through Profile2; the missing Profile3 adds nothing and the Install section is not a
  // profile.
  MakeFile(tb / "profiles.ini",
           "[General]\r\nStartWithLastProfile=1\r\nVersion=2\r\n\r\n"
           "[Profile1]\r\nName=work\r\nIsRelative=1\r\nPath=Profiles/abc.work\r\nDefault=1\r\n\r\n"
           "[Profile0]\r\nName=other\r\nIsRelative=0\r\nPath=" +
               (r / "elsewhere/xyz.other").string() +
               "\r\n\r\n"
               "[Profile2]\r\nName=again\r\nIsRelative=1\r\nPath=Profiles/abc.work\r\n\r\n"
               "[Profile3]\r\nName=gone\r\nIsRelative=1\r\nPath=Profiles/missing\r\n\r\n"
               "[Install4F96D1932A9F858E]\r\nDefault=Profiles/abc.work\r\nLocked=1\r\n");
  const fs::path local = tb / "Profiles/abc.work/Mail/Local Folders";
  MakeFile(local / "Inbox", "From a@example.com Sat Jan  3 01:05:34 2004\nSubject: x\n\nbody\n");
  MakeFile(local / "Inbox.msf", "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n");
  // A store whose summary was deleted: recognised by its content.
  MakeFile(local / "Inbox.sbd/Archive", "From b@example.com Sun Jan  4 01:05:34 2004\n\nx\n");
  // Without content or a summary file, this file is not taken for a mail store, and neither are
  // the two .dat files below.
  MakeFile(local / "Trash");  // empty, no summary: not recognisable as a store
  MakeFile(local / "msgFilterRules.dat", "version=\"9\"\n");
  MakeFile(local / "popstate.dat", "# POP3 State File\n");
  const fs::path imap = tb / "Profiles/abc.work/ImapMail/imap.example.com";
  // An empty store is still listed because it has a summary file beside it.
  MakeFile(imap / "INBOX");  // empty offline store, with its summary
  MakeFile(imap / "INBOX.msf", "x");
  MakeFile(imap / "filterlog.html", "<html/>");
  const fs::path other = r / "elsewhere/xyz.other/Mail/Local Folders";
  MakeFile(other / "Sent", "From c@example.com Mon Jan  5 01:05:34 2004\n\nx\n");
  MakeFile(other / "Sent.msf", "x");
  // Evolution's local mail is listed as one folder entry, not store by store.
  fs::create_directories(r / "home/.local/share/evolution/mail/local/cur");
}

TEST(SourcePlugins, MailStoresOfThunderbirdAndEvolution) {
  const std::string work = "@/home/.thunderbird/Profiles/abc.work/";
  // Type 1 marks a single mail store and type 0 a folder.
  const EntryList workStores = {{1, work + "Mail/Local Folders/Inbox"},
                                {1, work + "Mail/Local Folders/Inbox.sbd/Archive"},
                                {1, work + "ImapMail/imap.example.com/INBOX"}};
  EntryList all = workStores;
  all.push_back({1, "@/elsewhere/xyz.other/Mail/Local Folders/Sent"});
  all.insert(all.end(), workStores.begin(), workStores.end());  // listed twice
  EntryList withEvolution = all;
  withEvolution.push_back({0, "@/home/.local/share/evolution/mail/local"});

  const FolderCase cases[] = {
      {"thunderbird and evolution", kMailbayID, MakeMailHome, nullptr, nullptr, withEvolution},
      // Evolution's folder follows XDG_DATA_HOME; the one in the home is not used.
      {"evolution moved away", kMailbayID, MakeMailHome, nullptr, "@/data", all},
      {"profile without IsRelative",
       kMailbayID,
       [](const fs::path& r) {
         MakeFile(r / "home/.thunderbird/profiles.ini",
                  "[Profile0]\nPath=p1\n[Profile1]\nPath=" + (r / "abs").string() + "\n");
         MakeFile(r / "home/.thunderbird/p1/Mail/a/Inbox", "From x\n");
         MakeFile(r / "abs/ImapMail/b/INBOX", "From y\n");
       },
       nullptr,
       nullptr,
       {{1, "@/home/.thunderbird/p1/Mail/a/Inbox"}, {1, "@/abs/ImapMail/b/INBOX"}}},
      {"evolution below XDG_DATA_HOME",
       kMailbayID,
       [](const fs::path& r) { fs::create_directories(r / "data/evolution/mail/local"); },
       nullptr,
       "@/data",
       {{0, "@/data/evolution/mail/local"}}},
  };
  for (const FolderCase& c : cases) RunCase(c);
}

TEST(SourcePlugins, FolderIsNotRefreshedByLaterChanges) {
  TempDir temp;
  MakeMailHome(temp.path());
  ScopedEnv env(
      {{"HOME", (temp / "home").string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}});
  PluginPtr plugin = LoadShipped(kMailbayID);
  ASSERT_TRUE(plugin);
  const EntryList first = EntriesOf(*plugin);
  MakeFile(temp / "home/.thunderbird/Profiles/abc.work/Mail/Local Folders/Drafts", "From x\n");
  // The folder is built once per object, so a store added afterwards does not appear in it.
  EXPECT_EQ(EntriesOf(*plugin), first);
  // A new object sees the new store.
  PluginPtr fresh = LoadShipped(kMailbayID);
  // Two entries more, not one, because the work profile is listed twice and its new Drafts store
  // appears once for each listing.
  EXPECT_EQ(EntriesOf(*fresh).size(), first.size() + 2);
}

}  // namespace
}  // namespace qb::test
