#include "script/runner/ScriptLines.h"

#include "base/Failure.h"
#include "base/LineTemplate.h"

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
        const QByteArrayView line(at, lineEnd - at);
        if (!isEmptyOrComment(line))
            working_.push_back({index, std::uint32_t(at - begin)});
        if (line.startsWith(FormatKeyword)) {
            auto format = std::make_shared<Format>();
            auto parsed = LineTemplate::parse(line.sliced(FormatKeyword.size()));
            if (auto* lineTemplate = std::get_if<LineTemplate>(&parsed))
                format->parsed = std::make_shared<const LineTemplate>(std::move(*lineTemplate));
            else
                format->error = std::get<QString>(parsed);
            formats_.emplace_back(index, std::move(format));
        }
        at = lineEnd + 1;
    }
    count_ = index;
    working_.shrink_to_fit();
    formats_.shrink_to_fit();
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
    return lineOf(*found);
}

ScriptLines::Line ScriptLines::workingLine(qsizetype k) const
{
    return lineOf(working_.at(std::size_t(k)));
}

ScriptLines::Line ScriptLines::lineOf(const Entry& entry) const
{
    Line line{qsizetype(entry.index), textAt(entry.start), nullptr};
    if (line.text.startsWith(FormatKeyword)) {
        const auto found =
            std::lower_bound(formats_.begin(), formats_.end(), entry.index,
                             [](const auto& format, std::uint32_t index) { return format.first < index; });
        if (found != formats_.end() && found->first == entry.index)
            line.format = found->second;
    }
    return line;
}

QString ScriptLines::Problem::text() const
{
    return QStringLiteral("ScriptError in Line : %1: %2").arg(index).arg(reason);
}

std::vector<ScriptLines::Problem> ScriptLines::problems() const
{
    std::vector<Problem> problems;
    for (const auto& [index, format] : formats_) {
        if (!format->parsed)
            problems.push_back({qsizetype(index), format->error});
    }
    return problems;
}
