// Times the path of one comment page over a reply stored in a file: the body
// as webRequest hands it over, through readCommentPage, the very call the
// window's worker thread makes after the request (the reply's verdict, the
// pattern over the page's part of the body, the decoded fields, the text for
// outputBox). The window is left out: the captions and the listing written
// into outputBox are bench/ui_timing's to measure.
//
// Usage: vendrake_page_path FILE [--repeat N] [--page N] [--cold] [--listing OUT]
// Prints one JSON line: the fastest run's seconds, the record count, the
// listing's length, the process's peak RSS, the peak RSS growth over the
// state before a run (the body already loaded), and the reply's size.
// --page is the page the request asked for (1 by default).
// With --cold, each run's body is flushed from the CPU caches before the
// run starts, so that a reply small enough to stay cached after its copy
// starts from memory like a large one: growth with the reply's size is then
// measured alike on both sides.
// With --listing, one more run, untimed, writes its listing (GBK) to OUT, so
// that the records can be compared with another tool's.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

#include "app/comment_page.h"
#include "runtime/text.h"

namespace {

using vendrake::ByteArray;
using vendrake::ByteString;
using vendrake::Text;

// A value from /proc/self/status, in kB; 0 when it is not there.
long statusKb(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
        line[key.size()] == ':') {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return 0;
}

// Lets the peak RSS start again from the current RSS, so that each run's
// peak is its own.
void resetPeakRss() {
  std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  if (clear == nullptr) return;
  std::fputs("5", clear);
  std::fclose(clear);
}

ByteArray readBody(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::perror(path);
    std::exit(2);
  }
  ByteArray body;
  char chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) body.append({chunk, n});
  std::fclose(file);
  return body;
}

// Writes the body's cache lines back to memory and drops them from every
// cache level (on x86; elsewhere it leaves the caches as they are).
void flushFromCaches(const ByteArray& body) {
#if defined(__x86_64__) || defined(__i386__)
  const std::string_view bytes = body.view();
  for (std::size_t i = 0; i < bytes.size(); i += 64) _mm_clflush(bytes.data() + i);
  _mm_mfence();
#else
  (void)body;
#endif
}

class Stopwatch {
 public:
  // Seconds since the previous lap (or since construction).
  double lap() {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    return seconds;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

struct Run {
  double seconds = 0;
  int records = 0;
  std::size_t listingBytes = 0;
};

// body is the run's own, as webRequest hands it over; readCommentPage takes
// over its storage as the program does. keep, when given, receives the text
// for outputBox.
Run runPagePath(ByteArray body, int page, Text* keep = nullptr) {
  Run run;
  Stopwatch watch;
  vendrake::CommentPage result = vendrake::readCommentPage(std::move(body), 200, page, false);
  run.seconds = watch.lap();
  run.records = static_cast<int>(result.records.size());
  run.listingBytes = result.output.size();
  if (keep != nullptr) *keep = std::move(result.output);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [--repeat N] [--page N] [--cold] [--listing OUT]\n",
                 argv[0]);
    return 2;
  }
  int repeat = 1;
  int page = 1;
  bool cold = false;
  const char* listingPath = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) {
      page = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--cold") == 0) {
      cold = true;
    } else if (std::strcmp(argv[i], "--listing") == 0 && i + 1 < argc) {
      listingPath = argv[++i];
    }
  }

  const ByteArray loaded = readBody(argv[1]);
  Run best;
  long pathPeakKb = 0;
  long processPeakKb = statusKb("VmHWM");
  for (int i = 0; i < repeat; ++i) {
    // Each run gets a body of its own, already in memory and stored as
    // webRequest stores a reply of announced length.
    ByteString bytes;
    bytes.reserve(loaded.size() + vendrake::kResponseBodySpareBytes);
    bytes.append(loaded.data(), loaded.size());
    ByteArray body(std::move(bytes));
    if (cold) flushFromCaches(body);
    resetPeakRss();
    const long before = statusKb("VmRSS");
    const Run run = runPagePath(std::move(body), page);
    const long peak = statusKb("VmHWM");
    pathPeakKb = std::max(pathPeakKb, peak - before);
    processPeakKb = std::max(processPeakKb, peak);
    if (i == 0 || run.seconds < best.seconds) best = run;
  }

  std::printf(
      "{\"seconds\": %.6f, \"records\": %d, \"listing_bytes\": %zu, \"peak_rss_kb\": %ld, "
      "\"path_peak_kb\": %ld, \"reply_bytes\": %zu",
      best.seconds, best.records, best.listingBytes, processPeakKb, pathPeakKb, loaded.size());
  std::printf("}\n");
  if (listingPath != nullptr) {
    Text listing;
    runPagePath(loaded, page, &listing);
    std::FILE* out = std::fopen(listingPath, "wb");
    if (out == nullptr) {
      std::perror(listingPath);
      return 2;
    }
    std::fwrite(listing.view().data(), 1, listing.size(), out);
    std::fclose(out);
  }
  return 0;
}
