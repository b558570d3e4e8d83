#pragma once
// A handle on background work that can be cancelled cooperatively: the work checks the
// token at its steps. Copies share one cancellation state.
#include <QFuture>
#include <memory>
#include <stop_token>

class TaskHandle {
public:
    TaskHandle() : m_state(std::make_shared<State>()) {}

    void cancel() const { m_state->source.request_stop(); }
    bool isCancelled() const { return m_state->source.stop_requested(); }
    std::stop_token token() const { return m_state->source.get_token(); }

    // The future of the work, when it has one (for waiting in tests and at shutdown).
    QFuture<void> future() const { return m_state->future; }
    void setFuture(QFuture<void> f) const { m_state->future = std::move(f); }

    bool operator==(const TaskHandle& other) const { return m_state == other.m_state; }

private:
    struct State {
        std::stop_source source;
        QFuture<void> future;
    };
    std::shared_ptr<State> m_state;
};
