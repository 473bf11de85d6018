#pragma once

#include <memory>
#include <string>

#include "model/BackupJob.h"

namespace qb {

class TBackupManager;
class TCustomBackupMedia;

// Reads the session document "{ID}.session" of a media file into a new job (with
// its one session), made for `manager` with AllowSelect off. Null when the
// document is missing, unreadable or holds no job. REQUIRES: the media is open.
std::unique_ptr<TBackupJob> ReadSessionDocument(TBackupManager& manager, TCustomBackupMedia& media,
                                                const std::string& sessionId);

}  // namespace qb
