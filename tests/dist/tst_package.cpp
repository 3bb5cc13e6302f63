// The Debian package: made by CPack from the build, unpacked into a scratch root
// with dpkg -x, and its program run from there against the system's Qt.
#include "dist/Version.h"
#include "tests/dist/InstalledTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Builds the package once, in initTestCase, and then questions it from outside: tools such as
// dpkg-deb, lintian, readelf and systemd-analyze run as child processes, and their output is
// compared with what is expected. The build leaves two paths for the later tests: the .deb file,
// for its control data, and the unpacked tree, for what its files are and do. When initTestCase
// fails, Qt Test skips the tests after it, so they use both paths without checking them again. A
// slot ending in _data fills the table for the slot it is named after, which then runs once a row.
class TestPackage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void controlFields_data();
    void controlFields();
    void descriptionLinesFitAScreen();
    void recommendsPullInNoQml();
    void lintianFindsNothingWrong();
    void programIsHardened_data();
    void programIsHardened();
    void holdsTheInstalledTreeUnderUsr();
    void userUnitNamesTheSystemsProgram();
    void userUnitsAreConfined_data();
    void userUnitsAreConfined();
    void programRunsFromTheScratchRoot_data();
    void programRunsFromTheScratchRoot();

private:
    // Empty both when the field is absent and when dpkg-deb fails, so a test that an empty value
    // could satisfy has to rule it out first, as recommendsPullInNoQml does.
    QString field(const QString& name) const;

    // Owns the directory that package_ and root_ point into; it is deleted with the test object,
    // so neither path may be used beyond that.
    QTemporaryDir scratch_;
    QString package_;
    QString root_;
};

void TestPackage::initTestCase()
{
    QVERIFY2(scratch_.isValid(), qPrintable(scratch_.errorString()));
    // CPack is told to write here and not into the build tree, so that a package left there by an
    // earlier build cannot be taken for this one.
    const QString output = scratch_.filePath(QStringLiteral("package"));
    const QStringList cpack{QStringLiteral("--config"), QStringLiteral(TEVRANO_BUILD_DIR "/CPackConfig.cmake"),
                            QStringLiteral("-B"), output};
    const ProcessResult made = runProgram(QStringLiteral(TEVRANO_CPACK), cpack);
    QVERIFY2(made.succeeded(), made.describe(QStringLiteral(TEVRANO_CPACK), cpack).constData());

    const QStringList packages = QDir(output).entryList({QStringLiteral("*.deb")}, QDir::Files);
    // Exactly one: with none, first() below would have nothing to return, and with two it would be
    // open which one the tests are about.
    QCOMPARE(packages.size(), 1);
    package_ = QDir(output).filePath(packages.first());

    root_ = scratch_.filePath(QStringLiteral("root"));
    // Extracting needs no root rights, runs no maintainer scripts and leaves the system's package
    // database alone. dpkg-deb creates the target directory itself.
    const QStringList unpack{QStringLiteral("-x"), package_, root_};
    const ProcessResult unpacked = runProgram(QStringLiteral("dpkg-deb"), unpack);
    QVERIFY2(unpacked.succeeded(), unpacked.describe(QStringLiteral("dpkg-deb"), unpack).constData());
}

QString TestPackage::field(const QString& name) const
{
    // Asked for a single field, dpkg-deb prints the value without the field's name, so only the
    // line end is left to trim. QVERIFY cannot be used in here, as it returns without a value.
    const ProcessResult read = runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), package_, name});
    return read.succeeded() ? QString::fromUtf8(read.out).trimmed() : QString();
}

