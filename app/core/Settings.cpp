#include "app/core/Settings.h"

#include "app/core/CommandLine.h"
#include "base/Failure.h"
#include "base/StrictInt.h"
#include "link/SerialLink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cstdio>

#include <unistd.h>

namespace {

const QStringList CharsetNames{QStringLiteral("windows-1252"), QStringLiteral("latin-1"), QStringLiteral("hd44780-a00"),
                               QStringLiteral("utf-8")};

// Reads one file's values, each checked, each falling back to its default
// with a problem named.
class Reader {
public:
    Reader(QSettings& file, QStringList& problems) : file_(file), problems_(problems) { }

    void text(const char* key, QString& value)
    {
        const QVariant raw = file_.value(QLatin1String(key));
        if (raw.isValid())
            value = raw.toString();
    }

    // A port name that can never stand for a port would be waited for for ever.
    void port(const char* key, QString& value)
    {
        QString text;
        this->text(key, text);
        const QString impossible = impossiblePortName(text);
        if (impossible.isEmpty())
            value = text;
        else
            problems_ << QStringLiteral("The setting %1 in %2: %3 No port is chosen.")
                             .arg(QLatin1String(key), QDir::toNativeSeparators(file_.fileName()), impossible);
    }

    void flag(const char* key, bool& value)
    {
        const QVariant raw = file_.value(QLatin1String(key));
        if (!raw.isValid())
            return;
        const QString text = raw.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes") ||
            text == QLatin1String("on"))
            value = true;
        else if (text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no") ||
                 text == QLatin1String("off"))
            value = false;
        else
            refuse(key, raw.toString(), QStringLiteral("true or false"), value ? "true" : "false");
    }

    void number(const char* key, int& value, int low, int high)
    {
        const QVariant raw = file_.value(QLatin1String(key));
        if (!raw.isValid())
            return;
        const std::optional<std::int32_t> parsed = strictToInt(raw.toString().trimmed());
        if (parsed && *parsed >= low && *parsed <= high)
            value = *parsed;
        else
            refuse(key, raw.toString(), QStringLiteral("a number from %1 to %2").arg(low).arg(high),
                   QByteArray::number(value));
    }

    void oneOf(const char* key, QString& value, const QStringList& allowed)
    {
        const QVariant raw = file_.value(QLatin1String(key));
        if (!raw.isValid())
            return;
        const QString text = raw.toString().trimmed().toLower();
        if (allowed.contains(text))
            value = text;
        else
            refuse(key, raw.toString(), allowed.join(QStringLiteral(", ")), value.toUtf8());
    }

    void rate(const char* key, int& value)
    {
        const QVariant raw = file_.value(QLatin1String(key));
        if (!raw.isValid())
            return;
        const std::optional<std::int32_t> parsed = strictToInt(raw.toString().trimmed());
        if (parsed && SerialLink::baudRates().contains(*parsed)) {
            value = *parsed;
            return;
        }
        QStringList rates;
        for (int r : SerialLink::baudRates())
            rates << QString::number(r);
        refuse(key, raw.toString(), rates.join(QStringLiteral(", ")), QByteArray::number(value));
    }

private:
    void refuse(const char* key, const QString& found, const QString& expected, const QByteArray& fallback)
    {
        problems_ << QStringLiteral("The setting %1 in %2 is \"%3\", which is not %4; it stays %5.")
                         .arg(QLatin1String(key), QDir::toNativeSeparators(file_.fileName()), found, expected,
                              QString::fromUtf8(fallback));
    }

    QSettings& file_;
    QStringList& problems_;
};

}

QString SettingsStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        QStringLiteral("/tevrano/tevrano.conf");
}

QString SettingsStore::resolvePath(const QString& explicitPath)
{
    if (!explicitPath.isEmpty())
        return explicitPath;
    const QString fromEnvironment = qEnvironmentVariable("TEVRANO_CONFIG");
    return fromEnvironment.isEmpty() ? defaultPath() : fromEnvironment;
}

SettingsStore::SettingsStore(QString path) : path_(std::move(path))
{
}

