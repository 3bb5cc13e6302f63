/*
 * Ties a serial line's descriptor to the event loop: open() makes one notifier for each direction,
 * and their activations are passed on as the base class's readable and writable signals. Both
 * start switched off, so after each open the owner must ask for the reports it wants.
 */
#include "link/SerialTransport.h"

#include <QSocketNotifier>

SerialTransport::SerialTransport(QObject* parent) : LinkTransport(parent)
{
}

SerialTransport::~SerialTransport()
{
    close();
}

bool SerialTransport::open(const QString& device, int baudRate, bool modemLinesOn, const SerialRoots& roots)
{
    if (!line_.open(device, baudRate, modemLinesOn, roots))
        return false;
    readable_ = new QSocketNotifier(line_.descriptor(), QSocketNotifier::Read, this);
    readable_->setEnabled(false);
    connect(readable_, &QSocketNotifier::activated, this, &LinkTransport::readable);
    writable_ = new QSocketNotifier(line_.descriptor(), QSocketNotifier::Write, this);
    // A new notifier is enabled, and a line with room to send would report writable on every pass
    // of the event loop.
    writable_->setEnabled(false);
    connect(writable_, &QSocketNotifier::activated, this, &LinkTransport::writable);
    return true;
}

void SerialTransport::close()
{
    // The notifiers stop watching before the descriptor goes, and go later
    // themselves: their own report may be what is closing the line.
    for (QSocketNotifier** notifier : {&readable_, &writable_}) {
        // Null before the first open and after a close, so closing again, as the destructor may,
        // skips them.
        if (!*notifier)
            continue;
        (*notifier)->setEnabled(false);
        (*notifier)->deleteLater();
        *notifier = nullptr;
    }
    line_.close();
}

qint64 SerialTransport::write(const char* data, qint64 count)
{
    return line_.write(data, count);
}

qint64 SerialTransport::read(char* buffer, qint64 count)
{
    return line_.read(buffer, count);
}

void SerialTransport::watchReadable(bool on)
{
    // Without an open line the request is dropped, not remembered for the next open().
    if (readable_)
        readable_->setEnabled(on);
}

void SerialTransport::watchWritable(bool on)
{
    if (writable_)
        writable_->setEnabled(on);
}
