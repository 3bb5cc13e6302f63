/*
 * Finds, loads, locks and saves the settings file, an INI file parsed and written by QSettings. A
 * load takes the bytes in one bounded read, checks that they are text and hands a private copy to
 * Reader, which keeps the default of a value it refuses and names the problem. A file that is
 * refused as a whole gives defaults and sets unreadable_, which a later save uses to put the old
 * file aside instead of overwriting it. A save takes the lock, writes a temporary file beside the
 * target, loads that again to compare, and renames it into place.
 */
#include "app/core/Settings.h"

#include "app/core/CommandLine.h"
#include "base/Failure.h"
#include "base/StrictInt.h"
#include "link/SerialLink.h"
#include "sources/commands/CommandSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bounds the walk in writtenPath(), so links that point at each other in a circle cannot keep it
// going.
constexpr int MaxLinkDepth = 40;

// A file's bytes, read without ever blocking (it may be a FIFO, or a link to
// /dev/zero) and with a bound.
struct RawFile {
    // Stays false just for ENOENT. A file that is there but cannot be opened counts as existing,
    // so load() reports it instead of quietly taking the defaults.
    bool exists = false;
    QByteArray bytes;
    QString problem;  // why it cannot be read, when it cannot
};

// A read that fails halfway can leave some bytes beside the problem, so check `problem` before
// using `bytes`.
RawFile readRawFile(const QString& path, qint64 bound)
{
    RawFile raw;
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The kind of file is checked afterwards on this
    // descriptor, so what is checked is also what is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        raw.exists = errno != ENOENT;
        raw.problem = qt_error_string(errno);
        return raw;
    }
    raw.exists = true;
    struct stat file { };
    if (::fstat(fd, &file) != 0) {
        raw.problem = qt_error_string(errno);
    } else if (S_ISDIR(file.st_mode)) {
        raw.problem = QStringLiteral("it is a folder");
    } else if (!S_ISREG(file.st_mode)) {
        raw.problem = S_ISFIFO(file.st_mode) ? QStringLiteral("it is a FIFO, not a file")
            : S_ISCHR(file.st_mode)          ? QStringLiteral("it is a device, not a file")
                                             : QStringLiteral("it is not a regular file");
    } else if (file.st_size > bound) {
        raw.problem =
            QStringLiteral("it holds %1 bytes, more than the %2 a settings file may").arg(file.st_size).arg(bound);
    } else {
        // One byte of room beyond the bound tells a full file from one too long, even if it grew
        // after fstat. With a bound of 100 the buffer holds 101: 100 bytes read pass, 101 are
        // refused.
        raw.bytes.resize(qsizetype(bound) + 1);
        qsizetype got = 0;
        while (got < raw.bytes.size()) {
            const ssize_t n = ::read(fd, raw.bytes.data() + got, size_t(raw.bytes.size() - got));
            // A signal came before any byte was read; nothing is lost by trying again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                raw.problem = qt_error_string(errno);
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        raw.bytes.truncate(got);
        if (got > bound)
            raw.problem = QStringLiteral("it holds more than the %1 bytes a settings file may").arg(bound);
    }
    ::close(fd);
    return raw;
}

bool isUtf8Text(const QByteArray& bytes)
{
    // NUL is valid UTF-8, so the decoder would not report it.
    if (bytes.contains('\0'))
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The call gives only a proxy; storing it in a QString is what runs the decoding. Without the
    // unused variable hasError() would have nothing to report.
    [[maybe_unused]] const QString text = utf8(bytes);
    return !utf8.hasError();
}

// The process's umask, read without changing it.
mode_t currentUmask()
{
    // umask() can tell the mask only by setting a new one, which would for a moment affect files
    // made by other threads. The line here reads like "Umask: 0022", octal, so the digits after
    // the six characters of the label are parsed in base 8.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:"))
                return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
        }
    }
    // Used when /proc cannot be read or has no such line: a new settings file then gets 0666 &
    // ~022 = 0644.
    return 022;
}

// Keep these in lower case: oneOf() lowers the file's value before it looks here, so a name with a
// capital would never match.
const QStringList CharsetNames{QStringLiteral("windows-1252"), QStringLiteral("latin-1"), QStringLiteral("hd44780-a00"),
                               QStringLiteral("utf-8")};

