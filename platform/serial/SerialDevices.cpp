#include "platform/serial/SerialDevices.h"

#include "platform/serial/PortNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <unistd.h>

#include <algorithm>
#include <optional>

QStringList SerialRoots::defaultLockFolders()
{
    return {QStringLiteral("/var/lock"),         QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"),   QStringLiteral("/tmp"),       QStringLiteral("/var/tmp"),
            QStringLiteral("/var/lock/lockdev"), QStringLiteral("/run/lock")};
}

bool naturalLess(const QString& a, const QString& b)
{
    // Runs of digits compare by their value, everything else by character
    // (QCollator ignores its numeric mode in the C locale).
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && a.at(endA).isDigit())
                ++endA;
            while (endB < b.size() && b.at(endB).isDigit())
                ++endB;
            QStringView runA = QStringView(a).mid(i, endA - i);
            QStringView runB = QStringView(b).mid(j, endB - j);
            while (runA.size() > 1 && runA.front() == QLatin1Char('0'))
                runA = runA.mid(1);
            while (runB.size() > 1 && runB.front() == QLatin1Char('0'))
                runB = runB.mid(1);
            if (runA.size() != runB.size())
                return runA.size() < runB.size();
            if (const int order = runA.compare(runB); order != 0)
                return order < 0;
            i = endA;
            j = endB;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

