#include "script/runner/ScriptLines.h"

#include "base/Failure.h"

#include <algorithm>
#include <cstring>
#include <limits>

ScriptLines::ScriptLines(QByteArray bytes) : bytes_(std::move(bytes))
{
    // The index holds 32-bit places; no script the program loads comes near.
    if (bytes_.size() >= qsizetype(std::numeric_limits<std::uint32_t>::max()))
        throw Failure(QStringLiteral("The script is too big: %1 bytes").arg(bytes_.size()));
    const char* const begin = bytes_.constData();
    const char* const end = begin + bytes_.size();
    std::uint32_t index = 0;
    for (const char* at = begin; at < end; ++index) {
        const char* lineEnd = static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at)));
        if (!lineEnd)
            lineEnd = end;
        if (!isEmptyOrComment(QByteArrayView(at, lineEnd - at)))
            working_.push_back({index, std::uint32_t(at - begin)});
        at = lineEnd + 1;
    }
    count_ = index;
    working_.shrink_to_fit();
}

QByteArrayView ScriptLines::textAt(std::uint32_t start) const
{
    const QByteArrayView rest = QByteArrayView(bytes_).sliced(start);
    const qsizetype lineEnd = rest.indexOf('\n');
    return lineEnd < 0 ? rest : rest.first(lineEnd);
}

std::optional<ScriptLines::Line> ScriptLines::nextWorkingLine(qsizetype from) const
{
    const auto found = std::lower_bound(working_.begin(), working_.end(), from,
                                        [](const Entry& entry, qsizetype index) { return entry.index < index; });
    if (found == working_.end())
        return std::nullopt;
    return Line{qsizetype(found->index), textAt(found->start)};
}

ScriptLines::Line ScriptLines::workingLine(qsizetype k) const
{
    const Entry& entry = working_.at(std::size_t(k));
    return Line{qsizetype(entry.index), textAt(entry.start)};
}
