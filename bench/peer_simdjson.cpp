// A full-parse peer in C++: the reply parsed whole by simdjson's DOM parser,
// then a walk of the comments as a scraper writes it (on page 1 the pinned
// comment data.upper.top first, then data.replies, each comment followed by
// its nested replies), each field unescaped by the parser and converted to
// GBK, six lines per record. Prints the same JSON line as the other peers.
//
// Usage: vendrake_peer_simdjson FILE [--listing OUT]

#include <simdjson.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/codepage.h"

namespace {

using vendrake::Text;

struct Walk {
  Text listing;
  int records = 0;

  void comment(simdjson::dom::element record) {
    simdjson::dom::object member;
    simdjson::dom::object content;
    if (record["member"].get(member) || record["content"].get(content)) return;
    std::string_view mid, uname, sex, message;
    if (member["mid"].get(mid) || member["uname"].get(uname) || member["sex"].get(sex) ||
        content["message"].get(message)) {
      return;
    }
    static const Text idLabel = vendrake::gbk("、 \r\n账户ID:");
    static const Text nameLabel = vendrake::gbk("账户名称:");
    static const Text spaceLabel = vendrake::gbk("空间地址:https://space.example.invalid/");
    static const Text sexLabel = vendrake::gbk("性别:");
    static const Text messageLabel = vendrake::gbk("评论内容:");
    static const Text lineEnd("\r\n");
    ++records;
    listing += vendrake::concatText(Text(std::to_string(records)), idLabel, vendrake::gbk(mid),
                                    lineEnd, nameLabel, vendrake::gbk(uname), lineEnd, spaceLabel,
                                    vendrake::gbk(mid), lineEnd, sexLabel, vendrake::gbk(sex),
                                    lineEnd, messageLabel, vendrake::gbk(message), lineEnd);
    simdjson::dom::array nested;
    if (record["replies"].get(nested) == simdjson::SUCCESS) replies(nested);
  }

  void replies(simdjson::dom::array list) {
    for (simdjson::dom::element record : list) comment(record);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [--listing OUT]\n", argv[0]);
    return 2;
  }
  simdjson::padded_string body;
  if (simdjson::padded_string::load(argv[1]).get(body)) {
    std::perror(argv[1]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  simdjson::dom::parser parser;
  Walk walk;
  simdjson::dom::element reply;
  if (parser.parse(body).get(reply) == simdjson::SUCCESS) {
    std::int64_t page = 0;
    simdjson::dom::element top;
    if (reply["data"]["page"]["num"].get(page) == simdjson::SUCCESS && page == 1 &&
        reply["data"]["upper"]["top"].get(top) == simdjson::SUCCESS && top.is_object()) {
      walk.comment(top);
    }
    simdjson::dom::array list;
    if (reply["data"]["replies"].get(list) == simdjson::SUCCESS) walk.replies(list);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "{\"seconds\": %.6f, \"records\": %d, \"listing_bytes\": %zu, \"peak_rss_kb\": %ld, "
      "\"reply_bytes\": %zu}\n",
      seconds, walk.records, walk.listing.size(), usage.ru_maxrss, body.size());
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--listing") != 0) continue;
    std::FILE* out = std::fopen(argv[i + 1], "wb");
    if (out == nullptr) return 2;
    std::fwrite(walk.listing.data(), 1, walk.listing.size(), out);
    std::fclose(out);
  }
  return 0;
}
