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
#include <memory>
#include <utility>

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
//
// step, when given, is work of this thread's own done meanwhile in short
// pieces between its events: it is called again and again until it returns
// false, and runWhilePainting returns once both are done. No single call may
// take long, or the window would wait for it.
void runWhilePainting(const std::function<void()>& work, OnClose onClose = OnClose::endAtOnce,
                      const std::function<bool()>& step = {});

// Starts work on a thread of the application's pool and returns at once.
void startOnWorker(std::function<void()> work);

// Lets a worker thread free value: freeing the records of a page of a million
// comments, or a box's document of millions of lines, takes longer than the
// window may wait. A QObject must first be let go of its thread
// (moveToThread(nullptr)).
template <typename T>
void freeOffTheWindowThread(T value) {
  auto held = std::make_shared<T>(std::move(value));
  startOnWorker([held = std::move(held)]() mutable { held.reset(); });
}

}  // namespace vendrake
