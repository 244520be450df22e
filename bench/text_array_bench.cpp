// How the run-time's text arrays grow: appendItem, splitText, splitCharacters
// and removeDuplicates (both ways of cutting) from 250,000 to 1,000,000 items,
// beside a plain std::vector<std::string> filled the same way. Each size runs
// in the same process, so memory the allocator kept from a smaller size is
// reused; the fitted complexity (BigO, RMS) shows whether the time per item
// stays flat. Short items, as cookie lists and character lists hold.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "runtime/text.h"
#include "web/cookies.h"

namespace vendrake {
namespace {

constexpr std::int64_t kFewest = 250'000;
constexpr std::int64_t kMost = 1'000'000;

// "k0,k1,k2,..." with count pieces, every one different.
Text distinctList(std::int64_t count) {
  Text list;
  for (std::int64_t i = 0; i < count; ++i) {
    if (i != 0) list += Text(",");
    list += Text(('k' + std::to_string(i)).c_str());
  }
  return list;
}

// count characters, single bytes and GBK pairs mixed, repeating a few, as
// removeDuplicates by characters meets them.
Text characters(std::int64_t count) {
  static const char* const kinds[] = {"a", "\xC4\xE3", "7", "\xBA\xC3", "\r\n"};
  Text text;
  for (std::int64_t i = 0; i < count; ++i) text += Text(kinds[i % 5]);
  return text;
}

void finish(benchmark::State& state) {
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_VectorOfStrings(benchmark::State& state) {
  const std::string item = "k123456";
  for (auto _ : state) {
    std::vector<std::string> items;
    for (std::int64_t i = 0; i < state.range(0); ++i) items.push_back(item);
    benchmark::DoNotOptimize(items.data());
  }
  finish(state);
}

void BM_AppendItem(benchmark::State& state) {
  const Text item("k123456");
  for (auto _ : state) {
    TextArray array;
    for (std::int64_t i = 0; i < state.range(0); ++i) appendItem(array, item);
    benchmark::DoNotOptimize(array.begin());
  }
  finish(state);
}

void BM_SplitText(benchmark::State& state) {
  const Text list = distinctList(state.range(0));
  for (auto _ : state) {
    TextArray pieces = splitText(list);
    benchmark::DoNotOptimize(pieces.begin());
  }
  finish(state);
}

void BM_SplitCharacters(benchmark::State& state) {
  const Text text = characters(state.range(0));
  for (auto _ : state) {
    TextArray items;
    benchmark::DoNotOptimize(splitCharacters(text, items));
  }
  finish(state);
}

void BM_RemoveDuplicatesByDelimiter(benchmark::State& state) {
  const Text list = distinctList(state.range(0));
  const Text comma(",");
  for (auto _ : state) benchmark::DoNotOptimize(removeDuplicates(list, comma, true));
  finish(state);
}

void BM_RemoveDuplicatesByCharacter(benchmark::State& state) {
  const Text text = characters(state.range(0));
  const Text none;
  for (auto _ : state) benchmark::DoNotOptimize(removeDuplicates(text, none, false));
  finish(state);
}

#define VENDRAKE_GROWTH(name)         \
  BENCHMARK(name)                     \
      ->Arg(kFewest)                  \
      ->Arg(kFewest * 2)              \
      ->Arg(kMost)                    \
      ->Unit(benchmark::kMillisecond) \
      ->Complexity(benchmark::oN)

VENDRAKE_GROWTH(BM_VectorOfStrings);
VENDRAKE_GROWTH(BM_AppendItem);
VENDRAKE_GROWTH(BM_SplitText);
VENDRAKE_GROWTH(BM_SplitCharacters);
VENDRAKE_GROWTH(BM_RemoveDuplicatesByDelimiter);
VENDRAKE_GROWTH(BM_RemoveDuplicatesByCharacter);

}  // namespace
}  // namespace vendrake

BENCHMARK_MAIN();
