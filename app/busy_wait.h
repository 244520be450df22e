#pragma once

// Waiting for a page's work without freezing the window: the work runs on a
// worker thread while this thread goes on painting under the busy cursor.
// What the user does meanwhile is held and handed on, in its order, once the
// work is done, so no second run, edit or click comes in between; only
// closing a window (its close button, or Esc where Esc closes it) ends the
// program, at once or once the work is done, as the caller asks.
//
//   const SingleRun run;
//   if (!run.owns()) return;
//   runWhilePainting([&] { page = fetchCommentPage(address, options, 1); });

#include <functional>

namespace vendrake {

// The single-run guard: at most one run at a time on the window's thread. A
// nested event loop inside a run (the wait below, a fatal error box) must not
// start a second run over the first, nor may a handler that clicks the button.
class SingleRun {
 public:
  SingleRun();
  ~SingleRun();
  SingleRun(const SingleRun&) = delete;
  SingleRun& operator=(const SingleRun&) = delete;

  // Whether this guard holds the run; false when another run was going on.
  bool owns() const { return owns_; }

 private:
  bool owns_;
};

// What closing a window does while work runs: end the program at once,
// abandoning the work (a request), or once the work is done (a write to a
// file, which must not be cut off half-way).
enum class OnClose { endAtOnce, endAfterWork };

// Runs work to its end on a worker thread while this thread paints, with the
// held input handed on afterwards as described above. Should no thread be
// had, work runs on this thread, without painting, and the input waits in the
// window system's queue instead. Call it on the window's thread.
void runWhilePainting(const std::function<void()>& work, OnClose onClose = OnClose::endAtOnce);

}  // namespace vendrake