QString resolvedDevicePath(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

namespace {

QString readAttribute(const QString& folder, const QString& name)
{
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Small text attributes; the kernel writes the USB strings as UTF-8.
    return QString::fromUtf8(file.read(4096)).simplified();
}

bool hasAttribute(const QString& folder, const QString& name)
{
    return QFileInfo::exists(folder + QLatin1Char('/') + name);
}

QString linkName(const QString& link)
{
    const QString target = QFileInfo(link).symLinkTarget();
    return target.isEmpty() ? QString() : QFileInfo(target).fileName();
}

bool looksBuiltIn(const QString& kernelName)
{
    // The names of the on-board UART drivers of PCs and single-board computers.
    static const QRegularExpression builtIn(QStringLiteral("^tty(S|AMA|AML|mxc|O|SAC|THS|MSM|HS|PS|SC|LP)[0-9]+$"));
    return builtIn.match(kernelName).hasMatch();
}

int kindOrder(SerialDeviceKind kind)
{
    switch (kind) {
    case SerialDeviceKind::UsbAcm:
        return 0;
    case SerialDeviceKind::UsbSerialAdapter:
        return 1;
    case SerialDeviceKind::BuiltIn:
        return 2;
    case SerialDeviceKind::Other:
        break;
    }
    return 3;
}

// The canonical target of every by-id link, to its link's path.
QHash<QString, QString> byIdLinks(const SerialRoots& roots)
{
    QHash<QString, QString> links;
    QDir folder(roots.byIdFolder());
    QStringList names = folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end(), naturalLess);
    for (const QString& name : names) {
        const QString link = roots.byIdFolder() + QLatin1Char('/') + name;
        const QString target = QFileInfo(link).canonicalFilePath();
        if (!target.isEmpty() && !links.contains(target))
            links.insert(target, link);
    }
    return links;
}

QStringList activeConsoles(const SerialRoots& roots)
{
    return readAttribute(roots.sys + QStringLiteral("/class/tty/console"), QStringLiteral("active"))
        .split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

void readUsbFacts(SerialDevice& device, const QString& deviceFolder, const QString& sysRoot)
{
    const QString stop = QFileInfo(sysRoot).canonicalFilePath();
    QString interfaceFolder;
    for (QString folder = deviceFolder; folder.size() > stop.size() && folder.startsWith(stop);
         folder = QFileInfo(folder).path()) {
        if (interfaceFolder.isEmpty() && hasAttribute(folder, QStringLiteral("bInterfaceNumber")))
            interfaceFolder = folder;
        if (hasAttribute(folder, QStringLiteral("idVendor")) && hasAttribute(folder, QStringLiteral("idProduct"))) {
            bool vendorOk = false;
            bool productOk = false;
            device.vendorId = quint16(readAttribute(folder, QStringLiteral("idVendor")).toUInt(&vendorOk, 16));
            device.productId = quint16(readAttribute(folder, QStringLiteral("idProduct")).toUInt(&productOk, 16));
            device.hasUsbIds = vendorOk && productOk;
            device.product = readAttribute(folder, QStringLiteral("product"));
            device.manufacturer = readAttribute(folder, QStringLiteral("manufacturer"));
            device.serialNumber = readAttribute(folder, QStringLiteral("serial"));
            if (!interfaceFolder.isEmpty())
                device.usbInterface = readAttribute(interfaceFolder, QStringLiteral("bInterfaceNumber"));
            const QString interfaceDriver =
                interfaceFolder.isEmpty() ? QString() : linkName(interfaceFolder + QStringLiteral("/driver"));
            device.kind =
                device.kernelName.startsWith(QLatin1String("ttyACM")) || interfaceDriver == QLatin1String("cdc_acm")
                ? SerialDeviceKind::UsbAcm
                : SerialDeviceKind::UsbSerialAdapter;
            return;
        }
    }
}

bool sortsBefore(const SerialDevice& a, const SerialDevice& b)
{
    if (kindOrder(a.kind) != kindOrder(b.kind))
        return kindOrder(a.kind) < kindOrder(b.kind);
    return naturalLess(a.path, b.path);
}

bool mayOpen(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
}

// The serial device that sysfs knows by this name ("ttyACM0"), without its
// COM name; nothing for a name that stands for none.
std::optional<SerialDevice> sysfsDevice(const QString& name, const SerialRoots& roots,
                                        const QHash<QString, QString>& byId, const QStringList& consoles)
{
    static const QRegularExpression bluetooth(QStringLiteral("^rfcomm[0-9]+$"));
    const QString ttyFolder = roots.sys + QStringLiteral("/class/tty/") + name;
    const QString deviceFolder = QFileInfo(ttyFolder + QStringLiteral("/device")).canonicalFilePath();
    // Virtual terminals and the like have no device below them.
    if (deviceFolder.isEmpty() && !bluetooth.match(name).hasMatch())
        return std::nullopt;
    // A UART slot that the kernel keeps without any hardware behind it
    // (most of ttyS1 to ttyS31) has the type 0; that is read from sysfs, so
    // that no such port is ever opened to find out.
    if (readAttribute(ttyFolder, QStringLiteral("type")) == QLatin1String("0"))
        return std::nullopt;
    const QString node = roots.dev + QLatin1Char('/') + name;
    if (!QFileInfo(node).exists())
        return std::nullopt;

    SerialDevice device;
    device.path = node;
    device.kernelName = name;
    device.byIdPath = byId.value(resolvedDevicePath(node));
    if (!deviceFolder.isEmpty()) {
        device.driver = linkName(deviceFolder + QStringLiteral("/driver"));
        readUsbFacts(device, deviceFolder, roots.sys);
    }
    if (!device.isUsb()) {
        device.kind = looksBuiltIn(name) || hasAttribute(ttyFolder, QStringLiteral("uartclk"))
            ? SerialDeviceKind::BuiltIn
            : SerialDeviceKind::Other;
    }
    device.isConsole =
        readAttribute(ttyFolder, QStringLiteral("console")) == QLatin1String("Y") || consoles.contains(name);
    device.accessible = mayOpen(node);
    return device;
}

// The serial devices that sysfs knows, in listing order, without COM names.
QList<SerialDevice> scanSysfs(const SerialRoots& roots)
{
    const QString classFolder = roots.sys + QStringLiteral("/class/tty");
    const QHash<QString, QString> byId = byIdLinks(roots);
    const QStringList consoles = activeConsoles(roots);

    QList<SerialDevice> devices;
    const QStringList names = QDir(classFolder).entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (std::optional<SerialDevice> device = sysfsDevice(name, roots, byId, consoles))
            devices << *device;
    }
    std::sort(devices.begin(), devices.end(), sortsBefore);
    return devices;
}

SerialDevice deviceOutsideSysfs(const QString& path, const SerialRoots& roots)
{
    SerialDevice device;
    if (!QFileInfo(path).exists())
        return device;
    const QString target = resolvedDevicePath(path);
    device.path = path;
    device.kernelName = QFileInfo(target).fileName();
    device.kind = SerialDeviceKind::Other;
    if (target.startsWith(roots.dev + QStringLiteral("/pts/")))
        device.driver = QStringLiteral("pty");
    device.accessible = mayOpen(path);
    return device;
}

bool sameUsbFacts(const SerialDeviceIdentity& identity, const SerialDevice& device)
{
    if (!device.hasUsbIds || device.vendorId != identity.vendorId || device.productId != identity.productId ||
        device.serialNumber != identity.serialNumber)
        return false;
    return identity.usbInterface.isEmpty() || device.usbInterface.isEmpty() ||
        identity.usbInterface == device.usbInterface;
}

}

