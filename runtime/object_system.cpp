/*
 * Counts nested object-system initialisations per thread: each initialise raises the count, each
 * uninitialise lowers it.
 */
#include "runtime/object_system.h"

namespace vendrake {
namespace {
thread_local int depth = 0;
}

void initializeObjectSystem() { ++depth; }
void uninitializeObjectSystem() { --depth; }
int objectSystemDepth() { return depth; }

}  // namespace vendrake
