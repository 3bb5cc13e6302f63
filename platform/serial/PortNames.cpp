#include "platform/serial/PortNames.h"

#include <QCollator>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <algorithm>

namespace {

int deviceGroup(const QString& name)
{
    if (name.startsWith(QLatin1String("ttyACM")))
        return 0;
    if (name.startsWith(QLatin1String("ttyUSB")))
        return 1;
    return 2;
}

}

bool naturalLess(const QString& a, const QString& b)
{
    static const QCollator collator = [] {
        QCollator c(QLocale::c());
        c.setNumericMode(true);
        return c;
    }();
    return collator.compare(a, b) < 0;
}

QStringList listedSerialDevices()
{
    QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    std::sort(ports.begin(), ports.end(), [](const QSerialPortInfo& a, const QSerialPortInfo& b) {
        const int ga = deviceGroup(a.portName());
        const int gb = deviceGroup(b.portName());
        if (ga != gb)
            return ga < gb;
        return naturalLess(a.portName(), b.portName());
    });
    QStringList devices;
    for (const QSerialPortInfo& port : ports)
        devices << port.systemLocation();
    return devices;
}

QString deviceForPortName(const QString& portName)
{
    static const QRegularExpression comName(QStringLiteral("^COM([1-9][0-9]?)$"));
    const QRegularExpressionMatch match = comName.match(portName);
    if (!match.hasMatch())
        return {};
    const int number = match.captured(1).toInt();
    if (number > 20)
        return {};

    const QByteArray variable = "TEVRANO_COM" + QByteArray::number(number);
    if (qEnvironmentVariableIsSet(variable.constData()))
        return qEnvironmentVariable(variable.constData());

    const QStringList devices = listedSerialDevices();
    return number <= devices.size() ? devices.at(number - 1) : QString();
}