QString SerialDevice::usbIdText() const
{
    if (!hasUsbIds)
        return {};
    return QStringLiteral("%1:%2").arg(vendorId, 4, 16, QLatin1Char('0')).arg(productId, 4, 16, QLatin1Char('0'));
}

QString SerialDevice::kindText() const
{
    switch (kind) {
    case SerialDeviceKind::UsbAcm:
        return QStringLiteral("USB ACM");
    case SerialDeviceKind::UsbSerialAdapter:
        return QStringLiteral("USB serial adapter");
    case SerialDeviceKind::BuiltIn:
        return QStringLiteral("built-in");
    case SerialDeviceKind::Other:
        break;
    }
    return QStringLiteral("other");
}

QString SerialDevice::displayName() const
{
    const QString where = byIdPath.isEmpty() ? path : byIdPath;
    if (isUsb()) {
        // The maker only when the product's own name does not already say it
        // ("Arduino Uno" by "Arduino (www.arduino.cc)").
        QString name = product;
        const QString maker = manufacturer.section(QLatin1Char(' '), 0, 0);
        if (!manufacturer.isEmpty() && !product.contains(maker, Qt::CaseInsensitive))
            name = product.isEmpty() ? manufacturer : manufacturer + QLatin1Char(' ') + product;
        if (name.isEmpty())
            name = kind == SerialDeviceKind::UsbAcm ? QStringLiteral("USB serial device")
                                                    : QStringLiteral("USB serial adapter");
        if (hasUsbIds)
            name += QStringLiteral(" (%1)").arg(usbIdText());
        return name + QStringLiteral(" - ") + where;
    }
    if (kind == SerialDeviceKind::BuiltIn)
        return where +
            (isConsole ? QStringLiteral(" - built-in serial port, the system console")
                       : QStringLiteral(" - built-in serial port"));
    if (driver == QLatin1String("pty"))
        return where + QStringLiteral(" - pseudo-terminal");
    return where;
}

QList<SerialDevice> listSerialDevices(const SerialRoots& roots)
{
    QList<SerialDevice> devices = scanSysfs(roots);
    const QStringList comDevices = comPortDevices(devices);

    QList<SerialDevice> named;  // by TEVRANO_COMn, outside sysfs
    for (int n = 1; n <= ComPortCount; ++n) {
        const QString& device = comDevices.at(n - 1);
        if (device.isEmpty())
            continue;
        const QString target = resolvedDevicePath(device);
        const auto known = std::find_if(devices.begin(), devices.end(),
                                        [&](const SerialDevice& d) { return resolvedDevicePath(d.path) == target; });
        if (known != devices.end()) {
            if (known->comName.isEmpty())
                known->comName = QStringLiteral("COM%1").arg(n);
            continue;
        }
        const bool listedAlready = std::any_of(
            named.begin(), named.end(), [&](const SerialDevice& d) { return resolvedDevicePath(d.path) == target; });
        SerialDevice outside = deviceOutsideSysfs(device, roots);
        if (outside.path.isEmpty() || listedAlready)
            continue;
        outside.comName = QStringLiteral("COM%1").arg(n);
        named << outside;
    }
    // The USB devices keep their COM order at the top; what TEVRANO_COMn adds
    // follows them, before the built-in ports.
    const auto firstNonUsb =
        std::find_if(devices.begin(), devices.end(), [](const SerialDevice& d) { return !d.isUsb(); });
    const qsizetype at = firstNonUsb - devices.begin();
    for (qsizetype i = 0; i < named.size(); ++i)
        devices.insert(at + i, named.at(i));
    return devices;
}