Settings SettingsStore::load()
{
    problems_.clear();
    Settings settings;
    const QFileInfo info(path_);
    if (!info.exists())
        return settings;
    const QString shown = QDir::toNativeSeparators(path_);
    const QString keep = QStringLiteral("Tevrano uses its defaults and leaves the file as it is until you change a "
                                        "setting.");
    QFile probe(path_);
    if (info.isDir() || !probe.open(QIODevice::ReadOnly)) {
        problems_ << QStringLiteral("The settings file %1 cannot be read: %2. %3")
                         .arg(shown, info.isDir() ? QStringLiteral("it is a folder") : probe.errorString(), keep);
        return settings;
    }
    // A text file: QSettings reads past NUL bytes without saying so.
    const bool binary = probe.read(1 << 20).contains('\0');
    probe.close();

    QSettings file(path_, QSettings::IniFormat);
    if (binary || file.status() != QSettings::NoError) {
        problems_
            << QStringLiteral("The settings file %1 is not a settings file Tevrano can read. %2").arg(shown, keep);
        return settings;
    }
    Reader read(file, problems_);
    read.port("port/device", settings.port);
    read.rate("port/baud", settings.baud);
    read.flag("port/openAtStart", settings.openPortAtStart);
    read.flag("port/reconnect", settings.reconnect);
    read.flag("port/dtrRtsOn", settings.modemLinesOn);
    read.number("port/startupWaitMs", settings.startupWaitMs, 0, Settings::MaxStartupWaitMs);
    read.number("port/logLines", settings.logLines, Settings::MinLogLines, Settings::MaxLogLines);
    read.oneOf("port/charset", settings.charset, CharsetNames);
    read.text("script/file", settings.scriptFile);
    read.flag("script/runAtStart", settings.runScriptAtStart);
    read.flag("monitor/readTablesAtStart", settings.readSensorTablesAtStart);
    read.text("player/preferred", settings.preferredPlayer);
    return settings;
}

void SettingsStore::save(const Settings& settings)
{
    const QString shown = QDir::toNativeSeparators(path_);
    const QFileInfo info(path_);
    if (!QDir().mkpath(info.absolutePath()))
        throw Failure(QStringLiteral("Cannot save the settings: cannot create the folder %1")
                          .arg(QDir::toNativeSeparators(info.absolutePath())));
    // Written beside the file and put in its place in one step: a reader never
    // sees half a file, and a failed write leaves the old one whole.
    QTemporaryFile temporary(info.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    if (!temporary.open())
        throw Failure(QStringLiteral("Cannot save the settings to %1: %2").arg(shown, temporary.errorString()));
    temporary.close();
    {
        QSettings file(temporary.fileName(), QSettings::IniFormat);
        file.setValue(QStringLiteral("port/device"), settings.port);
        file.setValue(QStringLiteral("port/baud"), settings.baud);
        file.setValue(QStringLiteral("port/openAtStart"), settings.openPortAtStart);
        file.setValue(QStringLiteral("port/reconnect"), settings.reconnect);
        file.setValue(QStringLiteral("port/dtrRtsOn"), settings.modemLinesOn);
        file.setValue(QStringLiteral("port/startupWaitMs"), settings.startupWaitMs);
        file.setValue(QStringLiteral("port/logLines"), settings.logLines);
        file.setValue(QStringLiteral("port/charset"), settings.charset);
        file.setValue(QStringLiteral("script/file"), settings.scriptFile);
        file.setValue(QStringLiteral("script/runAtStart"), settings.runScriptAtStart);
        file.setValue(QStringLiteral("monitor/readTablesAtStart"), settings.readSensorTablesAtStart);
        file.setValue(QStringLiteral("player/preferred"), settings.preferredPlayer);
        file.sync();
        if (file.status() != QSettings::NoError)
            throw Failure(QStringLiteral("Cannot save the settings to %1: the file cannot be written").arg(shown));
    }
    // Qt's save file reports a write cut short (a full disk, a file size
    // limit) as done, and QSettings reads back from memory what it wrote: the
    // file is read back through a name of its own, and must give the same.
    const QString check = temporary.fileName() + QStringLiteral(".check");
    if (::link(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(check).constData()) == 0) {
        const bool whole = SettingsStore(check).load() == settings;
        QFile::remove(check);
        if (!whole)
            throw Failure(QStringLiteral("Cannot save the settings to %1: the file was not written whole").arg(shown));
    }
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(path_).constData()) != 0)
        throw Failure(QStringLiteral("Cannot save the settings to %1: %2").arg(shown, qt_error_string(errno)));
    temporary.setAutoRemove(false);
}