// Reads one file's values, each checked, each falling back to its default
// with a problem named.
class Reader {
public:
    // Keeps references to `file` and `problems`, so both must outlive the reader. `shown` is the
    // path as the messages print it.
    Reader(QSettings& file, QString shown, QStringList& problems)
        : file_(file), shown_(std::move(shown)), problems_(problems)
    {
    }

    // Takes the value unchecked. A missing key leaves the default, while a key that is present but
    // empty replaces it with an empty text.
    void text(const char* key, QString& value)
    {
        const QVariant raw = file_.value(QLatin1String(key));
        if (raw.isValid())
            value = raw.toString();
    }

    // A port name that can never stand for a port would be waited for for ever.
    void port(const char* key, QString& value)
    {
        // Read into a local first, so that a name refused below does not reach `value`.
        QString text;
        this->text(key, text);
        const QString impossible = impossiblePortName(text);
        if (impossible.isEmpty())
            value = text;
        else
            problems_ << QStringLiteral("The setting %1 in %2: %3 No port is chosen.")
                             .arg(QLatin1String(key), shown_, impossible);
    }

    // Case and outer blanks do not matter: " Yes " turns the flag on. A word in neither list
    // leaves the flag as it was and is reported.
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

    // Both ends are allowed. A number outside them is refused, not moved to the nearest end: with
    // 0 to 10, "11" leaves the default.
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

    // The lower-case form is what gets stored, whatever the file's spelling.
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

    // The link's own list decides which rates pass, and a refusal prints that list.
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
    // `fallback` is the value the setting still holds, so callers must not have changed it. All
    // five texts go in through one arg() call: a "%2" in the user's value is printed as it stands
    // and not filled in.
    void refuse(const char* key, const QString& found, const QString& expected, const QByteArray& fallback)
    {
        problems_ << QStringLiteral("The setting %1 in %2 is \"%3\", which is not %4; it stays %5.")
                         .arg(QLatin1String(key), shown_, found, expected, QString::fromUtf8(fallback));
    }

    QSettings& file_;
    QString shown_;
    QStringList& problems_;
};

}

// GenericConfigLocation follows XDG_CONFIG_HOME: with it set to /x, the path is
// /x/tevrano/tevrano.conf.
QString SettingsStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        QStringLiteral("/tevrano/tevrano.conf");
}

// A given path wins over TEVRANO_CONFIG, which wins over the default. A variable that is set but
// empty counts as unset.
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

SettingsStore::~SettingsStore() = default;

