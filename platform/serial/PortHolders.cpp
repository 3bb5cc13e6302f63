#include "platform/serial/PortHolders.h"

#include "platform/serial/SerialDevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

QString processFolder(const SerialRoots& roots, qint64 pid)
{
    return roots.proc + QLatin1Char('/') + QString::number(pid);
}

bool processRuns(const SerialRoots& roots, qint64 pid)
{
    return pid > 0 && QFileInfo(processFolder(roots, pid)).isDir();
}

QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(8192);
}

QString commandLineOf(const SerialRoots& roots, qint64 pid)
{
    QByteArray arguments = readSmallFile(processFolder(roots, pid) + QStringLiteral("/cmdline"));
    while (arguments.endsWith('\0'))
        arguments.chop(1);
    arguments.replace('\0', ' ');
    return QString::fromLocal8Bit(arguments);
}

// The program's name: /proc/<pid>/comm, which the kernel cuts at 15
// characters; the command's own name when comm is such a cut of it.
QString processName(const SerialRoots& roots, qint64 pid, const QString& commandLine)
{
    const QString comm =
        QString::fromLocal8Bit(readSmallFile(processFolder(roots, pid) + QStringLiteral("/comm"))).trimmed();
    if (comm.size() == 15) {
        const QString command = QFileInfo(commandLine.section(QLatin1Char(' '), 0, 0)).fileName();
        if (command.startsWith(comm))
            return command;
    }
    return comm;
}

PortHolder holderOf(const SerialRoots& roots, qint64 pid)
{
    PortHolder holder;
    holder.pid = pid;
    holder.commandLine = commandLineOf(roots, pid);
    holder.name = processName(roots, pid, holder.commandLine);
    return holder;
}

enum class Descriptors { Open, NotOpen, Unseen, Gone };

// What one process's descriptors say of the device.
struct DescriptorScan {
    Descriptors state = Descriptors::NotOpen;
    // It also holds the pseudo-terminal's master: it is the line's other end.
    bool holdsMaster = false;
};

// The pseudo-terminal's number (the N of /dev/pts/N) of a slave device, -1
// for a device of another kind.
int pseudoTerminalIndex(const QString& device)
{
    struct stat status { };
    if (::stat(QFile::encodeName(device).constData(), &status) != 0 || !S_ISCHR(status.st_mode) ||
        major(status.st_rdev) < 136 || major(status.st_rdev) > 143)
        return -1;
    return int((major(status.st_rdev) - 136) * 256 + minor(status.st_rdev));
}

// The number of the pseudo-terminal whose master a descriptor holds, as its
// fdinfo tells it ("tty-index:"), -1 when it tells none.
int masterIndexOf(const QByteArray& fdinfoPath)
{
    QFile info(QFile::decodeName(fdinfoPath));
    if (!info.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : info.read(4096).split('\n')) {
        if (line.startsWith("tty-index:")) {
            bool ok = false;
            const int index = line.mid(10).trimmed().toInt(&ok);
            return ok ? index : -1;
        }
    }
    return -1;
}

// Whether the process has files of its own to look into. A kernel thread
// (most of the processes on a machine) and a zombie have no program, and no
// descriptors either: their /proc/<pid>/exe link is missing, which one call
// tells, where a look into their empty folder of descriptors takes four. A
// link that cannot be read for any other reason (another user's process)
// leaves the answer to the folder itself.
bool hasFilesOfItsOwn(int procFd, const QByteArray& pid)
{
    char target[1];
    return ::readlinkat(procFd, (pid + "/exe").constData(), target, sizeof target) >= 0 || errno != ENOENT;
}

