#pragma once

// What every remote store must do, checked the same way for each: the store
// tests connect one to a real server and hand it here.

#include "engine/net/RemoteStore.h"

namespace qb::test {

// Runs the shared checks against `store` (which must be empty below its base
// and fresh: Check not yet called) as gtest expectations: round trips of binary,
// empty and multi-megabyte objects in nested folders, replacing, missing objects,
// removal, names that must be refused, the byte counters, and a cancelled Put
// that leaves the old object whole.
void ExpectRemoteStoreContract(TRemoteStore& store, TRemoteIo& io, std::atomic<bool>& cancel);

}  // namespace qb::test