// Gives usable settings in every case and tells what went wrong through problems_, which starts
// empty at each load. It neither takes the lock nor changes the settings file.
Settings SettingsStore::load()
{
    problems_.clear();
    unreadable_ = false;
    Settings settings;
    const RawFile raw = readRawFile(path_, MaxFileBytes);
    if (!raw.exists)
        return settings;
    const QString shown = QDir::toNativeSeparators(path_);
    const QString keep = QStringLiteral("Tevrano uses its defaults and leaves the file as it is until you change a "
                                        "setting.");
    // Gives up on the file as a whole; `problem` must carry %1 for the path and %2 for the closing
    // sentence. A single bad value does not come this way: Reader reports it and unreadable_ stays
    // false.
    const auto refuse = [&](const QString& problem) {
        problems_ << problem.arg(shown, keep);
        unreadable_ = true;
        return Settings();
    };
    if (!raw.problem.isEmpty())
        return refuse(QStringLiteral("The settings file %1 cannot be read: ") + raw.problem + QStringLiteral(". %2"));
    // Text in UTF-8, as QSettings writes it; QSettings itself reads past NUL
    // bytes and broken sequences without saying so, and a save would then
    // lose what they stood for.
    if (!isUtf8Text(raw.bytes))
        return refuse(QStringLiteral("The settings file %1 is not a settings file Tevrano can read: it is not text "
                                     "in UTF-8. %2"));

    // Parsed from a private copy of the bytes read: the file itself is
    // opened once, by the bounded read above.
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/tevrano-settings-XXXXXX.conf"));
    // The flush matters because QSettings opens the copy by its name and would miss bytes still in
    // this object's buffer.
    if (!copy.open() || copy.write(raw.bytes) != raw.bytes.size() || !copy.flush())
        return refuse(QStringLiteral("The settings file %1 cannot be read: no copy can be made to read it from (") +
                      copy.errorString() + QStringLiteral("). %2"));
    // Closing does not delete the copy; it goes when `copy` is destroyed, which happens after
    // `file`, declared later.
    copy.close();
    QSettings file(copy.fileName(), QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        return refuse(QStringLiteral("The settings file %1 is not a settings file Tevrano can read. %2"));
    // Each call starts from the default already in `settings`, so a key the file lacks needs no
    // handling. "port/device" is the key device in the section [port].
    Reader read(file, shown, problems_);
    read.port("port/device", settings.port);
    read.rate("port/baud", settings.baud);
    read.flag("port/openAtStart", settings.openPortAtStart);
    read.flag("port/reconnect", settings.reconnect);
    read.flag("port/dtrRtsOn", settings.modemLinesOn);
    read.number("port/startupWaitMs", settings.startupWaitMs, 0, Settings::MaxStartupWaitMs);
    read.number("port/idleDropSeconds", settings.idleDropSeconds, 0, Settings::MaxIdleDropSeconds);
    read.number("port/logLines", settings.logLines, Settings::MinLogLines, Settings::MaxLogLines);
    read.oneOf("port/charset", settings.charset, CharsetNames);
    read.text("script/file", settings.scriptFile);
    read.flag("script/runAtStart", settings.runScriptAtStart);
    read.flag("monitor/readTablesAtStart", settings.readSensorTablesAtStart);
    read.text("player/preferred", settings.preferredPlayer);
    // The group is kept beside the commands parsed from it because save() writes the group back,
    // not the parsed list.
    settings.commandsGroup = commandsGroupOf(file);
    settings.commands = readCommandSettings(settings.commandsGroup, shown, problems_);
    return settings;
}

// Follows links to the file behind them, so that a save replaces that file and leaves the links in
// place. A link to a missing file gives the missing file's path, which a save then creates. If the
// walk ends at a folder or a device, the answer is path_ itself.
QString SettingsStore::writtenPath() const
{
    QString target = path_;
    for (int depth = 0; QFileInfo(target).isSymLink(); ++depth) {
        // A chain of 40 links is still resolved; one more and the walk gives up.
        if (depth == MaxLinkDepth)
            return path_;
        target = QFileInfo(target).symLinkTarget();
    }
    const QFileInfo final(target);
    return !final.exists() || final.isFile() ? target : path_;
}

// False means that another instance holds the file, and `holder` then names it. True can also mean
// that nothing was locked yet; save() takes the lock itself before it writes.
bool SettingsStore::lock(QString* holder)
{
    // Without a file there is nothing to share yet: a start writes nothing.
    if (!QFileInfo::exists(writtenPath()) && !QFileInfo(path_).isSymLink())
        return true;
    return takeLock(holder);
}

bool SettingsStore::takeLock(QString* holder)
{
    // Made once and reused by later saves, so its path is settled by the first call. It is named
    // after the resolved target, so that stores which reach one file through different links ask
    // for the same lock.
    if (!lock_)
        lock_ = std::make_unique<FileLock>(writtenPath() + QStringLiteral(".lock"));
    switch (lock_->acquire()) {
    case FileLock::Outcome::Held:
        return true;
    case FileLock::Outcome::HeldElsewhere:
        if (holder)
            *holder = lock_->holder();
        return false;
    case FileLock::Outcome::Unavailable:
        // A folder this user may not write: no instance can change the file
        // there, so none can lose another's changes.
        break;
    }
    return true;
}

// Throws a Failure at the first step that fails. The old file is not touched before the renames at
// the end, and the temporary one removes itself when an exception leaves the function.
void SettingsStore::save(const Settings& settings)
{
    const QString shown = QDir::toNativeSeparators(path_);
    const QString target = writtenPath();
    const QFileInfo info(target);
    // Must come before the lock, whose file lies in this folder.
    if (!QDir().mkpath(info.absolutePath()))
        throw Failure(QStringLiteral("Cannot save the settings: cannot create the folder %1")
                          .arg(QDir::toNativeSeparators(info.absolutePath())));
    QString holder;
    if (!takeLock(&holder))
        throw Failure(
            QStringLiteral("Cannot save the settings to %1: another Tevrano uses the file (%2)").arg(shown, holder));
    const QByteArray targetName = QFile::encodeName(target);
    struct stat old { };
    // lstat looks at the target itself: where writtenPath() fell back to a link, the link's own
    // mode bits must not be taken for the file's.
    const bool exists = ::lstat(targetName.constData(), &old) == 0;
    const bool regular = exists && S_ISREG(old.st_mode);

    // Written beside the file and put in its place in one step: a reader never
    // sees half a file, and a failed write leaves the old one whole.
    QTemporaryFile temporary(info.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    if (!temporary.open())
        throw Failure(QStringLiteral("Cannot save the settings to %1: %2").arg(shown, temporary.errorString()));
    // The file's own mode stays; a new file gets what the user's umask gives.
    const mode_t mode = regular ? (old.st_mode & 07777) : (0666 & ~currentUmask());
    // QTemporaryFile creates its file for the owner alone, so the mode has to be set. An old file
    // with 0640 keeps 0640; a new one under umask 027 gets 0666 & ~027 = 0640.
    if (::fchmod(int(temporary.handle()), mode) != 0)
        throw Failure(QStringLiteral("Cannot save the settings to %1: %2").arg(shown, qt_error_string(errno)));
    temporary.close();
    {
        // Lives in a block of its own, so that its destructor, which writes whatever is still
        // pending, has run before the file is read back and renamed.
        QSettings file(temporary.fileName(), QSettings::IniFormat);
        // These keys must match the ones in load(). A setting added on one side only would come
        // back as its default and be lost.
        file.setValue(QStringLiteral("port/device"), settings.port);
        file.setValue(QStringLiteral("port/baud"), settings.baud);
        file.setValue(QStringLiteral("port/openAtStart"), settings.openPortAtStart);
        file.setValue(QStringLiteral("port/reconnect"), settings.reconnect);
        file.setValue(QStringLiteral("port/dtrRtsOn"), settings.modemLinesOn);
        file.setValue(QStringLiteral("port/startupWaitMs"), settings.startupWaitMs);
        file.setValue(QStringLiteral("port/idleDropSeconds"), settings.idleDropSeconds);
        file.setValue(QStringLiteral("port/logLines"), settings.logLines);
        file.setValue(QStringLiteral("port/charset"), settings.charset);
        file.setValue(QStringLiteral("script/file"), settings.scriptFile);
        file.setValue(QStringLiteral("script/runAtStart"), settings.runScriptAtStart);
        file.setValue(QStringLiteral("monitor/readTablesAtStart"), settings.readSensorTablesAtStart);
        file.setValue(QStringLiteral("player/preferred"), settings.preferredPlayer);
        writeCommandsGroup(file, settings.commandsGroup);
        // Forces the write now; before it, status() could not tell of a failed one.
        file.sync();
        if (file.status() != QSettings::NoError)
            throw Failure(QStringLiteral("Cannot save the settings to %1: the file cannot be written").arg(shown));
    }
    // Qt's save file reports a write cut short (a full disk, a file size
    // limit) as done, and QSettings reads back from memory what it wrote: the
    // file is read back through a name of its own, and must give the same.
    const QString check = temporary.fileName() + QStringLiteral(".check");
    // A file system without hard links makes link() fail; the check is then skipped and the save
    // goes on.
    if (::link(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(check).constData()) == 0) {
        // The second store runs the full load(), with its checks. A value that load() refuses,
        // such as a startupWaitMs of -1, comes back as its default, so this comparison can catch
        // that too.
        const bool whole = SettingsStore(check).load() == settings;
        // Removed before the throw, since the temporary file cleans up just its own name and this
        // second one would stay behind.
        QFile::remove(check);
        if (!whole)
            throw Failure(QStringLiteral("Cannot save the settings to %1: the file was not written whole").arg(shown));
    }
    // What could not be read is the user's: kept beside the new file.
    if (unreadable_ && exists) {
        // If the last rename fails after this one, a second save finds no file at the target, so
        // `exists` is false and the kept file is not touched again.
        const QString bad = target + QStringLiteral(".bad");
        if (std::rename(targetName.constData(), QFile::encodeName(bad).constData()) != 0)
            throw Failure(QStringLiteral("Cannot save the settings to %1: the unreadable file cannot be kept as %2: %3")
                              .arg(shown, QDir::toNativeSeparators(bad), qt_error_string(errno)));
    }
    // rename() replaces the target in one step, but only within one file system, which is why the
    // temporary file was made in the target's folder.
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(), targetName.constData()) != 0)
        throw Failure(QStringLiteral("Cannot save the settings to %1: %2").arg(shown, qt_error_string(errno)));
    // The temporary name is gone and its file is now the settings file, so nothing is left for the
    // destructor to remove.
    temporary.setAutoRemove(false);
    // The target now holds settings that were written here, so the next save may replace it
    // without keeping a .bad file. After a throw the flag stays set and the user's file is still
    // protected.
    unreadable_ = false;
}
