#pragma once
// Files whose picture could not be made, each remembered with the stamp it had when it was
// tried, so that the views asking for an unchanged broken file (grid, filmstrip, the large
// image, face search) do not read it again and again: a file that changed since is tried anew.
// Forgotten when a folder is opened. Thread-safe (one mutex); the stamp reads wait on the disk,
// so callers are decoders off the main thread.
#include "files/FileStamp.h"

#include <QString>
#include <optional>

namespace DecodeFailures {
// One try on a file at a time: a try of a file that another thread is trying waits for it to
// end (it then finds that try's failure). Held for the try, on the trying thread. A try given
// up as stuck (see markStuck) is not waited for.
class Turn {
public:
    explicit Turn(const QString& path);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    QString m_path;
    bool m_held = false;
};

// Whether a try on path failed with the file as it is now. Fills stampNow (when given) with
// the stamp read, to hand to remember() should the try that follows fail.
bool knownToFail(const QString& path, std::optional<FileStamp>* stampNow = nullptr);
// Notes that a try on path with that stamp gave no picture; nothing without a stamp.
void remember(const QString& path, const std::optional<FileStamp>& stamp);
// Forgets the failures of tries that ended; a try still stuck stays known.
void forgetAll();

// A try on path that ran past any sound decode's time and was given up while its thread may
// still be inside the decoder: until unmarkStuck, the file counts as failed whatever its stamp,
// and turns on it go on at once rather than wait for a try that may never end. Counted: each
// markStuck is undone by one unmarkStuck, when that try returns at last.
void markStuck(const QString& path);
void unmarkStuck(const QString& path);
bool isStuck(const QString& path);
} // namespace DecodeFailures
