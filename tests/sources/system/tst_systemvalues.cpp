/*
 * Tests the values a display line can ask the system for: date, time, the round trip of a ping,
 * and date or time by a pattern. Three kinds of test work together: some swap the clock, lookup or
 * echo for functions of their own, some ping the real loopback, and the inOwnNetwork ones start
 * this executable again. For those, main() hands scenarios() to runChildIfAsked(); the lambda acts
 * in the child and writes strings into a report, and the slot of the parent judges them. A
 * scenario's keys and the slot that reads them must therefore be changed together.
 */
#include "platform/charset/BoardCharset.h"
#include "sources/system/SystemValues.h"

#include "base/Interruption.h"

#include "platform/icmp/IcmpEcho.h"
#include "tests/sources/system/OwnNetwork.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Echoes = std::vector<std::optional<std::chrono::nanoseconds>>;
using OptionalName = std::optional<QByteArray>;
// Echoes and OptionalName are columns of injectedPing_data(), so Qt's metatype system has to know
// both.
Q_DECLARE_METATYPE(Echoes)
Q_DECLARE_METATYPE(OptionalName)

namespace {

// Names of our own, in the namespace's hosts file and nowhere else.
constexpr const char* OwnHostName = "tevrano-own-name";
// While this holds 1, the kernel answers no echo request, which makes an address that exists look
// silent.
constexpr const char* IgnoreEchoes = "/proc/sys/net/ipv4/icmp_echo_ignore_all";
// The range of group ids whose processes may open an ICMP datagram socket without further
// privileges.
constexpr const char* PingGroupRange = "/proc/sys/net/ipv4/ping_group_range";
// The top-level name "invalid" is reserved and does not resolve in the public name system.
constexpr const char* UnresolvableName = "tevrano-no-such-host.invalid";
// A name server that the namespace has no route to: a lookup there sends nothing.
const QByteArray ResolverNowhere = "nameserver 192.0.2.1\noptions timeout:1 attempts:1\n";

SystemValues::Services fixedClock(const QDateTime& now)
{
    SystemValues::Services services = SystemValues::Services::system();
    // The lambda keeps a copy of the time: the parameter is often a temporary that is gone once
    // this function returns. The other services stay the real ones.
    services.clock = [now] { return now; };
    return services;
}

// Two bools come first and are easily swapped: region(true, false) is a 12-hour clock without a
// leading zero. Settings not named here keep their defaults.
RegionalSettings region(bool twelveHour, bool leadingZero, const QString& separator = QStringLiteral(":"),
                        bool designatorFirst = false, const QString& am = QStringLiteral("am"),
                        const QString& pm = QStringLiteral("pm"))
{
    RegionalSettings settings;
    settings.twelveHour = twelveHour;
    settings.hourLeadingZero = leadingZero;
    settings.timeSeparator = separator;
    settings.designatorFirst = designatorFirst;
    settings.amText = am;
    settings.pmText = pm;
    return settings;
}

bool anEchoSocketOpens()
{
    return icmp::usableEchoSocket().has_value();
}

bool isRoundTrip(const QByteArray& value)
{
    bool number = false;
    const int milliseconds = value.toInt(&number);
    // Comparing with the number written anew rejects other spellings: "007" reads as 7 and is
    // written "7", so it fails. "timeout" fails as no number, while "0" passes, since a loopback
    // often answers within a millisecond.
    return number && milliseconds >= 0 && QByteArray::number(milliseconds) == value;
}

QByteArray ping(const QByteArray& host)
{
    // Kind 2 is the ping. Each call makes a new SystemValues with the real services, so nothing is
    // kept between two pings.
    return SystemValues().GetSystemValue(SystemValueKind(2), host);
}

// The scenarios that run inside the test's own network namespace.
QMap<QByteArray, ownnetwork::Scenario> scenarios()
{
    using ownnetwork::Report;
    // Built in the parent too, where main() passes it along, but the lambdas are called only in a
    // child. They may therefore change the network and system files at will.
    QMap<QByteArray, ownnetwork::Scenario> all;

    all["loopbackDown"] = [](Report& report) {
        // A new namespace starts with its loopback down.
        report["fresh"] = ping("127.0.0.1");
        report["freshLocalhost"] = ping("localhost");
        // If the interface cannot be switched, the reason takes the place of the value. It is
        // neither a round trip nor "timeout", so the test fails and shows it.
        report["up"] = ownnetwork::setLoopbackUp(true) ? ping("127.0.0.1") : "cannot set lo up";
        report["down"] = ownnetwork::setLoopbackUp(false) ? ping("127.0.0.1") : "cannot set lo down";
    };

    all["nothingSent"] = [](Report& report) {
        if (!ownnetwork::replaceFile("/etc/resolv.conf", ResolverNowhere) || !ownnetwork::setLoopbackUp(true)) {
            report["failure"] = "cannot prepare the namespace";
            return;
        }
        // Reported so that the test can check that "lo" is the only interface, which means that
        // its counters cover all there is to send on.
        report["interfaces"] = ownnetwork::interfaces().join(u',').toLatin1();
        // The counters must see a ping that does go out, or their silence below proves nothing.
        qint64 echoes = ownnetwork::icmpEchoRequestsSent();
        qint64 packets = ownnetwork::packetsSent();
        report["control"] = ping("127.0.0.1");
        report["controlEchoes"] = QByteArray::number(ownnetwork::icmpEchoRequestsSent() - echoes);
        report["controlPackets"] = QByteArray::number(ownnetwork::packetsSent() - packets);

        // Read afresh after the control ping, so that its echoes are not counted against the three
        // hosts below. These must leave both counters as they are.
        echoes = ownnetwork::icmpEchoRequestsSent();
        packets = ownnetwork::packetsSent();
        report["unresolvable"] = ping(UnresolvableName);
        report["notAName"] = ping("not a host!");
        report["allBitsSet"] = ping("255.255.255.255");
        report["echoes"] = QByteArray::number(ownnetwork::icmpEchoRequestsSent() - echoes);
        report["packets"] = QByteArray::number(ownnetwork::packetsSent() - packets);
    };

    all["ownHostsFile"] = [](Report& report) {
        const QByteArray hosts = QByteArray("127.0.0.1 localhost\n127.0.0.5 ") + OwnHostName +
            "\n127.0.0.7 tevrano-multi\n127.0.0.8 tevrano-multi\n";
        // The host name is changed in the child's own UTS namespace, so the machine keeps its
        // name.
        if (!ownnetwork::replaceFile("/etc/hosts", hosts) ||
            !ownnetwork::replaceFile("/etc/resolv.conf", ResolverNowhere) ||
            ::sethostname(OwnHostName, std::strlen(OwnHostName)) != 0 || !ownnetwork::setLoopbackUp(true)) {
            report["failure"] = "cannot prepare the namespace";
            return;
        }
        // An empty name stands for this machine, so the answer must be the address that the file
        // gives to the name set above.
        report["lookupEmpty"] = LookupHostIP(QByteArray());
        report["pingEmpty"] = ping(QByteArray());
        // Of the two addresses, the test expects the one listed first, 127.0.0.7.
        report["lookupSeveral"] = LookupHostIP("tevrano-multi");
        report["pingSeveral"] = ping("tevrano-multi");
    };

    all["strayReplies"] = [](Report& report) {
        // The namespace's own stack stays silent; only strangers' replies arrive.
        if (!ownnetwork::setLoopbackUp(true) || !ownnetwork::writeSysctl(IgnoreEchoes, "1") ||
            !ownnetwork::writeSysctl(PingGroupRange, "0 2147483647")) {
            report["failure"] = "cannot prepare the namespace";
            return;
        }
        // In network byte order, which sin_addr, the request's address and echoOver() all take
        // here.
        const Ipv4Address loopback = htonl(0x7F000001);
        std::atomic<bool> stop = false;
        std::atomic<int> strays = 0;
        // Sends well-formed echo replies, none of which belongs to a request of the code under
        // test, for as long as the two echoes below wait. If its socket cannot be opened, strays
        // stays 0 and the test fails on that.
        std::thread sender([&] {
            const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            if (fd < 0)
                return;
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_addr.s_addr = loopback;
            // Walks through the identifiers with a new sequence number each time, so that a
            // receiver that looks only at the type of a message would soon accept one.
            for (std::uint16_t n = 1; !stop; ++n) {
                icmp::EchoRequest other;
                other.address = loopback;
                other.identifier = n;
                // Cut to 16 bits: for n = 10000, n * 7 is 70000, which becomes 4464.
                other.sequence = std::uint16_t(n * 7);
                QByteArray reply = icmp::requestMessage(other);
                reply[0] = 0;  // an echo reply, checksum made anew
                // The checksum is computed over the message with its own field at zero, so the
                // request's old sum has to go first.
                reply[2] = reply[3] = 0;
                const std::uint16_t sum = icmp::checksum(
                    std::span(reinterpret_cast<const unsigned char*>(reply.constData()), std::size_t(reply.size())));
                // The high byte goes first, as on the wire: a sum of 0x1234 is stored as 0x12,
                // 0x34.
                reply[2] = char(sum >> 8);
                reply[3] = char(sum & 0xFF);
                if (::sendto(fd, reply.constData(), std::size_t(reply.size()), 0,
                             reinterpret_cast<const sockaddr*>(&target), sizeof target) > 0)
                    ++strays;
                std::this_thread::sleep_for(2ms);
            }
            ::close(fd);
        });
        // Both kinds of socket are tried while the strangers' replies come in, since each has its
        // own way of telling which replies are meant for it.
        report["raw"] = icmp::echoOver(icmp::EchoSocket::Raw, loopback) ? "answered" : "none";
        report["datagram"] = icmp::echoOver(icmp::EchoSocket::Datagram, loopback) ? "answered" : "none";
        stop = true;
        // The thread uses locals of this scenario by reference, so it has to end before they do.
        // Joining it also makes the count final before it is reported.
        sender.join();
        report["strays"] = QByteArray::number(strays.load());

        if (!ownnetwork::writeSysctl(IgnoreEchoes, "0")) {
            report["failure"] = "cannot make the namespace answer echoes again";
            return;
        }
        // The control: the same address is answered as soon as the kernel may reply, so the
        // silence above was not a broken echo.
        report["answering"] = icmp::echoOver(icmp::EchoSocket::Raw, loopback) ? "answered" : "none";
    };

    all["silentNameServer"] = [](Report& report) {
        if (!ownnetwork::setLoopbackUp(true) || !ownnetwork::usesSilentNameServer()) {
            report["failure"] = "cannot prepare the namespace";
            return;
        }
        // Lives until the scenario ends, so the name server's port stays open during the lookups
        // and the measurements that follow.
        const ownnetwork::SilentNameServer server;
        if (!server.listening()) {
            report["failure"] = "the silent name server cannot listen";
            return;
        }
        const QByteArray silent = "tevrano-silent.test";
        QElapsedTimer clock;
        clock.start();
        // The first lookup waits its full time, as the server reads the query and says nothing.
        // The elapsed time is reported for the test to compare with LookupWait.
        report["lookup"] = LookupHostIP(silent);
        report["lookupMs"] = QByteArray::number(clock.elapsed());
        report["queries"] = QByteArray::number(server.queries());
        report["ping"] = ping(silent);

        // Its lookup is still underway (the resolver tries for 10 s): asking
        // again waits for that one, and no more than so many names wait at once.
        const int threads = ownnetwork::threadCount();
        // Five short waits for a name that is already being looked up. They must join that lookup,
        // so the thread count may not grow.
        for (int n = 0; n < 5; ++n)
            hostlookup::firstIPv4Address(silent, 20ms);
        report["sameNameThreads"] = QByteArray::number(ownnetwork::threadCount() - threads);
        // Twice as many new names as may be looked up at once, so the bound is reached for
        // certain. The first name still holds a place, hence the test expects MaxLookupsUnderway -
        // 1 new threads.
        for (int n = 0; n < 2 * hostlookup::MaxLookupsUnderway; ++n)
            hostlookup::firstIPv4Address("tevrano-silent-" + QByteArray::number(n) + ".test", 20ms);
        report["otherNamesThreads"] = QByteArray::number(ownnetwork::threadCount() - threads);
        clock.restart();
        // With every place taken, a further name must get an empty answer at once instead of
        // waiting for a place.
        report["beyond"] = hostlookup::firstIPv4Address("tevrano-one-more.test");
        report["beyondMs"] = QByteArray::number(clock.elapsed());

        // Once the program is to end, neither a lookup nor an echo waits.
        if (!ownnetwork::writeSysctl(IgnoreEchoes, "1")) {
            report["failure"] = "cannot make the namespace ignore echoes";
            return;
        }
        // Comes last because it ends waiting for the whole process: a step placed after it could
        // no longer measure an ordinary lookup or echo.
        interruption::request();
        clock.restart();
        report["lookupAtTheEnd"] = LookupHostIP(silent);
        report["lookupAtTheEndMs"] = QByteArray::number(clock.elapsed());
        clock.restart();
        // The kernel ignores echoes by now, so without the request to end, this call would wait
        // its full time for a reply.
        report["echoAtTheEnd"] = icmp::echo(htonl(0x7F000001)) ? "answered" : "none";
        report["echoAtTheEndMs"] = QByteArray::number(clock.elapsed());
    };

    all["datagramSocket"] = [](Report& report) {
        if (!ownnetwork::setLoopbackUp(true) || !ownnetwork::writeSysctl(PingGroupRange, "0 2147483647")) {
            // Reported as a skip, not a failure: a kernel may lack this setting, and then there is
            // nothing to test.
            report["skip"] = "cannot allow unprivileged ICMP sockets in the namespace";
            return;
        }
        // The child has root's rights and could open a raw socket as well, so this shows which of
        // the two kinds is preferred.
        const auto kind = icmp::usableEchoSocket();
        report["chosen"] = !kind ? "none" : *kind == icmp::EchoSocket::Datagram ? "datagram" : "raw";
        report["echo"] = icmp::echoOver(icmp::EchoSocket::Datagram, htonl(0x7F000001)) ? "answered" : "none";
        report["ping"] = ping("127.0.0.1");
    };
    return all;
}

}

