#pragma once

// Where a job's off-site copy goes, from the job's upload settings.

#include <atomic>
#include <filesystem>
#include <string>

#include "engine/net/OffsiteCopy.h"
#include "engine/net/RemoteStore.h"
#include "model/FtpSettings.h"

namespace qb {

// True when the server name's scheme is one of the off-site stores (sftp://,
// https://, http://, s3://, file://) rather than FTP or FTPS.
bool UsesOffsiteCopy(const TFtpSettings& job);

// The store settings of a job. The server name is the address; for SFTP and
// WebDAV an address without a folder takes the FTP folder setting (relative to the
// login folder unless it starts with "/"), and one without a port takes the port
// setting unless that is FTP's 21.
TRemoteSettings MakeRemoteSettings(const TFtpSettings& job);

// The job's off-site copy of `mediaFile` sent (SendOffsiteCopy) or fetched into
// `target` (FetchOffsiteCopy) through the store its settings name. A store that
// cannot be opened (a malformed address, a protocol this system lacks) is a
// failed result with the reason. `cancel` may be null.
TOffsiteResult SendJobOffsiteCopy(const TFtpSettings& job, const std::filesystem::path& mediaFile,
                                  const std::filesystem::path& stateFile, const std::atomic<bool>* cancel,
                                  const TOffsiteProgress& progress = {});
TOffsiteResult FetchJobOffsiteCopy(const TFtpSettings& job, const std::filesystem::path& mediaFile,
                                   const std::filesystem::path& target, bool replace, const std::atomic<bool>* cancel,
                                   const TOffsiteProgress& progress = {});

// The address as messages show it: a login typed into it ("user:password@") is
// left out, so that no report, log or dialog shows a password.
std::string AddressForDisplay(const std::string& address);

// A short, stable text that tells two addresses apart (for file names).
std::string RemoteAddressTag(const std::string& url);

}  // namespace qb
