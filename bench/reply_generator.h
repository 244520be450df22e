#pragma once

// Synthetic comment-list replies for the benchmarks and the pattern tests:
// compact UTF-8 JSON with the record layout of the real service (member
// block beginning "mid","uname","sex", content beginning "message", nested
// reply previews repeating the layout, @-mentions whose content carries the
// mentioned account's own member block, messages with escaped quotes and line
// breaks, and on request hot and pinned comments), from a seed, so every run
// sees the same bytes. Also hostile replies full of member
// blocks that no message follows, on which a backtracking pattern almost matches everywhere.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vendrake::bench {

// One comment record as the comment pattern should pick it out (UTF-8).
struct GeneratedRecord {
  std::string mid;
  std::string uname;
  std::string sex;
  std::string message;
};

struct GeneratedReply {
  std::string json;
  // In the order the records appear, which is the order of the matches.
  std::vector<GeneratedRecord> records;
};

namespace detail {

// Draws by plain modulo on the engine's output: the standard distributions
// differ between libraries, and the bytes must not.
class Draw {
 public:
  explicit Draw(std::uint32_t seed) : engine_(seed) {}
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }
  std::uint64_t number(std::uint64_t from, std::uint64_t span) { return from + engine_() % span; }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::mt19937 engine_;
};

inline constexpr std::string_view kHanzi[] = {
    "评", "论", "视", "频", "这", "个", "真", "的", "好", "看", "我", "们", "叙", "利", "亚",
    "电", "脑", "屏", "幕", "键", "盘", "游", "戏", "体", "验", "感", "觉", "还", "是", "有",
    "些", "一", "言", "难", "尽", "哈", "啊", "吧", "吗", "呢", "，", "。", "！", "？", "（",
    "）", "《", "》", "：", "、", "還", "講", "幾", "韆", "鹿", "跑", "路", "马", "家", "弟"};
inline constexpr std::string_view kLatin[] = {"a", "b", "c", "x", "y", "z", "Q", "W", "E",
                                              "0", "1", "7", "9", " ", "-", "_", "."};
// Characters GBK lacks: emoji and a CJK character outside the first plane.
inline constexpr std::string_view kOutsideGbk[] = {"😀", "😂", "👍", "\xF0\xA3\x8E\xB4"};
inline constexpr std::string_view kEmotes[] = {"[doge]", "[笑哭]", "[滑稽]", "[大哭]", "[支持]"};
inline constexpr std::string_view kSexes[] = {"男", "女", "保密"};

inline std::string words(Draw& draw, std::size_t count, bool withExtras) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t kind = draw.below(20);
    if (kind < 13) {
      text += draw.pick(kHanzi);
    } else if (kind < 17) {
      text += draw.pick(kLatin);
    } else if (!withExtras) {
      text += draw.pick(kHanzi);
    } else if (kind == 17) {
      text += draw.pick(kEmotes);
    } else if (kind == 18) {
      text += draw.pick(kOutsideGbk);
    } else {
      // An escaped line break or quote, as JSON carries them.
      text += draw.below(2) == 0 ? "\\n" : "\\\"";
    }
  }
  return text;
}

inline std::string hex(Draw& draw, std::size_t digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < digits; ++i) text += kDigits[draw.below(16)];
  return text;
}

inline GeneratedRecord account(Draw& draw) {
  return {std::to_string(draw.number(1000, 2'000'000'000)), words(draw, 2 + draw.below(8), false),
          std::string(draw.pick(kSexes)), ""};
}

// The member block as the service writes it, for a record's author and, in
// its content, for each account the message mentions.
inline std::string memberBlock(Draw& draw, const GeneratedRecord& person) {
  return R"({"mid":")" + person.mid + R"(","uname":")" + person.uname + R"(","sex":")" +
         person.sex + R"(","sign":")" + words(draw, draw.below(20), false) +
         R"(","avatar":"https://i1.hdslb.com/bfs/face/)" + hex(draw, 40) +
         R"(.jpg","rank":"10000","face_nft_new":0,"is_senior_member":0,"senior":{},)"
         R"("level_info":{"current_level":)" +
         std::to_string(draw.below(7)) +
         R"(,"current_min":0,"current_exp":0,"next_exp":0},"pendant":{"pid":0,"name":"",)"
         R"("image":"","expire":0,"image_enhance":"","image_enhance_frame":""},)"
         R"("nameplate":{"nid":0,"name":"","image":"","image_small":"","level":"",)"
         R"("condition":""},"official_verify":{"type":-1,"desc":""},"vip":{"vipType":)" +
         std::to_string(draw.below(3)) +
         R"(,"vipDueDate":1714320000000,"dueRemark":"","accessStatus":0,"vipStatus":1,)"
         R"("vipStatusWarn":"","themeType":0,"label":{"path":"","text":"大会员",)"
         R"("label_theme":"vip","text_color":"#FFFFFF","bg_style":1,"bg_color":"#FB7299",)"
         R"("border_color":""},"avatar_subscript":1,"nickname_color":"#FB7299"},)"
         R"("fans_detail":null,"following":0,"is_followed":0,"user_sailing":{"pendant":null,)"
         R"("cardbg":null,"cardbg_with_focus":null},"is_contractor":false,"contract_desc":""})";
}

