/*
 * Finds every JSON object in a reply body that holds a "member" object, and gives each comment
 * record its details from its own object. readReplyObjects walks the whole document depth-first
 * with Walk, keeping each object's details and the byte offset of its "member" key, then sorts
 * them by that offset. subjectOffsets turns those byte offsets into character positions in the
 * pattern's subject. attachCommentDetails then pairs each match start with those positions in one
 * forward pass. All three work on the same body and the same object list, in that order.
 */
#include "app/comment_details.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "app/comment_record.h"
#include "pattern/regex_object.h"

namespace vendrake {
namespace {

namespace json = simdjson::ondemand;

// Stripped from the front of a reply's location once its object is read; a location without it is
// kept whole.
constexpr std::string_view kLocationPrefix = "IP属地：";

// A number or a string, as text; anything else leaves text empty.
simdjson::error_code readText(json::value value, std::string& text) {
  json::json_type type;
  if (auto error = value.type().get(type)) return error;
  if (type == json::json_type::string) {
    std::string_view view;
    if (auto error = value.get_string().get(view)) return error;
    text = view;
  } else if (type == json::json_type::number) {
    // A number's raw token can carry the blanks after it, so only the digits as written are kept:
    // a mid of 12345 stays "12345" and is never reformatted.
    std::string_view token = value.raw_json_token();
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    text = token;
  }
  return simdjson::SUCCESS;
}

// An integer, or 0 for anything else (a string of digits included: the
// reply's own numbers are numbers).
simdjson::error_code readNumber(json::value value, std::int64_t& number) {
  json::json_type type;
  if (auto error = value.type().get(type)) return error;
  // A fraction or an integer beyond int64 also ends as 0, 1.5 or 1e30 for example.
  if (type == json::json_type::number && value.get_int64().get(number) != simdjson::SUCCESS) {
    number = 0;
  }
  return simdjson::SUCCESS;
}

// Reads the named string members of an object into their places; other
// members are passed over.
template <std::size_t N>
simdjson::error_code readMembers(json::value value,
                                 const std::pair<std::string_view, std::string*> (&wanted)[N]) {
  json::json_type type;
  if (auto error = value.type().get(type)) return error;
  if (type != json::json_type::object) return simdjson::SUCCESS;
  json::object object;
  if (auto error = value.get_object().get(object)) return error;
  for (auto result : object) {
    json::field field;
    std::string_view key;
    if (auto error = std::move(result).get(field)) return error;
    if (auto error = field.unescaped_key().get(key)) return error;
    for (const auto& [name, place] : wanted) {
      // A place that already holds text is not read again, so the first non-empty value of a
      // repeated key wins.
      if (key == name && place->empty()) {
        if (auto error = readText(field.value(), *place)) return error;
        break;
      }
    }
  }
  return simdjson::SUCCESS;
}

// Visits values depth-first and appends a ReplyObject for each object with an object-typed
// "member". An object is appended only after the objects nested in it, because its fields are
// walked before it closes.
class Walk {
 public:
  Walk(std::string_view body, std::vector<ReplyObject>& out) : body_(body), out_(out) {}

  simdjson::error_code value(json::value value) {
    json::json_type type;
    if (auto error = value.type().get(type)) return error;
    if (type == json::json_type::object) {
      json::object object;
      if (auto error = value.get_object().get(object)) return error;
      return this->object(object);
    }
    if (type == json::json_type::array) {
      json::array array;
      if (auto error = value.get_array().get(array)) return error;
      for (auto element : array) {
        json::value inner;
        if (auto error = std::move(element).get(inner)) return error;
        if (auto error = this->value(inner)) return error;
      }
    }
    return simdjson::SUCCESS;
  }

