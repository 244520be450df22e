#include "app/comment_page.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/comment_details.h"
#include "app/response_text.h"
#include "app/site.h"
#include "pattern/regex_object.h"
#include "runtime/ascii.h"
#include "runtime/codepage.h"

namespace vendrake {
namespace {

const Text& pageHeading() {
  static const Text text = gbk("B站评论搜索如下：\r\n");
  return text;
}

// After a request that brought no usable reply: status 0 when no reply
// arrived at all, else the reply's status.
Text failureNote(int statusCode) {
  if (statusCode == 0) {
    static const Text noReply =
        gbk("\r\n【本页采集失败：没有收到服务器的回应，请检查网络后重试！】");
    return noReply;
  }
  static const Text head = gbk("\r\n【本页采集失败：服务器返回状态");
  static const Text tail = gbk("，请稍后重试！】");
  return concatText(head, toText(statusCode), tail);
}

Text damagedReplyNote() {
  static const Text note = gbk("\r\n【本页采集失败：服务器的回应不完整，请稍后重试！】");
  return note;
}

Text decimal(std::int64_t value) { return Text(std::to_string(value)); }

Text refusedNote(std::int64_t code, const std::string& message) {
  static const Text head = gbk("\r\n【本页采集失败：站点拒绝了请求（");
  static const Text tail = gbk("），请稍后重试！】");
  return concatText(head, decimal(code), Text(" "), gbk(message), tail);
}

Text notServedNote(int page, bool withLogin) {
  static const Text head = gbk("\r\n【本页采集失败：站点没有给出第");
  static const Text middle = gbk("页的评论。");
  static const Text askForLogin =
      gbk("站点常常只向登录用户给出评论：请扫码登录（右键菜单“扫码登录…”或 Ctrl+L），"
          "或用 --cookies 启动（见 README）。】");
  static const Text retry = gbk("请稍后重试！】");
  return concatText(head, toText(page), middle, withLogin ? retry : askForLogin);
}

Text pastLastPageNote(std::int64_t count) {
  static const Text head = gbk("\r\n【已经没有更多评论了：本视频共有");
  static const Text tail = gbk("条评论。】");
  return concatText(head, decimal(count), tail);
}

bool succeeded(int statusCode) { return statusCode >= 200 && statusCode <= 299; }

// Where a value's JSON text lies in the body: 0-based offset and length.
struct Extent {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// What the reply says of itself. Read with the JSON library's on-demand
// reader, which looks only at what is asked and skips the comments
// themselves at the speed of its structural index.
struct ReplyVerdict {
  std::int64_t code = 0;
  std::string message;  // UTF-8, unescaped
  bool hasPage = false;
  std::int64_t pageNumber = 0;
  std::int64_t pageSize = 0;
  std::int64_t commentCount = 0;
  std::optional<Extent> replies;
  std::optional<Extent> pinned;
};

namespace json = simdjson::ondemand;

Extent extentIn(std::string_view body, std::string_view part) {
  return {static_cast<std::size_t>(part.data() - body.data()), part.size()};
}

// Walks the fields of object in order, handing each key (unescaped) and value
// to visit. False when the object is not well-formed JSON or visit says
// false.
template <typename Visit>
bool forEachField(json::object object, Visit&& visit) {
  for (auto result : object) {
    json::field field;
    std::string_view key;
    if (std::move(result).get(field) != simdjson::SUCCESS || field.unescaped_key().get(key) ||
        !visit(key, field.value())) {
      return false;
    }
  }
  return true;
}

bool typeOf(json::value& value, json::json_type& type) {
  return value.type().get(type) == simdjson::SUCCESS;
}

// page: num, size and count, each an integer, the first of each taken.
bool readPage(json::value value, ReplyVerdict& verdict) {
  json::object page;
  if (value.get_object().get(page) != simdjson::SUCCESS) return false;
  bool num = false;
  bool size = false;
  bool count = false;
  const auto integer = [](json::value& field, bool& seen, std::int64_t& into) {
    seen = true;
    return field.get_int64().get(into) == simdjson::SUCCESS;
  };
  const bool read = forEachField(page, [&](std::string_view key, json::value& field) {
    if (key == "num" && !num) return integer(field, num, verdict.pageNumber);
    if (key == "size" && !size) return integer(field, size, verdict.pageSize);
    if (key == "count" && !count) return integer(field, count, verdict.commentCount);
    return true;
  });
  return read && num && size && count;
}

// upper: the first top that is an object is the pinned comment.
bool readUpper(json::value value, std::string_view body, ReplyVerdict& verdict) {
  json::object upper;
  if (value.get_object().get(upper)) return false;
  return forEachField(upper, [&](std::string_view key, json::value& field) {
    json::json_type type;
    if (!typeOf(field, type)) return false;
    if (key != "top" || verdict.pinned || type != json::json_type::object) return true;
    json::object pinned;
    std::string_view text;
    if (field.get_object().get(pinned) || pinned.raw_json().get(text)) return false;
    verdict.pinned = extentIn(body, text);
    return true;
  });
}

// data: the page, where the replies lie and, in upper, the pinned comment.
bool readData(json::object data, std::string_view body, ReplyVerdict& verdict) {
  bool page = false;
  bool replies = false;
  bool upper = false;
  return forEachField(data, [&](std::string_view key, json::value& field) {
    json::json_type type;
    if (!typeOf(field, type)) return false;
    if (key == "page" && !page) {
      page = true;
      verdict.hasPage = type == json::json_type::object;
      return !verdict.hasPage || readPage(field, verdict);
    }
    if (key == "replies" && !replies) {
      replies = true;
      if (type != json::json_type::array) return true;
      json::array array;
      std::string_view text;
      if (field.get_array().get(array) || array.raw_json().get(text)) return false;
      verdict.replies = extentIn(body, text);
      return true;
    }
    if (key == "upper" && !upper && type == json::json_type::object) {
      upper = true;
      return readUpper(field, body, verdict);
    }
    return true;
  });
}

// The verdict of a body, or none when it is not JSON with an integer code
// (and, for code 0, a data.page of three integers) from end to end. body must
// be followed by simdjson::SIMDJSON_PADDING readable bytes.
std::optional<ReplyVerdict> readVerdict(std::string_view body) {
  json::parser parser;
  json::document document;
  json::object root;
  if (parser.iterate(body.data(), body.size(), body.size() + simdjson::SIMDJSON_PADDING)
          .get(document) ||
      document.get_object().get(root)) {
    return std::nullopt;
  }
  ReplyVerdict verdict;
  bool code = false;
  bool message = false;
  bool data = false;
  const bool read = forEachField(root, [&](std::string_view key, json::value& field) {
    if (key == "code" && !code) {
      code = true;
      return field.get_int64().get(verdict.code) == simdjson::SUCCESS;
    }
    if (key == "message" && !message) {
      message = true;
      std::string_view text;
      if (field.get_string().get(text) == simdjson::SUCCESS) verdict.message = text;
      return true;
    }
    if (key == "data" && !data) {
      data = true;
      json::json_type type;
      if (!typeOf(field, type)) return false;
      json::object object;
      return type != json::json_type::object ||
             (field.get_object().get(object) == simdjson::SUCCESS &&
              readData(object, body, verdict));
    }
    return true;
  });
  // A body cut short (by a zero byte, say) or followed by more is no reply.
  const char* rest = nullptr;
  if (!read || !code || document.current_location().get(rest) == simdjson::SUCCESS) {
    return std::nullopt;
  }
  if (verdict.code == 0 && !verdict.hasPage) return std::nullopt;
  return verdict;
}

// The reply objects a subject's records may start at, and where in the
// subject they stand.
struct SubjectSource {
  std::span<const ReplyObject> objects;
  std::vector<std::size_t> offsets;
};

bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether body starts as the comment list's reply does: an object whose first
// key is code.
bool beginsAsCommentList(std::string_view body) {
  std::size_t at = 0;
  const auto skipBlanks = [&] {
    while (at < body.size() && isJsonBlank(body[at])) ++at;
  };
  for (const std::string_view token : {"{", "\"code\"", ":"}) {
    skipBlanks();
    if (body.substr(at, token.size()) != token) return false;
    at += token.size();
  }
  return true;
}

// Whether body is one JSON value from end to end. body must be followed by
// simdjson::SIMDJSON_PADDING readable bytes.
bool isWholeJson(std::string_view body) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  return parser.parse(body.data(), body.size(), false).get(root) == simdjson::SUCCESS;
}

// Every record the comment pattern finds in subject (GBK), fields decoded,
// appended to records, each with the details of its reply object.
void pickRecords(Text&& subject, std::vector<CommentRecord>& records,
                 const SubjectSource& source = {}) {
  RegexObject regex;
  regex.create(commentPattern(), std::move(subject));
  const int count = regex.matchCount();
  const std::size_t first = records.size();
  records.reserve(records.size() + static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 1; i <= count; ++i) {
    records.push_back(
        {decodeJsonEscapes(regex.subMatchText(i, 1)), decodeJsonEscapes(regex.subMatchText(i, 2)),
         decodeJsonEscapes(regex.subMatchText(i, 3)), decodeJsonEscapes(regex.subMatchText(i, 4))});
  }
  if (!source.objects.empty()) {
    attachCommentDetails(std::span(records).subspan(first), regex, source.objects, source.offsets);
  }
}

// The text from offset on, cut at offset + length, in the same storage: the
// bytes before offset become blanks, which no record can start or end in,
// instead of being moved out of the way.
Text onlyPart(Text&& text, Extent part) {
  ByteString bytes = std::move(text).release();
  bytes.resize(part.offset + part.length);
  std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(part.offset), ' ');
  return Text(std::move(bytes));
}

// The body as text with the blanks after it that the JSON reader may read
// (JSON allows blanks after a value); length: the body's own length. A body
// of announced length comes with that room already, so the blanks go in
// without moving it.
Text withReaderRoom(ByteArray&& body, std::size_t& length) {
  static_assert(simdjson::SIMDJSON_PADDING <= kResponseBodySpareBytes);
  Text text = toText(std::move(body));
  length = text.size();
  text += Text(std::string(simdjson::SIMDJSON_PADDING, ' '));
  return text;
}

// The records of the reply list that stands at replies in json (text's own
// bytes), each with the details of its reply object, appended to records.
void pickReplyList(Text&& text, std::string_view json, const std::vector<ReplyObject>& objects,
                   Extent replies, std::vector<CommentRecord>& records) {
  SubjectSource source{objects, subjectOffsets(objects, json, replies.offset, replies.offset)};
  pickRecords(utf8ToLocal(onlyPart(std::move(text), replies)), records, source);
}

CommentPage listedPage(PageVerdict verdict, std::vector<CommentRecord>&& records) {
  CommentPage page;
  page.verdict = verdict;
  page.records = std::move(records);
  page.advances = true;
  page.output = pageHeading();
  for (std::size_t i = 0; i < page.records.size(); ++i) {
    appendCommentBlock(page.output, page.records[i], static_cast<int>(i + 1));
  }
  page.output += pageClosingNote();
  return page;
}

CommentPage notePage(PageVerdict verdict, const Text& note) {
  CommentPage page;
  page.verdict = verdict;
  page.output = concatText(pageHeading(), note);
  return page;
}

int hexValue(char c) {
  if (isAsciiDigit(c)) return c - '0';
  const char lower = toAsciiLower(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// The unit of a \uXXXX escape at text[at], or -1 when it is not one.
int escapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hexValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

const Text& pageClosingNote() {
  static const Text text = gbk("\r\n【本页采集完毕，请自行保存继续采集！】");
  return text;
}

const Text& commentPattern() {
  static const Text pattern(kCommentPattern);
  return pattern;
}

Text decodeJsonEscapes(Text field) {
  const std::string_view text = field.view();
  if (text.find('\\') == std::string_view::npos) return field;
  ByteString out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // A GBK character of two bytes, whose second byte may be a backslash.
    if (byte >= 0x81 && byte <= 0xFE && i + 1 < text.size()) {
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (byte != '\\' || i + 1 == text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    const char escape = text[i + 1];
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        out.push_back(escape);
        i += 2;
        continue;
      case 'b':
        out.push_back('\b');
        i += 2;
        continue;
      case 'f':
        out.push_back('\f');
        i += 2;
        continue;
      case 't':
        out.push_back('\t');
        i += 2;
        continue;
      case 'n':
        out.append("\r\n");
        i += 2;
        continue;
      case 'r':
        out.append("\r\n");
        i += 2;
        if (text.substr(i, 2) == "\\n") i += 2;
        continue;
      case 'u': {
        const int unit = escapedUnit(text, i);
        if (unit <= 0) break;  // cut, not hexadecimal, or U+0000: stays as it is
        std::u16string units(1, static_cast<char16_t>(unit));
        std::size_t length = 6;
        if (isHighSurrogate(unit)) {
          const int low = escapedUnit(text, i + 6);
          if (isLowSurrogate(low)) {
            units.push_back(static_cast<char16_t>(low));
            length = 12;
          } else {
            units = u"?";
          }
        } else if (isLowSurrogate(unit)) {
          units = u"?";
        }
        out.append(fromWide(units, kLocalCodePage));
        i += length;
        continue;
      }
      default:
        break;
    }
    // Not an escape the reply's JSON would write: the backslash stays, and
    // what follows it is read on its own.
    out.push_back(text[i++]);
  }
  return Text(std::move(out));
}

void appendCommentBlock(Text& listing, const CommentRecord& record, int number) {
  static const Text idLabel = gbk("、 \r\n账户ID:");
  static const Text nameLabel = gbk("账户名称:");
  static const Text spaceLabel = concatText(gbk("空间地址:"), Text(kUserSpaceBaseAddress));
  static const Text sexLabel = gbk("性别:");
  static const Text messageLabel = gbk("评论内容:");
  static const Text lineEnd("\r\n");
  listing += toText(number);
  for (const auto& [label, field] : {std::pair<const Text&, const Text&>{idLabel, record.accountId},
                                     {nameLabel, record.accountName},
                                     {spaceLabel, record.accountId},
                                     {sexLabel, record.sex},
                                     {messageLabel, record.message}}) {
    listing += label;
    listing += field;
    listing += lineEnd;
  }
}

namespace {

// What the reply said of itself, for the caller that decides what comes next.
struct ReplyFacts {
  std::int64_t code = 0;
  std::int64_t commentCount = 0;
  std::int64_t pageSize = 0;
};

CommentPage readPage(ByteArray&& body, int statusCode, int pageAsked, bool withLogin,
                     ReplyFacts& facts) {
  if (!succeeded(statusCode)) return notePage(PageVerdict::requestFailed, failureNote(statusCode));

  std::size_t length = 0;
  Text text = withReaderRoom(std::move(body), length);
  const std::optional<ReplyVerdict> verdict = readVerdict(text.view().substr(0, length));
  if (verdict) facts = {verdict->code, verdict->commentCount, verdict->pageSize};

  std::vector<CommentRecord> records;
  if (!verdict) {
    // A reply of the comment list that was cut or damaged on its way: what it
    // holds is no page, and listing part of it would lose the rest.
    if (beginsAsCommentList(text.view()) && !isWholeJson(text.view().substr(0, length))) {
      return notePage(PageVerdict::requestFailed, damagedReplyNote());
    }
    pickRecords(utf8ToLocal(std::move(text)), records);
    return listedPage(PageVerdict::notOfThisShape, std::move(records));
  }
  if (verdict->code != 0) {
    return notePage(PageVerdict::refused, refusedNote(verdict->code, verdict->message));
  }
  if (verdict->pageNumber != pageAsked) {
    return notePage(PageVerdict::notServed, notServedNote(pageAsked, withLogin));
  }
  // The pinned comment stands on every page of older replies; it belongs to
  // the first. The hot comments are never listed: they have pages of their own.
  const std::string_view json = text.view().substr(0, length);
  const std::vector<ReplyObject> objects = readReplyObjects(json);
  if (pageAsked == 1 && verdict->pinned) {
    const Extent pinned = *verdict->pinned;
    pickRecords(utf8ToLocal(Text(json.substr(pinned.offset, pinned.length))), records,
                {objects, subjectOffsets(objects, json.substr(0, pinned.offset + pinned.length),
                                         pinned.offset, 0)});
  }
  if (verdict->replies) pickReplyList(std::move(text), json, objects, *verdict->replies, records);

  if (records.empty()) {
    // Past the last page: what the earlier pages held already covers every
    // comment the reply counts.
    std::int64_t earlier = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(pageAsked) - 1, verdict->pageSize,
                               &earlier)) {
      earlier = verdict->pageSize > 0 ? INT64_MAX : INT64_MIN;
    }
    if (verdict->commentCount <= earlier) {
      return notePage(PageVerdict::pastLastPage, pastLastPageNote(verdict->commentCount));
    }
  }
  return listedPage(PageVerdict::listed, std::move(records));
}

}  // namespace

CommentPage readCommentPage(ByteArray&& body, int statusCode, int pageAsked, bool withLogin) {
  ReplyFacts facts;
  CommentPage page = readPage(std::move(body), statusCode, pageAsked, withLogin, facts);
  page.statusCode = statusCode;
  page.code = facts.code;
  page.commentCount = facts.commentCount;
  page.pageSize = facts.pageSize;
  return page;
}

std::optional<ReplyList> readReplyList(ByteArray&& body) {
  std::size_t length = 0;
  Text text = withReaderRoom(std::move(body), length);
  const std::optional<ReplyVerdict> verdict = readVerdict(text.view().substr(0, length));
  if (!verdict) return std::nullopt;
  ReplyList list{verdict->code,     verdict->message,      verdict->pageNumber,
                 verdict->pageSize, verdict->commentCount, {}};
  if (verdict->code != 0 || !verdict->replies) return list;
  const std::string_view json = text.view().substr(0, length);
  pickReplyList(std::move(text), json, readReplyObjects(json), *verdict->replies, list.records);
  return list;
}

CommentPage loginEndedPage() {
  static const Text note =
      gbk("\r\n【本页采集失败：登录已失效，请重新扫码登录（右键菜单“扫码登录…”或 Ctrl+L）。】");
  return notePage(PageVerdict::notServed, note);
}

CommentPage fetchCommentPage(const Text& address, WebRequestOptions options, int pageAsked) {
  int statusCode = 0;
  options.statusCode = &statusCode;
  const bool withLogin = options.cookies != nullptr;
  ByteArray body = webRequest(address, options);
  return readCommentPage(std::move(body), statusCode, pageAsked, withLogin);
}

}  // namespace vendrake