inline void appendRecord(Draw& draw, GeneratedReply& reply, int depth) {
  GeneratedRecord record = account(draw);
  record.message = words(draw, 4 + draw.below(80), true);
  // About one comment in six answers someone: the mentioned account's member
  // block then follows the message, before the next record's own.
  std::string members;
  std::string mentions;
  if (draw.below(6) == 0) {
    const GeneratedRecord mentioned = account(draw);
    record.message = "回复 @" + mentioned.uname + " :" + record.message;
    mentions = R"("at_name_to_mid":{")" + mentioned.uname + R"(":)" + mentioned.mid +
               R"(},"at_name_to_mid_str":{")" + mentioned.uname + R"(":")" + mentioned.mid +
               R"("},)";
    members = memberBlock(draw, mentioned);
  }
  const std::string rpid = std::to_string(draw.number(100'000'000'000, 99'000'000'000));
  std::string& out = reply.json;
  out += R"({"rpid":)" + rpid + R"(,"oid":113625742184800,"type":1,"mid":)" + record.mid +
         R"(,"root":0,"parent":0,"dialog":0,"count":)" + std::to_string(draw.below(40)) +
         R"(,"rcount":0,"state":0,"fansgrade":0,"attr":0,"ctime":)" +
         std::to_string(draw.number(1'600'000'000, 100'000'000)) + R"(,"rpid_str":")" + rpid +
         R"(","root_str":"0","parent_str":"0","like":)" + std::to_string(draw.below(500)) +
         R"(,"action":0,"member":)" + memberBlock(draw, record) + R"(,"content":{"message":")" +
         record.message + R"(","plat":0,"device":"",)" + mentions + R"("members":[)" + members +
         R"(],"jump_url":{},"max_line":6},"replies":[)";
  reply.records.push_back(std::move(record));
  if (depth == 0) {
    const std::size_t previews = draw.below(4);
    for (std::size_t i = 0; i < previews; ++i) {
      if (i > 0) out += ',';
      appendRecord(draw, reply, depth + 1);
    }
  }
  out += R"(],"assist":0,"folder":{"has_folded":false,"is_folded":false,"rule":""},)"
         R"("up_action":{"like":false,"reply":false},"show_follow":false,"invisible":false,)"
         R"("reply_control":{"time_desc":"6小时前发布"}})";
}

}  // namespace detail

// A reply of at least minBytes (page 1 of 20 a page) with its records in
// match order. withHotsAndPinned adds, as older replies carry them, three hot
// comments (data.hots) after the replies and a pinned comment
// (data.upper.top) after those; records then holds the page's listing: the
// pinned comment and its nested replies first, then the replies, no hot one.
inline GeneratedReply generateReply(std::uint32_t seed, std::size_t minBytes,
                                    bool withHotsAndPinned = false) {
  detail::Draw draw(seed);
  GeneratedReply reply;
  reply.json = R"({"code":0,"message":"0","ttl":1,"data":{"page":{"num":1,"size":20,)"
               R"("count":1386,"acount":1386},"replies":[)";
  bool first = true;
  while (reply.json.size() < minBytes) {
    if (!first) reply.json += ',';
    first = false;
    detail::appendRecord(draw, reply, 0);
  }
  if (!withHotsAndPinned) {
    reply.json += R"(],"top":null,"upper":{"mid":900001}}})";
    return reply;
  }
  GeneratedReply hots;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) hots.json += ',';
    detail::appendRecord(draw, hots, 0);
  }
  GeneratedReply pinned;
  detail::appendRecord(draw, pinned, 0);
  reply.json += R"(],"hots":[)" + hots.json + R"(],"upper":{"mid":900001,"top":)" + pinned.json +
                R"(},"top":null}})";
  reply.records.insert(reply.records.begin(), pinned.records.begin(), pinned.records.end());
  return reply;
}

// At least minBytes of member blocks of the real layout, none followed by a
// message. blocksPerLine > 0 puts a line feed after that many blocks: "."
// does not cross it, so every line is a short hopeless search of its own and
// the engine's per-start match limit never fires; only a bound on the whole
// run stops the work.
inline std::string hostileBlocks(std::size_t minBytes, std::size_t blocksPerLine) {
  std::string text;
  for (std::size_t block = 1; text.size() < minBytes; ++block) {
    text += R"({"member":{"mid":")" + std::to_string(block) + R"(","uname":"u)" +
            std::to_string(block) + R"(","sex":"保密","level_info":{"current_level":3},"b":"c",)";
    if (blocksPerLine > 0 && block % blocksPerLine == 0) text += '\n';
  }
  return text;
}

}  // namespace vendrake::bench
