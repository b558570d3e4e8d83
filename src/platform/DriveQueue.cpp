/*
 * Runs the jobs posted for one drive in order on one detached thread, which lives only while its
 * lane has work.
 */
#include "platform/DriveQueue.h"

#include "platform/DriveWork.h"
#include "platform/FolderCheck.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <deque>
#include <pthread.h>
#include <thread>

namespace DriveQueue {

namespace {

struct Lane {
    bool running = false;
    std::deque<std::function<void()>> jobs;
};

// Never destroyed: a lane's thread still blocked on its drive when the process ends uses it.
struct Lanes {
    QMutex mutex;
    QHash<QString, Lane> byDrive;
};

Lanes& lanes()
{
    static Lanes* shared = new Lanes;
    return *shared;
}

void drain(const QString& drive)
{
    Lanes& all = lanes();
    for (;;) {
        std::function<void()> job;
        {
            QMutexLocker lock(&all.mutex);
            Lane& lane = all.byDrive[drive];
            // Checked and removed under the mutex that post() holds while it appends: a new job is
            // either seen here, or finds no running lane and starts a thread.
            if (lane.jobs.empty()) {
                lane.running = false;
                all.byDrive.remove(drive);
                return;
            }
            job = std::move(lane.jobs.front());
            lane.jobs.pop_front();
        }
        // Run without the mutex, so a job stuck on its drive does not block post() for the others.
        job();
    }
}

} // namespace

void post(const QString& path, std::function<void()> job)
{
    const QString drive = FolderCheck::driveKey(QDir::cleanPath(path));
    Lanes& all = lanes();
    {
        QMutexLocker lock(&all.mutex);
        Lane& lane = all.byDrive[drive];
        lane.jobs.push_back(std::move(job));
        if (lane.running)
            return;
        lane.running = true;
    }
    // Counted before the thread exists, so that no lane is ever running uncounted.
    ++DriveWork::runningThreads();
    std::thread([drive] {
        pthread_setname_np(pthread_self(), "driveLane"); // told apart in a stack dump
        drain(drive);
        --DriveWork::runningThreads();
    }).detach();
}

} // namespace DriveQueue
