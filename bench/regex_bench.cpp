// The hot path of every comment page: the received body moved through toText
// and utf8ToLocal into GBK Text, the comment pattern run over it by
// RegexObject::create, and the whole page as the window's worker thread reads
// it (readCommentPage). Each iteration gets a fresh copy of the body, made
// with the timer paused, as a reply arrives fresh from the download.
// Throughput is reported against the size of the UTF-8 reply.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>

#include "app/comment_page.h"
#include "app/response_text.h"
#include "bench/reply_generator.h"
#include "pattern/regex_object.h"
#include "runtime/codepage.h"

namespace vendrake {
namespace {

std::string readFixture(const char* name) {
  std::ifstream in(std::string(VENDRAKE_SHARED_REPLIES) + "/" + name, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (body.empty()) {
    std::cerr << "missing real reply " << VENDRAKE_SHARED_REPLIES << "/" << name << "\n";
    std::exit(1);
  }
  return body;
}

enum Reply { realReply, generatedReply, hostileLine, hostileLines };

// Built once per process: the subjects are megabytes.
const std::string& replyBody(Reply reply) {
  static const std::string bodies[] = {
      readFixture("reply-2024-pn1.json"),
      bench::generateReply(20240601, 4 << 20, true).json,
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

// The body as webRequest hands it over, made while the timer is paused.
ByteArray receivedBody(benchmark::State& state, Reply reply) {
  state.PauseTiming();
  ByteArray body(replyBody(reply));
  state.ResumeTiming();
  return body;
}

void utf8ToLocalBench(benchmark::State& state) {
  const Reply reply = static_cast<Reply>(state.range(0));
  for (auto _ : state) {
    Text local = utf8ToLocal(toText(receivedBody(state, reply)));
    benchmark::DoNotOptimize(local);
  }
  setLabel(state, reply);
}

// The comment pattern as it was, starting at the first "mid", and as it is
// anchored on the author's member block; both take the literal-chain scan.
const Text& benchPattern(std::int64_t which) {
  static const Text patterns[] = {
      Text(R"re("mid":"(.*?)","uname":"(.*?)","sex":"(.*?)",.*?":{"message":"(.*?)",)re"),
      Text(R"re("member":{"mid":"(.*?)","uname":"(.*?)","sex":"(.*?)",.*?":{"message":"(.*?)",)re"),
  };
  return patterns[which];
}

void createBench(benchmark::State& state) {
  const Reply reply = static_cast<Reply>(state.range(0));
  const Text& pattern = benchPattern(state.range(1));
  const Text subject = gbk(replyBody(reply));
  int matches = 0;
  RegexRunCost cost;
  for (auto _ : state) {
    state.PauseTiming();
    Text local = subject;
    state.ResumeTiming();
    RegexObject regex;
    regex.create(pattern, std::move(local));
    matches = regex.matchCount();
    cost = regex.lastRunCost();
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = matches;
  state.counters["engine calls"] = static_cast<double>(cost.engineCalls);
  setLabel(state, reply);
}

// What one press of the start button costs after the download (the window's
// caption and outputBox left out).
void wholePageBench(benchmark::State& state) {
  const Reply reply = static_cast<Reply>(state.range(0));
  for (auto _ : state) {
    CommentPage page = readCommentPage(receivedBody(state, reply), 200, 1, false);
    benchmark::DoNotOptimize(page);
  }
  setLabel(state, reply);
}

BENCHMARK(utf8ToLocalBench)->Arg(realReply)->Arg(generatedReply)->Unit(benchmark::kMillisecond);
BENCHMARK(createBench)
    ->ArgsProduct({{realReply, generatedReply, hostileLine, hostileLines}, {0, 1}})
    ->ArgNames({"reply", "member"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(wholePageBench)->Arg(realReply)->Arg(generatedReply)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vendrake

BENCHMARK_MAIN();
