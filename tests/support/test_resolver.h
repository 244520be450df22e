#pragma once

// The name lookups of a test executable that links this file: getaddrinfo is
// replaced there, so no test sends a query off the machine by accident and a
// lookup can be made to stall on purpose.
//   - names ending in ".stall.test" wait until releaseStalledLookups(), then fail;
//   - names ending in ".invalid" or ".fail.test" fail at once;
//   - every other name goes to the system's resolver.

namespace vendrake {

// Lookups of stalling names begun so far in this process.
int stalledLookupsBegun();

// Lets every stalled lookup fail now and waits until each has returned, so
// no resolver thread is left sleeping when a test ends.
void releaseStalledLookups();

}  // namespace vendrake
