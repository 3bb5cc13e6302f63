#include "platform/timer/PrecTimer.h"

#include "base/Failure.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Asks for the ticks still owed from any event loop, a nested one too.
const QEvent::Type DeliverOwedEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

qint64 toMs(std::chrono::steady_clock::time_point point)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(point.time_since_epoch()).count();
}

timespec toTimespec(std::chrono::nanoseconds span)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

}

TPrecTimer::TPrecTimer(QObject* parent) : QObject(parent)
{
    // steady_clock is CLOCK_MONOTONIC on Linux: the due times are the kernel's.
    fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0)
        throw Failure(QStringLiteral("Cannot create a timer: %1").arg(qt_error_string(errno)));
    expired_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(expired_, &QSocketNotifier::activated, this, &TPrecTimer::onExpired);
}

TPrecTimer::~TPrecTimer()
{
    // The notifier watches the descriptor: it goes first.
    delete expired_;
    ::close(fd_);
    QCoreApplication::removePostedEvents(this, DeliverOwedEvent);
}

qint64 TPrecTimer::nowMs()
{
    return toMs(Clock::now());
}

std::int64_t TPrecTimer::nextDueNs() const
{
    return armed_ ? std::chrono::duration_cast<std::chrono::nanoseconds>(due_.time_since_epoch()).count() : -1;
}

void TPrecTimer::setInterval(int milliseconds)
{
    if (milliseconds < MinInterval || milliseconds > MaxInterval || milliseconds == interval_)
        return;
    interval_ = milliseconds;
    if (armed_)
        arm(Clock::now());
}

void TPrecTimer::setPeriodic(bool periodic)
{
    if (periodic == periodic_)
        return;
    periodic_ = periodic;
    // The kernel repeats the tick by itself only for a periodic timer.
    if (armed_)
        arm(due_ - std::chrono::milliseconds(interval_));
}

void TPrecTimer::setLatencyCritical(bool critical)
{
    latencyCritical_ = critical;
    holdShortSlice();
}

void TPrecTimer::holdShortSlice()
{
    const bool wanted = enabled_ && latencyCritical_;
    if (wanted && !shortSlice_)
        shortSlice_.emplace();
    else if (!wanted)
        shortSlice_.reset();
}

void TPrecTimer::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    holdShortSlice();
    if (enabled)
        arm(Clock::now());
    else
        disarm();
}

void TPrecTimer::arm(Clock::time_point from)
{
    armed_ = true;
    ++schedule_;
    owed_ = 0;
    due_ = from + std::chrono::milliseconds(interval_);
    itimerspec when{};
    when.it_value = toTimespec(due_.time_since_epoch());
    if (periodic_)
        when.it_interval = toTimespec(std::chrono::milliseconds(interval_));
    // A new setting also forgets the ticks counted under the old one.
    ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &when, nullptr);
}

void TPrecTimer::disarm()
{
    armed_ = false;
    ++schedule_;
    owed_ = 0;
    const itimerspec off{};
    ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &off, nullptr);
}

void TPrecTimer::onExpired()
{
    std::uint64_t expirations = 0;
    if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations)
        return;  // re-armed meanwhile: the count went with the old setting
    owed_ += expirations;
    deliverOwed();
}

void TPrecTimer::deliverOwed()
{
    // One handler call a tick. A handler that switches the timer off or sets
    // another interval ends the row: the ticks still owed belong to the old
    // setting. A handler that lets events run delivers the rest there, as a
    // queue of tick messages would be: once each, in order, with their due
    // times.
    const std::uint64_t schedule = schedule_;
    while (owed_ > 0 && armed_ && schedule == schedule_) {
        --owed_;
        const Clock::time_point due = due_;
        if (periodic_) {
            due_ += std::chrono::milliseconds(interval_);
        } else {
            armed_ = false;  // stays Enabled until switched off
        }
        if (owed_ > 0 && !deliveryPosted_) {
            deliveryPosted_ = true;
            QCoreApplication::postEvent(this, new QEvent(DeliverOwedEvent), Qt::HighEventPriority);
        }
        emit OnTimer(toMs(due));
    }
}

bool TPrecTimer::event(QEvent* event)
{
    if (event->type() == DeliverOwedEvent) {
        deliveryPosted_ = false;
        deliverOwed();
        return true;
    }
    return QObject::event(event);
}
