// The settings file and the command line: what each gives, and what each does
// with bad input.
#include "app/core/CommandLine.h"
#include "app/core/Settings.h"
#include "base/Failure.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

[[nodiscard]] bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

}

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void noFileGivesTheDefaults();
    void savedSettingsLoadBack();
    void badValuesGiveTheirDefault_data();
    void badValuesGiveTheirDefault();
    void unparseableFileIsLeftUntilAChange_data();
    void unparseableFileIsLeftUntilAChange();
    void pathFromTheCommandLineTheEnvironmentOrXdg();

    void commandLine_data();
    void commandLine();
    void badCommandLines_data();
    void badCommandLines();
};

void TestSettings::noFileGivesTheDefaults()
{
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("tevrano/tevrano.conf")));
    QCOMPARE(store.load(), Settings());
    QVERIFY(store.problems().isEmpty());
    // The defaults are what the program does without settings.
    const Settings defaults;
    QCOMPARE(defaults.baud, 115200);
    QVERIFY(defaults.port.isEmpty() && defaults.scriptFile.isEmpty());
    QVERIFY(!defaults.openPortAtStart && !defaults.runScriptAtStart && !defaults.readSensorTablesAtStart);
    QVERIFY(defaults.reconnect);
    QVERIFY(!defaults.modemLinesOn);
    QCOMPARE(defaults.startupWaitMs, 0);
    QCOMPARE(defaults.logLines, 10000);
    QCOMPARE(defaults.charset, QStringLiteral("windows-1252"));
}

void TestSettings::savedSettingsLoadBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new folder/tevrano.conf"));
    SettingsStore store(path);
    Settings settings;
    settings.port = QStringLiteral("/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75735-if00");
    settings.baud = 9600;
    settings.scriptFile = QStringLiteral("/home/maker/scripts/clock; with = signs.txt");
    settings.openPortAtStart = true;
    settings.runScriptAtStart = true;
    settings.readSensorTablesAtStart = true;
    settings.reconnect = false;
    settings.modemLinesOn = true;
    settings.startupWaitMs = 2000;
    settings.logLines = 500;
    settings.charset = QStringLiteral("hd44780-a00");
    settings.preferredPlayer = QStringLiteral("org.mpris.MediaPlayer2.mpv");
    store.save(settings);
    QCOMPARE(store.load(), settings);
    QVERIFY(store.problems().isEmpty());
    // No half-written copy is left beside it.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("new folder"))).entryList(QDir::Files), QStringList{"tevrano.conf"});
}

void TestSettings::badValuesGiveTheirDefault_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("named");
    QTest::newRow("unknown rate") << QByteArray("[port]\nbaud=12345\nopenAtStart=true\n") << "port/baud";
    QTest::newRow("rate as a word") << QByteArray("[port]\nbaud=fast\nopenAtStart=true\n") << "port/baud";
    QTest::newRow("flag neither true nor false")
        << QByteArray("[port]\nreconnect=maybe\nopenAtStart=true\n") << "port/reconnect";
    QTest::newRow("wait too long") << QByteArray("[port]\nstartupWaitMs=90000\nopenAtStart=true\n")
                                   << "port/startupWaitMs";
    QTest::newRow("negative wait") << QByteArray("[port]\nstartupWaitMs=-1\nopenAtStart=true\n")
                                   << "port/startupWaitMs";
    QTest::newRow("log too short") << QByteArray("[port]\nlogLines=3\nopenAtStart=true\n") << "port/logLines";
    QTest::newRow("unknown character set")
        << QByteArray("[port]\ncharset=ebcdic\nopenAtStart=true\n") << "port/charset";
    QTest::newRow("COM name past COM20") << QByteArray("[port]\ndevice=COM21\nopenAtStart=true\n") << "port/device";
}

void TestSettings::badValuesGiveTheirDefault()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, named);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tevrano.conf"));
    QVERIFY(writeFile(path, file));
    SettingsStore store(path);
    const Settings loaded = store.load();
    // The bad one is its default; the good one next to it still counts.
    Settings expected;
    expected.openPortAtStart = true;
    QCOMPARE(loaded, expected);
    QCOMPARE(store.problems().size(), 1);
    QVERIFY2(store.problems().first().contains(named), qPrintable(store.problems().first()));
}

void TestSettings::unparseableFileIsLeftUntilAChange_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("broken section") << QByteArray("[port\nbaud=9600\nopenAtStart=true\n");
    QTest::newRow("binary") << QByteArray("\x00\x01\x02\xff\xfe\x00[port]\nopenAtStart=true", 28);
}

void TestSettings::unparseableFileIsLeftUntilAChange()
{
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tevrano.conf"));
    QVERIFY(writeFile(path, file));
    SettingsStore store(path);
    QCOMPARE(store.load(), Settings());
    QCOMPARE(store.problems().size(), 1);
    QVERIFY(store.problems().first().contains(path));
    QCOMPARE(readFile(path), file);

    // The user's first change replaces it as a whole.
    Settings changed;
    changed.runScriptAtStart = true;
    store.save(changed);
    QCOMPARE(store.load(), changed);
    QVERIFY(store.problems().isEmpty());
}

