// Tevrano on a private session bus: the engine without a window offers its
// interface, the test calls it over the bus as another program would, and a
// pseudo-terminal stands in for the board.
#include "app/bus/BusNames.h"
#include "app/bus/BusService.h"
#include "app/core/Engine.h"
#include "tests/fixtures/link/PluggableBoard.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/mpris/PrivateSessionBus.h"
#include "tests/fixtures/notices/NoticeRecorder.h"
#include "tests/fixtures/serial/PortHolderProcess.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>

namespace {

// Receives the service's PropertiesChanged signals.
class PropertyWatch : public QObject {
    Q_OBJECT
public:
    QList<QVariantMap> changes;

public slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
    {
        if (interface == bus::Interface)
            changes << changed;
    }
};

}

class TestBusService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void instanceNames_data();
    void instanceNames();
    void theInterfaceIsIntrospectable();
    void refusedArguments_data();
    void refusedArguments();
    void aValueIsSetReadExpiresAndIsCleared();
    void theBoardReadsWhatTheBusSet();
    void sendLineGoesToTheBoard();
    void sendLineIsRefusedWhileThePortIsClosed();
    void propertiesAndTheirChanges();
    void aSecondInstanceTakesANameOfItsOwn();
    void releasedWhileTheScriptRunsAndTakenBack_data();
    void releasedWhileTheScriptRunsAndTakenBack();
    void takenBackWhileAnotherProgramHoldsIt();
    void aClosedPortIsNeitherReleasedNorTakenBack();
    void withoutReconnectTheBoardsReturnTakesNothingBack();
    void openAndCloseEndTheRelease();

private:
    // The board on a path of the test's own, the link on it with reconnect on.
    bool openBoard(PluggableBoard& board, bool reconnect = true);

    // A call from the test's own connection, as another program makes it.
    QDBusMessage call(const QString& method, const QVariantList& arguments,
                      const QString& service = bus::ApplicationId);
    QVariant property(const QString& name);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<PrivateSessionBus> bus;
    QDBusConnection serviceBus{QString()};
    std::unique_ptr<NoticeRecorder> notices;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<BusService> service;
};

void TestBusService::initTestCase()
{
    PtyPair::pointAllPortsNowhere();
    bus = std::make_unique<PrivateSessionBus>();
    QVERIFY2(bus->isValid(), qPrintable(bus->error()));
    // The service has a connection of its own, as the program has.
    serviceBus = QDBusConnection::connectToBus(bus->address(), QStringLiteral("tevrano-service"));
    QVERIFY(serviceBus.isConnected());
}

void TestBusService::init()
{
    // A board of an earlier test is not this test's.
    PtyPair::pointAllPortsNowhere();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("dev"))));
    notices = std::make_unique<NoticeRecorder>();
    engine = std::make_unique<Engine>(serviceBus);
    engine->FormCreate();
    SerialRoots roots;
    roots.dev = dir->filePath(QStringLiteral("dev"));
    engine->link().setSerialRoots(roots);
    service = std::make_unique<BusService>(*engine, bus::ApplicationId);
    QVERIFY2(service->start(serviceBus), qPrintable(service->error()));
    QCOMPARE(service->serviceName(), bus::ApplicationId);
}

void TestBusService::cleanup()
{
    service.reset();
    engine.reset();
    notices.reset();
    dir.reset();
}

bool TestBusService::openBoard(PluggableBoard& board, bool reconnect)
{
    if (!board.plugIn())
        return false;
    engine->link().setReconnect(reconnect);
    engine->link().setChosenPort(board.path());
    engine->link().BtnComOpenClick();
    return engine->link().portCountsOpen();
}

QDBusMessage TestBusService::call(const QString& method, const QVariantList& arguments, const QString& service)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, bus::ObjectPath, bus::Interface, method);
    message.setArguments(arguments);
    // The service answers on this thread: its events run while the test waits.
    return bus->connection().call(message, QDBus::BlockWithGui, 5000);
}

