// cmake --install into a scratch prefix, then the installed tree as the desktop,
// AppStream, man and systemd read it.
#include "app/bus/BusNames.h"
#include "dist/Version.h"
#include "tests/dist/InstalledTree.h"
#include "tests/fixtures/link/TcpBoard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The attribute or text of the elements of the metainfo that the checks use.
struct Metainfo {
    QString id;
    QString launchable;
    QString stockIcon;
    QStringList releaseVersions;
    QStringList screenshotImages;
    bool contentRating = false;
    QString error;
};

Metainfo readMetainfo(const QByteArray& xml)
{
    Metainfo info;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto name = reader.name();
        if (name == QLatin1String("id") && info.id.isEmpty())
            info.id = reader.readElementText();
        else if (name == QLatin1String("launchable") &&
                 reader.attributes().value("type") == QLatin1String("desktop-id"))
            info.launchable = reader.readElementText();
        else if (name == QLatin1String("icon") && reader.attributes().value("type") == QLatin1String("stock"))
            info.stockIcon = reader.readElementText();
        else if (name == QLatin1String("release"))
            info.releaseVersions.append(reader.attributes().value("version").toString());
        else if (name == QLatin1String("image"))
            info.screenshotImages.append(reader.readElementText());
        else if (name == QLatin1String("content_rating"))
            info.contentRating = true;
    }
    if (reader.hasError())
        info.error = reader.errorString();
    return info;
}

// The man page as a reader sees it: rendered by man, with groff's warnings on.
ProcessResult renderManPage(const QString& page)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("200"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("MAN_KEEP_FORMATTING"));
    return runProgram(QStringLiteral("man"), {QStringLiteral("--warnings"), QStringLiteral("-l"), page}, environment);
}

}

class TestInstall : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void everyFileIsInPlace_data();
    void everyFileIsInPlace();
    void nothingElseIsInstalled();
    void iconsHaveTheirSizes_data();
    void iconsHaveTheirSizes();
    void scalableIconIsAnSvg();
    void checkersAccept_data();
    void checkersAccept();
    void desktopEntriesNameTheInstalledProgramAndIcon_data();
    void desktopEntriesNameTheInstalledProgramAndIcon();
    void metainfoMatchesTheDesktopEntryAndVersion();
    void userUnitRunsTheInstalledProgramHeadless();
    void theInstalledWindowStarts();
    void aProgramWithoutItsWindowModuleSaysSo();
    void theInstalledProgramFeedsABoardOnTheNetwork_data();
    void theInstalledProgramFeedsABoardOnTheNetwork();
    void aProgramWithoutItsNetworkModuleSaysSo_data();
    void aProgramWithoutItsNetworkModuleSaysSo();
    void templateUnitRunsOneInstanceASettingsFile();
    void bashCompletesOptionsAndValues_data();
    void bashCompletesOptionsAndValues();
    void manPageDocuments_data();
    void manPageDocuments();

private:
    QString installed(const QString& relative) const { return prefix_.filePath(relative); }

    QTemporaryDir prefix_;
    QString renderedManPage_;
};

void TestInstall::initTestCase()
{
    QVERIFY2(prefix_.isValid(), qPrintable(prefix_.errorString()));
    const QStringList arguments{QStringLiteral("--install"), QStringLiteral(TEVRANO_BUILD_DIR),
                                QStringLiteral("--prefix"), prefix_.path()};
    const ProcessResult install = runProgram(QStringLiteral(TEVRANO_CMAKE), arguments);
    QVERIFY2(install.succeeded(), install.describe(QStringLiteral(TEVRANO_CMAKE), arguments).constData());

    const ProcessResult man = renderManPage(installed(QStringLiteral("share/man/man1/tevrano.1.gz")));
    QVERIFY2(man.succeeded(), man.describe(QStringLiteral("man"), {}).constData());
    QVERIFY2(man.err.isEmpty(), man.err.constData());
    // Whatever groff makes of a minus, the reader sees one.
    renderedManPage_ =
        QString::fromUtf8(man.out).replace(QChar(0x2212), QLatin1Char('-')).replace(QChar(0x2010), QLatin1Char('-'));
}

