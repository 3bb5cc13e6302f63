#include "platform/ui/TickGuard.h"

#include "platform/timer/PrecTimer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <chrono>

namespace {

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}

TickGuard* TickGuard::current_ = nullptr;

TickGuard::TickGuard(QWidget* window, const TPrecTimer& timer) : QObject(window), window_(window), timer_(timer)
{
    current_ = this;
    release_.setSingleShot(true);
    release_.setTimerType(Qt::PreciseTimer);
    connect(&release_, &QTimer::timeout, this, &TickGuard::release);
    // The widgets' repaints reach the window as one update request, posted
    // to it by Qt's repaint manager, whichever widget asked.
    window_->installEventFilter(this);
}

TickGuard::~TickGuard()
{
    if (current_ == this)
        current_ = nullptr;
}

std::int64_t TickGuard::guardNs() const
{
    return std::min<std::int64_t>(MaxGuardNs, std::int64_t(timer_.Interval()) * 1000000 / 2);
}

int TickGuard::msToWait() const
{
    const std::int64_t due = timer_.nextDueNs();
    if (due < 0)
        return 0;
    const std::int64_t left = due - nowNs();
    if (left >= guardNs())
        return 0;
    return left <= 0 ? 1 : int((left + 999999) / 1000000);
}

int TickGuard::windowWorkWaitMs()
{
    return current_ ? current_->msToWait() : 0;
}

bool TickGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_ || event->type() != QEvent::UpdateRequest)
        return false;
    const int wait = msToWait();
    if (wait == 0)
        return false;
    if (!release_.isActive())
        release_.start(wait);
    return true;
}

void TickGuard::release()
{
    // The backing store still holds what is to be painted: a new request
    // paints it (or is held again while the tick is still owed).
    QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}
