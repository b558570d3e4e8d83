#pragma once
// Keeps the computer from idle sleep while long background work runs: a logind "idle"
// inhibitor lock (org.freedesktop.login1 over the system D-Bus), held until the object is
// destroyed. A no-op where logind or the system bus is absent. The request is made on a
// worker thread, so begin() never blocks; a lock that arrives after the end is released at
// once. Thread-safe.
#include <QString>
#include <functional>
#include <memory>

class SleepInhibitor {
public:
    // Begins an inhibition with this reason; it ends when the returned object is destroyed.
    static std::unique_ptr<SleepInhibitor> begin(const QString& reason);
    ~SleepInhibitor();

    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Whether logind granted the lock (false while the request runs and where it is absent).
    bool isHeld() const;
    // Waits until the request has been answered or given up (tests).
    void waitForRequest() const;

    // Replaces the logind request (tests): answers a lock descriptor, or -1. Empty restores it.
    using Request = std::function<int(const QString& reason)>;
    static void setRequestForTesting(Request request);

    struct State;

private:
    explicit SleepInhibitor(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};