// Whether the process has the device open, by the targets of its descriptor
// links (read as links only: the files behind them are never touched), and,
// for a pseudo-terminal, whether it holds the master of the same line. Every
// path is taken from the open /proc (`procFd`): a scan reads a thousand links
// and more, and a walk from the root for each doubled its time. The folder is
// read with getdents64 itself: opendir() would ask the kernel about the
// descriptor three times more and take a buffer from the heap.
DescriptorScan descriptorsOf(int procFd, const QByteArray& pid, const QByteArray& device, int ptyIndex,
                             const SerialRoots& roots)
{
    if (!hasFilesOfItsOwn(procFd, pid))
        return {Descriptors::NotOpen, false};
    const int folderFd = ::openat(procFd, (pid + "/fd").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return {errno == ENOENT ? Descriptors::Gone : Descriptors::Unseen, false};
    DescriptorScan scan;
    alignas(dirent64) char entries[8192];
    char target[4096];
    for (;;) {
        const ssize_t filled = ::getdents64(folderFd, entries, sizeof entries);
        if (filled <= 0)
            break;  // the end, or a process that ended meanwhile
        for (ssize_t at = 0; at < filled;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            if (entry->d_name[0] == '.')
                continue;
            const ssize_t length = ::readlinkat(folderFd, entry->d_name, target, sizeof target);
            if (length <= 0)
                continue;
            const QByteArrayView points(target, length);
            if (points == device)
                scan.state = Descriptors::Open;
            else if (ptyIndex >= 0 && !scan.holdsMaster && (points == "/dev/ptmx" || points == "/dev/pts/ptmx"))
                scan.holdsMaster =
                    masterIndexOf(QFile::encodeName(roots.proc) + '/' + pid + "/fdinfo/" + entry->d_name) == ptyIndex;
        }
    }
    ::close(folderFd);
    return scan;
}

// Calls scan(i) for every i below count, on a few threads at once: the scan
// of every process's descriptors is a thousand and more system calls, each a
// wait on the kernel, between a start and its open port (a median 6.3 ms
// alone, 3.8 ms on four threads, with 200 processes here). The calling thread
// takes a share; where a thread cannot be had, it takes that thread's share
// as well.
void scanInParallel(size_t count, const std::function<void(size_t)>& scan)
{
    constexpr size_t MaxThreads = 4;
    constexpr size_t MinItemsAThread = 32;  // below this a thread costs more than it saves
    const size_t cores = std::max(1U, std::thread::hardware_concurrency());
    const size_t threads = std::clamp<size_t>(count / MinItemsAThread, 1, std::min(MaxThreads, cores));
    const auto share = [&scan, count, threads](size_t first) {
        for (size_t i = first; i < count; i += threads)
            scan(i);
    };
    std::vector<std::thread> helpers;
    std::vector<size_t> leftOver;
    for (size_t first = 1; first < threads; ++first) {
        try {
            helpers.emplace_back(share, first);
        } catch (const std::system_error&) {
            leftOver.push_back(first);
        }
    }
    share(0);
    for (const size_t first : leftOver)
        share(first);
    for (std::thread& helper : helpers)
        helper.join();
}

// The processes that hold a kernel lock (flock, as tio and picocom take it, or
// a record lock) on the file with these device and inode numbers, as
// /proc/locks lists them for every user.
QList<qint64> kernelLockHolders(const SerialRoots& roots, dev_t device, ino_t inode)
{
    QList<qint64> pids;
    QFile locks(roots.proc + QStringLiteral("/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return pids;
    const QByteArray wanted = QByteArray::number(major(device), 16).rightJustified(2, '0') + ':' +
        QByteArray::number(minor(device), 16).rightJustified(2, '0') + ':' + QByteArray::number(quint64(inode));
    // "1: FLOCK  ADVISORY  WRITE 4242 00:1e:5 0 EOF"; a waiter's line has "->".
    for (const QByteArray& line : locks.read(1 << 20).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) == "->")
            continue;
        bool ok = false;
        const qint64 pid = fields.at(4).toLongLong(&ok);
        if (ok && pid > 0 && fields.at(5) == wanted && !pids.contains(pid))
            pids << pid;
    }
    return pids;
}

// A lock file lies in a folder that every user may write to: whatever is
// there under its name is read only if it is a plain file, without following
// a link, without waiting (a pipe) and no further than a lock file goes (not
// the endless /dev/zero). Anything else is no lock file.
std::optional<QByteArray> readLockBytes(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat entry { };
    if (::lstat(encoded.constData(), &entry) != 0 || !S_ISREG(entry.st_mode))
        return std::nullopt;
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat opened { };
    char buffer[256];
    ssize_t length = -1;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_ino == entry.st_ino)
        length = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (length < 0)
        return std::nullopt;
    return QByteArray(buffer, length);
}

SerialLockFile readLockFile(const QString& path, const QByteArray& content)
{
    SerialLockFile lock;
    lock.path = path;
    bool ok = false;
    // The old binary form: the pid as a native int, nothing else. Four bytes
    // of digits and blanks are a short text form instead.
    const bool looksLikeText = std::all_of(content.begin(), content.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '\n';
    });
    if (content.size() == qsizetype(sizeof(int)) && !looksLikeText) {
        int pid = 0;
        std::memcpy(&pid, content.constData(), sizeof pid);
        lock.pid = pid;
        ok = pid > 0;
    } else {
        // The text form ("      4242\n") and Qt's ("4242\nappname\nhostname\n").
        const QList<QByteArray> lines = content.split('\n');
        lock.pid = lines.value(0).trimmed().toLongLong(&ok);
        ok = ok && lock.pid > 0;
        if (lines.size() > 1)
            lock.program = QString::fromUtf8(lines.at(1).trimmed());
    }
    if (!ok)
        lock.pid = 0;
    return lock;
}