SerialDevice serialDeviceAt(const QString& path, const SerialRoots& roots)
{
    if (path.isEmpty() || !QFileInfo(path).exists())
        return {};
    const QString target = resolvedDevicePath(path);
    const QList<SerialDevice> devices = listSerialDevices(roots);
    for (const SerialDevice& device : devices) {
        if (resolvedDevicePath(device.path) == target)
            return device;
    }
    return deviceOutsideSysfs(path, roots);
}

SerialDeviceIdentity identityOf(const SerialDevice& device)
{
    SerialDeviceIdentity identity;
    identity.byIdPath = device.byIdPath;
    identity.hasUsbIds = device.hasUsbIds;
    identity.vendorId = device.vendorId;
    identity.productId = device.productId;
    identity.serialNumber = device.serialNumber;
    identity.usbInterface = device.usbInterface;
    identity.path = device.path;
    return identity;
}

namespace {

// What serialDeviceAt finds, without the COM names, and without listing
// every serial device where the path tells which one it is: a pseudo-
// terminal (sysfs has none), or a node whose name sysfs knows. A port's open
// asks this, and the board waits meanwhile.
SerialDevice deviceAtQuickly(const QString& path, const SerialRoots& roots)
{
    if (path.isEmpty() || !QFileInfo(path).exists())
        return {};
    const QString target = resolvedDevicePath(path);
    const QString devFolder = roots.dev + QLatin1Char('/');
    if (target.startsWith(devFolder + QStringLiteral("pts/")))
        return deviceOutsideSysfs(path, roots);
    const QHash<QString, QString> byId = byIdLinks(roots);
    const QStringList consoles = activeConsoles(roots);
    for (const QString& candidate : {path, target}) {
        const QString name = candidate.startsWith(devFolder) ? candidate.mid(devFolder.size()) : QString();
        if (name.isEmpty() || name.contains(QLatin1Char('/')))
            continue;
        const std::optional<SerialDevice> device = sysfsDevice(name, roots, byId, consoles);
        if (device && resolvedDevicePath(device->path) == target)
            return *device;
    }
    return serialDeviceAt(path, roots);
}

}

SerialDeviceIdentity identityOfPath(const QString& path, const SerialRoots& roots)
{
    SerialDeviceIdentity identity;
    const SerialDevice device = deviceAtQuickly(path, roots);
    if (!device.path.isEmpty())
        identity = identityOf(device);
    identity.path = path;
    if (path.startsWith(roots.byIdFolder() + QLatin1Char('/')))
        identity.byIdPath = path;
    return identity;
}

QString findPresentDevice(const SerialDeviceIdentity& identity, const SerialRoots& roots)
{
    if (!identity.byIdPath.isEmpty() && QFileInfo(identity.byIdPath).exists())
        return identity.byIdPath;
    if (identity.hasUsbIds) {
        // A USB device is found by what it is, never by a path that another
        // board may have taken meanwhile.
        const QList<SerialDevice> devices = listSerialDevices(roots);
        QList<SerialDevice> matches;
        for (const SerialDevice& device : devices) {
            if (sameUsbFacts(identity, device))
                matches << device;
        }
        // Without a serial number two boards of one kind look alike: only a
        // single one counts as found.
        if (matches.size() != 1 && (matches.isEmpty() || identity.serialNumber.isEmpty()))
            return {};
        const SerialDevice& found = matches.first();
        if (!identity.path.isEmpty() && QFileInfo(identity.path).exists() &&
            resolvedDevicePath(identity.path) == resolvedDevicePath(found.path))
            return identity.path;
        return found.path;
    }
    if (identity.byIdPath.isEmpty() && !identity.path.isEmpty() && QFileInfo(identity.path).exists())
        return identity.path;
    return {};
}
