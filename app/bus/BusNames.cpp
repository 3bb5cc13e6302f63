#include "app/bus/BusNames.h"

#include <QFileInfo>

namespace bus {

QString instanceOf(const QString& settingsPath)
{
    const QString base = QFileInfo(settingsPath).completeBaseName();
    if (base == QLatin1String("tevrano"))
        return {};
    QString element;
    for (const QChar c : base)
        element += (c.isLetterOrNumber() && c.unicode() < 0x80) || c == QLatin1Char('_') ? c : QLatin1Char('_');
    if (element.isEmpty() || element.front().isDigit())
        element.prepend(QLatin1Char('_'));
    // A bus name has at most 255 characters.
    return element.left(255 - ApplicationId.size() - 1 - QStringLiteral(".Instance99").size());
}

QString serviceNameOf(const QString& instance)
{
    return instance.isEmpty() ? ApplicationId : ApplicationId + QLatin1Char('.') + instance;
}

QString alternativeServiceName(const QString& serviceName, int n)
{
    return serviceName + QStringLiteral(".Instance%1").arg(n);
}

}
