/*
 * Splits a command's text into words in one pass over its characters. The loop builds up the
 * current word; a blank or the end of the text closes it, and at that moment a bare word is held
 * against the shell's operators. Each failure leaves through one helper that gives a reason and no
 * list, so the caller gets either a complete list of at least one word or nothing.
 */
#include "sources/commands/CommandArguments.h"

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// Compares the finished word as a whole: "a|b" and "2>file" are no match and pass as plain text.
bool isShellOperator(const QString& word)
{
    static const QStringList operators{QStringLiteral("|"),  QStringLiteral("||"),   QStringLiteral("&"),
                                       QStringLiteral("&&"), QStringLiteral(";"),    QStringLiteral(";;"),
                                       QStringLiteral(">"),  QStringLiteral(">>"),   QStringLiteral("<"),
                                       QStringLiteral("<<"), QStringLiteral("2>"),   QStringLiteral("2>>"),
                                       QStringLiteral("&>"), QStringLiteral("2>&1"), QStringLiteral("|&")};
    return operators.contains(word);
}

std::optional<QStringList> refuse(QString* error, const QString& reason)
{
    // A caller that passes null gets the refusal without its reason.
    if (error)
        *error = reason;
    return std::nullopt;
}

}

std::optional<QStringList> splitCommandArguments(QStringView command, QString* error)
{
    QStringList words;
    QString word;
    // Tells an empty word from no word: '' sets this without adding a character, so the empty
    // argument is kept, while a run of blanks adds nothing.
    bool inWord = false;
    // Whether the word was written bare: only a bare word can be an operator.
    bool quoted = false;
    const auto endWord = [&]() -> bool {
        if (!inWord)
            return true;
        // On false the word is not cleared, because operatorRefusal quotes it in its message.
        if (!quoted && isShellOperator(word))
            return false;
        words << word;
        word.clear();
        inWord = false;
        quoted = false;
        return true;
    };
    const auto operatorRefusal = [&] {
        return refuse(error,
                      QStringLiteral("\"%1\" is a shell's operator, and no shell runs the command: for a "
                                     "pipeline or a redirection write sh -c '…'")
                          .arg(word));
    };

    // Each branch leaves i on the last character it used, and ++i steps past it.
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (isBlank(c)) {
            if (!endWord())
                return operatorRefusal();
            continue;
        }
        // A backslash before a line break joins the lines.
        if (c == QLatin1Char('\\') && i + 1 < command.size() && command[i + 1] == QLatin1Char('\n')) {
            // inWord stays as it was, so a join inside a word keeps it whole and a join between
            // blanks starts none.
            ++i;
            continue;
        }
        inWord = true;
        if (c == QLatin1Char('\'')) {
            quoted = true;
            const qsizetype close = command.indexOf(QLatin1Char('\''), i + 1);
            if (close < 0)
                return refuse(error, QStringLiteral("a ' is not closed"));
            word += command.sliced(i + 1, close - i - 1);
            // The word goes on after the closing quote: a'b c'd is the single word "ab cd".
            i = close;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            qsizetype j = i + 1;
            for (; j < command.size() && command[j] != QLatin1Char('"'); ++j) {
                const QChar d = command[j];
                if (d == QLatin1Char('\\') && j + 1 < command.size()) {
                    const QChar next = command[j + 1];
                    if (next == QLatin1Char('"') || next == QLatin1Char('\\') || next == QLatin1Char('$') ||
                        next == QLatin1Char('`')) {
                        word += next;
                        ++j;
                        continue;
                    }
                    if (next == QLatin1Char('\n')) {
                        ++j;
                        continue;
                    }
                }
                // A backslash before another character is kept as text, so "\n" typed within the
                // quotes stays two characters.
                word += d;
            }
            if (j >= command.size())
                return refuse(error, QStringLiteral("a \" is not closed"));
            i = j;
        } else if (c == QLatin1Char('\\')) {
            if (i + 1 >= command.size())
                return refuse(error, QStringLiteral("it ends in a \\ that escapes nothing"));
            // Counts as quoting, so \| is passed on as the argument "|".
            quoted = true;
            word += command[++i];
        } else {
            word += c;
        }
    }
    // The last word may have no blank after it: it is closed and tested here.
    if (!endWord())
        return operatorRefusal();
    if (words.isEmpty())
        return refuse(error, QStringLiteral("it names no program"));
    return words;
}
