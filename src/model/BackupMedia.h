#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/codec/CompressionLevel.h"
#include "model/BackupBase.h"
#include "model/BackupTypes.h"

namespace qb {

class TCustomBackupManager;

// Holder of one media file, shared by every job that names the file. The media
// layer provides the implementation; every operation but MediaExists acts on
// behalf of an owner (in practice the engine running). This base only carries the
// shared fields; its operations raise EAbstractError.
class TCustomBackupMedia {
 public:
  virtual ~TCustomBackupMedia() = default;

  std::string FileName;
  TMediaStatus MediaStatus = TMediaStatus::msClosed;
  TRestoreType RestoreType = TRestoreType::rtDoNotReplace;
  TCustomBackupManager* Manager = nullptr;
  TOnBackupFileProgress OnProgress;
  TOnPasswordPrompt OnPassword;
  TOnChooseAnotherMedia OnChooseAnotherMedia;
  TOnChooseAnotherMedia OnInsertMedia;

  virtual void Acquire(void* /*owner*/) { throw EAbstractError(); }
  virtual bool MediaExists() { throw EAbstractError(); }
  virtual bool Open(void* /*owner*/, TSFSCompressionLevel, TMediaHandle) { throw EAbstractError(); }
  virtual void Close(void* /*owner*/) { throw EAbstractError(); }
  virtual void Release(void* /*owner*/) { throw EAbstractError(); }
};

}  // namespace qb