void TestPackage::controlFields_data()
{
    // Asked of dpkg, so that the row holds on whatever architecture the package is built.
    const ProcessResult architecture = runProgram(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    QVERIFY(architecture.succeeded());

    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // False asks only that the value contains the text. The library rows end theirs with a blank
    // to close the name: "libqt6core6 (>= VERSION)" matches, while a longer package name that
    // merely begins with libqt6core6 does not.
    QTest::addColumn<bool>("exactly");
    QTest::newRow("package name") << "Package"
                                  << "tevrano" << true;
    QTest::newRow("version") << "Version" << TEVRANO_VERSION << true;
    QTest::newRow("architecture") << "Architecture" << QString::fromUtf8(architecture.out).trimmed() << true;
    // The libraries the program links, found by dpkg-shlibdeps.
    for (const char* library : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6dbus6"})
        QTest::newRow(qPrintable(QStringLiteral("depends on ") + QLatin1String(library)))
            << "Depends" << QString::fromLatin1(library) + QLatin1Char(' ') << false;
    QTest::newRow("maintainer's address") << "Maintainer"
                                          << "@" << false;
    QTest::newRow("section") << "Section"
                             << "electronics" << true;
    QTest::newRow("window font recommended") << "Recommends"
                                             << "fonts-wine" << false;
    QTest::newRow("lm-sensors suggested") << "Suggests"
                                          << "lm-sensors" << false;
    QTest::newRow("native Wayland suggested") << "Suggests"
                                              << "qt6-wayland" << false;
    // The line break is part of the check: the first line has to end with these words and more
    // text has to follow, since field() trims a line break at the very end.
    QTest::newRow("description") << "Description"
                                 << "microcontroller over a serial line\n"
                                 << false;
}

void TestPackage::controlFields()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QFETCH(bool, exactly);
    // An absent field arrives as an empty string and fails either comparison, because the rows
    // expect some text.
    const QString value = field(name);
    if (exactly)
        QCOMPARE(value, expected);
    else
        QVERIFY2(value.contains(expected), qPrintable(name + QStringLiteral(": ") + value));
}

void TestPackage::descriptionLinesFitAScreen()
{
    // Prints the control file as it stands in the package, so the line lengths measured below are
    // those of the real file.
    const ProcessResult control = runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-I"), package_, "control"});
    QVERIFY(control.succeeded());
    bool inDescription = false;
    int lines = 0;
    for (const QByteArray& line : control.out.split('\n')) {
        // A field goes on over the lines that begin with a blank. Such a line leaves the state as
        // it was, so the continuation lines of other fields stay out, and the next field's name
        // ends the description.
        if (line.startsWith("Description:"))
            inDescription = true;
        else if (!line.startsWith(' '))
            inDescription = false;
        if (!inDescription)
            continue;
        ++lines;
        // Counted in bytes, with the leading blank and, on the first line, the field's name: 79
        // passes, 80 fails. A character outside ASCII counts more than once in UTF-8.
        QVERIFY2(line.size() < 80, line.constData());
    }
    // At least the first line and two more. It also keeps the test from passing when no
    // description was found and the loop compared nothing.
    QVERIFY(lines > 2);
}

void TestPackage::recommendsPullInNoQml()
{
    // A widgets program: nothing it recommends brings QML or Quick along.
    const QStringList recommended = field(QStringLiteral("Recommends")).split(QStringLiteral(", "), Qt::SkipEmptyParts);
    // Without a name to follow, the search below would find no QML and prove nothing.
    QVERIFY(!recommended.isEmpty());
    // With the other kinds of relation switched off, the recursion follows hard dependencies only,
    // which is what installing a recommended package is bound to bring along.
    QStringList arguments{"depends",        "--recurse",   "--no-recommends", "--no-suggests",
                          "--no-conflicts", "--no-breaks", "--no-replaces",   "--no-enhances"};
    // Cuts off a version restriction, which apt-cache would not take as part of a name:
    // "fonts-wine (>= VERSION)" becomes "fonts-wine".
    for (const QString& package : recommended)
        arguments << package.section(QLatin1Char(' '), 0, 0);
    // Answers from the package lists of the machine the test runs on, so those have to know the
    // recommended packages.
    const ProcessResult closure = runProgram(QStringLiteral("apt-cache"), arguments);
    QVERIFY2(closure.succeeded(), closure.describe(QStringLiteral("apt-cache"), arguments).constData());
    for (const char* library : {"libqt6qml6", "libqt6quick6"})
        QVERIFY2(!closure.out.contains(library), library);
}

void TestPackage::lintianFindsNothingWrong()
{
    // Errors and warnings fail; of the hints, the ones about hardening too.
    const QStringList arguments{QStringLiteral("--info"), QStringLiteral("--no-tag-display-limit"), package_};
    const ProcessResult lint = runProgram(QStringLiteral("lintian"), arguments);
    // Not succeeded(): lintian may exit with an error because of what it found, and the findings
    // should be reported before the exit code is looked at.
    QVERIFY2(lint.started && lint.finished, lint.describe(QStringLiteral("lintian"), arguments).constData());
    QStringList findings;
    for (const QByteArray& line : (lint.out + lint.err).split('\n')) {
        // The explanations that --info adds begin with "N:" and pass, unless they name a hardening
        // tag.
        if (line.startsWith("E:") || line.startsWith("W:") || line.contains(" hardening-"))
            findings << QString::fromUtf8(line);
    }
    QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
    QCOMPARE(lint.exitCode, 0);
}

void TestPackage::programIsHardened_data()
{
    QTest::addColumn<QStringList>("readelf");
    QTest::addColumn<QString>("shows");
    // For a shared library, or with an older wording, readelf puts something else after DYN, so
    // the kind of file is matched and not just the type.
    QTest::newRow("position-independent") << QStringList{"--file-header"} << "DYN (Position-Independent Executable";
    QTest::newRow("relocations read-only after start") << QStringList{"--program-headers"} << "GNU_RELRO";
    QTest::newRow("bound at start") << QStringList{"--dynamic"} << "BIND_NOW";
    // Without --wide, readelf shortens long symbol names and the text could be missed. The "_chk@"
    // of the row below does not match this symbol: in "__stack_chk_fail@" the "_chk" is followed
    // by "_fail", whereas "__memcpy_chk@" fits.
    QTest::newRow("stack protector") << QStringList{"--dyn-syms", "--wide"} << "__stack_chk_fail";
    // Debug and sanitizer builds leave _FORTIFY_SOURCE out (the sanitizers
    // check those calls themselves): their package is not the one shipped.
    if (TEVRANO_FORTIFIED)
        QTest::newRow("checked string calls") << QStringList{"--dyn-syms", "--wide"} << "_chk@";
}

void TestPackage::programIsHardened()
{
    QFETCH(QStringList, readelf);
    QFETCH(QString, shows);
    const QStringList arguments = readelf + QStringList{root_ + QStringLiteral("/usr/bin/tevrano")};
    const ProcessResult read = runProgram(QStringLiteral("readelf"), arguments);
    QVERIFY2(read.succeeded(), read.describe(QStringLiteral("readelf"), arguments).constData());
    QVERIFY2(QString::fromUtf8(read.out).contains(shows), qPrintable(shows));
}

void TestPackage::holdsTheInstalledTreeUnderUsr()
{
    QStringList expected;
    for (const ExpectedFile& file : expectedInstalledFiles()) {
        expected.append(QStringLiteral("usr/") + file.path);
        // A missing file also counts as not executable, so for plain files this comparison can
        // pass without them; the list comparison at the end catches that.
        QCOMPARE(QFileInfo(root_ + QStringLiteral("/usr/") + file.path).isExecutable(), file.executable);
    }
    expected.sort();
    // Covers the whole root and not just usr, so a missing file, an extra one and one outside usr
    // all make the lists differ. Both sides have to be in the same order, hence the sort.
    QCOMPARE(filesBelow(root_), expected);
}

void TestPackage::userUnitNamesTheSystemsProgram()
{
    QFile unit(root_ + QStringLiteral("/usr/lib/systemd/user/tevrano.service"));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    QCOMPARE(keyValue(unit.readAll(), QStringLiteral("ExecStart")),
             QStringLiteral("/usr/bin/tevrano --headless --run"));
}

void TestPackage::userUnitsAreConfined_data()
{
    QTest::addColumn<QString>("unit");      // as installed
    QTest::addColumn<QString>("instance");  // as systemd would run it
    QTest::newRow("the user's board") << "tevrano.service"
                                      << "tevrano.service";
    // A name ending in "@" is a template, which systemd runs only under an instance name; "lcd"
    // stands for any settings file.
    QTest::newRow("one instance a settings file") << "tevrano@.service"
                                                  << "tevrano@lcd.service";
}

void TestPackage::userUnitsAreConfined()
{
    QFETCH(QString, unit);
    QFETCH(QString, instance);
    const QString program = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    QVERIFY2(!program.isEmpty(), "systemd-analyze is missing: ./tevrano.sh test installs it");
    // A runtime directory of the test's own, open to its owner only as the XDG rules ask. It holds
    // the copy of the unit and keeps systemd-analyze away from that of the logged-in user.
    QTemporaryDir runtime;
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The unit as installed, its program found in the scratch root.
    QFile installed(root_ + QStringLiteral("/usr/lib/systemd/user/") + unit);
    QVERIFY(installed.open(QIODevice::ReadOnly));
    const QByteArray text = installed.readAll();
    // replace() below leaves the text unchanged when it finds nothing, and the check would then
    // look for a program installed on this system. This makes sure there is something to replace.
    QVERIFY(text.contains("\nExecStart=/usr/bin/tevrano "));
    // Named after the instance, because systemd takes a unit's name and instance from its file
    // name.
    const QString copy = runtime.filePath(instance);
    QFile copied(copy);
    QVERIFY(copied.open(QIODevice::WriteOnly));
    QVERIFY(copied.write(QByteArray(text).replace(
                "\nExecStart=/usr/bin/tevrano ", "\nExecStart=" + QFile::encodeName(root_) + "/usr/bin/tevrano ")) > 0);
    // Closing writes out what QFile still buffers; systemd-analyze would otherwise read an empty
    // or cut file.
    copied.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // Lets a man page that the unit refers to be found in the unpacked tree, as verify looks those
    // up too.
    environment.insert(QStringLiteral("MANPATH"), root_ + QStringLiteral("/usr/share/man"));

    // As the user's manager reads it: no complaint at all.
    const QStringList verify{QStringLiteral("--user"), QStringLiteral("verify"), copy};
    const ProcessResult verified = runProgram(program, verify, environment);
    // Both streams have to be empty as well, since a mere warning need not change the exit code.
    QVERIFY2(verified.succeeded() && verified.out.trimmed().isEmpty() && verified.err.trimmed().isEmpty(),
             verified.describe(program, verify).constData());

    // Confined to what a serial feeder needs: the exposure systemd rates it
    // (0 to 10) stays at 2.5 or below (2.2 now, 2.1 before it let the
    // ticks' sched_setattr through; 9.8 without any confinement).
    const QStringList security{QStringLiteral("--user"), QStringLiteral("security"), QStringLiteral("--offline=true"),
                               QStringLiteral("--threshold=25"), copy};
    // The threshold is given in tenths, so 25 means 2.5, and systemd-analyze exits with an error
    // above it: 2.5 passes, 2.6 fails.
    const ProcessResult rated = runProgram(program, security, environment);
    QVERIFY2(rated.succeeded(), rated.describe(program, security).constData());
    // Shows that the rating is about this unit under its instance name.
    QVERIFY2(rated.out.contains("Overall exposure level for " + instance.toUtf8() + ": "),
             rated.describe(program, security).constData());

    // What it may not do, and what it must still reach.
    QCOMPARE(keyValue(text, QStringLiteral("NoNewPrivileges")), QStringLiteral("yes"));
    QCOMPARE(keyValue(text, QStringLiteral("ProtectSystem")), QStringLiteral("strict"));
    // Strict protection makes the file system read-only, so this one directory, below the user's
    // configuration directory (%E), has to be opened again for writing.
    QCOMPARE(keyValue(text, QStringLiteral("ReadWritePaths")), QStringLiteral("%E/tevrano"));
    QCOMPARE(keyValue(text, QStringLiteral("PrivateTmp")), QStringLiteral("yes"));
    QCOMPARE(keyValue(text, QStringLiteral("ProtectKernelTunables")), QStringLiteral("yes"));
    QCOMPARE(keyValue(text, QStringLiteral("RestrictAddressFamilies")),
             QStringLiteral("AF_UNIX AF_INET AF_INET6 AF_NETLINK"));
    QCOMPARE(keyValue(text, QStringLiteral("SystemCallFilter")), QStringLiteral("@system-service"));
    QCOMPARE(keyValue(text, QStringLiteral("DeviceAllow")), QStringLiteral("char-ttyACM rw"));
    // Serial devices stay reachable: no private /dev.
    QVERIFY(keyValue(text, QStringLiteral("PrivateDevices")).isNull());
}

void TestPackage::programRunsFromTheScratchRoot_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("--version") << QStringList{"--version"} << 0 << "tevrano " TEVRANO_VERSION "\n"
                               << "";
    QTest::newRow("-v") << QStringList{"-v"} << 0 << "tevrano " TEVRANO_VERSION "\n"
                        << "";
    // Wrong usage exits with 2, whereas a start that fails for want of a display, in the row
    // below, exits with 1.
    QTest::newRow("unknown option") << QStringList{"--no-such-option"} << 2 << ""
                                    << "tevrano: Unknown option 'no-such-option'.\n";
    // The window's module loads from the unpacked /usr/lib and looks for a display.
    QTest::newRow("the window, without a display")
        << QStringList{} << 1 << ""
        << "tevrano: no display found (DISPLAY and WAYLAND_DISPLAY are not set); tevrano --headless runs without "
           "one.\n";
    // The installed program lists the same devices as the one in the build tree.
    const QString built = QStringLiteral(TEVRANO_BUILD_DIR "/app/tevrano");
    // What is plugged in differs from machine to machine, so the expected list comes from the
    // built program. The devices have to stay the same until the installed one has run.
    const ProcessResult listing =
        runProgram(built, {QStringLiteral("--list-ports")}, environmentWithoutDisplay(), 30000);
    const QString ports = QString::fromUtf8(listing.out);
    // Keeps an error text or an empty answer from becoming the expected output: the list either
    // says there is none or begins with a device path.
    QVERIFY2(listing.exitCode == 0 && (ports == QStringLiteral("No serial devices found.\n") || ports.startsWith('/')),
             qPrintable(ports));
    QTest::newRow("--list-ports") << QStringList{"--list-ports"} << 0 << ports << "";
}

void TestPackage::programRunsFromTheScratchRoot()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // No display, and the Qt libraries are the system's: LD_LIBRARY_PATH stays as it is.
    const QString program = root_ + QStringLiteral("/usr/bin/tevrano");
    const ProcessResult run = runProgram(program, arguments, environmentWithoutDisplay(), 30000);
    // Not succeeded(), since some rows expect an exit code other than 0.
    QVERIFY2(run.started && run.finished, run.describe(program, arguments).constData());
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(QString::fromUtf8(run.out), out);
    QCOMPARE(QString::fromUtf8(run.err), err);
}

// Needs no display itself: the program under test runs as a process of its own.
QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
