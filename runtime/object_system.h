#pragma once

// Per-thread initialisation of the object system that the request and the
// regular-expression objects live in, in nested pairs that every path out of
// a scope closes.
//
//   const ObjectSystemScope objectSystem;  // one pair around this scope
//
// Kept on purpose: there is no such system here, so the pairs only count; the
// count stays observable so tests can check that every path keeps them
// balanced.

namespace vendrake {

void initializeObjectSystem();
void uninitializeObjectSystem();
// Nesting depth on the calling thread.
int objectSystemDepth();

// One nested pair, closed on every path out of the scope.
class ObjectSystemScope {
 public:
  ObjectSystemScope() { initializeObjectSystem(); }
  ~ObjectSystemScope() { uninitializeObjectSystem(); }
  ObjectSystemScope(const ObjectSystemScope&) = delete;
  ObjectSystemScope& operator=(const ObjectSystemScope&) = delete;
};

}  // namespace vendrake
