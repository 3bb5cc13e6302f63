#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class LineTemplate;

// The script's lines as one byte string with "\n" between them (and perhaps
// after the last), and an index of the lines that do work: every line but the
// empty ones and the comments. Built once when the script is set, so that a
// pass finds the next line that does work without walking the others, however
// many there are. Memory per line is its own bytes, and 8 bytes for each line
// in the index. The template of every "FORMAT=" line is parsed here too,
// once, so that the page can mark one in error before the script runs.
class ScriptLines {
public:
    // A "FORMAT=" line's template, or why it is none.
    struct Format {
        std::shared_ptr<const LineTemplate> parsed;
        QString error;
    };
    struct Line {
        qsizetype index = 0;
        QByteArrayView text;
        // For a "FORMAT=" line.
        std::shared_ptr<const Format> format;
    };
    struct Problem {
        qsizetype index = 0;
        QString reason;
        // As the page marks it and the headless log tells it, in the form
        // of the error that stops a run at that line.
        QString text() const;
    };

    static constexpr QByteArrayView FormatKeyword = "FORMAT=";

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

    // The "FORMAT=" lines whose template is in error, in order.
    std::vector<Problem> problems() const;

    // Whether a line lets a pass step over it without looking.
    static bool isEmptyOrComment(QByteArrayView line) { return line.isEmpty() || line.startsWith("//"); }

private:
    struct Entry {
        std::uint32_t index;
        std::uint32_t start;  // its first byte in bytes_
    };
    QByteArrayView textAt(std::uint32_t start) const;
    Line lineOf(const Entry& entry) const;

    QByteArray bytes_;
    qsizetype count_ = 0;
    std::vector<Entry> working_;
    std::vector<std::pair<std::uint32_t, std::shared_ptr<const Format>>> formats_;
};
