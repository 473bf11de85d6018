// Small plug-in libraries for the discovery tests. One source, built several times
// with a different QB_TEST_PLUGIN_KIND each.

#include <atomic>
#include <stdexcept>

#include "plugins/PluginApi.h"

namespace {

std::atomic<int> g_alive{0};

class TTestPlugin : public qb::TPlugin {
 public:
  explicit TTestPlugin(const char* id) {
    ID = id;
    Name = "Test";
    Description = "Test plug-in";
    ++g_alive;
  }
  ~TTestPlugin() override { --g_alive; }
  qb::TPluginBitmap GetBitmap() const override { return {}; }

 protected:
  void FillVirtualFolder(qb::TCustomVirtualFolder& folder) override { folder.AddFile("/x"); }
};

}  // namespace

#if QB_TEST_PLUGIN_KIND == 1
// A working plug-in that counts its live objects.
QB_PLUGIN_EXPORT uint32_t GetPluginInterfaceVersion() { return qb::kPluginInterfaceVersion; }
QB_PLUGIN_EXPORT qb::TCustomPlugin* GetPluginInformation() {
  return new TTestPlugin("{C0C0C0C0-0000-0000-0000-000000000001}");
}
QB_PLUGIN_EXPORT int TestPluginsAlive() { return g_alive.load(); }
#elif QB_TEST_PLUGIN_KIND == 2
// GetPluginInformation fails.
QB_PLUGIN_EXPORT uint32_t GetPluginInterfaceVersion() { return qb::kPluginInterfaceVersion; }
QB_PLUGIN_EXPORT qb::TCustomPlugin* GetPluginInformation() { throw std::runtime_error("cannot create the plug-in"); }
#elif QB_TEST_PLUGIN_KIND == 3
// Built for another interface version.
QB_PLUGIN_EXPORT uint32_t GetPluginInterfaceVersion() { return qb::kPluginInterfaceVersion + 1; }
QB_PLUGIN_EXPORT qb::TCustomPlugin* GetPluginInformation() {
  return new TTestPlugin("{C0C0C0C0-0000-0000-0000-000000000003}");
}
#elif QB_TEST_PLUGIN_KIND == 4
// A library without the exports.
QB_PLUGIN_EXPORT int SomethingElse() { return 4; }
#elif QB_TEST_PLUGIN_KIND == 5
// GetPluginInformation without the version export (built before versions existed).
QB_PLUGIN_EXPORT qb::TCustomPlugin* GetPluginInformation() {
  return new TTestPlugin("{C0C0C0C0-0000-0000-0000-000000000005}");
}
#elif QB_TEST_PLUGIN_KIND == 6
// GetPluginInformation returns nothing.
QB_PLUGIN_EXPORT uint32_t GetPluginInterfaceVersion() { return qb::kPluginInterfaceVersion; }
QB_PLUGIN_EXPORT qb::TCustomPlugin* GetPluginInformation() { return nullptr; }
#else
#error "QB_TEST_PLUGIN_KIND not set"
#endif
