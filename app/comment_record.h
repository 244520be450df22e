#pragma once

// One comment record of a page, its fields as the listing shows them: the
// reply's JSON escapes decoded, in GBK.
//
//   const Text space = concatText(Text(kUserSpaceBaseAddress), record.accountId);
//
// The user-space address is not kept: it is kUserSpaceBaseAddress followed by
// the account ID.

#include <optional>

#include "app/comment_details.h"
#include "runtime/text.h"

namespace vendrake {

struct CommentRecord {
  Text accountId;
  Text accountName;
  Text sex;
  Text message;
  // What the save file keeps beyond the listing; none for a record found
  // outside any reply object.
  std::optional<CommentDetails> details = std::nullopt;
};

}  // namespace vendrake
