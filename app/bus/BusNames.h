#pragma once

#include <QString>

// The names under which a running Tevrano is found on the user's session bus.
// The well-known name is the application id of the desktop entry and the
// AppStream metainfo; an instance with a settings file of its own
// (~/.config/tevrano/NAME.conf, as the template unit tevrano@NAME runs it)
// adds NAME as a last element, so that each instance is reached by the same
// --config that started it.
namespace bus {

inline const QString ApplicationId = QStringLiteral("io.github.tevrano.Tevrano");
inline const QString ObjectPath = QStringLiteral("/io/github/tevrano/Tevrano");
inline const QString Interface = QStringLiteral("io.github.tevrano.Tevrano");
// The errors a call is refused with: Interface + ".Error." + one of these.
inline const QString ErrorPrefix = Interface + QStringLiteral(".Error.");

// The instance a settings file names: empty for tevrano.conf, else the file's
// base name as a bus name element (characters other than letters, digits and
// "_" become "_"; a leading digit gets a "_" before it).
QString instanceOf(const QString& settingsPath);
// The well-known name of that instance.
QString serviceNameOf(const QString& instance);
// The name a second instance takes when `serviceName` is held already: the
// n-th (n from 2) free one.
QString alternativeServiceName(const QString& serviceName, int n);

}