 private:
  simdjson::error_code object(json::object object) {
    ReplyObject reply;
    bool isReply = false;
    for (auto result : object) {
      json::field field;
      if (auto error = std::move(result).get(field)) return error;
      // The key's place in the body, before the key is read (and consumed).
      const char* keyText = field.key().raw();
      std::string_view key;
      if (auto error = field.unescaped_key().get(key)) return error;
      json::value value = field.value();
      simdjson::error_code error = simdjson::SUCCESS;
      // Only the first object-valued member counts; a later "member" key falls through to the
      // general walk like any other key.
      if (key == "member" && !isReply) {
        json::json_type type;
        if ((error = value.type().get(type))) return error;
        // A member of another type neither marks the object nor is walked; the reader skips its
        // value at the next field.
        if (type != json::json_type::object) continue;
        isReply = true;
        // keyText points just past the key's opening quote, so one step back is the quote: for a
        // body starting {"member":{...}}, keyText is byte 2 and memberOffset is 1.
        reply.memberOffset = static_cast<std::size_t>(keyText - 1 - body_.data());
        CommentDetails& d = reply.details;
        error = readMembers(value, {std::pair<std::string_view, std::string*>{"mid", &d.accountId},
                                    {"uname", &d.accountName},
                                    {"sex", &d.sex}});
      } else if (key == "rpid") {
        error = readNumber(value, reply.details.commentId);
      } else if (key == "root") {
        error = readNumber(value, reply.details.rootId);
      } else if (key == "parent") {
        error = readNumber(value, reply.details.parentId);
      } else if (key == "ctime") {
        error = readNumber(value, reply.details.time);
      } else if (key == "like") {
        error = readNumber(value, reply.details.likes);
      } else if (key == "rcount") {
        error = readNumber(value, reply.details.replyCount);
      } else if (key == "content") {
        // Its members are the accounts a comment mentions: no comments there.
        error = readMembers(
            value, {std::pair<std::string_view, std::string*>{"message", &reply.details.message}});
      } else if (key == "reply_control") {
        error = readMembers(value, {std::pair<std::string_view, std::string*>{
                                       "location", &reply.details.location}});
      } else {
        // The inline replies, and anything else that may hold comments.
        error = this->value(value);
      }
      if (error) return error;
    }
    if (isReply) {
      std::string& location = reply.details.location;
      if (location.starts_with(kLocationPrefix)) location.erase(0, kLocationPrefix.size());
      out_.push_back(std::move(reply));
    }
    return simdjson::SUCCESS;
  }

  std::string_view body_;
  std::vector<ReplyObject>& out_;
};

// UTF-8 bytes of the form 10xxxxxx continue a character, so skipping them counts characters rather
// than bytes.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::vector<ReplyObject> readReplyObjects(std::string_view body) {
  std::vector<ReplyObject> objects;
  json::parser parser;
  json::document document;
  // The third argument is the buffer's whole capacity: body plus the padding that must be readable
  // after it.
  if (parser.iterate(body.data(), body.size(), body.size() + simdjson::SIMDJSON_PADDING)
          .get(document)) {
    return {};
  }
  json::value root;
  const char* rest = nullptr;
  // current_location succeeds only while bytes remain after the root value, so trailing text makes
  // the body count as not JSON.
  if (document.get_value().get(root) || Walk(body, objects).value(root) ||
      document.current_location().get(rest) == simdjson::SUCCESS) {
    return {};
  }
  // Inner objects end, and so are found, before the object around them.
  std::sort(objects.begin(), objects.end(), [](const ReplyObject& a, const ReplyObject& b) {
    return a.memberOffset < b.memberOffset;
  });
  return objects;
}

std::vector<std::size_t> subjectOffsets(std::span<const ReplyObject> objects, std::string_view body,
                                        std::size_t regionStart, std::size_t blanksBefore) {
  std::vector<std::size_t> offsets;
  offsets.reserve(objects.size());
  std::size_t at = regionStart;
  std::size_t character = blanksBefore;
  for (const ReplyObject& object : objects) {
    // Such an object has no place in the subject; SIZE_MAX keeps offsets aligned with objects by
    // index.
    if (object.memberOffset < regionStart) {
      offsets.push_back(SIZE_MAX);
      continue;
    }
    // at only moves forward, which works because objects are sorted by memberOffset. Example:
    // regionStart 10, blanksBefore 10, a three-byte character at bytes 10 to 12 and a brace at 13;
    // an object at byte 14 gets 12.
    for (; at < object.memberOffset && at < body.size(); ++at) {
      if (!isContinuationByte(body[at])) ++character;
    }
    offsets.push_back(character);
  }
  return offsets;
}

void attachCommentDetails(std::span<CommentRecord> records, const RegexObject& regex,
                          std::span<const ReplyObject> objects,
                          std::span<const std::size_t> offsets) {
  // Both in subject order: one walk pairs them.
  std::size_t k = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Match numbers start at 1; a negative start leaves the record without details.
    const long long start = regex.matchStart(static_cast<int>(i + 1));
    if (start < 0) continue;
    // Offsets never decrease, so objects before this match's start are passed for good and k never
    // moves back.
    while (k < offsets.size() &&
           (offsets[k] == SIZE_MAX || offsets[k] < static_cast<std::size_t>(start))) {
      ++k;
    }
    // Only an exact hit pairs; a match starting between objects gets no details and leaves k for
    // the next record.
    if (k < offsets.size() && offsets[k] == static_cast<std::size_t>(start)) {
      records[i].details = objects[k].details;
    }
  }
}

}  // namespace vendrake
