#pragma once
// A deadline for LibRaw's long calls (unpacking and processing a raw image, reading its
// thumbnail). While a Guard lives, a single process-wide watcher thread raises the decoder's
// cancel flag once the limit has passed; LibRaw then throws out of the call at its next cancel
// check (its decoders' row loops) or progress report (between stages), and the caller sees a
// failed call. A file that would keep a worker busy for ever therefore frees it. Calls made
// on one LibRaw object are guarded one at a time; guards on different objects are independent.
#include <chrono>
#include <memory>

class LibRaw;

namespace LibRawDeadline {

// Far beyond any sound decode, even of a large file on a slow, busy machine.
inline constexpr std::chrono::milliseconds defaultLimit { 120'000 };

// Also installs, for its life, the decoder's progress handler, which cancels the call at the
// next stage once the deadline has passed.
class Guard {
public:
    explicit Guard(LibRaw& raw, std::chrono::milliseconds limit = defaultLimit);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Whether the deadline passed while the guard lived.
    bool expired() const;

    struct State; // shared with the watcher thread

private:
    std::shared_ptr<State> m_state;
    unsigned long long m_id = 0;
};

} // namespace LibRawDeadline