// Qt Test runs the slots in this order, with rows from the slot of the same name ending in _data.
// The inOwnNetwork tests have no rows: each takes one report from a child and checks it.
class TestSystemValues : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void date_data();
    void date();
    void time_data();
    void time();
    void regionalTextsInEachDisplaySet_data();
    void regionalTextsInEachDisplaySet();
    void timeAsQtWritesIt_data();
    void timeAsQtWritesIt();
    void otherKinds_data();
    void otherKinds();
    void byPattern_data();
    void byPattern();

    void injectedPing_data();
    void injectedPing();

    void pingOfLoopback_data();
    void pingOfLoopback();
    void queuedEventRunsBeforeThePing();
    void pingWithoutPermissionIsToldOnce_data();
    void pingWithoutPermissionIsToldOnce();

    void inOwnNetworkLoopbackDown();
    void inOwnNetworkNothingSent();
    void inOwnNetworkHostsFile();
    void inOwnNetworkDatagramSocket();
    void inOwnNetworkStrayRepliesDoNotCount();
    void inOwnNetworkSilentNameServer();
};

void TestSystemValues::cleanup()
{
    // Qt Test calls cleanup() after each test function and each of its rows, also after a failed
    // one, so regional settings set by a test do not reach the next.
    RegionalSettingsProvider::clearOverride();
}

