// The set-up around the engine: what the settings and the command line do at
// start, and what the user's work leaves in the settings file.
#include "app/core/Engine.h"
#include "app/core/Session.h"
#include "link/tcp/QtTcpSockets.h"
#include "platform/charset/BoardCharset.h"
#include "script/texts/ScriptTexts.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/link/TcpBoard.h"
#include "tests/fixtures/notices/NoticeRecorder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Lets a Settings value be stored in a QVariant, which is how QTest keeps the "settings" column
// that linkOptionsReachTheLink() fetches.
Q_DECLARE_METATYPE(Settings)

namespace {

// No Text flag is given, so "\r\n" reaches the disk as it stands. A failed open or a short write
// gives false, which the callers turn into a failed test through QVERIFY.
[[nodiscard]] bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An engine, its session and a settings file of their own.
struct Rig {
    // The order of the members matters. The folder is declared first, so that the store can be
    // given a path in it and the folder outlives whatever uses it. The session is declared last
    // and so goes first, while the engine and the store it was made from still exist.
    QTemporaryDir dir;
    NoticeRecorder notices;
    SettingsStore store{dir.filePath(QStringLiteral("tevrano.conf"))};
    Engine engine;
    std::unique_ptr<Session> session;

    // Makes the session but does not call prepare(): a test can still write a settings file before
    // the session looks for one.
    explicit Rig(const CommandLine& line = {}) { session = std::make_unique<Session>(engine, store, line); }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // Asks the disk and not the store, because load() gives the defaults both for a missing file
    // and for a file that holds them.
    bool settingsFileExists() const { return QFile::exists(store.path()); }
};

}

class TestSession : public QObject {
    Q_OBJECT
private slots:
    // QTest runs this once before the first test function, so both calls are in force for every
    // Rig.
    void initTestCase()
    {
        PtyPair::pointAllPortsNowhere();
        useQtTcpSockets();
    }
    void withoutSettingsEverythingIsAsBuilt();
    void rememberedSetUpComesBack();
    void settingsReadAheadAreTakenOnce();
    void userWorkIsRemembered();
    void aNetworkAddressIsRememberedAsTyped();
    void unreadableSettingsWaitForTheUsersChange();
    void commandLineHoldsForTheRunOnly();
    void unreadableRememberedScriptKeepsTheExample();
    void optionsAreSavedAndApplied();
    void linkOptionsReachTheLink_data();
    void linkOptionsReachTheLink();
    void startWaitsForTheBoardWithReconnectOn();
};

// Goes through the whole start with neither a settings file nor a command line. The last check
// shows that starting does not write the defaults to disk.
void TestSession::withoutSettingsEverythingIsAsBuilt()
{
    Rig rig;
    rig.session->prepare();
    rig.session->startUp(Session::StartUp::Window);
    // The default Settings hold an empty port, so COM1 is what the link has when nothing was
    // remembered.
    QCOMPARE(rig.engine.link().chosenPort(), QStringLiteral("COM1"));
    QCOMPARE(rig.engine.link().chosenBaudRate(), 115200);
    QCOMPARE(rig.engine.script().scriptText(), exampleScriptText());
    QVERIFY(!rig.engine.link().portCountsOpen());
    QVERIFY(!rig.engine.script().running());
    QCOMPARE(rig.notices.count(), 0);
    QVERIFY(!rig.settingsFileExists());
}

// Checks the start in its two steps: the chosen port and the script's text after prepare(), the
// open port and the running script after startUp(). A pseudo-terminal stands in for the board, so
// the test can read what the script sends.
void TestSession::rememberedSetUpComesBack()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    Rig rig;
    QVERIFY(writeFile(rig.path("clock.txt"), "HELLO\r\n"));
    Settings settings;
    settings.port = pty.slavePath();
    settings.baud = 9600;
    settings.scriptFile = rig.path("clock.txt");
    settings.openPortAtStart = true;
    settings.runScriptAtStart = true;
    rig.store.save(settings);

    rig.session->prepare();
    QCOMPARE(rig.engine.link().chosenPort(), pty.slavePath());
    // The file holds "\r\n" and the script's text holds "\n": line ends are changed on loading.
    QCOMPARE(rig.engine.script().scriptText(), QStringLiteral("HELLO\n"));
    rig.session->startUp(Session::StartUp::Window);
    QVERIFY(rig.engine.link().portCountsOpen());
    QCOMPARE(pty.lineSpeed(), 9600);
    QVERIFY(rig.engine.script().running());
    // If no line arrives in time, value(0) gives an empty array, so the comparison fails instead
    // of reading past the end of the list.
    QCOMPARE(pty.readLines(1, 3000).value(0), QByteArray("HELLO"));
    QCOMPARE(rig.notices.count(), 0);
}

