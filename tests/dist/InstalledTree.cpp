#include "tests/dist/InstalledTree.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>

QList<int> iconSizes()
{
    return {16, 22, 24, 32, 48, 64, 128, 256};
}

QList<ExpectedFile> expectedInstalledFiles()
{
    QList<ExpectedFile> files{
        {QStringLiteral("bin/tevrano"), true},
        {QStringLiteral(TEVRANO_MODULE_INSTALL_DIR "/tevrano-window.so")},
        {QStringLiteral(TEVRANO_MODULE_INSTALL_DIR "/tevrano-network.so")},
        {QStringLiteral("share/applications/io.github.tevrano.Tevrano.desktop")},
        {QStringLiteral("share/icons/hicolor/scalable/apps/tevrano.svg")},
        {QStringLiteral("share/metainfo/io.github.tevrano.Tevrano.metainfo.xml")},
        {QStringLiteral("share/man/man1/tevrano.1.gz")},
        {QStringLiteral("lib/systemd/user/tevrano.service")},
        {QStringLiteral("lib/systemd/user/tevrano@.service")},
        {QStringLiteral("share/tevrano/tevrano-autostart.desktop")},
        {QStringLiteral("share/bash-completion/completions/tevrano")},
        {QStringLiteral("share/doc/tevrano/copyright")},
        {QStringLiteral("share/doc/tevrano/changelog.gz")},
        {QStringLiteral("share/tevrano/examples/example.txt")},
        {QStringLiteral("share/tevrano/examples/layouts.txt")},
    };
    for (int size : iconSizes())
        files.append({QStringLiteral("share/icons/hicolor/%1x%1/apps/tevrano.png").arg(size)});
    return files;
}

QStringList filesBelow(const QString& root)
{
    QStringList files;
    const QDir base(root);
    QDirIterator entries(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (entries.hasNext())
        files.append(base.relativeFilePath(entries.next()));
    files.sort();
    return files;
}

QByteArray ProcessResult::describe(const QString& program, const QStringList& arguments) const
{
    QByteArray text = (program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '))).toLocal8Bit();
    if (!started)
        return text + ": did not start";
    if (!finished)
        return text + ": did not end in time";
    return text + ": exit status " + QByteArray::number(exitCode) + "\n--- stdout:\n" + out + "\n--- stderr:\n" + err;
}

ProcessResult runProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                         int timeoutMs)
{
    ProcessResult result;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    result.started = process.waitForStarted(30000);
    if (!result.started)
        return result;
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QProcessEnvironment environmentWithoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

QString keyValue(const QByteArray& text, const QString& key)
{
    const QByteArray prefix = key.toUtf8() + '=';
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size()).trimmed());
    }
    return QString();
}