void TestSystemValues::date_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("1 March 2016") << QDate(2016, 3, 1) << QByteArray("01.03.2016");
    QTest::newRow("last day of a year") << QDate(2016, 12, 31) << QByteArray("31.12.2016");
    QTest::newRow("leap day") << QDate(2024, 2, 29) << QByteArray("29.02.2024");
    // The year is filled up to four digits, so the text keeps its width of ten characters.
    QTest::newRow("three-digit year") << QDate(999, 1, 5) << QByteArray("05.01.0999");
}

void TestSystemValues::date()
{
    QFETCH(QDate, today);
    // A region with other separators does not change the date's points.
    RegionalSettings settings = region(true, false, QStringLiteral("-"));
    settings.decimalSeparator = QStringLiteral(",");
    RegionalSettingsProvider::setOverride(settings);
    // The last second of the day: a clock read in another time zone than the given one could show
    // a different date.
    const SystemValues values(fixedClock(QDateTime(today, QTime(23, 59, 59))));
    // QTEST compares with the column "text" of the current row.
    QTEST(values.GetSystemValue(SystemValueKind(0), QByteArray()), "text");
}

void TestSystemValues::time_data()
{
    QTest::addColumn<RegionalSettings>("settings");
    QTest::addColumn<QTime>("now");
    QTest::addColumn<QByteArray>("text");

    // Three regions shared by the simple rows; rows that need other texts or separators make their
    // own.
    const RegionalSettings zeroColon = region(false, true);
    const RegionalSettings noZero = region(false, false);
    const RegionalSettings amPmBehind = region(true, false);
    QTest::newRow("24 h, leading zero, evening") << zeroColon << QTime(21, 5, 7) << QByteArray("21:05:07");
    QTest::newRow("24 h, leading zero, morning") << zeroColon << QTime(9, 5, 7) << QByteArray("09:05:07");
    QTest::newRow("24 h, leading zero, midnight") << zeroColon << QTime(0, 0, 0) << QByteArray("00:00:00");
    QTest::newRow("24 h, no leading zero, morning") << noZero << QTime(9, 5, 7) << QByteArray("9:05:07");
    QTest::newRow("24 h, no leading zero, midnight") << noZero << QTime(0, 10, 0) << QByteArray("0:10:00");
    QTest::newRow("24 h, no leading zero, evening") << noZero << QTime(23, 59, 59) << QByteArray("23:59:59");
    QTest::newRow("seconds carry no fraction") << zeroColon << QTime(21, 5, 7, 999) << QByteArray("21:05:07");

    QTest::newRow("12 h behind, morning") << amPmBehind << QTime(9, 5, 7) << QByteArray("9:05:07 am");
    QTest::newRow("12 h behind, evening") << amPmBehind << QTime(21, 5, 7) << QByteArray("9:05:07 pm");
    // The hours that a plain "hour - 12" gets wrong: 0:10 is 12:10 am, and 12:00 is 12:00 pm. From
    // 13:00 on, 12 is subtracted, and 11:59:59 stays as it is.
    QTest::newRow("12 h behind, after midnight") << amPmBehind << QTime(0, 10, 0) << QByteArray("12:10:00 am");
    QTest::newRow("12 h behind, noon") << amPmBehind << QTime(12, 0, 0) << QByteArray("12:00:00 pm");
    QTest::newRow("12 h behind, before noon") << amPmBehind << QTime(11, 59, 59) << QByteArray("11:59:59 am");
    QTest::newRow("12 h behind, one in the afternoon") << amPmBehind << QTime(13, 0, 0) << QByteArray("1:00:00 pm");
    QTest::newRow("12 h with leading zero and the region's texts")
        << region(true, true, QStringLiteral(":"), false, QStringLiteral("AM"), QStringLiteral("PM")) << QTime(9, 5, 7)
        << QByteArray("09:05:07 AM");
    // In Windows-1252, the display's set at start: what it lacks is "?", never
    // a multi-byte sequence.
    QTest::newRow("12 h before, afternoon, a designator the set lacks")
        << region(true, false, QStringLiteral(":"), true, QStringLiteral("오전"), QStringLiteral("오후"))
        << QTime(21, 5, 7) << QByteArray("?? 9:05:07");
    QTest::newRow("12 h before, after midnight")
        << region(true, false, QStringLiteral(":"), true, QStringLiteral("AM"), QStringLiteral("PM")) << QTime(0, 10, 0)
        << QByteArray("AM 12:10:00");
    // When the region gives no designators, "am" and "pm" are used, because a 12-hour time without
    // one would be ambiguous.
    QTest::newRow("12 h without texts of the region")
        << region(true, false, QStringLiteral(":"), false, QString(), QString()) << QTime(21, 5, 7)
        << QByteArray("9:05:07 pm");

    QTest::newRow("point separator") << region(false, true, QStringLiteral(".")) << QTime(21, 5, 7)
                                     << QByteArray("21.05.07");
    QTest::newRow("point separator, no zero")
        << region(false, false, QStringLiteral(".")) << QTime(9, 5, 7) << QByteArray("9.05.07");
    // An empty separator falls back to ":", as the fields would otherwise run together as
    // "090507".
    QTest::newRow("no separator from the region")
        << region(false, true, QString()) << QTime(9, 5, 7) << QByteArray("09:05:07");
    // The literal is split after each "\xB7" because the digits that follow are hex digits and
    // would be read as part of the escape.
    QTest::newRow("non-ASCII separator in Windows-1252") << region(false, true, QStringLiteral("·")) << QTime(9, 5, 7)
                                                         << QByteArray("09\xB7"
                                                                       "05\xB7"
                                                                       "07");
}