// The headless start reads the settings before it makes the engine: its
// first prepare() takes those, problems told as a read of its own tells
// them, and the file is read afresh at every later one.
void TestSession::settingsReadAheadAreTakenOnce()
{
    Rig rig;
    // The rate 12 is the one bad value here; the device is good and has to survive it.
    QVERIFY(writeFile(rig.store.path(), "[port]\ndevice=/dev/ttyACM0\nbaud=12\n"));
    Settings read = rig.store.load();
    QCOMPARE(rig.store.problems().size(), 1);
    // The file changes between the read and prepare(), so the port tells the source: ttyACM0 can
    // only come from the settings handed over, ttyUSB3 only from a fresh read.
    QVERIFY(writeFile(rig.store.path(), "[port]\ndevice=/dev/ttyUSB3\n"));
    rig.session->useSettingsRead(read);
    rig.session->prepare();
    QCOMPARE(rig.engine.link().chosenPort(), QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(rig.notices.count(), 1);
    rig.session->prepare();
    QCOMPARE(rig.engine.link().chosenPort(), QStringLiteral("/dev/ttyUSB3"));
    // Still the one notice about the rate: the second file has nothing wrong in it, and the
    // earlier problem is not told again.
    QCOMPARE(rig.notices.count(), 1);
}

// No line here saves the settings. Opening the port and saving the script are what make the
// session write them, and load() reads them back from the file.
void TestSession::userWorkIsRemembered()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    Rig rig;
    rig.session->prepare();
    rig.engine.link().setChosenPort(pty.slavePath());
    rig.engine.link().setChosenBaudRate(19200);
    rig.engine.link().BtnComOpenClick();
    QVERIFY(rig.engine.link().portCountsOpen());
    rig.engine.script().saveScript(rig.path("saved.txt"));

    const Settings saved = rig.store.load();
    QCOMPARE(saved.port, pty.slavePath());  // no by-id name for a pseudo-terminal: the path
    QCOMPARE(saved.baud, 19200);
    QCOMPARE(saved.scriptFile, rig.path("saved.txt"));
    QCOMPARE(rig.session->settings(), saved);
}

void TestSession::aNetworkAddressIsRememberedAsTyped()
{
    TcpBoard board;
    QVERIFY(board.listen());
    Rig rig;
    rig.session->prepare();
    // The port number is known only once the board listens, so the address is put together at run
    // time.
    const QString typed = QStringLiteral("socket://localhost:%1").arg(board.port());
    rig.engine.link().setChosenPort(typed);
    rig.engine.link().BtnComOpenClick();
    QVERIFY(board.accept());
    // A network connection is completed in the event loop, so this check keeps processing events
    // until it holds. The tests on a pseudo-terminal can check right after the click.
    QTRY_VERIFY(rig.engine.link().portCountsOpen());
    QCOMPARE(rig.store.load().port, typed);
    QCOMPARE(rig.notices.count(), 0);
}

