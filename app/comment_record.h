#pragma once

// One comment record of a page, its fields as the listing shows them: the
// reply's JSON escapes decoded, in GBK.
//
//   const Text space = concatText(Text(kUserSpaceBaseAddress), record.accountId);
//
// The user-space address is not kept: it is kUserSpaceBaseAddress followed by
// the account ID.

#include "runtime/text.h"

namespace vendrake {

struct CommentRecord {
  Text accountId;
  Text accountName;
  Text sex;
  Text message;
};

}  // namespace vendrake