void TestSystemValues::time()
{
    QFETCH(RegionalSettings, settings);
    QFETCH(QTime, now);
    RegionalSettingsProvider::setOverride(settings);
    const SystemValues values(fixedClock(QDateTime(QDate(2016, 3, 1), now)));
    QTEST(values.GetSystemValue(SystemValueKind(1), QByteArray()), "text");
}

void TestSystemValues::regionalTextsInEachDisplaySet_data()
{
    // The sets are given by name and turned into a DisplayCharset in the test, so each name must
    // be one that fromName() knows.
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QByteArray>("text");
    // A morning in Greek: its designator and a middle dot between the fields.
    QTest::newRow("windows-1252") << "windows-1252"
                                  << QByteArray("9\xB7"
                                                "05\xB7"
                                                "07 ?.?.");
    QTest::newRow("latin-1") << "latin-1"
                             << QByteArray("9\xB7"
                                           "05\xB7"
                                           "07 ?.?.");
    QTest::newRow("LCD: pi and mu are in the ROM") << "hd44780-a00"
                                                   << QByteArray("9\xA5"
                                                                 "05\xA5"
                                                                 "07 \xF7.\xE4.");
    // Only here do the Greek letters take more than one byte each. In the single-byte sets above,
    // a letter is one byte, and one that the set lacks is a single "?".
    QTest::newRow("utf-8") << "utf-8" << QStringLiteral("9·05·07 π.μ.").toUtf8();
}

