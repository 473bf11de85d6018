// Mailbay: the user's local mail stores.

#include "model/Messages.h"
#include "plugins/PluginApi.h"
#include "plugins/kit/PluginKit.h"
#include "plugins/mailbay/MailStores.h"

namespace qb {

// The Mailbay plug-in: its folder is filled with the mail stores that FindMailStores finds, and
// which source file provides that search depends on the platform being built.
class TMailbayPlugin : public TPlugin {
 public:
  TMailbayPlugin() {
    ID = "{9004D151-F5F4-487D-84D0-74D3FFA5BC90}";
    Name = msg::MailbayName;
    Description = msg::MailbayDescription;
  }

  // Each string is one row of the 16 by 16 icon, and the map gives the colour of the letters 'o'
  // and 'w'.
  TPluginBitmap GetBitmap() const override {
    // A closed envelope.
    return plugins::PaintIcon({"................", "................", "oooooooooooooooo", "owwwwwwwwwwwwwwo",
                               "oowwwwwwwwwwwwoo", "owowwwwwwwwwwowo", "owwowwwwwwwwowwo", "owwwowwwwwwowwwo",
                               "owwwwowwwwowwwwo", "owwwwwowwowwwwwo", "owwwwwwoowwwwwwo", "owwwwwwwwwwwwwwo",
                               "owwwwwwwwwwwwwwo", "oooooooooooooooo", "................", "................"},
                              {{'o', 0x1F4E9A}, {'w', 0xE8F0FB}});
  }

 protected:
  // The search runs on every call, so stores that appeared or vanished since the last fill are
  // reflected.
  void FillVirtualFolder(TCustomVirtualFolder& folder) override { plugins::FindMailStores(folder); }
};

}  // namespace qb

// Exports the entry points through which the host loads this plug-in class.
QB_DEFINE_PLUGIN_EXPORTS(qb::TMailbayPlugin)
