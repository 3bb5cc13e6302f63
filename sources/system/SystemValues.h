#pragma once

#include "base/ValueSources.h"
#include "platform/regional/RegionalSettings.h"
#include "sources/system/Ping.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <QString>

#include <cstdint>
#include <functional>

// The date, the time and the ping as the texts that go behind "Value=".
class SystemValues {
public:
    struct Services {
        // The current local date and time.
        std::function<QDateTime()> clock;
        // Lets every pending event run before a ping (the hosts' and the port's handlers).
        std::function<void()> processPendingEvents;
        PingServices ping;
        // Whether an ICMP socket can be had now (a datagram or a raw one).
        std::function<bool()> echoSocketAvailable;

        static Services system();
    };
    using Notice = std::function<void(const QString& text)>;

    // The system clock, QCoreApplication::processEvents() and the real ping.
    SystemValues();
    explicit SystemValues(Services services);

    // Date: "dd.mm.yyyy"; Time: the long time format of the regional
    // settings; Ping: the round-trip time to `host` in milliseconds or
    // "timeout"; DateByPattern and TimeByPattern: the date or the time by the
    // Qt pattern in `host` (bytes of the display's set), with the region's
    // names of days and months; a kind outside the enumeration "?". Only the
    // ping lets other handlers run, and it blocks while it runs: the name
    // lookup for at most hostlookup::LookupWait, each echo for at most
    // icmp::EchoReplyWait, and not at all once the program is asked to end.
    // The first ping that finds no ICMP socket tells the user, once, why
    // every ping answers "timeout" and how to allow it.
    QByteArray GetSystemValue(SystemValueKind kind, const QByteArray& host) const;

    // Where that is told; nowhere until set.
    void setPingUnavailableNotice(Notice notice) { pingUnavailable_ = std::move(notice); }
    // What is told: the sysctl and the capability, as the README explains them.
    static QString pingPermissionHint();

private:
    void checkPingPermitted() const;

    Services services_;
    Notice pingUnavailable_;
    mutable bool pingChecked_ = false;
};

// "dd.mm.yyyy", whatever the region says about dates.
QByteArray formatSystemDate(const QDate& date);

// Hour, minutes and seconds with the region's separator, leading zero, clock
// and designator; the region's texts in the display's character set.
QByteArray formatLongTime(const QTime& time, const RegionalSettings& settings);