void TestSystemValues::regionalTextsInEachDisplaySet()
{
    QFETCH(QString, charset);
    QFETCH(QByteArray, text);
    const ScopedBoardCharset set(*DisplayCharset::fromName(charset));
    // The time below is 9:05:07, so the first of the two designators is used; the second is there
    // to be told apart from it.
    RegionalSettingsProvider::setOverride(
        region(true, false, QStringLiteral("·"), false, QStringLiteral("π.μ."), QStringLiteral("μ.μ.")));
    const SystemValues values(fixedClock(QDateTime(QDate(2016, 3, 1), QTime(9, 5, 7))));
    QCOMPARE(values.GetSystemValue(SystemValueKind(1), QByteArray()), text);
}

void TestSystemValues::timeAsQtWritesIt_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("charset");
    for (const char* charset : {"windows-1252", "utf-8"}) {
        // Eight locales in two sets give 16 rows. They differ in the separator, the leading zero,
        // the 12-hour clock and the place of the designator.
        for (const char* name : {"en_US", "de_DE", "en_GB", "fi_FI", "da_DK", "el_GR", "zh_CN", "hi_IN"})
            QTest::addRow("%s, %s", name, charset) << QString::fromLatin1(name) << QString::fromLatin1(charset);
    }
}

// For regions whose long format is just the fields, our text is Qt's own
// rendering of it without the time zone.
void TestSystemValues::timeAsQtWritesIt()
{
    QFETCH(QString, locale);
    QFETCH(QString, charset);
    const ScopedBoardCharset set(*DisplayCharset::fromName(charset));
    const QLocale qlocale(locale);
    QString format = qlocale.timeFormat(QLocale::LongFormat);
    // Takes the time zone letter out with the blank next to it: "h:mm:ss AP t" becomes "h:mm:ss
    // AP".
    format.remove(QStringLiteral(" t")).remove(QStringLiteral("t "));
    RegionalSettingsProvider::setOverride(RegionalSettings::fromLocale(qlocale));
    // Just after midnight and just after noon test the 12-hour wrap, a morning hour the leading
    // zero, and an evening hour the second designator.
    for (const QTime& now : {QTime(0, 10, 0), QTime(9, 5, 7), QTime(12, 30, 0), QTime(21, 5, 7)}) {
        const SystemValues values(fixedClock(QDateTime(QDate(2016, 3, 1), now)));
        // The expected text goes through the same board character set, so a character that the set
        // lacks is replaced alike on both sides.
        QCOMPARE(values.GetSystemValue(SystemValueKind(1), QByteArray()),
                 boardCharset().encode(qlocale.toString(now, format)).bytes);
    }
}

void TestSystemValues::otherKinds_data()
{
    QTest::addColumn<int>("kind");
    // True where the kind is unknown and the value has to be "?". Numbers below, just above and
    // far above the known kinds are tried.
    QTest::addColumn<bool>("question");
    QTest::newRow("date") << 0 << false;
    QTest::newRow("time") << 1 << false;
    QTest::newRow("a date by a pattern") << 3 << false;
    QTest::newRow("a time by a pattern") << 4 << false;
    QTest::newRow("kind 5") << 5 << true;
    QTest::newRow("kind -1") << -1 << true;
    QTest::newRow("largest kind") << int(std::numeric_limits<std::int32_t>::max()) << true;
}

// Only the ping lets other handlers run; every other kind gives its text at once.
void TestSystemValues::otherKinds()
{
    QFETCH(int, kind);
    QFETCH(bool, question);
    SystemValues::Services services = fixedClock(QDateTime(QDate(2016, 3, 1), QTime(9, 5, 7)));
    int probes = 0;
    // Counts instead of sending. A kind that wrongly took the path of the ping would show up in
    // probes.
    services.ping.echo = [&](Ipv4Address) -> std::optional<std::chrono::nanoseconds> {
        ++probes;
        return 0ns;
    };
    bool ran = false;
    // Queued behind the call below. If GetSystemValue() let the event loop run, this would set ran
    // too early.
    QMetaObject::invokeMethod(
        this, [&] { ran = true; }, Qt::QueuedConnection);
    // For the two pattern kinds, the address serves as a pattern without any field letters, so the
    // text that comes back is not empty.
    const QByteArray value = SystemValues(services).GetSystemValue(SystemValueKind(kind), QByteArray("127.0.0.1"));
    QCOMPARE(value == "?", question);
    QVERIFY(!value.isEmpty());
    QVERIFY(!ran);
    QCOMPARE(probes, 0);
    // The control: the event was really waiting, so its absence before was not for want of one. It
    // also has to run while the local it sets still exists.
    QCoreApplication::processEvents();
    QVERIFY(ran);
}

