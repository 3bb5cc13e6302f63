#pragma once

#include "platform/timer/ThreadSlice.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <optional>

class QSocketNotifier;

// A precision timer whose ticks arrive on the thread it belongs to (the GUI
// thread).
//
// The kernel's timer (a timerfd on the monotonic clock, absolute due times to
// the nanosecond, no timer slack) wakes that thread's event loop itself when
// a tick falls due: one wake-up a tick, as a plain clock_nanosleep loop has,
// and none while the timer is off. OnTimer is emitted once for every tick:
// ticks that fall due while the thread is busy are counted by the kernel and
// each delivered later, one handler call apiece, not merged. Like queued
// messages, the ticks still owed go to whichever event loop runs first: one
// that a handler runs (a message box, a ping) takes them there.
class TPrecTimer : public QObject {
    Q_OBJECT
public:
    static constexpr int MinInterval = 1;        // ms
    static constexpr int MaxInterval = 1000000;  // ms

    explicit TPrecTimer(QObject* parent = nullptr);
    ~TPrecTimer() override;

    int Interval() const { return interval_; }
    // A new value restarts a running timer: the next tick comes one full new
    // interval later. The same value changes nothing; out-of-range is ignored.
    void setInterval(int milliseconds);

    bool Periodic() const { return periodic_; }
    void setPeriodic(bool periodic);

    bool Enabled() const { return enabled_; }
    // Switching on while on changes nothing (a one-shot countdown is not
    // restarted). A one-shot timer stays Enabled after its tick until switched off.
    void setEnabled(bool enabled);

    // A timer whose ticks someone waits for (the script's, whose lines the
    // board times): while it is on, its thread runs with a short time slice,
    // so that a tick falling due while a busy program has the processor
    // takes it at once instead of waiting out that program's slice.
    bool latencyCritical() const { return latencyCritical_; }
    void setLatencyCritical(bool critical);

    // Milliseconds of the monotonic clock, the time base of OnTimer's argument.
    static qint64 nowMs();

    // When the next tick falls due, in nanoseconds of the monotonic clock;
    // -1 while none will.
    std::int64_t nextDueNs() const;

signals:
    void OnTimer(qint64 time);

protected:
    bool event(QEvent* event) override;

private:
    using Clock = std::chrono::steady_clock;

    void arm(Clock::time_point from);
    void disarm();
    void holdShortSlice();
    void onExpired();
    void deliverOwed();

    int fd_ = -1;
    QSocketNotifier* expired_ = nullptr;
    bool enabled_ = false;
    bool periodic_ = true;
    bool armed_ = false;
    int interval_ = 1000;
    Clock::time_point due_{};     // of the next tick not yet delivered
    std::uint64_t schedule_ = 0;  // counts the arms: ticks counted before one are stale
    std::uint64_t owed_ = 0;      // fallen due, not yet delivered
    bool deliveryPosted_ = false;
    bool latencyCritical_ = false;
    std::optional<threadslice::ShortSliceHold> shortSlice_;  // while on and latency-critical
};
