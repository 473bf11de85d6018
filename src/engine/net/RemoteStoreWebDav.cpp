#include "engine/net/RemoteStoreDetail.h"

namespace qb::netdetail {

std::unique_ptr<TRemoteStore> MakeWebDavStore(const TRemoteSettings&, const TRemoteUrl&, TRemoteIo&,
                                              std::string& error) {
  error = "not available yet";
  return nullptr;
}

}  // namespace qb::netdetail
