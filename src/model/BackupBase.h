#pragma once

// Root of every persisted class. Each concrete class implements the operations it
// needs; calling one it does not implement raises EAbstractError (a programming
// error, never reached by the program itself).

#include <stdexcept>

#include "model/Xml.h"

namespace qb {

class TCustomBackupSession;

class EAbstractError : public std::logic_error {
 public:
  EAbstractError() : std::logic_error("Abstract Error") {}
};

class TCustomBackupBase {
 public:
  virtual ~TCustomBackupBase() = default;

  virtual void LoadFromXML(TXmlElement) { throw EAbstractError(); }
  virtual void SaveToXML(TXmlElement) const { throw EAbstractError(); }
  virtual void Load() { throw EAbstractError(); }
  virtual void Save() { throw EAbstractError(); }
  // The job's form: with a null session the whole job, else the job with that one
  // session and without its schedule.
  virtual void SaveToXML(TXmlElement, const TCustomBackupSession*) const {
    throw EAbstractError();
  }
};

}  // namespace qb
