/*
 * Holds the process-wide notice host in an atomic pointer. NoticeHost() returns the stored host,
 * or a silent host that drops messages and declines password requests when the pointer is null.
 * ShowError and ShowInfo forward to whichever host is current.
 */
#include "model/NoticeHost.h"

#include <atomic>

namespace qb {

namespace {

class SilentHost : public INoticeHost {
 public:
  void ShowError(const std::string&) override {}
  void ShowInfo(const std::string&) override {}
  bool AskPassword(const std::string&, std::string&) override { return false; }
};

SilentHost g_silent;
std::atomic<INoticeHost*> g_host{nullptr};

}  // namespace

void SetNoticeHost(INoticeHost* host) { g_host.store(host); }

INoticeHost& NoticeHost() {
  INoticeHost* host = g_host.load();
  return host ? *host : g_silent;
}

void ShowError(const std::string& text) { NoticeHost().ShowError(text); }
void ShowInfo(const std::string& text) { NoticeHost().ShowInfo(text); }

}  // namespace qb
