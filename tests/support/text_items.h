#pragma once

// The items of a TextArray as plain strings, for comparing whole arrays in
// one expectation.

#include <string>
#include <vector>

#include "runtime/text.h"

namespace vendrake {

inline std::vector<std::string> itemsOf(const TextArray& array) {
  std::vector<std::string> items;
  for (const Text& item : array) items.emplace_back(item.view());
  return items;
}

}  // namespace vendrake