QVariant TestBusService::property(const QString& name)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        bus::ApplicationId, bus::ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << bus::Interface << name;
    const QDBusMessage reply = bus->connection().call(message, QDBus::BlockWithGui, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

void TestBusService::instanceNames_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("name");
    QTest::newRow("the default file") << QStringLiteral("/home/u/.config/tevrano/tevrano.conf")
                                      << QStringLiteral("io.github.tevrano.Tevrano");
    QTest::newRow("tevrano.conf anywhere")
        << QStringLiteral("/tmp/x/tevrano.conf") << QStringLiteral("io.github.tevrano.Tevrano");
    QTest::newRow("the template unit's lcd")
        << QStringLiteral("/home/u/.config/tevrano/lcd.conf") << QStringLiteral("io.github.tevrano.Tevrano.lcd");
    QTest::newRow("a dash and a dot") << QStringLiteral("/c/my-board.v2.conf")
                                      << QStringLiteral("io.github.tevrano.Tevrano.my_board_v2");
    QTest::newRow("a digit first") << QStringLiteral("/c/2nd.conf") << QStringLiteral("io.github.tevrano.Tevrano._2nd");
    QTest::newRow("an umlaut") << QStringLiteral("/c/k\u00fcche.conf")
                               << QStringLiteral("io.github.tevrano.Tevrano.k_che");
    QTest::newRow("no base name") << QStringLiteral("/c/.conf") << QStringLiteral("io.github.tevrano.Tevrano._");
}

void TestBusService::instanceNames()
{
    QFETCH(QString, settings);
    QFETCH(QString, name);
    QCOMPARE(bus::serviceNameOf(bus::instanceOf(settings)), name);
}

void TestBusService::theInterfaceIsIntrospectable()
{
    QDBusMessage message = QDBusMessage::createMethodCall(bus::ApplicationId, bus::ObjectPath,
                                                          QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                          QStringLiteral("Introspect"));
    const QDBusMessage reply = bus->connection().call(message, QDBus::BlockWithGui, 5000);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // Every method with its arguments' types, every property with its type
    // and access, as the README documents them.
    QXmlStreamReader xml(reply.arguments().constFirst().toString());
    QStringList found;
    bool inInterface = false;
    QString member;
    QString signature;
    while (!xml.atEnd()) {
        xml.readNext();
        const auto attribute = [&](const char* name) { return xml.attributes().value(QLatin1String(name)).toString(); };
        if (xml.isStartElement() && xml.name() == QLatin1String("interface"))
            inInterface = attribute("name") == bus::Interface;
        if (!inInterface)
            continue;
        if (xml.isStartElement() && xml.name() == QLatin1String("method")) {
            member = attribute("name");
            signature.clear();
        } else if (xml.isStartElement() && xml.name() == QLatin1String("arg")) {
            signature += attribute("direction") + QLatin1Char(' ') + attribute("type") + QLatin1Char(' ');
        } else if (xml.isEndElement() && xml.name() == QLatin1String("method")) {
            found << QStringLiteral("method %1(%2)").arg(member, signature.trimmed());
        } else if (xml.isStartElement() && xml.name() == QLatin1String("property")) {
            found << QStringLiteral("property %1 %2 %3").arg(attribute("name"), attribute("type"), attribute("access"));
        } else if (xml.isEndElement() && xml.name() == QLatin1String("interface")) {
            inInterface = false;
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(found,
             (QStringList{
                 "method SetValue(in s in s)",
                 "method SetValueFor(in s in s in u)",
                 "method ClearValue(in s)",
                 "method ReleasePort(in u)",
                 "method TakePort()",
                 "method SendLine(in s)",
                 "property PortState s read",
                 "property PortDevice s read",
                 "property PortText s read",
                 "property ScriptRunning b read",
                 "property ScriptLine i read",
                 "property LastError s read",
             }));
}

void TestBusService::refusedArguments_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");

    const QString badName = bus::ErrorPrefix + QStringLiteral("InvalidName");
    const QString badText = bus::ErrorPrefix + QStringLiteral("InvalidText");
    const QString badSeconds = bus::ErrorPrefix + QStringLiteral("InvalidSeconds");
    const QString badLine = bus::ErrorPrefix + QStringLiteral("InvalidLine");
    const auto set = [](const QString& name, const QString& text) { return QVariantList{name, text}; };
    QTest::newRow("an empty name") << "SetValue" << set(QString(), QStringLiteral("1")) << badName
                                   << "the name is empty";
    QTest::newRow("65 characters") << "SetValue" << set(QString(65, QLatin1Char('n')), QStringLiteral("1")) << badName
                                   << "the name has 65 characters, more than 64";
    QTest::newRow("a blank in the name") << "SetValue" << set(QStringLiteral("unread mail"), QStringLiteral("1"))
                                         << badName << "the name holds U+0020: a name is letters, digits and \"_\"";
    QTest::newRow("shell characters in the name")
        << "SetValue" << set(QStringLiteral("x;reboot"), QStringLiteral("1")) << badName
        << "the name holds \";\": a name is letters, digits and \"_\"";
    QTest::newRow("501 bytes") << "SetValue" << set(QStringLiteral("t"), QString(501, QLatin1Char('x'))) << badText
                               << "the text has 501 bytes, more than 500";
    QTest::newRow("a carriage return in the text")
        << "SetValue" << set(QStringLiteral("t"), QStringLiteral("1\rSCRIPT_STOP")) << badText
        << "the text holds the control character U+000D, which a board's line cannot carry";
    QTest::newRow("0 seconds") << "SetValueFor" << QVariantList{QStringLiteral("t"), QStringLiteral("1"), 0u}
                               << badSeconds << "0 seconds is not from 1 to 31536000 (365 days)";
    QTest::newRow("over 365 days") << "SetValueFor" << QVariantList{QStringLiteral("t"), QStringLiteral("1"), 31536001u}
                                   << badSeconds << "31536001 seconds is not from 1 to 31536000 (365 days)";
    QTest::newRow("a bad name with seconds")
        << "SetValueFor" << QVariantList{QStringLiteral("a-b"), QStringLiteral("1"), 5u} << badName
        << "the name holds \"-\": a name is letters, digits and \"_\"";
    QTest::newRow("clearing a bad name") << "ClearValue" << QVariantList{QStringLiteral("a.b")} << badName
                                         << "the name holds \".\": a name is letters, digits and \"_\"";
    QTest::newRow("an empty line") << "SendLine" << QVariantList{QString()} << badLine
                                   << "the line is empty: nothing was sent";
    QTest::newRow("two lines in one") << "SendLine" << QVariantList{QStringLiteral("A\rSCRIPT_START")} << badLine
                                      << "the line holds the control character U+000D, which a board's line cannot "
                                         "carry";
    QTest::newRow("a line over 500 bytes") << "SendLine" << QVariantList{QString(501, QLatin1Char('l'))} << badLine
                                           << "the line has 501 bytes, more than 500";
    QTest::newRow("released for 0 s") << "ReleasePort" << QVariantList{0u} << badSeconds
                                      << "0 seconds is not from 1 to 3600";
    QTest::newRow("released for over an hour")
        << "ReleasePort" << QVariantList{3601u} << badSeconds << "3601 seconds is not from 1 to 3600";
    QTest::newRow("seconds as a signed number")
        << "SetValueFor" << QVariantList{QStringLiteral("t"), QStringLiteral("1"), 5}
        << QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod") << QString();
}

void TestBusService::refusedArguments()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, error);
    QFETCH(QString, message);
    const QDBusMessage reply = call(method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), error);
    if (!message.isEmpty())
        QCOMPARE(reply.errorMessage(), message);
    QVERIFY(engine->pushedValues().names().isEmpty());
    QCOMPARE(notices->count(), 0);
}

