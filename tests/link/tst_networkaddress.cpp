// The network addresses a port may be: what each form gives, and why a
// wrong one gives none.
#include "link/NetworkAddress.h"

#include <QTest>

// Makes the role known to Qt's meta-type system, through which the tables' typed columns store and
// fetch their values.
Q_DECLARE_METATYPE(NetworkAddress::Role)

class TestNetworkAddress : public QObject {
    Q_OBJECT
private slots:
    void addresses_data();
    void addresses();
    void wrongAddresses_data();
    void wrongAddresses();
    void onlyTheTwoFormsAreNetworkNames_data();
    void onlyTheTwoFormsAreNetworkNames();
};

void TestNetworkAddress::addresses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<NetworkAddress::Role>("role");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // What text() must give back: the tidied form, which differs from the name only in the last
    // row.
    QTest::addColumn<QString>("text");
    using Role = NetworkAddress::Role;
    QTest::newRow("a board by its address")
        << "socket://192.168.1.50:5800" << Role::Connect << "192.168.1.50" << 5800 << "socket://192.168.1.50:5800";
    // The name is kept as the host just as it was written; parsing does not turn it into an
    // address.
    QTest::newRow("a board by its name") << "socket://esp-lcd.local:23" << Role::Connect << "esp-lcd.local" << 23
                                         << "socket://esp-lcd.local:23";
    // Port 1 is the lowest allowed; the next row has the highest, 65535.
    QTest::newRow("the loopback by name")
        << "socket://localhost:1" << Role::Connect << "localhost" << 1 << "socket://localhost:1";
    // The brackets only part the address from the port: the host is kept without them, and text()
    // puts them back.
    QTest::newRow("an IPv6 board") << "socket://[fd00::50]:65535" << Role::Connect << "fd00::50" << 65535
                                   << "socket://[fd00::50]:65535";
    // The interface after the % stays part of the host, since a link-local address means nothing
    // without the link it is on.
    QTest::newRow("a link-local IPv6 board on its interface")
        << "socket://[fe80::50%wlan0]:5800" << Role::Connect << "fe80::50%wlan0" << 5800
        << "socket://[fe80::50%wlan0]:5800";
    QTest::newRow("listening on the loopback")
        << "listen://127.0.0.1:5800" << Role::Listen << "127.0.0.1" << 5800 << "listen://127.0.0.1:5800";
    QTest::newRow("listening on a LAN address")
        << "listen://192.168.1.20:5800" << Role::Listen << "192.168.1.20" << 5800 << "listen://192.168.1.20:5800";
    QTest::newRow("listening on the IPv6 loopback")
        << "listen://[::1]:5800" << Role::Listen << "::1" << 5800 << "listen://[::1]:5800";
    QTest::newRow("blanks around, the scheme in capitals")
        << "  SOCKET://10.0.0.7:80 " << Role::Connect << "10.0.0.7" << 80 << "socket://10.0.0.7:80";
}

void TestNetworkAddress::addresses()
{
    QFETCH(QString, name);
    QFETCH(NetworkAddress::Role, role);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, text);
    QVERIFY(NetworkAddress::isNetworkName(name));
    QString problem;
    const std::optional<NetworkAddress> address = NetworkAddress::parse(name, &problem);
    // On failure the message shows the reason that parse() wrote, which tells more than a missing
    // value.
    QVERIFY2(address, qPrintable(problem));
    QCOMPARE(address->role, role);
    QCOMPARE(address->host, host);
    QCOMPARE(int(address->port), port);
    QCOMPARE(address->text(), text);
    // The text it gives names the same address again.
    QCOMPARE(NetworkAddress::parse(address->text()), address);
}

