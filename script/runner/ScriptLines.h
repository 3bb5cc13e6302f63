#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

// The script's lines as one byte string with "\n" between them (and perhaps
// after the last), and an index of the lines that do work: every line but the
// empty ones and the comments. Built once when the script is set, so that a
// pass finds the next line that does work without walking the others, however
// many there are. Memory per line is its own bytes, and 8 bytes for each line
// in the index.
class ScriptLines {
public:
    struct Line {
        qsizetype index = 0;
        QByteArrayView text;
    };

    ScriptLines() = default;
    explicit ScriptLines(QByteArray bytes);

    // Lines that an index in the pointer may point at; the empty line after a
    // final "\n" is not one.
    qsizetype count() const { return count_; }
    const QByteArray& bytes() const { return bytes_; }

    // The first line at `from` or after it that is neither empty nor a
    // comment; none when only such lines are left.
    std::optional<Line> nextWorkingLine(qsizetype from) const;
    // Every line that does work, in order.
    qsizetype workingLineCount() const { return qsizetype(working_.size()); }
    Line workingLine(qsizetype k) const;

    // Whether a line lets a pass step over it without looking.
    static bool isEmptyOrComment(QByteArrayView line) { return line.isEmpty() || line.startsWith("//"); }

private:
    struct Entry {
        std::uint32_t index;
        std::uint32_t start;  // its first byte in bytes_
    };
    QByteArrayView textAt(std::uint32_t start) const;

    QByteArray bytes_;
    qsizetype count_ = 0;
    std::vector<Entry> working_;
};