// What every process's descriptors say of one device.
struct ProcessScan {
    QHash<qint64, DescriptorScan> scans;
    bool someUnseen = false;  // a process's descriptors could not be read
};

ProcessScan scanProcesses(const QString& device, const SerialRoots& roots)
{
    ProcessScan result;
    const int ptyIndex = pseudoTerminalIndex(device);
    const qint64 self = ::getpid();
    const QByteArray wanted = QFile::encodeName(device);
    const int procFd = ::open(QFile::encodeName(roots.proc).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* processFolders = procFd < 0 ? nullptr : ::fdopendir(procFd);
    if (!processFolders) {
        if (procFd >= 0)
            ::close(procFd);
        result.someUnseen = true;
        return result;
    }
    std::vector<std::pair<qint64, QByteArray>> processes;
    while (const dirent* entry = ::readdir(processFolders)) {
        // The processes' folders by their names alone: a stat of each would
        // cost as much as the scan of its descriptors.
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        QByteArray name(entry->d_name);
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        if (isPid && pid > 0 && pid != self)
            processes.emplace_back(pid, std::move(name));
    }
    std::vector<DescriptorScan> found(processes.size());
    scanInParallel(processes.size(),
                   [&](size_t i) { found[i] = descriptorsOf(procFd, processes[i].second, wanted, ptyIndex, roots); });
    ::closedir(processFolders);
    for (size_t i = 0; i < processes.size(); ++i) {
        if (found[i].state == Descriptors::Unseen)
            result.someUnseen = true;
        result.scans.insert(processes[i].first, found[i]);
    }
    return result;
}

// The scan that scanPortUsersAhead() started, until an open takes it.
struct ScanAhead {
    std::mutex mutex;
    QString device;
    QString proc;
    std::chrono::steady_clock::time_point started;
    std::future<ProcessScan> result;  // its destructor waits for the scan's thread
};

ScanAhead& scanAhead()
{
    static ScanAhead ahead;
    return ahead;
}

std::optional<ProcessScan> takeScanAhead(const QString& device, const SerialRoots& roots)
{
    ScanAhead& ahead = scanAhead();
    const std::lock_guard locked(ahead.mutex);
    if (!ahead.result.valid())
        return std::nullopt;
    ProcessScan scan = ahead.result.get();
    const bool fresh = std::chrono::steady_clock::now() - ahead.started <= std::chrono::milliseconds(ScanAheadMaxAgeMs);
    if (!fresh || ahead.device != device || ahead.proc != roots.proc)
        return std::nullopt;
    return scan;
}

}

QString PortHolder::describe() const
{
    return QStringLiteral("%1 (pid %2)").arg(name.isEmpty() ? QStringLiteral("a program") : name).arg(pid);
}

QStringList lockFileNames(const QString& devicePath, const SerialRoots& roots)
{
    const QString device = resolvedDevicePath(devicePath);
    const QString devPrefix = QDir::cleanPath(roots.dev) + QLatin1Char('/');
    const QString systemDev = QStringLiteral("/dev/");
    QString name = device.startsWith(devPrefix) ? device.mid(devPrefix.size())
        : device.startsWith(systemDev)          ? device.mid(systemDev.size())
                                                : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    QStringList names{QStringLiteral("LCK..") + name};
    struct stat status { };
    if (::stat(QFile::encodeName(device).constData(), &status) == 0 && S_ISCHR(status.st_mode))
        names << QStringLiteral("LCK.%1.%2")
                     .arg(major(status.st_rdev), 3, 10, QLatin1Char('0'))
                     .arg(minor(status.st_rdev), 3, 10, QLatin1Char('0'));
    return names;
}