// Each reason is the start of the message that parse() must give, worded for the user: it quotes
// the wrong part or shows the form to write.
void TestNetworkAddress::wrongAddresses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("nothing after the scheme") << "socket://"
                                              << "socket:// needs a host and a port: socket://HOST:PORT";
    QTest::newRow("no port") << "socket://host"
                             << "it needs a port after the host: socket://HOST:PORT";
    // A colon with nothing behind it is told as a missing port, not as a port that is no number.
    QTest::newRow("a colon and no port") << "socket://host:"
                                         << "it needs a port after the host: socket://HOST:PORT";
    // A number outside the range is quoted bare, while text that is no number is quoted in
    // quotation marks, as in the rows for "http" and "-1".
    QTest::newRow("port 0") << "socket://host:0"
                            << "its port, 0, is not from 1 to 65535";
    QTest::newRow("a port too high") << "socket://host:99999"
                                     << "its port, 99999, is not from 1 to 65535";
    QTest::newRow("a port that is no number") << "socket://host:http"
                                              << "its port, \"http\", is no number from 1 to 65535";
    // Everything behind the colon is taken as the port, so a path ends up in it and is refused
    // with it.
    QTest::newRow("a path after the port") << "socket://host:5800/lcd"
                                           << "its port, \"5800/lcd\", is no number from 1 to 65535";
    // The sign makes it no number at all, so the message is not the one for a port out of range.
    QTest::newRow("a negative port") << "socket://host:-1"
                                     << "its port, \"-1\", is no number from 1 to 65535";
    QTest::newRow("no host") << "socket://:5800"
                             << "socket:// needs a host before the port: socket://HOST:PORT";
    // Blanks are dropped only around the whole name; one inside the host is an error.
    QTest::newRow("a blank in the host") << "socket://my board:5800"
                                         << "\"my board\" is no host name or address";
    QTest::newRow("a user before the host") << "socket://me@host:5800"
                                            << "\"me@host\" is no host name or address";
    // 300 is above the 255 that a part of an IPv4 address can hold, and the host may not then pass
    // as a name made of digits and dots.
    QTest::newRow("no IPv4 address") << "socket://300.1.2.3:5800"
                                     << "\"300.1.2.3\" is no host name or address";
    QTest::newRow("an IPv4 address in short form") << "socket://127.1:5800"
                                                   << "\"127.1\" is no host name or address";
    // Without brackets the port cannot be told from the address's last group. The advice takes
    // what follows the last colon, 5800, as the port and puts the rest, fd00::50, in brackets.
    QTest::newRow("IPv6 without brackets") << "socket://fd00::50:5800"
                                           << "an IPv6 address goes in brackets: socket://[fd00::50]:PORT";
    QTest::newRow("an unclosed bracket") << "socket://[fd00::50:5800"
                                         << "\"[fd00::50:5800\" lacks its closing bracket";
    QTest::newRow("no IPv6 address in brackets") << "socket://[board]:5800"
                                                 << "\"board\" is no IPv6 address";
    // A % promises an interface name; with nothing after it the address is refused, though
    // fe80::50%wlan0 is accepted.
    QTest::newRow("an interface without its name") << "socket://[fe80::50%]:5800"
                                                   << "\"fe80::50%\" is no IPv6 address";
    QTest::newRow("listening with no address") << "listen://:5800"
                                               << "listen:// needs a host before the port: listen://ADDRESS:PORT";
    QTest::newRow("listening without a port") << "listen://127.0.0.1"
                                              << "it needs a port after the host: listen://ADDRESS:PORT";
    QTest::newRow("listening on a name") << "listen://localhost:5800"
                                         << "listen:// takes an address of this machine, not a name";
    QTest::newRow("listening on every IPv4 network") << "listen://0.0.0.0:5800"
                                                     << "0.0.0.0 stands for every network, and listen:// listens on "
                                                        "one address only";
    QTest::newRow("listening on every IPv6 network") << "listen://[::]:5800"
                                                     << ":: stands for every network";
    QTest::newRow("listening on every IPv4 network, written as IPv6") << "listen://[::ffff:0.0.0.0]:5800"
                                                                      << "::ffff:0.0.0.0 stands for every network";
    // Multicast and broadcast addresses are well formed but belong to no single machine, so they
    // are refused for listening with a reason of their own.
    QTest::newRow("listening on a multicast address") << "listen://224.0.0.251:5800"
                                                      << "224.0.0.251 is no address of this machine";
    QTest::newRow("listening on an IPv6 multicast address") << "listen://[ff02::1]:5800"
                                                            << "ff02::1 is no address of this machine";
    QTest::newRow("listening on a broadcast address") << "listen://255.255.255.255:5800"
                                                      << "255.255.255.255 is no address of this machine";
}

void TestNetworkAddress::wrongAddresses()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    // The scheme alone makes a network name, however wrong the rest is; the refusal and its reason
    // come from parse().
    QVERIFY(NetworkAddress::isNetworkName(name));
    QString problem;
    QVERIFY(!NetworkAddress::parse(name, &problem));
    // Only the start is compared, so a row may leave out how the message goes on.
    QVERIFY2(problem.startsWith(reason), qPrintable(problem));
}

void TestNetworkAddress::onlyTheTwoFormsAreNetworkNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("network");
    QTest::newRow("socket://") << "socket://x" << true;
    QTest::newRow("listen://") << "listen://x" << true;
    QTest::newRow("a COM name") << "COM1" << false;
    QTest::newRow("a device") << "/dev/ttyACM0" << false;
    QTest::newRow("a by-id name") << "usb-Arduino_Uno_7583-if00" << false;
    QTest::newRow("another scheme") << "tcp://host:23" << false;
    QTest::newRow("a host and port alone") << "host:23" << false;
    QTest::newRow("empty") << "" << false;
}

void TestNetworkAddress::onlyTheTwoFormsAreNetworkNames()
{
    QFETCH(QString, name);
    QFETCH(bool, network);
    QCOMPARE(NetworkAddress::isNetworkName(name), network);
    // Called with a name of another kind, parse() must still refuse it and give a reason, even for
    // an empty name.
    if (!network) {
        QString problem;
        QVERIFY(!NetworkAddress::parse(name, &problem));
        QVERIFY(!problem.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestNetworkAddress)
#include "tst_networkaddress.moc"
