/*
 * Turns a pending stop request into an exception.
 */
#include "engine/Interrupt.h"

#include "engine/Execute.h"

namespace reldb {

void checkInterrupt() {
  // The flag stays set, so later calls throw until clearInterrupt.
  if (interruptRequested()) throw ExecutionError{"interrupted", {}};
}

}  // namespace reldb
