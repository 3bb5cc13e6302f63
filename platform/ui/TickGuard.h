#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>

class QWidget;
class TPrecTimer;

// Keeps the window's own work off the moments a timer's ticks fall due.
//
// The window paints on the thread that its engine's timers tick on, and once
// begun a repaint, or a list that scrolls to its new lines (which waits for
// the X server), runs to its end: a millisecond or more, long enough to make
// a tick late that falls due meanwhile. So while the timer runs, the
// window's work that would begin less than guardNs() before its next tick,
// or while a tick is overdue, waits until the tick has run: repaints here
// (the window's update requests are held and asked again), the window's own
// deferred work through windowWorkWaitMs(). What the tick changes is shown
// with it, right after it.
class TickGuard : public QObject {
public:
    // The most the window's work waits ahead of a tick: longer than a repaint
    // of the window takes on a loaded machine, where the repaint's helper
    // threads and the GUI thread each may wait a scheduler tick (4 ms at
    // 250 Hz) for a processor; half of the shortest script tick (10 ms).
    static constexpr std::int64_t MaxGuardNs = 5000000;

    // One a program: the guard of its main window.
    TickGuard(QWidget* window, const TPrecTimer& timer);
    ~TickGuard() override;

    // How long before a tick no work of the window begins: MaxGuardNs, or
    // half the timer's interval where that is shorter.
    std::int64_t guardNs() const;
    // How long work of the window that would begin now waits, in
    // milliseconds: until the next tick falls due, or 1 while a tick is
    // overdue (it comes first); 0 when it need not wait.
    int msToWait() const;

    // msToWait() of the program's guard; 0 where it has none (no window).
    static int windowWorkWaitMs();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void release();

    static TickGuard* current_;

    QWidget* window_;
    const TPrecTimer& timer_;
    QTimer release_;
};
