/*
 * Turns a list of serial devices into the text shown to the user: a header line for each device,
 * then indented lines for its by-id name, its description and whether it can be opened.
 * portListing appends these in order, asking whatItIs for the description and accessText for the
 * last line. accessText ends its text with a newline of its own, whatItIs does not.
 */
#include "app/core/PortListing.h"

#include "platform/serial/OpenFailure.h"

namespace {

// Whether this user may open the device; when not, why and what to do, as
// the open itself would say it.
QString accessText(const SerialDevice& device, const SerialRoots& roots)
{
    if (device.accessible)
        return QStringLiteral("yes\n");
    const OpenFailure failure = accessFailure(device.path, roots);
    QString text = QStringLiteral("no: ") + failure.detail + QLatin1Char('\n');
    // The fix gets its own line, indented by ten spaces to start right under the answer that
    // follows "  open:   ".
    if (!failure.fix.isEmpty())
        text += QStringLiteral("          ") + failure.fix + QLatin1Char('\n');
    return text;
}

QString whatItIs(const SerialDevice& device)
{
    QStringList parts;
    if (!device.product.isEmpty())
        parts << device.product;
    if (!device.manufacturer.isEmpty())
        parts << device.manufacturer;
    if (device.hasUsbIds)
        parts << device.usbIdText();
    if (!device.serialNumber.isEmpty())
        parts << QStringLiteral("serial %1").arg(device.serialNumber);
    // Added with no condition, so a device without USB data still has one part to show.
    parts << device.kindText();
    if (device.isConsole)
        parts << QStringLiteral("the system console");
    return parts.join(QStringLiteral(", "));
}

}

QString portListing(const QList<SerialDevice>& devices, const SerialRoots& roots)
{
    if (devices.isEmpty())
        return QStringLiteral("No serial devices found.\n");
    QString text;
    for (const SerialDevice& device : devices) {
        text += device.path;
        text += device.comName.isEmpty() ? QStringLiteral(" (no COM name: open it by its path)\n")
                                         : QStringLiteral(" (%1)\n").arg(device.comName);
        if (!device.byIdPath.isEmpty())
            text += QStringLiteral("  by-id:  %1\n").arg(device.byIdPath);
        text += QStringLiteral("  device: %1\n").arg(whatItIs(device));
        text += QStringLiteral("  open:   ") + accessText(device, roots);
    }
    return text;
}
