#include "sources/system/SystemValues.h"

#include "platform/charset/BoardCharset.h"
#include "platform/icmp/IcmpEcho.h"

#include <QCoreApplication>

SystemValues::Services SystemValues::Services::system()
{
    return Services{
        [] { return QDateTime::currentDateTime(); },
        [] { QCoreApplication::processEvents(); },
        PingServices::system(),
        [] { return icmp::usableEchoSocket().has_value(); },
    };
}

SystemValues::SystemValues() : SystemValues(Services::system())
{
}

SystemValues::SystemValues(Services services) : services_(std::move(services))
{
}

QByteArray SystemValues::GetSystemValue(SystemValueKind kind, const QByteArray& host) const
{
    switch (kind) {
    case SystemValueKind::Date:
        return formatSystemDate(services_.clock().date());
    case SystemValueKind::Time:
        return formatLongTime(services_.clock().time(), RegionalSettingsProvider::current());
    case SystemValueKind::Ping: {
        checkPingPermitted();
        services_.processPendingEvents();
        const std::int32_t roundTrip = MeasureRoundTrip(HostAddress(host, services_.ping), services_.ping);
        return roundTrip == -1 ? QByteArrayLiteral("timeout") : QByteArray::number(roundTrip);
    }
    case SystemValueKind::DateByPattern:
    case SystemValueKind::TimeByPattern: {
        const QDateTime now = services_.clock();
        const QLocale locale = RegionalSettingsProvider::current().locale;
        const QString pattern = boardCharset().decode(host);
        return boardText(kind == SystemValueKind::DateByPattern ? locale.toString(now.date(), pattern)
                                                                : locale.toString(now.time(), pattern));
    }
    default:
        return QByteArrayLiteral("?");
    }
}

void SystemValues::checkPingPermitted() const
{
    if (pingChecked_)
        return;
    pingChecked_ = true;
    if (services_.echoSocketAvailable && !services_.echoSocketAvailable() && pingUnavailable_)
        pingUnavailable_(pingPermissionHint());
}

QString SystemValues::pingPermissionHint()
{
    const QString program = QCoreApplication::applicationFilePath();
    return QStringLiteral("Ping cannot work: this user may open no ICMP socket, so every ping answers \"timeout\". "
                          "To allow it, put your group into net.ipv4.ping_group_range (for every group: sudo sysctl "
                          "-w net.ipv4.ping_group_range=\"0 2147483647\", kept in a file in /etc/sysctl.d/), or give "
                          "the program the capability cap_net_raw (sudo setcap cap_net_raw+ep %1).")
        .arg(program.isEmpty() ? QStringLiteral("tevrano") : program);
}

QByteArray formatSystemDate(const QDate& date)
{
    return QByteArray::number(date.day()).rightJustified(2, '0') + '.' +
        QByteArray::number(date.month()).rightJustified(2, '0') + '.' +
        QByteArray::number(date.year()).rightJustified(4, '0');
}

QByteArray formatLongTime(const QTime& time, const RegionalSettings& settings)
{
    const QByteArray separator =
        settings.timeSeparator.isEmpty() ? QByteArrayLiteral(":") : boardText(settings.timeSeparator);
    int hour = time.hour();
    if (settings.twelveHour) {
        hour %= 12;
        if (hour == 0)
            hour = 12;
    }
    QByteArray text = QByteArray::number(hour);
    if (settings.hourLeadingZero)
        text = text.rightJustified(2, '0');
    text += separator + QByteArray::number(time.minute()).rightJustified(2, '0') + separator +
        QByteArray::number(time.second()).rightJustified(2, '0');
    if (!settings.twelveHour)
        return text;

    const bool morning = time.hour() < 12;
    QString designator = morning ? settings.amText : settings.pmText;
    if (designator.isEmpty())
        designator = morning ? QStringLiteral("am") : QStringLiteral("pm");
    return settings.designatorFirst ? boardText(designator) + ' ' + text : text + ' ' + boardText(designator);
}
