#pragma once

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// A precision timer whose ticks arrive on the GUI thread.
//
// A thread of its own sleeps until each tick falls due (1 ms accuracy on the
// monotonic clock) and posts one event per tick to this object; OnTimer is
// emitted when the GUI thread dispatches it. Ticks that fall due while the GUI
// thread is busy wait in its queue and are each delivered later, not merged.
class TPrecTimer : public QObject {
    Q_OBJECT
public:
    static constexpr int MinInterval = 1;        // ms
    static constexpr int MaxInterval = 1000000;  // ms

    explicit TPrecTimer(QObject* parent = nullptr);
    ~TPrecTimer() override;

    int Interval() const;
    // A new value restarts a running timer: the next tick comes one full new
    // interval later. The same value changes nothing; out-of-range is ignored.
    void setInterval(int milliseconds);

    bool Periodic() const;
    void setPeriodic(bool periodic);

    bool Enabled() const;
    // Switching on while on changes nothing (a one-shot countdown is not
    // restarted). A one-shot timer stays Enabled after its tick until switched off.
    void setEnabled(bool enabled);

    // Milliseconds of the monotonic clock, the time base of OnTimer's argument.
    static qint64 nowMs();

signals:
    void OnTimer(qint64 time);

protected:
    bool event(QEvent* event) override;

private:
    using Clock = std::chrono::steady_clock;

    void run();
    void armLocked(Clock::time_point from);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool quit_ = false;
    bool enabled_ = false;
    bool periodic_ = true;
    bool armed_ = false;
    int interval_ = 1000;
    Clock::time_point due_{};
};