// A template's date and time by a Qt pattern: the region's names of days and
// months, in the display's character set.
void TestSystemValues::byPattern_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QByteArray>("text");

    // The C locale gives English names whatever the machine is set to.
    const QLocale english = QLocale::c();
    const QLocale german(QLocale::German, QLocale::Germany);
    const int date = int(SystemValueKind::DateByPattern);
    const int time = int(SystemValueKind::TimeByPattern);
    // 1 March 2016 was a Tuesday, so this row checks a name and numbers together.
    QTest::newRow("day and date") << date << QByteArray("ddd dd.MM.") << english << "windows-1252"
                                  << QByteArray("Tue 01.03.");
    QTest::newRow("day in German") << date << QByteArray("dddd") << german << "windows-1252" << QByteArray("Dienstag");
    QTest::newRow("month with an umlaut")
        << date << QByteArray("d. MMMM yyyy") << german << "windows-1252" << QByteArray("1. M\xE4rz 2016");
    QTest::newRow("the umlaut at its LCD code")
        << date << QByteArray("MMMM") << german << "hd44780-a00" << QByteArray("M\xE1rz");
    QTest::newRow("the umlaut in UTF-8") << date << QByteArray("MMMM") << german << "utf-8"
                                         << QByteArray("M\xC3\xA4rz");
    QTest::newRow("hours and minutes") << time << QByteArray("HH:mm") << english << "windows-1252"
                                       << QByteArray("09:05");
    QTest::newRow("a 12-hour clock") << time << QByteArray("h:mm:ss ap") << english << "windows-1252"
                                     << QByteArray("9:05:07 am");
    QTest::newRow("quoted text stays") << time << QByteArray("'at' H 'h'") << english << "windows-1252"
                                       << QByteArray("at 9 h");
    // Letters that mean a field only in a time pattern stay as they stand in a date pattern.
    QTest::newRow("a date pattern shows no time")
        << date << QByteArray("HH") << english << "windows-1252" << QByteArray("HH");
}

void TestSystemValues::byPattern()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, pattern);
    QFETCH(QLocale, locale);
    QFETCH(QString, charset);
    QFETCH(QByteArray, text);

    RegionalSettings region;
    // Only the locale is set here: the names of days and months come from it, and the pattern
    // decides the rest.
    region.locale = locale;
    RegionalSettingsProvider::setOverride(region);
    const ScopedBoardCharset inUse(*DisplayCharset::fromName(charset));
    const SystemValues values(fixedClock(QDateTime(QDate(2016, 3, 1), QTime(9, 5, 7))));
    const QByteArray value = values.GetSystemValue(SystemValueKind(kind), pattern);
    RegionalSettingsProvider::clearOverride();
    QCOMPARE(value, text);
}

void TestSystemValues::injectedPing_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<OptionalName>("localName");
    QTest::addColumn<QByteArray>("lookedUp");  // what the lookup gives
    QTest::addColumn<Echoes>("echoes");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArrayList>("names");  // what the lookup was asked
    QTest::addColumn<int>("probes");

    const OptionalName localName = QByteArray("this-pc");
    const QByteArray address = "10.0.0.7";
    // A ping is two echoes: the first probes whether the host answers, the second gives the time.
    // 400 us is 0 whole milliseconds.
    QTest::newRow("within a millisecond") << QByteArray("board") << localName << address << Echoes{300us, 400us}
                                          << QByteArray("0") << QByteArrayList{"board"} << 2;
    // The time is the second echo's, in whole milliseconds cut, not rounded.
    QTest::newRow("time of the measuring echo") << QByteArray("board") << localName << address << Echoes{90ms, 1900us}
                                                << QByteArray("1") << QByteArrayList{"board"} << 2;
    QTest::newRow("slow host") << QByteArray("board") << localName << address << Echoes{250ms, 250ms}
                               << QByteArray("250") << QByteArrayList{"board"} << 2;
    // Without an answer to the first echo, there must be no second, so a silent host costs one
    // wait and not two.
    QTest::newRow("probe unanswered") << QByteArray("board") << localName << address << Echoes{std::nullopt}
                                      << QByteArray("timeout") << QByteArrayList{"board"} << 1;
    QTest::newRow("measuring echo lost") << QByteArray("board") << localName << address << Echoes{1ms, std::nullopt}
                                         << QByteArray("timeout") << QByteArrayList{"board"} << 2;
    // An empty answer from the lookup means that the name has no address. It must end the ping
    // before anything is sent.
    QTest::newRow("name does not resolve") << QByteArray("nowhere") << localName << QByteArray() << Echoes{}
                                           << QByteArray("timeout") << QByteArrayList{"nowhere"} << 0;
    // The lookup's answer is checked again: 300 does not fit into a byte, so this is no address
    // and is not probed.
    QTest::newRow("lookup gives no address") << QByteArray("odd") << localName << QByteArray("300.1.1.1") << Echoes{}
                                             << QByteArray("timeout") << QByteArrayList{"odd"} << 0;
    QTest::newRow("all bits set is never probed")
        << QByteArray("255.255.255.255") << localName << QByteArray("255.255.255.255") << Echoes{}
        << QByteArray("timeout") << QByteArrayList{"255.255.255.255"} << 0;
    QTest::newRow("empty host pings this PC by its name") << QByteArray() << localName << address << Echoes{1ms, 2ms}
                                                          << QByteArray("2") << QByteArrayList{"this-pc"} << 2;
    // With neither a host nor a name of this machine, there is nothing to look up. The lookup must
    // not even be asked, so its list of names stays empty.
    QTest::newRow("empty host, no name of this PC")
        << QByteArray() << OptionalName() << address << Echoes{} << QByteArray("timeout") << QByteArrayList{} << 0;
    // The blanks have to reach the lookup unchanged: the host is not trimmed on the way.
    QTest::newRow("host text passed as it is") << QByteArray(" board ") << localName << address << Echoes{1ms, 3ms}
                                               << QByteArray("3") << QByteArrayList{" board "} << 2;
}

