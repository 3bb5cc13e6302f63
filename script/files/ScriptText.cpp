#include "script/files/ScriptText.h"

#include "base/Failure.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

QString nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("Cannot open file \"%1\": %2").arg(nativePath(path), file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure(QStringLiteral("Cannot read file \"%1\": %2").arg(nativePath(path), file.errorString()));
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
