/*
 * Holds the program's engine factory in a function-local static; SetEngineFactory replaces it and
 * EngineFactory reads it.
 */
#include "model/BackupEngine.h"

namespace qb {

namespace {
TEngineFactory& FactorySlot() {
  static TEngineFactory factory;
  return factory;
}
}  // namespace

void SetEngineFactory(TEngineFactory factory) { FactorySlot() = std::move(factory); }
const TEngineFactory& EngineFactory() { return FactorySlot(); }

}  // namespace qb