void TestBusService::aValueIsSetReadExpiresAndIsCleared()
{
    QCOMPARE(call(QStringLiteral("SetValue"), {QStringLiteral("outside"), QStringLiteral("21 \u00b0C")}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(engine->pushedValues().value(u"outside"),
             QByteArray("21 \xB0"
                        "C"));
    QCOMPARE(call(QStringLiteral("SetValueFor"), {QStringLiteral("build"), QStringLiteral("green"), 1u}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(engine->pushedValues().value(u"build"), QByteArray("green"));
    QTRY_COMPARE_WITH_TIMEOUT(engine->pushedValues().value(u"build"), QByteArray("?"), 3000);
    QCOMPARE(call(QStringLiteral("ClearValue"), {QStringLiteral("outside")}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(engine->pushedValues().value(u"outside"), QByteArray("?"));

    // The 257th name is one too many.
    for (int n = 0; n < PushedValues::MaxNames; ++n)
        QVERIFY(!engine->pushedValues().setValue(QStringLiteral("v%1").arg(n), QStringLiteral("x")));
    const QDBusMessage refused = call(QStringLiteral("SetValue"), {QStringLiteral("more"), QStringLiteral("x")});
    QCOMPARE(refused.errorName(), bus::ErrorPrefix + QStringLiteral("TooManyValues"));
    QCOMPARE(refused.errorMessage(),
             QStringLiteral("256 names hold a value already, the most there may be: clear one first"));
}

void TestBusService::theBoardReadsWhatTheBusSet()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.mapTo(1);
    engine->link().BtnComOpenClick();
    QVERIFY(engine->link().portCountsOpen());
    const auto ask = [&](const QByteArray& name) {
        pty.write("GET_VAR:" + name + '\r');
        return pty.readLines(1, 3000).value(0);
    };
    QCOMPARE(ask("mail"), QByteArray("Value=?"));
    QCOMPARE(call(QStringLiteral("SetValue"), {QStringLiteral("mail"), QStringLiteral("3 new")}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(ask("mail"), QByteArray("Value=3 new"));
    QCOMPARE(call(QStringLiteral("SetValueFor"), {QStringLiteral("mail"), QStringLiteral("4 new"), 1u}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(ask("mail"), QByteArray("Value=4 new"));
    QTRY_COMPARE_WITH_TIMEOUT(ask("mail"), QByteArray("Value=?"), 3000);
    QCOMPARE(call(QStringLiteral("SetValue"), {QStringLiteral("mail"), QStringLiteral("5 new")}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(call(QStringLiteral("ClearValue"), {QStringLiteral("mail")}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(ask("mail"), QByteArray("Value=?"));
    QCOMPARE(notices->count(), 0);
}

void TestBusService::sendLineGoesToTheBoard()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.mapTo(1);
    engine->link().BtnComOpenClick();
    QVERIFY(engine->link().portCountsOpen());
    // As the debug box sends it: in the display's character set.
    QCOMPARE(call(QStringLiteral("SendLine"), {QStringLiteral("PAGE=2 21 \u00b0C")}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(pty.read(2000, "\r"),
             QByteArray("PAGE=2 21 \xB0"
                        "C\r"));
}

void TestBusService::sendLineIsRefusedWhileThePortIsClosed()
{
    const QDBusMessage reply = call(QStringLiteral("SendLine"), {QStringLiteral("HELLO")});
    QCOMPARE(reply.errorName(), bus::ErrorPrefix + QStringLiteral("PortNotOpen"));
    QVERIFY2(reply.errorMessage().startsWith(QStringLiteral("the port is not open (")),
             qPrintable(reply.errorMessage()));
    QVERIFY(reply.errorMessage().endsWith(QStringLiteral("): nothing was sent")));
}

void TestBusService::propertiesAndTheirChanges()
{
    PropertyWatch watch;
    QVERIFY(bus->connection().connect(
        bus::ApplicationId, bus::ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), &watch, SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
    QCOMPARE(property(QStringLiteral("PortState")).toString(), QStringLiteral("closed"));
    QCOMPARE(property(QStringLiteral("ScriptRunning")).toBool(), false);
    QCOMPARE(property(QStringLiteral("LastError")).toString(), QString());

    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.mapTo(1);
    engine->link().BtnComOpenClick();
    QTRY_VERIFY(!watch.changes.isEmpty() && watch.changes.last().value(QStringLiteral("PortState")) == "open");
    QCOMPARE(watch.changes.last().value(QStringLiteral("PortDevice")).toString(), pty.slavePath());
    QCOMPARE(property(QStringLiteral("PortState")).toString(), QStringLiteral("open"));
    QCOMPARE(property(QStringLiteral("PortDevice")).toString(), pty.slavePath());
    QCOMPARE(property(QStringLiteral("PortText")).toString(), engine->link().deviceText());

    watch.changes.clear();
    engine->script().setScriptText(QStringLiteral("A\nB\nC\n"));
    engine->script().BtnStartClick();
    QTRY_VERIFY(!watch.changes.isEmpty() && watch.changes.last().value(QStringLiteral("ScriptRunning")).toBool());
    // The line moves on with the ticks.
    QTRY_VERIFY(property(QStringLiteral("ScriptLine")).toInt() > 0);
    engine->script().BtnStopClick();
    QTRY_VERIFY(watch.changes.last().value(QStringLiteral("ScriptRunning"), true).toBool() == false);

    watch.changes.clear();
    showMessage(QStringLiteral("Error : cant open comport"), QStringLiteral("busy"));
    QTRY_COMPARE(watch.changes.value(0).value(QStringLiteral("LastError")).toString(),
                 QStringLiteral("Error : cant open comport: busy"));
    QCOMPARE(property(QStringLiteral("LastError")).toString(), QStringLiteral("Error : cant open comport: busy"));
    // Only what changed is told.
    QCOMPARE(watch.changes.value(0).keys(), QStringList{QStringLiteral("LastError")});
}

void TestBusService::aSecondInstanceTakesANameOfItsOwn()
{
    QDBusConnection otherBus = QDBusConnection::connectToBus(bus->address(), QStringLiteral("tevrano-second"));
    {
        Engine second(otherBus);
        BusService secondService(second, bus::ApplicationId);
        QVERIFY2(secondService.start(otherBus), qPrintable(secondService.error()));
        QCOMPARE(secondService.serviceName(), QStringLiteral("io.github.tevrano.Tevrano.Instance2"));
        // Each answers under its own name, with its own values.
        QCOMPARE(call(QStringLiteral("SetValue"), {QStringLiteral("who"), QStringLiteral("second")},
                      secondService.serviceName())
                     .type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(second.pushedValues().value(u"who"), QByteArray("second"));
        QCOMPARE(engine->pushedValues().value(u"who"), QByteArray("?"));
    }
    // Gone with it.
    QTRY_VERIFY(
        !bus->connection().interface()->isServiceRegistered(QStringLiteral("io.github.tevrano.Tevrano.Instance2")));
    QDBusConnection::disconnectFromBus(QStringLiteral("tevrano-second"));
}

void TestBusService::releasedWhileTheScriptRunsAndTakenBack_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("TakePort") << QStringLiteral("TakePort");
    QTest::newRow("the seconds have passed") << QStringLiteral("expiry");
    QTest::newRow("the board is back after its reset") << QStringLiteral("return");
}

void TestBusService::releasedWhileTheScriptRunsAndTakenBack()
{
    QFETCH(QString, way);
    SerialLink& link = engine->link();
    PluggableBoard board(dir->filePath(QStringLiteral("dev/ttyBoard")));
    QVERIFY(openBoard(board));
    engine->script().setScriptText(QStringLiteral("SPEED=10\nTICK\n"));
    engine->script().BtnStartClick();
    QVERIFY(engine->script().running());
    QCOMPARE(board.board()->readLines(1).value(0), QByteArray("TICK"));

    const uint seconds = way == QLatin1String("expiry") ? 1 : 60;
    QCOMPARE(call(QStringLiteral("ReleasePort"), {seconds}).type(), QDBusMessage::ReplyMessage);
    QVERIFY(link.released());
    QVERIFY(!link.portCountsOpen());
    QVERIFY(!link.ComPort().Connected());
    QCOMPARE(link.deviceText(), QStringLiteral("released for an upload"));
    QCOMPARE(property(QStringLiteral("PortState")).toString(), QStringLiteral("released"));
    QCOMPARE(property(QStringLiteral("PortText")).toString(), QStringLiteral("released for an upload"));

    // Another program opens the device meanwhile, as an uploader does, and
    // the script goes on as while a board is away.
    {
        PortHolderProcess uploader;
        QVERIFY(uploader.start(board.board()->slavePath()));
        QTest::qWait(100);
        QVERIFY(engine->script().running());
        QVERIFY(link.released());
    }
    // No error, no message box: a release is no fault.
    QCOMPARE(notices->count(), 0);

    if (way == QLatin1String("TakePort")) {
        QCOMPARE(call(QStringLiteral("TakePort"), {}).type(), QDBusMessage::ReplyMessage);
    } else if (way == QLatin1String("return")) {
        // The upload resets the board: its device goes and comes back.
        board.unplug();
        QTest::qWait(2 * SerialLink::RetryIntervalMs);
        QVERIFY(link.released());
        QVERIFY(board.plugIn());
    }
    QTRY_VERIFY_WITH_TIMEOUT(link.portCountsOpen(), 5000);
    QVERIFY(!link.released());
    QCOMPARE(link.deviceText(), QStringLiteral("open: %1").arg(board.path()));
    QTRY_COMPARE(property(QStringLiteral("PortState")).toString(), QStringLiteral("open"));
    // The script's lines reach the board again.
    QVERIFY(board.board()->read(2000, "TICK\r").contains("TICK\r"));
    QVERIFY(engine->script().running());
    QCOMPARE(notices->count(), 0);
}

void TestBusService::takenBackWhileAnotherProgramHoldsIt()
{
    // Taken back too early, while the uploader still has the device: the link
    // waits, says who holds it, and opens it once it is let go.
    SerialLink& link = engine->link();
    PluggableBoard board(dir->filePath(QStringLiteral("dev/ttyBoard")));
    QVERIFY(openBoard(board));
    QCOMPARE(call(QStringLiteral("ReleasePort"), {30u}).type(), QDBusMessage::ReplyMessage);
    PortHolderProcess uploader;
    QVERIFY(uploader.start(board.board()->slavePath()));
    QCOMPARE(call(QStringLiteral("TakePort"), {}).type(), QDBusMessage::ReplyMessage);
    QVERIFY(!link.released());
    const QString held =
        QStringLiteral("in use by %1 (pid %2)").arg(PortHolderProcess::programName()).arg(uploader.pid());
    QTRY_VERIFY_WITH_TIMEOUT(link.deviceText().contains(held), 3000);
    QVERIFY(link.waiting());
    QVERIFY(!link.portCountsOpen());
    uploader.stop();
    QTRY_VERIFY_WITH_TIMEOUT(link.portCountsOpen(), SerialLink::MaxRetryIntervalMs + 1000);
    link.SendLine("BACK");
    QCOMPARE(board.board()->read(1000, "\r"), QByteArray("BACK\r"));
    QCOMPARE(notices->count(), 0);
}

void TestBusService::aClosedPortIsNeitherReleasedNorTakenBack()
{
    SerialLink& link = engine->link();
    QCOMPARE(call(QStringLiteral("ReleasePort"), {30u}).type(), QDBusMessage::ReplyMessage);
    QVERIFY(!link.released());
    QCOMPARE(property(QStringLiteral("PortState")).toString(), QStringLiteral("closed"));
    // A port the user closed stays closed.
    PluggableBoard board(dir->filePath(QStringLiteral("dev/ttyBoard")));
    QVERIFY(board.plugIn());
    link.setChosenPort(board.path());
    QCOMPARE(call(QStringLiteral("TakePort"), {}).type(), QDBusMessage::ReplyMessage);
    QVERIFY(!link.portCountsOpen());
    QVERIFY(!link.waiting());
    QCOMPARE(notices->count(), 0);
}

void TestBusService::withoutReconnectTheBoardsReturnTakesNothingBack()
{
    SerialLink& link = engine->link();
    PluggableBoard board(dir->filePath(QStringLiteral("dev/ttyBoard")));
    QVERIFY(openBoard(board, false));
    QCOMPARE(call(QStringLiteral("ReleasePort"), {60u}).type(), QDBusMessage::ReplyMessage);
    board.unplug();
    QVERIFY(board.plugIn());
    QTest::qWait(4 * SerialLink::RetryIntervalMs);
    QVERIFY(link.released());
    QVERIFY(!link.ComPort().Connected());
    QCOMPARE(call(QStringLiteral("TakePort"), {}).type(), QDBusMessage::ReplyMessage);
    QVERIFY(link.portCountsOpen());
    QCOMPARE(notices->count(), 0);
}

void TestBusService::openAndCloseEndTheRelease()
{
    SerialLink& link = engine->link();
    PluggableBoard board(dir->filePath(QStringLiteral("dev/ttyBoard")));
    QVERIFY(openBoard(board));
    QCOMPARE(call(QStringLiteral("ReleasePort"), {1u}).type(), QDBusMessage::ReplyMessage);
    // "Close" is the user's: the port stays closed, and the seconds end nothing.
    link.BtnComCloseClick();
    QVERIFY(!link.released());
    QTest::qWait(1500);
    QVERIFY(!link.portCountsOpen());
    QVERIFY(!link.waiting());
    QVERIFY(link.deviceText() != QStringLiteral("released for an upload"));

    // Released again, "Open" opens at once and the release is over.
    link.BtnComOpenClick();
    QVERIFY(link.portCountsOpen());
    QCOMPARE(call(QStringLiteral("ReleasePort"), {60u}).type(), QDBusMessage::ReplyMessage);
    QVERIFY(link.released());
    link.BtnComOpenClick();
    QVERIFY(!link.released());
    QVERIFY(link.portCountsOpen());
    QTRY_COMPARE(property(QStringLiteral("PortState")).toString(), QStringLiteral("open"));
    QCOMPARE(notices->count(), 0);
}

QTEST_GUILESS_MAIN(TestBusService)
#include "tst_busservice.moc"