void TestInstall::everyFileIsInPlace_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    for (const ExpectedFile& file : expectedInstalledFiles())
        QTest::newRow(qPrintable(file.path)) << file.path << file.executable;
}

void TestInstall::everyFileIsInPlace()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo file(installed(path));
    QVERIFY2(file.isFile(), qPrintable(file.filePath()));
    QVERIFY(file.size() > 0);
    QCOMPARE(file.isExecutable(), executable);
    QVERIFY(file.permissions() & QFileDevice::ReadOther);
}

void TestInstall::nothingElseIsInstalled()
{
    QStringList expected;
    for (const ExpectedFile& file : expectedInstalledFiles())
        expected.append(file.path);
    expected.sort();
    QCOMPARE(filesBelow(prefix_.path()), expected);
}

void TestInstall::iconsHaveTheirSizes_data()
{
    QTest::addColumn<int>("size");
    for (int size : iconSizes())
        QTest::newRow(qPrintable(QStringLiteral("%1x%1").arg(size))) << size;
}

void TestInstall::iconsHaveTheirSizes()
{
    QFETCH(int, size);
    const QImage picture(installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/tevrano.png").arg(size)));
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), QSize(size, size));
    QVERIFY(picture.hasAlphaChannel());
    // Drawn, not empty: the middle of the board is opaque, the corners clear.
    QCOMPARE(qAlpha(picture.pixel(size / 2, size / 2)), 255);
    QCOMPARE(qAlpha(picture.pixel(0, 0)), 0);
}

void TestInstall::scalableIconIsAnSvg()
{
    QXmlStreamReader reader(readAll(installed(QStringLiteral("share/icons/hicolor/scalable/apps/tevrano.svg"))));
    QVERIFY(reader.readNextStartElement());
    QCOMPARE(reader.name().toString(), QStringLiteral("svg"));
    QCOMPARE(reader.namespaceUri().toString(), QStringLiteral("http://www.w3.org/2000/svg"));
    QVERIFY(!reader.attributes().value("viewBox").isEmpty());
    while (!reader.atEnd())
        reader.readNext();
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
}

void TestInstall::checkersAccept_data()
{
    QTest::addColumn<QString>("checker");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("silentWhenGood");
    QTest::addColumn<bool>("everywhere");

    QTest::newRow("desktop entry") << "desktop-file-validate" << QStringList()
                                   << "share/applications/io.github.tevrano.Tevrano.desktop" << true << true;
    QTest::newRow("autostart entry") << "desktop-file-validate" << QStringList()
                                     << "share/tevrano/tevrano-autostart.desktop" << true << true;
    QTest::newRow("metainfo") << "appstreamcli" << QStringList{"validate", "--no-net"}
                              << "share/metainfo/io.github.tevrano.Tevrano.metainfo.xml" << false << true;
    // systemd-analyze also looks the unit's man page up, in the scratch prefix.
    QTest::newRow("user unit") << "systemd-analyze" << QStringList{"verify"} << "lib/systemd/user/tevrano.service"
                               << true << true;
}

void TestInstall::checkersAccept()
{
    QFETCH(QString, checker);
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QFETCH(bool, silentWhenGood);
    QFETCH(bool, everywhere);

    const QString program = QStandardPaths::findExecutable(checker);
    if (program.isEmpty() && !everywhere)
        QSKIP(qPrintable(checker + QStringLiteral(" is not on this machine")));
    QVERIFY2(!program.isEmpty(), qPrintable(checker + QStringLiteral(" is missing: ./tevrano.sh test installs it")));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MANPATH"), installed(QStringLiteral("share/man")));
    arguments.append(installed(file));
    const ProcessResult check = runProgram(program, arguments, environment);
    QVERIFY2(check.succeeded(), check.describe(program, arguments).constData());
    // Warnings and hints end with status 0 too; a good file gets none.
    if (silentWhenGood)
        QVERIFY2(check.out.trimmed().isEmpty() && check.err.trimmed().isEmpty(),
                 check.describe(program, arguments).constData());
}

