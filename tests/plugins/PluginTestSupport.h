/*
 * Helpers shared by the plug-in tests: the IDs of the four shipped plug-ins, loading a fresh
 * object of one of them from the build's Plugins folder, flattening its virtual folder into Type
 * and Location pairs, and setting environment variables for a scope. The cases create a ScopedEnv
 * before the first GetVirtualFolder call, since that call builds the folder the expectations are
 * checked against.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugins/PluginLoader.h"

namespace qb::test {

inline constexpr const char* kMailbayID = "{9004D151-F5F4-487D-84D0-74D3FFA5BC90}";
inline constexpr const char* kFavoritesID = "{9E9027C4-012C-4B03-BF9F-6B06629C93B1}";
inline constexpr const char* kAppbayID = "{74FA9E6C-A428-45F4-9C5C-41C2B27084AC}";
inline constexpr const char* kDocbayID = "{53149084-4174-490A-B1BB-4584A63DBD34}";

// A fresh object of one shipped plug-in, from the build's Plugins folder.
inline PluginPtr LoadShipped(const std::string& id) {
  // Discovery runs anew on every call, so each result is a new object with its own folder; nullptr
  // is returned when no plug-in has the ID.
  for (PluginPtr& plugin : DiscoverPlugins(std::filesystem::path(QB_PLUGIN_BUILD_DIR)))
    if (plugin->ID == id) return std::move(plugin);
  return nullptr;
}

using EntryList = std::vector<std::pair<int, std::string>>;  // Type, Location

inline EntryList EntriesOf(TCustomPlugin& plugin) {
  EntryList list;
  // GetVirtualFolder builds the folder on its first call, so this can trigger the build.
  for (const auto& entry : plugin.GetVirtualFolder()->Entries) list.emplace_back(entry->Type, entry->Location);
  return list;
}

// Sets environment variables for the life of the object (nullopt unsets one) and
// puts the old values back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      // An unset variable is recorded as nullopt so that the destructor unsets it again instead of
      // setting it empty.
      m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      Apply(name, value);
    }
  }
  ~ScopedEnv() {
    // Restoring in reverse order means a name listed twice ends with the value it had before the
    // first entry.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) Apply(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void Apply(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace qb::test
