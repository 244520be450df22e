#pragma once

// The program's regular-expression object: one create() sets a pattern and
// its options and runs it once over a subject; matches and their groups are
// then read by 1-based numbers.
//
//   RegexObject regex;
//   regex.create(Text("id=(.*?);"), Text("id=7;id=9;"));
//   for (int i = 1; i <= regex.matchCount(); ++i) use(regex.subMatchText(i, 1));  // "7", "9"
//
// Texts are GBK; the engine sees UTF-16, so a character GBK lacks comes back
// as "?". The matching rules are those of a backtracking, leftmost-first
// engine with lazy quantifiers, "." excluding only the line feed, and a "{"
// that starts no repetition count standing for itself. Nothing here reports
// an error: a failed step yields the empty Text or 0.

#include <cstddef>
#include <memory>

#include "runtime/object_system.h"
#include "runtime/text.h"

namespace vendrake {

namespace regex_detail {
struct RegExp;
struct MatchCollection;
struct Subject;
}  // namespace regex_detail

// What a run cost: every call of the engine, and the starts that ran out of
// their limit. A literal chain on GBK bytes calls the engine not at all.
struct RegexRunCost {
  std::size_t engineCalls = 0;
  std::size_t startsGivenUp = 0;
  bool endedEarly = false;  // the run's budget, proportional to the subject, ended it
};

class RegexObject {
 public:
  // Construction and copy each add one per-thread object-system
  // initialisation; destruction removes one.
  RegexObject();
  // The copy shares the compiled pattern and the matches of the last run.
  RegexObject(const RegexObject& other);
  RegexObject& operator=(const RegexObject& other);
  ~RegexObject();

  // Runs pattern over subject, forgetting any earlier run. With expandQuotes,
  // every "#引号" in the pattern stands for a double quote. True when the run
  // produced a match collection, also one without matches; false for a
  // pattern that is not valid, which leaves both counts 0.
  //
  // A run does bounded work. A pattern made only of literal text and lazy
  // runs of any character (".*?", also as a whole group), beginning with
  // literal text, costs a linear scan on any subject and finds every match;
  // when its literal text is ASCII and every character of the subject is one
  // UTF-16 unit (GBK that decodes cleanly), the scan reads the GBK bytes and
  // no UTF-16 copy of the subject is made unless replace() needs one.
  // With any other pattern, each start is bound by a limit that grows with
  // the subject; a start that runs out of it is passed over and the search
  // goes on from the next. Only when such starts have together spent a budget
  // proportional to the subject does the run end early, keeping the matches
  // found before that point.
  bool create(const Text& pattern, const Text& subject, bool caseSensitive = false,
              bool multiline = true, bool global = true, bool expandQuotes = false);
  // The same run over a subject whose storage the object may take over
  // instead of copying it: a reply of megabytes is then not copied once more.
  bool create(const Text& pattern, Text&& subject, bool caseSensitive = false,
              bool multiline = true, bool global = true, bool expandQuotes = false);
  // Kept on purpose: does nothing; it stays one of the object's operations.
  void noop() const {}
  // The pattern as the last create() set it (after quote expansion); empty
  // before the first create().
  Text pattern() const;
  // The last subject with every match (only the first without global)
  // replaced. In the replacement "$1".."$99" insert a group, "$&" the match,
  // "$`" and "$'" the text before and after it, "$$" a dollar sign; any other
  // "$" is literal. Empty when there is no valid pattern.
  Text replace(const Text& replacement) const;
  int matchCount() const;
  // The text of match matchNumber (1-based); empty when there is no such match.
  // position, when given, receives a byte offset into the subject found by
  // searching the GBK subject for that text from byte position F, F being
  // the match's 0-based start counted in UTF-16 units. The search therefore
  // starts one byte early, may step past the match (-2 when it finds nothing),
  // and ignores letter case exactly when the pattern was case-sensitive.
  // Without such a match, F is 0 and the sought text is empty.
  // Kept on purpose: the early start, the step past the match and the
  // reversed case rule are what callers of position have always been given.
  Text matchText(int matchNumber, int* position = nullptr) const;
  // Group subMatchNumber (1-based) of match matchNumber; empty when either
  // does not exist or the group took no part in the match. position is found
  // as for matchText, from the match's own start.
  Text subMatchText(int matchNumber, int subMatchNumber, int* position = nullptr) const;
  // Where match matchNumber (1-based) starts: its 0-based offset in the
  // subject counted in UTF-16 units; -1 when there is no such match.
  long long matchStart(int matchNumber) const;
  // Number of groups, read from the first match: 0 when there is none.
  int subMatchCount() const;
  // What the last create() cost; all zero before the first.
  RegexRunCost lastRunCost() const;

 private:
  // subject is *owned when owned is not null: the run may move it away.
  bool run(const Text& pattern, const Text& subject, Text* owned, bool caseSensitive,
           bool multiline, bool global, bool expandQuotes);
  // group 0 is the whole match; a negative group names none.
  Text matchPart(int matchNumber, int group, int* position) const;
  void searchPosition(const Text& found, int firstIndex, int* position) const;

  // Declared first: the initialisation pair encloses the lifetime of all fields.
  ObjectSystemScope objectSystem_;
  std::shared_ptr<const regex_detail::RegExp> regExp_;
  std::shared_ptr<const regex_detail::MatchCollection> matches_;
  // Empty until the first create().
  // Kept on purpose: until then the subject reads as "0", the text of the
  // number a fresh object holds in its place.
  std::shared_ptr<const regex_detail::Subject> subject_;
};

}  // namespace vendrake