PortUsers findPortUsers(const QString& devicePath, const SerialRoots& roots, KernelLocks kernelLocks)
{
    PortUsers users;
    const QString device = resolvedDevicePath(devicePath);
    const qint64 self = ::getpid();

    // Every process that has the device open; the one that also holds the
    // master of a pseudo-terminal made it (socat, an emulator) and is its
    // other end, not a second user.
    std::optional<ProcessScan> ahead = takeScanAhead(device, roots);
    const ProcessScan found = ahead ? std::move(*ahead) : scanProcesses(device, roots);
    users.someProcessesUnseen = found.someUnseen;
    const QHash<qint64, DescriptorScan>& scans = found.scans;
    const auto isLineEnd = [&scans](qint64 pid) { return scans.value(pid).holdsMaster; };

    // Who holds the kernel's lock on it: named even where its descriptors
    // cannot be looked into (another user's tio).
    QSet<qint64> locking;
    struct stat node { };
    if (kernelLocks == KernelLocks::Read && ::stat(QFile::encodeName(device).constData(), &node) == 0) {
        for (const qint64 pid : kernelLockHolders(roots, node.st_dev, node.st_ino)) {
            if (pid != self && !isLineEnd(pid) && processRuns(roots, pid))
                locking.insert(pid);
        }
    }

    QSet<qint64> seen;
    QSet<QString> folders;
    const QStringList names = lockFileNames(device, roots);
    for (const QString& folder : roots.lockFolders) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (canonical.isEmpty() || folders.contains(canonical))
            continue;
        folders.insert(canonical);
        for (const QString& name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            const std::optional<QByteArray> content = readLockBytes(path);
            if (!content)
                continue;
            SerialLockFile lock = readLockFile(path, *content);
            if (lock.pid == 0) {
                users.unreadableLocks << lock;
                continue;
            }
            if (lock.pid == self || isLineEnd(lock.pid))
                continue;
            const Descriptors descriptors = processRuns(roots, lock.pid)
                ? scans.value(lock.pid, DescriptorScan{Descriptors::Gone, false}).state
                : Descriptors::Gone;
            if (descriptors == Descriptors::Gone || descriptors == Descriptors::NotOpen) {
                lock.state = SerialLockFile::State::Stale;
                users.staleLocks << lock;
                continue;
            }
            lock.state = SerialLockFile::State::Held;
            if (seen.contains(lock.pid)) {
                for (PortHolder& holder : users.holders) {
                    if (holder.pid == lock.pid && holder.lockFile.isEmpty())
                        holder.lockFile = lock.path;
                }
                continue;
            }
            PortHolder holder = holderOf(roots, lock.pid);
            if (holder.name.isEmpty())
                holder.name = lock.program;
            holder.hasItOpen = descriptors == Descriptors::Open;
            holder.lockFile = lock.path;
            users.holders << holder;
            seen.insert(lock.pid);
        }
    }

    for (auto it = scans.cbegin(); it != scans.cend(); ++it) {
        if (it->state != Descriptors::Open || seen.contains(it.key()))
            continue;
        PortHolder holder = holderOf(roots, it.key());
        holder.hasItOpen = true;
        holder.locksIt = locking.contains(it.key());
        seen.insert(it.key());
        if (it->holdsMaster)
            users.lineEnds << holder;
        else
            users.holders << holder;
    }
    for (PortHolder& holder : users.holders)
        holder.locksIt = holder.locksIt || locking.contains(holder.pid);
    for (const qint64 pid : std::as_const(locking)) {
        if (seen.contains(pid))
            continue;
        PortHolder holder = holderOf(roots, pid);
        holder.locksIt = true;
        users.holders << holder;
    }
    std::sort(users.holders.begin(), users.holders.end(),
              [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
    return users;
}

QList<PortHolder> processesNamed(const QStringList& names, const SerialRoots& roots)
{
    QList<PortHolder> found;
    const QStringList entries = QDir(roots.proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const PortHolder process = holderOf(roots, pid);
        if (names.contains(process.name, Qt::CaseInsensitive))
            found << process;
    }
    return found;
}

void scanPortUsersAhead(const QString& devicePath, const SerialRoots& roots)
{
    ScanAhead& ahead = scanAhead();
    const std::lock_guard locked(ahead.mutex);
    if (ahead.result.valid())
        ahead.result.wait();
    ahead.device = resolvedDevicePath(devicePath);
    ahead.proc = roots.proc;
    ahead.started = std::chrono::steady_clock::now();
    try {
        ahead.result = std::async(std::launch::async, scanProcesses, ahead.device, roots);
    } catch (const std::system_error&) {
        ahead.result = {};  // no thread to be had: the open looks itself
    }
}

void waitForScanAhead()
{
    ScanAhead& ahead = scanAhead();
    const std::lock_guard locked(ahead.mutex);
    if (ahead.result.valid())
        ahead.result.wait();
}