void TestSettings::pathFromTheCommandLineTheEnvironmentOrXdg()
{
    qputenv("XDG_CONFIG_HOME", "/tmp/xdg-home");
    qunsetenv("TEVRANO_CONFIG");
    QCOMPARE(SettingsStore::resolvePath(QString()), QStringLiteral("/tmp/xdg-home/tevrano/tevrano.conf"));
    qputenv("TEVRANO_CONFIG", "/tmp/from-environment.conf");
    QCOMPARE(SettingsStore::resolvePath(QString()), QStringLiteral("/tmp/from-environment.conf"));
    QCOMPARE(SettingsStore::resolvePath(QStringLiteral("/tmp/given.conf")), QStringLiteral("/tmp/given.conf"));
    qunsetenv("TEVRANO_CONFIG");
    qunsetenv("XDG_CONFIG_HOME");
}

void TestSettings::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("run");
    QTest::addColumn<bool>("headless");
    QTest::addColumn<QString>("config");

    QTest::newRow("nothing") << QStringList() << QString() << 0 << false << false << QString();
    QTest::newRow("a service") << QStringList{"--headless", "--run", "--port", "/dev/ttyACM0", "--baud", "9600"}
                               << "/dev/ttyACM0" << 9600 << true << true << QString();
    QTest::newRow("COM name and = form") << QStringList{"--port=COM3", "--config=/tmp/t.conf"} << "COM3" << 0 << false
                                         << false << "/tmp/t.conf";
    QTest::newRow("the last COM name") << QStringList{"--port", "COM20"} << "COM20" << 0 << false << false << QString();
    // Names that may stand for a device plugged in later.
    QTest::newRow("kernel name") << QStringList{"--port", "ttyACM0"} << "ttyACM0" << 0 << false << false << QString();
    QTest::newRow("by-id name") << QStringList{"--port", "usb-Arduino_Uno_75833353934351E02191-if00"}
                                << "usb-Arduino_Uno_75833353934351E02191-if00" << 0 << false << false << QString();
    QTest::newRow("a path with COM in it")
        << QStringList{"--port", "/dev/COM21"} << "/dev/COM21" << 0 << false << false << QString();
    // The window's application object takes its own options, in Qt's one-dash form.
    QTest::newRow("Qt's own options") << QStringList{"-platform", "offscreen", "-style", "fusion", "-reverse"}
                                      << QString() << 0 << false << false << QString();
}

void TestSettings::commandLine()
{
    QFETCH(QStringList, arguments);
    QString error;
    const std::optional<CommandLine> line = CommandLine::parse(QStringList{"tevrano"} + arguments, &error);
    QVERIFY2(line, qPrintable(error));
    QTEST(line->port, "port");
    QTEST(line->baud, "baud");
    QTEST(line->run, "run");
    QTEST(line->headless, "headless");
    QTEST(line->configFile, "config");
}

void TestSettings::badCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'.";
    QTest::newRow("unknown rate") << QStringList{"--baud", "1234"} << "Unknown rate \"1234\"";
    QTest::newRow("rate as a word") << QStringList{"--baud", "fast"} << "Unknown rate \"fast\"";
    QTest::newRow("missing script") << QStringList{"--script", "/nonexistent/script.txt"}
                                    << "The script file \"/nonexistent/script.txt\" does not exist.";
    QTest::newRow("script is a folder") << QStringList{"--script", "/tmp"} << "cannot be read";
    QTest::newRow("port without a value") << QStringList{"--port"} << "Missing value after '--port'.";
    QTest::newRow("empty port") << QStringList{"--port="} << "--port needs a device.";
    QTest::newRow("stray argument") << QStringList{"COM1"} << "Unexpected argument \"COM1\".";
    // COM names that can never stand for a port would be waited for for ever.
    QTest::newRow("COM21") << QStringList{"--port", "COM21"}
                           << "There is no port \"COM21\": the COM names are COM1 to COM20 (";
    QTest::newRow("COM0") << QStringList{"--port", "COM0"} << "There is no port \"COM0\"";
    QTest::newRow("COM01") << QStringList{"--port=COM01"} << "There is no port \"COM01\"";
    QTest::newRow("com1 in small letters")
        << QStringList{"--port", "com1"}
        << "There is no port \"com1\": the COM names are COM1 to COM20, in capitals: COM1";
    QTest::newRow("COM alone") << QStringList{"--port", "COM"} << "There is no port \"COM\"";
}

void TestSettings::badCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QString said;
    QVERIFY(!CommandLine::parse(QStringList{"tevrano"} + arguments, &said));
    QVERIFY2(said.contains(error), qPrintable(said));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