void TestInstall::desktopEntriesNameTheInstalledProgramAndIcon_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("menu entry") << "share/applications/io.github.tevrano.Tevrano.desktop";
    QTest::newRow("autostart entry") << "share/tevrano/tevrano-autostart.desktop";
}

void TestInstall::desktopEntriesNameTheInstalledProgramAndIcon()
{
    QFETCH(QString, entry);
    const QByteArray text = readAll(installed(entry));
    QVERIFY(text.startsWith("[Desktop Entry]\n"));

    // Exec names the program by its name alone: the desktop finds it on PATH.
    const QString exec = keyValue(text, QStringLiteral("Exec"));
    const QString program = exec.section(QLatin1Char(' '), 0, 0);
    QCOMPARE(program, QFileInfo(installed(QStringLiteral("bin/tevrano"))).fileName());

    const QString icon = keyValue(text, QStringLiteral("Icon"));
    QVERIFY(!icon.isEmpty());
    for (int size : iconSizes())
        QVERIFY2(
            QFileInfo::exists(installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(icon))),
            qPrintable(QStringLiteral("no %1 px picture for Icon=%2").arg(size).arg(icon)));
    QVERIFY(QFileInfo::exists(installed(QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(icon))));
}

void TestInstall::metainfoMatchesTheDesktopEntryAndVersion()
{
    const Metainfo info =
        readMetainfo(readAll(installed(QStringLiteral("share/metainfo/io.github.tevrano.Tevrano.metainfo.xml"))));
    QVERIFY2(info.error.isEmpty(), qPrintable(info.error));

    // One name for the program everywhere the desktop looks: the metainfo's
    // id, the desktop entry's file name and the session-bus name.
    QCOMPARE(info.id, bus::ApplicationId);
    QCOMPARE(info.launchable, info.id + QLatin1String(".desktop"));
    QVERIFY2(QFileInfo::exists(installed(QStringLiteral("share/applications/") + info.launchable)),
             qPrintable(info.launchable));
    const QByteArray entry = readAll(installed(QStringLiteral("share/applications/") + info.launchable));
    QCOMPARE(info.stockIcon, keyValue(entry, QStringLiteral("Icon")));

    QVERIFY(!info.releaseVersions.isEmpty());
    QCOMPARE(info.releaseVersions.first(), QStringLiteral(TEVRANO_VERSION));
    QCOMPARE(info.screenshotImages.size(), 1);
    QVERIFY2(info.screenshotImages.first().startsWith(QLatin1String("https://")),
             qPrintable(info.screenshotImages.first()));
    QVERIFY(info.contentRating);
}

void TestInstall::theInstalledProgramFeedsABoardOnTheNetwork_data()
{
    QTest::addColumn<bool>("window");
    QTest::newRow("headless") << false;
    // The window's module loads the network's module itself.
    QTest::newRow("the window") << true;
}

