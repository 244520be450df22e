// The hot path of every comment page: the UTF-8 reply turned into GBK Text,
// then the comment pattern run over it and every group read out. Throughput
// is reported against the size of the UTF-8 reply.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "app/response_text.h"
#include "bench/reply_generator.h"
#include "pattern/regex_object.h"
#include "runtime/codepage.h"

namespace vendrake {
namespace {

std::string readFixture(const char* name) {
  std::ifstream in(std::string(VENDRAKE_FIXTURES) + "/" + name, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (body.empty()) {
    std::cerr << "missing fixture " << name << "\n";
    std::exit(1);
  }
  return body;
}

enum Reply { realReply, generatedReply, hostileLine, hostileLines };

// Built once per process: the subjects are megabytes.
const std::string& replyBody(Reply reply) {
  static const std::string bodies[] = {
      readFixture("reply-2024-pn1.json"),
      bench::generateReply(20240601, 4 << 20).json,
      bench::generateReply(7, 40 << 10).json + bench::hostileBlocks(3 << 20, 0),
      bench::generateReply(7, 40 << 10).json + bench::hostileBlocks(3 << 20, 10),
  };
  return bodies[reply];
}

void setLabel(benchmark::State& state, Reply reply) {
  static const char* const labels[] = {"real reply 2024 (179 KB)", "generated reply (4 MB)",
                                       "hostile, one line (3 MB)", "hostile, short lines (3 MB)"};
  state.SetLabel(labels[reply]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(replyBody(reply).size()));
}

void utf8ToLocalBench(benchmark::State& state) {
  const Reply reply = static_cast<Reply>(state.range(0));
  const Text body = toText(ByteArray(replyBody(reply)));
  for (auto _ : state) {
    Text local = utf8ToLocal(body);
    benchmark::DoNotOptimize(local);
  }
  setLabel(state, reply);
}

void createBench(benchmark::State& state) {
  const Reply reply = static_cast<Reply>(state.range(0));
  const Text subject = gbk(replyBody(reply));
  int matches = 0;
  for (auto _ : state) {
    RegexObject regex;
    regex.create(commentPattern(), subject);
    matches = regex.matchCount();
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = matches;
  setLabel(state, reply);
}

// What one press of the start button costs after the download.
void wholePageBench(benchmark::State& state) {
  const Reply reply = static_cast<Reply>(state.range(0));
  const Text body = toText(ByteArray(replyBody(reply)));
  for (auto _ : state) {
    RegexObject regex;
    regex.create(commentPattern(), utf8ToLocal(body));
    std::size_t bytes = 0;
    for (int i = 1; i <= regex.matchCount(); ++i) {
      for (int group = 1; group <= 4; ++group) bytes += regex.subMatchText(i, group).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  setLabel(state, reply);
}

BENCHMARK(utf8ToLocalBench)->Arg(realReply)->Arg(generatedReply)->Unit(benchmark::kMillisecond);
BENCHMARK(createBench)
    ->Arg(realReply)
    ->Arg(generatedReply)
    ->Arg(hostileLine)
    ->Arg(hostileLines)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(wholePageBench)->Arg(realReply)->Arg(generatedReply)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vendrake

BENCHMARK_MAIN();