void TestSystemValues::injectedPing()
{
    QFETCH(QByteArray, host);
    QFETCH(OptionalName, localName);
    QFETCH(QByteArray, lookedUp);
    QFETCH(Echoes, echoes);

    // What the replaced services are asked is written down here and compared after the call; the
    // lambdas hold these locals by reference.
    QByteArrayList names;
    std::vector<Ipv4Address> probed;
    SystemValues::Services services = SystemValues::Services::system();
    services.ping.localHostName = [&] { return localName; };
    services.ping.firstIPv4Address = [&](const QByteArray& name) {
        names << name;
        return lookedUp;
    };
    services.ping.echo = [&](Ipv4Address target) -> std::optional<std::chrono::nanoseconds> {
        probed.push_back(target);
        // Gives the row's echoes in turn and no answer once they are used up. A call too many is
        // still recorded, so it shows in the count of probes.
        return probed.size() <= echoes.size() ? echoes[probed.size() - 1] : std::nullopt;
    };

    QTEST(SystemValues(services).GetSystemValue(SystemValueKind(2), host), "value");
    QTEST(names, "names");
    QTEST(int(probed.size()), "probes");
    // The address that is probed must be the one the lookup gave, in the network byte order that
    // inet_addr() returns. Rows without a probe skip the loop.
    for (Ipv4Address target : probed)
        QCOMPARE(target, Ipv4Address(::inet_addr(lookedUp.constData())));
}

void TestSystemValues::pingWithoutPermissionIsToldOnce_data()
{
    QTest::addColumn<bool>("permitted");
    QTest::newRow("no ICMP socket: told once") << false;
    QTest::newRow("an ICMP socket: nothing told") << true;
}

void TestSystemValues::pingWithoutPermissionIsToldOnce()
{
    QFETCH(bool, permitted);
    SystemValues::Services services = SystemValues::Services::system();
    int checks = 0;
    // Stands in for the check whether an ICMP socket can be opened, so the test runs alike with
    // and without that permission.
    services.echoSocketAvailable = [&] {
        ++checks;
        return permitted;
    };
    // Unanswered in both rows, so the pings below give "timeout" either way and only the notice
    // can differ.
    services.ping.echo = [](Ipv4Address) -> std::optional<std::chrono::nanoseconds> { return std::nullopt; };
    SystemValues values(services);
    QStringList told;
    values.setPingUnavailableNotice([&](const QString& text) { told << text; });
    // Other values do not ask.
    values.GetSystemValue(SystemValueKind(0), QByteArray());
    QCOMPARE(checks, 0);
    for (int ping = 0; ping < 3; ++ping)
        QCOMPARE(values.GetSystemValue(SystemValueKind(2), QByteArray("127.0.0.1")), QByteArray("timeout"));
    // Three pings, one check: the answer to the first is kept. The notice is given once without
    // permission and not at all with it.
    QCOMPARE(checks, 1);
    QCOMPARE(told.size(), permitted ? 0 : 1);
    if (!permitted) {
        QCOMPARE(told.first(), SystemValues::pingPermissionHint());
        // The hint has to name the value the user sees and both remedies, the group range and the
        // capability.
        for (const char* part : {"\"timeout\"", "net.ipv4.ping_group_range", "cap_net_raw", "setcap"})
            QVERIFY2(told.first().contains(QLatin1String(part)), part);
    }
}

void TestSystemValues::pingOfLoopback_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::newRow("address") << QByteArray("127.0.0.1");
    QTest::newRow("localhost") << QByteArray("localhost");
    QTest::newRow("another loopback address") << QByteArray("127.0.0.2");
}

void TestSystemValues::pingOfLoopback()
{
    // Whether the socket opens depends on the machine and the user, so its lack skips the test
    // instead of failing it.
    if (!anEchoSocketOpens())
        QSKIP("no ICMP socket can be opened: neither in the ping group nor CAP_NET_RAW");
    QFETCH(QByteArray, host);
    const QByteArray value = ping(host);
    QVERIFY2(isRoundTrip(value), value.constData());
}

void TestSystemValues::queuedEventRunsBeforeThePing()
{
    if (!anEchoSocketOpens())
        QSKIP("no ICMP socket can be opened: neither in the ping group nor CAP_NET_RAW");
    QStringList order;
    SystemValues::Services services = SystemValues::Services::system();
    // A copy taken before the service is replaced. The wrapper calls the copy; going through
    // services.ping.echo again would call the wrapper itself.
    const auto realEcho = services.ping.echo;
    services.ping.echo = [&](Ipv4Address address) {
        order << QStringLiteral("echo");
        // Arrives while the ping runs: must wait until the value is back.
        QMetaObject::invokeMethod(
            this, [&] { order << QStringLiteral("late"); }, Qt::QueuedConnection);
        return realEcho(address);
    };
    // Posted before the ping starts, so it must run before the first echo.
    QMetaObject::invokeMethod(
        this, [&] { order << QStringLiteral("queued"); }, Qt::QueuedConnection);

    const QByteArray value = SystemValues(services).GetSystemValue(SystemValueKind(2), QByteArray("127.0.0.1"));
    QVERIFY2(isRoundTrip(value), value.constData());
    // One "queued" and two echoes, with no "late" between them: events are let in before the ping,
    // not while it runs.
    QCOMPARE(order, (QStringList{"queued", "echo", "echo"}));

    // Now the two events posted from within the echoes may run. They write to the local list, so
    // they have to do so before the test returns.
    QCoreApplication::processEvents();
    QCOMPARE(order, (QStringList{"queued", "echo", "echo", "late", "late"}));
}

