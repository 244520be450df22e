#include "app/comment_collection.h"

#include "app/main_window.h"

namespace vendrake {

void collectCommentPage(MainWindow& /*window*/) {}

}  // namespace vendrake
