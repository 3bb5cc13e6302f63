#include "sources/pushed/ValueName.h"

#include <QList>

namespace {

bool isNameCharacter(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
}

// A character as the caller can read it in a message, a control character too.
QString shown(char32_t c)
{
    if (QChar::isPrint(c) && !QChar::isSpace(c))
        return QStringLiteral("\"%1\"").arg(QString::fromUcs4(&c, 1));
    return QStringLiteral("U+%1").arg(QString::number(quint32(c), 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

}

QString valueNameProblem(QStringView name)
{
    if (name.isEmpty())
        return QStringLiteral("the name is empty");
    if (name.size() > MaxValueNameLength)
        return QStringLiteral("the name has %1 characters, more than %2").arg(name.size()).arg(MaxValueNameLength);
    const QList<uint> codePoints = name.toUcs4();
    for (const char32_t c : codePoints) {
        if (!isNameCharacter(c))
            return QStringLiteral("the name holds %1: a name is letters, digits and \"_\"").arg(shown(c));
    }
    return {};
}
