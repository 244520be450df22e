#pragma once

namespace vendrake {

class MainWindow;

// Collects the current comment page of the video typed into the window and
// lists it there; runs to its end on the window's thread.
void collectCommentPage(MainWindow& window);

}  // namespace vendrake