void TestSession::unreadableSettingsWaitForTheUsersChange()
{
    // The user's work on a settings file that cannot be read: kept in memory
    // only, until the user changes a setting.
    PtyPair pty;
    QVERIFY(pty.isValid());
    Rig rig;
    // The length must be given: without it the array would end at the first zero byte, after three
    // of the eleven bytes.
    const QByteArray garbage("\xff\xfe[\x00port\x00]\x00", 11);
    QVERIFY(writeFile(rig.store.path(), garbage));
    rig.session->prepare();
    QCOMPARE(rig.notices.count(), 1);
    rig.engine.link().setChosenPort(pty.slavePath());
    rig.engine.link().setChosenBaudRate(19200);
    rig.engine.link().BtnComOpenClick();
    QVERIFY(rig.engine.link().portCountsOpen());
    rig.engine.script().saveScript(rig.path("saved.txt"));
    QFile file(rig.store.path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);
    QVERIFY(!QFile::exists(rig.store.path() + QStringLiteral(".bad")));
    QCOMPARE(rig.session->settings().port, pty.slavePath());

    // The first change of a setting writes it all; the old file is kept.
    Settings changed = rig.session->settings();
    changed.openPortAtStart = true;
    // Only one flag differs, yet the port, the rate and the script remembered in memory must reach
    // the file with it.
    rig.session->change(changed);
    QFile bad(rig.store.path() + QStringLiteral(".bad"));
    QVERIFY(bad.open(QIODevice::ReadOnly));
    QCOMPARE(bad.readAll(), garbage);
    const Settings saved = rig.store.load();
    QVERIFY(rig.store.problems().isEmpty());
    QCOMPARE(saved, changed);
    QCOMPARE(saved.baud, 19200);
    QCOMPARE(saved.scriptFile, rig.path("saved.txt"));
    QCOMPARE(rig.notices.count(), 1);
}

void TestSession::commandLineHoldsForTheRunOnly()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    // The script needs a folder of its own, because the Rig takes the command line in its
    // constructor, before its own folder can be used.
    QTemporaryDir scripts;
    const QString script = scripts.filePath(QStringLiteral("given.txt"));
    QVERIFY(writeFile(script, "GIVEN\r\n"));
    CommandLine line;
    line.port = pty.slavePath();
    line.baud = 4800;
    line.scriptFile = script;
    line.run = true;
    Rig rig(line);
    rig.session->prepare();
    rig.session->startUp(Session::StartUp::Window);
    // No settings file exists, so openPortAtStart and runScriptAtStart are both false: the port
    // and the script were started by the command line alone.
    QVERIFY(rig.engine.link().portCountsOpen());
    QCOMPARE(pty.lineSpeed(), 4800);
    QVERIFY(rig.engine.script().running());
    QCOMPARE(pty.readLines(1, 3000).value(0), QByteArray("GIVEN"));
    // Nothing of it was saved.
    QVERIFY(!rig.settingsFileExists());
}

void TestSession::unreadableRememberedScriptKeepsTheExample()
{
    Rig rig;
    Settings settings;
    settings.scriptFile = rig.path("gone.txt");
    rig.store.save(settings);
    rig.session->prepare();
    QCOMPARE(rig.engine.script().scriptText(), exampleScriptText());
    QCOMPARE(rig.notices.count(), 1);
    const NoticeRecorder::Notice told = rig.notices.notices().first();
    // The notice has two parts: the text names the file, the detail gives the system's reason.
    QVERIFY2(told.text.contains(rig.path("gone.txt")), qPrintable(told.text));
    QVERIFY2(told.detail.contains(QStringLiteral("No such file")), qPrintable(told.detail));
    // The setting stays: the file may come back.
    QCOMPARE(rig.store.load().scriptFile, rig.path("gone.txt"));
}

void TestSession::optionsAreSavedAndApplied()
{
    Rig rig;
    QList<Settings> announced;
    // Connected before prepare(), since prepare() itself sends the signal once.
    connect(rig.session.get(), &Session::settingsChanged, this, [&](const Settings& s) { announced << s; });
    rig.session->prepare();
    // What was read is told too, so that the Options page shows it.
    QCOMPARE(announced, QList<Settings>{Settings()});
    announced.clear();
    Settings changed = rig.session->settings();
    changed.logLines = 250;
    changed.openPortAtStart = true;
    changed.preferredPlayer = QStringLiteral("vlc");
    rig.session->change(changed);
    QCOMPARE(rig.store.load(), changed);
    QCOMPARE(rig.engine.link().log().capacity(), qsizetype(250));
    // The short name is completed to the player's full bus name for use, while the settings file
    // keeps "vlc" as it was given.
    QCOMPARE(rig.engine.player().source().player().preferredPlayer(), QStringLiteral("org.mpris.MediaPlayer2.vlc"));
    QCOMPARE(announced, QList<Settings>{changed});
    rig.session->change(changed);  // the same again: nothing to save or tell
    QCOMPARE(announced.size(), 1);
}