void TestSystemValues::inOwnNetworkLoopbackDown()
{
    // The macro declares report and leaves the test with a skip or a failure when the scenario
    // could not run, so the lines below find a complete report.
    OWN_NETWORK_SCENARIO(report, "loopbackDown");
    QCOMPARE(report.value("fresh"), QByteArray("timeout"));
    QCOMPARE(report.value("freshLocalhost"), QByteArray("timeout"));
    // The same namespace answers once its loopback is up: the timeouts are the loopback's.
    QVERIFY2(isRoundTrip(report.value("up")), report.value("up").constData());
    QCOMPARE(report.value("down"), QByteArray("timeout"));
}

void TestSystemValues::inOwnNetworkNothingSent()
{
    OWN_NETWORK_SCENARIO(report, "nothingSent");
    QCOMPARE(report.value("interfaces"), QByteArray("lo"));
    QVERIFY2(isRoundTrip(report.value("control")), report.value("control").constData());
    // The control ping sends a probe and a measuring echo, so the counters must have moved by at
    // least 2. Otherwise, the zeros below would prove nothing.
    QVERIFY(report.value("controlEchoes").toLongLong() >= 2);
    QVERIFY(report.value("controlPackets").toLongLong() >= 2);

    QCOMPARE(report.value("unresolvable"), QByteArray("timeout"));
    QCOMPARE(report.value("notAName"), QByteArray("timeout"));
    QCOMPARE(report.value("allBitsSet"), QByteArray("timeout"));
    QCOMPARE(report.value("echoes"), QByteArray("0"));
    QCOMPARE(report.value("packets"), QByteArray("0"));
}

void TestSystemValues::inOwnNetworkHostsFile()
{
    OWN_NETWORK_SCENARIO(report, "ownHostsFile");
    QCOMPARE(report.value("lookupEmpty"), QByteArray("127.0.0.5"));
    QVERIFY2(isRoundTrip(report.value("pingEmpty")), report.value("pingEmpty").constData());
    QCOMPARE(report.value("lookupSeveral"), QByteArray("127.0.0.7"));
    QVERIFY2(isRoundTrip(report.value("pingSeveral")), report.value("pingSeveral").constData());
}

void TestSystemValues::inOwnNetworkDatagramSocket()
{
    OWN_NETWORK_SCENARIO(report, "datagramSocket");
    // The datagram socket is taken wherever the group range allows it, although the child could
    // open a raw one.
    QCOMPARE(report.value("chosen"), QByteArray("datagram"));
    QCOMPARE(report.value("echo"), QByteArray("answered"));
    QVERIFY2(isRoundTrip(report.value("ping")), report.value("ping").constData());
}

void TestSystemValues::inOwnNetworkStrayRepliesDoNotCount()
{
    OWN_NETWORK_SCENARIO(report, "strayReplies");
    // Without a single stray reply sent, the two "none" below would hold for any receiver.
    QVERIFY(report.value("strays").toInt() > 0);
    QCOMPARE(report.value("raw"), QByteArray("none"));
    QCOMPARE(report.value("datagram"), QByteArray("none"));
    // The same echo is answered once the stack replies again.
    QCOMPARE(report.value("answering"), QByteArray("answered"));
}

void TestSystemValues::inOwnNetworkSilentNameServer()
{
    OWN_NETWORK_SCENARIO(report, "silentNameServer");
    // Checked first: a lookup that failed before asking would be empty as well.
    QVERIFY2(report.value("queries").toInt() > 0, "the lookup never reached the name server");
    QCOMPARE(report.value("lookup"), QByteArray());
    QCOMPARE(report.value("ping"), QByteArray("timeout"));
    // It waited for the name server as long as it may, and no longer.
    const qint64 lookupMs = report.value("lookupMs").toLongLong();
    const qint64 waitMs = hostlookup::LookupWait.count();
    // Allows 50 ms less for the clock's grain and 500 ms more for a busy machine. With a wait of
    // 2000 ms, for example, 1950 to 2499 would pass.
    QVERIFY2(lookupMs >= waitMs - 50 && lookupMs < waitMs + 500, report.value("lookupMs").constData());

    QCOMPARE(report.value("sameNameThreads"), QByteArray("0"));
    // The first name still holds one of the places.
    QCOMPARE(report.value("otherNamesThreads").toInt(), hostlookup::MaxLookupsUnderway - 1);
    QCOMPARE(report.value("beyond"), QByteArray());
    // Half the wait tells the two cases apart with room to spare: a refused lookup returns almost
    // at once, a waiting one takes the full time.
    QVERIFY2(report.value("beyondMs").toLongLong() < waitMs / 2, report.value("beyondMs").constData());

    QCOMPARE(report.value("lookupAtTheEnd"), QByteArray());
    QVERIFY2(report.value("lookupAtTheEndMs").toLongLong() < waitMs / 2, report.value("lookupAtTheEndMs").constData());
    QCOMPARE(report.value("echoAtTheEnd"), QByteArray("none"));
    // Measured against the echo's own wait, which is separate from the lookup's.
    QVERIFY2(report.value("echoAtTheEndMs").toLongLong() < icmp::EchoReplyWait.count() / 2,
             report.value("echoAtTheEndMs").constData());
}

int main(int argc, char** argv)
{
    // Must come before the QCoreApplication below: the child has to enter its namespaces while it
    // has no other thread, and it makes an application object of its own. A result of -1 means
    // that this is the ordinary test run.
    if (const int child = ownnetwork::runChildIfAsked(argc, argv, scenarios()); child >= 0)
        return child;
    QCoreApplication application(argc, argv);
    TestSystemValues test;
    // Written out because QTEST_GUILESS_MAIN would leave no place for the child's branch above.
    // This line tells Qt Test where the test's source lies.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_systemvalues.moc"