// The network's module too is found below the prefix: the installed program
// connects to a board that listens on the loopback, and answers it.
void TestInstall::theInstalledProgramFeedsABoardOnTheNetwork()
{
    QFETCH(bool, window);
    QTemporaryDir settings;
    QVERIFY(settings.isValid());
    TcpBoard board;
    QVERIFY(board.listen());
    const QString port = QStringLiteral("socket://127.0.0.1:%1").arg(board.port());
    const QString settingsFile = settings.filePath(QStringLiteral("a.conf"));
    QStringList arguments{QStringLiteral("--config"), settingsFile};
    QProcessEnvironment environment = environmentWithoutDisplay();
    if (window) {
        // The window opens its port at the start when its settings say so.
        QFile file(settingsFile);
        const QByteArray text = "[port]\ndevice=" + port.toUtf8() + "\nopenAtStart=true\n";
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        arguments << QStringLiteral("--headless") << QStringLiteral("--port") << port;
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(installed(QStringLiteral("bin/tevrano")), arguments);
    QVERIFY(program.waitForStarted(30000));
    QVERIFY2(board.accept(10000), program.readAllStandardError().constData());
    QVERIFY(board.send("GET_SYS_TIME\r"));
    const QByteArray answer = board.read(5000, "\r");
    QVERIFY2(answer.startsWith("Value="), answer.constData());
    QCOMPARE(program.state(), QProcess::Running);
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    // The window takes no signal of its own: SIGTERM ends it as the system does.
    if (!window) {
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
}

void TestInstall::aProgramWithoutItsNetworkModuleSaysSo_data()
{
    QTest::addColumn<QByteArray>("module");  // what lies beside the program in its place
    QTest::newRow("no module") << QByteArray();
    QTest::newRow("a file that is no library") << QByteArray("not a library\n");
}

// A program without the network's module (an install left half done, a
// module that is damaged) cannot open a network port, says why with the
// file and the loader's reason, and goes on; nothing crashes.
void TestInstall::aProgramWithoutItsNetworkModuleSaysSo()
{
    QFETCH(QByteArray, module);
    QTemporaryDir alone;
    QVERIFY(alone.isValid());
    QVERIFY(QDir(alone.path()).mkpath(QStringLiteral("bin")));
    const QString program = alone.filePath(QStringLiteral("bin/tevrano"));
    QVERIFY(QFile::copy(installed(QStringLiteral("bin/tevrano")), program));
    const QString beside = alone.filePath(QStringLiteral("bin/tevrano-network.so"));
    if (!module.isEmpty()) {
        QFile file(beside);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(module) == module.size());
    }
    TcpBoard board;
    QVERIFY(board.listen());
    const QString port = QStringLiteral("socket://127.0.0.1:%1").arg(board.port());
    QProcess run;
    run.setProcessEnvironment(environmentWithoutDisplay());
    run.start(program,
              {QStringLiteral("--headless"), QStringLiteral("--config"), alone.filePath(QStringLiteral("a.conf")),
               QStringLiteral("--port"), port});
    QVERIFY(run.waitForStarted(30000));
    QByteArray log;
    QElapsedTimer waited;
    waited.start();
    while (!log.contains("no network sockets") && log.count('\n') < 20 && waited.elapsed() < 10000) {
        run.waitForReadyRead(100);
        log += run.readAllStandardError();
    }
    const QString reason = module.isEmpty()
        ? QStringLiteral("no network sockets: its module is missing (%1, %2)")
              .arg(beside, alone.filePath(QStringLiteral(TEVRANO_MODULE_INSTALL_DIR "/tevrano-network.so")))
        : QStringLiteral("no network sockets: %1 does not load: %1: ").arg(beside);
    QVERIFY2(QString::fromLocal8Bit(log).contains(QStringLiteral("Cannot open %1: %2").arg(port, reason)),
             log.constData());
    // One line says it.
    QCOMPARE(log.count("no network sockets"), 1);
    QVERIFY(!board.accept(300));
    QCOMPARE(run.state(), QProcess::Running);
    run.terminate();
    QVERIFY(run.waitForFinished(10000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
}

void TestInstall::templateUnitRunsOneInstanceASettingsFile()
{
    // tevrano@lcd reads ~/.config/tevrano/lcd.conf (%E: the user's XDG
    // configuration folder).
    const QByteArray unit = readAll(installed(QStringLiteral("lib/systemd/user/tevrano@.service")));
    QCOMPARE(keyValue(unit, QStringLiteral("ExecStart")),
             installed(QStringLiteral("bin/tevrano")) +
                 QStringLiteral(" --headless --run --config %E/tevrano/%i.conf"));
    QCOMPARE(keyValue(unit, QStringLiteral("RestartPreventExitStatus")), QStringLiteral("2 3"));
    QCOMPARE(keyValue(unit, QStringLiteral("WantedBy")), QStringLiteral("default.target"));
    // Confined as the single unit is.
    const QByteArray single = readAll(installed(QStringLiteral("lib/systemd/user/tevrano.service")));
    for (const char* key : {"ProtectSystem", "ReadWritePaths", "SystemCallFilter", "RestrictAddressFamilies"})
        QCOMPARE(keyValue(unit, QLatin1String(key)), keyValue(single, QLatin1String(key)));
}

void TestInstall::userUnitRunsTheInstalledProgramHeadless()
{
    const QByteArray unit = readAll(installed(QStringLiteral("lib/systemd/user/tevrano.service")));
    const QString program = installed(QStringLiteral("bin/tevrano"));
    QCOMPARE(keyValue(unit, QStringLiteral("ExecStart")), program + QStringLiteral(" --headless --run"));
    QVERIFY(QFileInfo(program).isExecutable());
    QCOMPARE(keyValue(unit, QStringLiteral("Restart")), QStringLiteral("on-failure"));
    // A bad command line is not mended by starting again.
    QCOMPARE(keyValue(unit, QStringLiteral("RestartPreventExitStatus")), QStringLiteral("2 3"));
    QCOMPARE(keyValue(unit, QStringLiteral("WantedBy")), QStringLiteral("default.target"));
}

// The window lives in its module: the installed program finds it below the
// prefix, relative to its own folder, and the window comes up (on Qt's
// offscreen screen) and stays until it is told to end.
void TestInstall::theInstalledWindowStarts()
{
    QTemporaryDir settings;
    QVERIFY(settings.isValid());
    QProcessEnvironment environment = environmentWithoutDisplay();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess window;
    window.setProcessEnvironment(environment);
    window.start(installed(QStringLiteral("bin/tevrano")),
                 {QStringLiteral("--config"), settings.filePath(QStringLiteral("window.conf"))});
    QVERIFY(window.waitForStarted(30000));
    QVERIFY2(!window.waitForFinished(1500), window.readAllStandardError().constData());
    window.terminate();
    if (!window.waitForFinished(10000)) {
        window.kill();
        window.waitForFinished(5000);
    }
    QVERIFY2(!window.readAllStandardError().contains("cannot start"), "the module did not load");
}

// A program copied without its module (an install left half done) says what
// is missing, ends with its own status, and runs everything else as before.
void TestInstall::aProgramWithoutItsWindowModuleSaysSo()
{
    QTemporaryDir alone;
    QVERIFY(alone.isValid());
    QVERIFY(QDir(alone.path()).mkpath(QStringLiteral("bin")));
    const QString program = alone.filePath(QStringLiteral("bin/tevrano"));
    QVERIFY(QFile::copy(installed(QStringLiteral("bin/tevrano")), program));

    const ProcessResult window = runProgram(program, {}, environmentWithoutDisplay(), 30000);
    QVERIFY2(window.started && window.finished, window.describe(program, {}).constData());
    QCOMPARE(window.exitCode, 4);
    const QString expected = QStringLiteral("tevrano: the window cannot start: its module is missing (%1, %2); "
                                            "tevrano --headless runs without it.\n")
                                 .arg(alone.filePath(QStringLiteral("bin/tevrano-window.so")),
                                      alone.filePath(QStringLiteral(TEVRANO_MODULE_INSTALL_DIR "/tevrano-window.so")));
    QCOMPARE(QString::fromLocal8Bit(window.err), expected);

    const ProcessResult version = runProgram(program, {QStringLiteral("--version")}, environmentWithoutDisplay());
    QVERIFY2(version.succeeded(), version.describe(program, {}).constData());
    QCOMPARE(version.out, QByteArray("tevrano " TEVRANO_VERSION "\n"));
}

void TestInstall::bashCompletesOptionsAndValues_data()
{
    QTest::addColumn<QString>("line");  // what is typed; the word at its end is completed
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("every option") << "tevrano --"
                                  << QStringList{"--baud",         "--config",     "--for",          "--headless",
                                                 "--help",         "--list-ports", "--list-sensors", "--port",
                                                 "--release-port", "--run",        "--script",       "--set-value",
                                                 "--status",       "--take-port",  "--verbose",      "--version"};
    QTest::newRow("the two lists") << "tevrano --li" << QStringList{"--list-ports", "--list-sensors"};
    QTest::newRow("one option") << "tevrano --ba" << QStringList{"--baud"};
    QTest::newRow("options that begin alike") << "tevrano --he" << QStringList{"--headless", "--help"};
    QTest::newRow("rates") << "tevrano --baud 1" << QStringList{"115200", "14400", "19200"};
    QTest::newRow("a rate after =") << "tevrano --baud=9" << QStringList{"9600"};
    QTest::newRow("COM names") << "tevrano --headless --port COM2" << QStringList{"COM2", "COM20"};
    QTest::newRow("script files") << "tevrano --script @/cl" << QStringList{"@/clock.txt", "@/clocks"};
    QTest::newRow("a settings file") << "tevrano --config @/lcd" << QStringList{"@/lcd.conf"};
    QTest::newRow("no value after a plain option") << "tevrano --run x" << QStringList{};
    QTest::newRow("a value's text is the user's") << "tevrano --set-value x=--" << QStringList{};
    QTest::newRow("the requests") << "tevrano --config @/lcd.conf --s"
                                  << QStringList{"--script", "--set-value", "--status"};
}

void TestInstall::bashCompletesOptionsAndValues()
{
    QFETCH(QString, line);
    QFETCH(QStringList, expected);
    const QString framework = QStringLiteral("/usr/share/bash-completion/bash_completion");
    QVERIFY2(QFile::exists(framework), "bash-completion is missing: ./tevrano.sh test installs it");
    QTemporaryDir files;
    QVERIFY(QDir(files.path()).mkpath(QStringLiteral("clocks")));
    for (const char* name : {"clock.txt", "lcd.conf", "other.txt"}) {
        QFile file(files.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    line.replace(QLatin1Char('@'), files.path());
    for (QString& word : expected)
        word.replace(QLatin1Char('@'), files.path());

    // As bash calls a completion: the words, the cursor at the line's end.
    const QString script =
        QStringLiteral("source %1 || exit 3\n"
                       "source %2 || exit 4\n"
                       "complete -p tevrano || exit 5\n"
                       "COMP_LINE=\"$1\"; COMP_POINT=${#COMP_LINE}\n"
                       "read -r -a COMP_WORDS <<< \"$COMP_LINE\"\n"
                       "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
                       "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                       "_tevrano tevrano \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                       "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
            .arg(framework, installed(QStringLiteral("share/bash-completion/completions/tevrano")));
    const QStringList arguments{QStringLiteral("-c"), script, QStringLiteral("bash"), line};
    const ProcessResult run = runProgram(QStringLiteral("bash"), arguments);
    QVERIFY2(run.succeeded(), run.describe(QStringLiteral("bash"), arguments).constData());
    QStringList lines = QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty() && lines.takeFirst() == QStringLiteral("complete -F _tevrano tevrano"),
             run.out.constData());
    lines.sort();
    QCOMPARE(lines, expected);
    if (line == QLatin1String("tevrano --")) {
        // Every long option that --help lists, and no other.
        const ProcessResult help = runProgram(installed(QStringLiteral("bin/tevrano")), {QStringLiteral("--help")});
        QVERIFY(help.succeeded());
        QStringList listed;
        static const QRegularExpression option(QStringLiteral("^  (?:-\\w, )?(--[a-z-]+)"),
                                               QRegularExpression::MultilineOption);
        for (auto match = option.globalMatch(QString::fromUtf8(help.out)); match.hasNext();)
            listed << match.next().captured(1);
        listed.sort();
        QCOMPARE(lines, listed);
    }
}

void TestInstall::manPageDocuments_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("asTag");
    for (const char* option : {"--port DEVICE", "--baud RATE", "--script FILE", "--run", "--headless", "--list-ports",
                               "--list-sensors", "--config FILE", "--verbose", "--set-value NAME=TEXT", "--for SECONDS",
                               "--release-port [SECONDS]", "--take-port", "--status", "-h, --help", "-v, --version"})
        QTest::newRow(qPrintable(QStringLiteral("option ") + QLatin1String(option)))
            << "OPTIONS" << QString::fromLatin1(option) << true;
    for (const char* variable : {"TEVRANO_COMn", "TEVRANO_CONFIG", "TEVRANO_SYSFS_ROOT", "TEVRANO_PROCFS_ROOT",
                                 "QT_SCALE_FACTOR", "JOURNAL_STREAM", "XDG_CONFIG_HOME"})
        QTest::newRow(qPrintable(QStringLiteral("variable ") + QLatin1String(variable)))
            << "ENVIRONMENT" << QString::fromLatin1(variable) << true;
    for (const char* file : {"~/.config/tevrano/tevrano.conf", "/sys/class/hwmon/*/",
                             "/sys/devices/system/cpu/cpu*/cpufreq/scaling_cur_freq", "/proc/stat", "/proc/cpuinfo",
                             "/proc/meminfo", "/sys/class/tty/", "/run/lock/", "/proc/*/fd/"})
        QTest::newRow(qPrintable(QStringLiteral("file ") + QLatin1String(file)))
            << "FILES" << QString::fromLatin1(file) << true;
    QTest::newRow("serial devices need dialout") << "PERMISSIONS"
                                                 << "dialout" << false;
    QTest::newRow("ping needs ping_group_range") << "PERMISSIONS"
                                                 << "net.ipv4.ping_group_range" << false;
    QTest::newRow("or cap_net_raw") << "PERMISSIONS"
                                    << "cap_net_raw" << false;
    QTest::newRow("status 0 for success") << "EXIT STATUS"
                                          << "0" << true;
    QTest::newRow("status 1 without a display") << "EXIT STATUS"
                                                << "1" << true;
    QTest::newRow("which names --headless") << "EXIT STATUS"
                                            << "--headless" << false;
    QTest::newRow("the bus name") << "SESSION BUS"
                                  << "io.github.tevrano.Tevrano" << false;
    for (const char* member : {"SetValue(name text)", "SetValueFor(name text seconds)", "ClearValue(name)",
                               "ReleasePort(seconds)", "TakePort()", "SendLine(text)"})
        QTest::newRow(qPrintable(QStringLiteral("method ") + QLatin1String(member)))
            << "SESSION BUS" << QString::fromLatin1(member) << true;
    QTest::newRow("named commands in the settings") << "NAMED COMMANDS"
                                                    << "[commands]" << true;
    QTest::newRow("named commands under the service's limits") << "NAMED COMMANDS"
                                                               << "has the service's limits" << false;
    QTest::newRow("and the drop-in that widens them") << "NAMED COMMANDS"
                                                      << "systemctl --user edit tevrano.service" << false;
    QTest::newRow("status 1 names the instances that do run") << "EXIT STATUS"
                                                              << "no instance runs for" << false;
    QTest::newRow("an unattended upload") << "EXAMPLES"
                                          << "tevrano --release-port 30 &&" << false;
    QTest::newRow("status 2 for a bad command line") << "EXIT STATUS"
                                                     << "2" << true;
    QTest::newRow("status 3 for a settings file in use") << "EXIT STATUS"
                                                         << "3" << true;
    QTest::newRow("SIGHUP reloads") << "SIGNALS"
                                    << "SIGHUP" << true;
    QTest::newRow("SIGINT and SIGTERM end") << "SIGNALS"
                                            << "SIGINT, SIGTERM" << true;
    QTest::newRow("the user unit") << "EXAMPLES"
                                   << "systemctl --user enable --now tevrano.service" << false;
    QTest::newRow("two boards") << "EXAMPLES"
                                << "systemctl --user enable --now tevrano@lcd tevrano@clock" << false;
}

void TestInstall::manPageDocuments()
{
    QFETCH(QString, section);
    QFETCH(QString, text);
    QFETCH(bool, asTag);

    // Sections begin with their heading at the left margin; their text is indented.
    QStringList body;
    bool inSection = false;
    for (const QString& line : renderedManPage_.split(QLatin1Char('\n'))) {
        if (!line.isEmpty() && !line.front().isSpace())
            inSection = line == section;
        else if (inSection)
            body.append(line.trimmed());
    }
    QVERIFY2(!body.isEmpty(), qPrintable(QStringLiteral("no section ") + section));
    // A tag is an entry's first word(s): the line starts with it, then a blank or the line's end.
    const bool found = std::any_of(body.cbegin(), body.cend(), [&](const QString& line) {
        if (!asTag)
            return line.contains(text);
        return line.startsWith(text) && (line.size() == text.size() || line.at(text.size()).isSpace());
    });
    QVERIFY2(found, qPrintable(text));
}

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
