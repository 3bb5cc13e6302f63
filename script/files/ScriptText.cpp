#include "script/files/ScriptText.h"

#include "base/Failure.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) { }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}

QByteArray scriptBytesFromFile(QByteArray file)
{
    // In place: a break never grows.
    char* const bytes = file.data();
    const qsizetype size = file.size();
    qsizetype out = 0;
    for (qsizetype in = 0; in < size; ++in) {
        const char c = bytes[in];
        if (c == '\r') {
            bytes[out++] = '\n';
            if (in + 1 < size && bytes[in + 1] == '\n')
                ++in;
        } else {
            bytes[out++] = c;
        }
    }
    file.truncate(out);
    return file;
}

QByteArray fileBytesFromScript(QByteArrayView script)
{
    QByteArray bytes;
    bytes.reserve(script.size() + script.count('\n'));
    for (const char c : script) {
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }
    return bytes;
}

QList<QByteArray> scriptLinesOf(QByteArrayView script)
{
    QList<QByteArray> lines = script.toByteArray().split('\n');
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArray loadScriptFile(const QString& path)
{
    const auto fail = [&](const QString& what, int error) {
        throw Failure(
            QStringLiteral("%1 \"%2\": %3").arg(what, nativePath(path), QString::fromLocal8Bit(std::strerror(error))));
    };
    // Without waiting: a pipe opened for reading would wait for a writer.
    const Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        fail(QStringLiteral("Cannot open file"), errno);
    struct stat status { };
    if (::fstat(file.get(), &status) != 0)
        fail(QStringLiteral("Cannot read file"), errno);
    if (!S_ISREG(status.st_mode))
        throw Failure(QStringLiteral("Cannot read file \"%1\": it is no regular file").arg(nativePath(path)));
    const auto tooBig = [&](qint64 size) {
        throw Failure(QStringLiteral("Cannot load file \"%1\": it holds %2 bytes, and a script may hold at most %3 "
                                     "bytes (16 MiB)")
                          .arg(nativePath(path))
                          .arg(size)
                          .arg(MaxScriptFileBytes));
    };
    if (status.st_size > MaxScriptFileBytes)
        tooBig(status.st_size);

    // One more byte than allowed, to see a file that grew meanwhile.
    QByteArray bytes(qsizetype(status.st_size) + 1, Qt::Uninitialized);
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (done > MaxScriptFileBytes)
                tooBig(done);
            bytes.resize(std::min(MaxScriptFileBytes + 1, done * 2 + 4096));
        }
        const ssize_t got = ::read(file.get(), bytes.data() + done, std::size_t(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail(QStringLiteral("Cannot read file"), errno);
        if (got == 0)
            break;
        done += got;
    }
    if (done > MaxScriptFileBytes)
        tooBig(done);
    bytes.truncate(done);
    return scriptBytesFromFile(std::move(bytes));
}

void saveScriptFile(const QString& path, QByteArrayView script)
{
    const QByteArray bytes = fileBytesFromScript(script);
    QSaveFile file(path);
    const auto fail = [&](const QString& what) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw Failure(QStringLiteral("%1 \"%2\": %3").arg(what, nativePath(path), reason));
    };
    // Unbuffered, so that every write reports its own failure: a buffered
    // QSaveFile (Qt 6.4) takes a short write at the final flush for success
    // and puts the truncated copy in place of the old file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(QStringLiteral("Cannot create file"));
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            fail(QStringLiteral("Cannot write file"));
        done += written;
    }
    if (!file.commit())
        fail(QStringLiteral("Cannot write file"));
}
