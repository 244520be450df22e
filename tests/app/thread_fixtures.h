#pragma once

// Hand-written replies of made-up people: comments, their threads and the
// pages of a thread, shaped as the site's comment list and thread replies.

#include <cstdint>
#include <string>
#include <vector>

namespace vendrake {

struct MadeUpReply {
  std::int64_t rpid = 0;
  std::int64_t root = 0;  // 0: a comment of the video itself
  std::int64_t parent = 0;
  std::int64_t rcount = 0;
  std::vector<MadeUpReply> inlineReplies = {};
};

inline std::string madeUpReplyJson(const MadeUpReply& reply) {
  const std::string id = std::to_string(reply.rpid);
  std::string inlines;
  for (const MadeUpReply& inner : reply.inlineReplies) {
    if (!inlines.empty()) inlines += ",";
    inlines += madeUpReplyJson(inner);
  }
  return R"({"rpid":)" + id + R"(,"oid":42,"root":)" + std::to_string(reply.root) +
         R"(,"parent":)" + std::to_string(reply.parent) + R"(,"rcount":)" +
         std::to_string(reply.rcount) + R"(,"ctime":1700000000,"like":1,"member":{"mid":"9)" + id +
         R"(","uname":"用户)" + id + R"(","sex":"保密","level_info":{"current_level":3}},)" +
         R"("content":{"message":"消息)" + id + R"(","members":[]},"replies":[)" + inlines + "]}";
}

inline std::string madeUpListJson(const std::vector<MadeUpReply>& replies, std::int64_t count,
                                  int num, int size, const std::string& extraData = "") {
  std::string items;
  for (const MadeUpReply& reply : replies) {
    if (!items.empty()) items += ",";
    items += madeUpReplyJson(reply);
  }
  return R"({"code":0,"message":"0","ttl":1,"data":{)" + extraData + R"("page":{"num":)" +
         std::to_string(num) + R"(,"size":)" + std::to_string(size) + R"(,"count":)" +
         std::to_string(count) + R"(},"replies":[)" + items + "]}}";
}

// Page num of the thread under root, whose replies are rpid root*1000+1 and
// on, count of them, twenty to a page; data.root holds the comment itself.
inline std::string madeUpThreadPage(std::int64_t root, std::int64_t count, int num) {
  std::vector<MadeUpReply> replies;
  for (std::int64_t i = (num - 1) * 20 + 1; i <= count && i <= num * 20; ++i) {
    replies.push_back({root * 1000 + i, root, i % 2 == 0 ? root * 1000 + i - 1 : root});
  }
  const std::string rootJson = madeUpReplyJson({root, 0, 0, count});
  return madeUpListJson(replies, count, num, 20, R"("root":)" + rootJson + ",");
}

}  // namespace vendrake
