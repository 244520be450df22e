#pragma once

// What the save file keeps of a comment beyond the listing: its identity,
// its thread, its time and counts, and its texts with every character the
// commenter wrote. All of it is read with the JSON library from the reply
// object whose record the comment pattern found, so that a record and its
// details can never come from two different comments.
//
//   const std::vector<ReplyObject> objects = readReplyObjects(paddedBody);
//   const std::vector<std::size_t> offsets = subjectOffsets(objects, body, start, blanks);
//   ... run the comment pattern over that subject ...
//   attachCommentDetails(records, regex, objects, offsets);

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vendrake {

class RegexObject;
struct CommentRecord;

// Texts are UTF-8 as the reply has them, JSON escapes decoded. Numbers that
// the reply leaves out are 0; rootId and parentId are 0 for a comment of the
// video itself.
struct CommentDetails {
  std::int64_t commentId = 0;   // rpid
  std::int64_t rootId = 0;      // root: the thread's first comment
  std::int64_t parentId = 0;    // parent: the comment it answers
  std::int64_t time = 0;        // ctime: seconds since the epoch
  std::int64_t likes = 0;       // like
  std::int64_t replyCount = 0;  // rcount
  std::string accountId;        // member.mid
  std::string accountName;      // member.uname
  std::string sex;              // member.sex
  std::string message;          // content.message
  std::string location;         // reply_control.location, without its "IP属地：" prefix
};

// A JSON object that holds a "member" object: a comment of the reply.
struct ReplyObject {
  // The byte offset of the opening quote of its "member" key in the body:
  // where a record of the comment pattern starts.
  std::size_t memberOffset = 0;
  CommentDetails details;
};

// Every such object of body, at any depth, in the order of memberOffset.
// Empty when body is not JSON from end to end. body must be followed by
// simdjson::SIMDJSON_PADDING readable bytes.
std::vector<ReplyObject> readReplyObjects(std::string_view body);

// Where each of objects starts in a subject made of blanksBefore blanks
// followed by the GBK form of body from regionStart on: the subject
// character of its "member" key, counting one for each character of the
// UTF-8 body (and one for each blank). An object before regionStart gets
// SIZE_MAX.
std::vector<std::size_t> subjectOffsets(std::span<const ReplyObject> objects, std::string_view body,
                                        std::size_t regionStart, std::size_t blanksBefore);

// Gives each record the pattern found in such a subject the details of the
// reply object its match starts at: records[i] is match i + 1 of regex, and
// offsets are subjectOffsets of objects. A match that starts at no reply
// object's "member" key leaves its record without details.
void attachCommentDetails(std::span<CommentRecord> records, const RegexObject& regex,
                          std::span<const ReplyObject> objects,
                          std::span<const std::size_t> offsets);

}  // namespace vendrake
