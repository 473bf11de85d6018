#pragma once

#include "plugins/PluginApi.h"

namespace qb::plugins {

// Adds the user's mail stores to `folder`, in a stable order; a store found twice
// is added twice. One system-specific source file per platform.
// Linux: the mbox stores of the Thunderbird profiles (file entries), then
// Evolution's local mail folder (a folder entry).
// Windows: the store files named in the mail profiles of the registry.
void FindMailStores(TCustomVirtualFolder& folder);

}  // namespace qb::plugins
