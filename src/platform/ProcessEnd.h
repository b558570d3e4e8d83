#pragma once
// How the process ends once its event loop has returned. Work still running on the shared pools
// and the drive reads get a short while to end (a cache file being written, a read being
// answered). A thread still inside a drive that stopped answering must not hold the end: the
// process then ends at once, without the static destructors, which would destroy the locks and
// the objects such a thread still uses. Whatever it was writing is left as the writers leave a
// kill: atomic files keep their old or their new content, and their temporaries are tidied
// when their folder opens next.
namespace ProcessEnd {

// How long the end waits for running work at most.
inline constexpr int kSettleMs = 2000;

// Waits, at most waitMs, until no shared pool and no drive read has work left; true when none has.
bool settle(int waitMs = kSettleMs);

// Writes the user defaults and the standard streams, then ends the process with `code` at once:
// no destructor runs.
[[noreturn]] void endNow(int code);

// The end of main(): settles, and answers `code` for main to return when nothing runs any more;
// otherwise ends the process at once.
int finish(int code);

} // namespace ProcessEnd
