#pragma once
// Every worker pool of the process is named here. Shared pools live for the process (late
// writes never meet a dead pool); objects that own their workers (a gate built by a test, the
// thumbnail loader) make them through `configure`, so sizes and priorities are read in one place.
#include <QThread>

class QThreadPool;

namespace ThreadPools {

// Reads a folder listing and the sidecars of the first screen: what the user waits for.
QThreadPool* userInitiated();
// Background file work: the rescan's sidecar reads, metadata-cache writes and clearing.
QThreadPool* utility();
// A folder load's reads of file facts ahead of its EXIF pass, while its first screen is made:
// scanConcurrency() / 2 workers, each at a lower priority (see lowerThisThread).
QThreadPool* readAhead();
// Perceptual hashing and the status checks of burst grouping (scanConcurrency() + 2 workers).
QThreadPool* hashing();
// Index file I/O, apart from the hashing so that a session waiting its turn never holds a hasher.
QThreadPool* index();
// High-resolution preview rendering.
QThreadPool* hiResPreview();
// Raw renders asked for by the viewer and the thumbnail loader.
QThreadPool* rawRender();
// One worker: work that holds the RAW decoder gate for its whole length, one at a time.
QThreadPool* rawCamera();
// The batch capture-time shift: one worker per chunk (scanConcurrency() of them) and the run's end.
QThreadPool* timeShift();
// File copies of export, move and import runs: four at a time in the whole process.
QThreadPool* fileCopies();
// Slow one-off look-ups that must never delay the user's work (finding an external editor)
// and the launch housekeeping.
QThreadPool* background();
// Remote culling: the device's previews, grid and filmstrip images and their stored files.
QThreadPool* remotePreview();
// Remote culling: full-resolution zoom decodes the device waits for.
QThreadPool* remoteZoom();
// Remote culling: one worker, so resume-point writes and cache clearing keep their order.
QThreadPool* remoteResume();
// Face analysis: one worker, so requests run one at a time, the user's before prefetches.
QThreadPool* faceAnalysis();
// The tiles of one face detection, searched at once.
QThreadPool* faceTiles();
// Scaling thumbnails to the grid's cells: two workers of their own, never behind a folder's passes.
QThreadPool* gridScaling();
// Short blocking calls to system services (D-Bus) and releasing caches under memory pressure.
QThreadPool* services();

// Lowers the calling worker thread's priority for good, for the processor (its nice value, by 10)
// and for the drive (the lowest best-effort level): for the workers of a pool whose every task
// yields to the user's work. A thread cannot raise them again without privileges. Does nothing
// where the system refuses.
void lowerThisThread();

// Waits, at most msecs in all, until no shared pool has work left; true when none has. For a
// process about to destroy its application object (the test entry), so that no worker meets
// a half-destroyed Qt.
bool waitForAll(int msecs);
// Adds a pool made elsewhere that lives for the process (the shared persistence gate's) to the
// pools waitForAll waits for.
void adopt(QThreadPool& pool);

// Reads that run at once in a scan, for a machine with `activeProcessors` processors.
int scanConcurrencyFor(int activeProcessors);
int scanConcurrency();

// Sets a pool owned by an object: its name, size, priority and idle-thread expiry (-1 keeps Qt's).
void configure(QThreadPool& pool, const char* name, int maxThreads,
               QThread::Priority priority = QThread::InheritPriority, int expiryMs = -1);

} // namespace ThreadPools
