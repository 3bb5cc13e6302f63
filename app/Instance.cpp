#include "app/Instance.h"

#include "app/bus/BusNames.h"

#include <QDir>

QString settingsInUse(SettingsStore& store)
{
    QString holder;
    if (store.lock(&holder))
        return {};
    return QStringLiteral("The settings file %1 is in use by another Tevrano (%2): give this one a settings file of "
                          "its own with --config.")
        .arg(QDir::toNativeSeparators(store.path()), holder);
}

QString serviceNameFor(const QString& settingsPath)
{
    return bus::serviceNameOf(bus::instanceOf(settingsPath));
}