void TestSession::linkOptionsReachTheLink_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::newRow("defaults") << Settings{};
    Settings chosen;
    chosen.reconnect = false;
    chosen.modemLinesOn = true;
    chosen.startupWaitMs = 2000;
    chosen.idleDropSeconds = 300;
    chosen.charset = QStringLiteral("hd44780-a00");
    QTest::newRow("a Leonardo's set-up without reconnect, on an LCD") << chosen;
    Settings uno;
    uno.startupWaitMs = 1800;
    uno.charset = QStringLiteral("latin-1");
    QTest::newRow("an Uno's start-up wait, Latin-1") << uno;
}

void TestSession::linkOptionsReachTheLink()
{
    QFETCH(Settings, settings);
    // The board's character set is shared by the whole process. The guard is declared before the
    // Rig, so the old set is put back after the engine has gone, and also when a check ends the
    // test early.
    const ScopedBoardCharset restore(boardCharset());
    Rig rig;
    rig.store.save(settings);
    rig.session->prepare();
    const SerialLink& link = rig.engine.link();
    QCOMPARE(link.reconnect(), settings.reconnect);
    QCOMPARE(rig.engine.link().ComPort().modemLinesOn(), settings.modemLinesOn);
    QCOMPARE(link.startupWaitMs(), settings.startupWaitMs);
    QCOMPARE(link.idleDropSeconds(), settings.idleDropSeconds);
    QCOMPARE(boardCharset().name(), settings.charset);
    QCOMPARE(rig.notices.count(), 0);

    // Changed on the "Options" page: applied at once.
    Settings changed = settings;
    // Each new value differs from the row's, so an ignored change cannot pass: the flag is turned
    // round, a wait of 1800 becomes 1900, and no row uses utf-8.
    changed.reconnect = !settings.reconnect;
    changed.startupWaitMs = settings.startupWaitMs + 100;
    changed.charset = QStringLiteral("utf-8");
    rig.session->change(changed);
    QCOMPARE(link.reconnect(), changed.reconnect);
    QCOMPARE(link.startupWaitMs(), changed.startupWaitMs);
    QCOMPARE(boardCharset().id(), DisplayCharset::Utf8);
}

void TestSession::startWaitsForTheBoardWithReconnectOn()
{
    // Headless with the board not plugged in yet: no message, the link waits.
    QTemporaryDir dev;
    // Nothing exists at this path yet. It stands for a device name that appears when the board is
    // plugged in.
    const QString path = dev.filePath(QStringLiteral("ttyBoard"));
    CommandLine line;
    line.port = path;
    Rig rig(line);
    rig.session->prepare();
    rig.session->startUp(Session::StartUp::Headless);
    QVERIFY(rig.engine.link().waiting());
    QVERIFY(!rig.engine.link().portCountsOpen());
    QVERIFY2(rig.engine.link().deviceText().startsWith(QStringLiteral("waiting for %1 (").arg(path)),
             qPrintable(rig.engine.link().deviceText()));
    QCOMPARE(rig.notices.messages(), 0);

    PtyPair board;
    QVERIFY(board.isValid());
    // This is the plugging in: the awaited name now leads to a real terminal, and the waiting link
    // has to find and open it without another call.
    QVERIFY(QFile::link(board.slavePath(), path));
    QTRY_VERIFY_WITH_TIMEOUT(rig.engine.link().portCountsOpen(), 2000);
    rig.engine.link().SendLine("HERE");
    // SendLine() was given no line end, so the carriage return was added on the way out.
    QCOMPARE(board.read(1000, "\r"), QByteArray("HERE\r"));
}

// Runs on a core application, which has the event loop the waiting checks need but wants no
// display. The moc file is included below because the class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
