#pragma once

#include "link/LinkTransport.h"
#include "platform/serial/SerialLine.h"

class QSocketNotifier;

// The link's bytes over a serial line: a SerialLine, opened under the
// kernel's locks, watched by the event loop.
class SerialTransport : public LinkTransport {
    Q_OBJECT
public:
    explicit SerialTransport(QObject* parent = nullptr);
    ~SerialTransport() override;

    // False, with lastError(), when the device did not open (SerialLine::open).
    [[nodiscard]] bool open(const QString& device, int baudRate, bool modemLinesOn, const SerialRoots& roots = {});
    const SerialLine::Error& lastError() const { return line_.lastError(); }

    bool isOpen() const override { return line_.isOpen(); }
    void close() override;
    qint64 write(const char* data, qint64 count) override;
    qint64 read(char* buffer, qint64 count) override;
    void discardInput() override { line_.discardInput(); }
    void discardOutput() override { line_.discardOutput(); }
    bool lineUp() const override { return !line_.hungUp(); }
    QString errorString() const override { return line_.lastError().reason; }
    int systemError() const override { return line_.lastError().systemError; }
    bool setBaudRate(int rate) override { return line_.setBaudRate(rate); }
    bool setModemLines(bool on) override { return line_.setModemLines(on); }
    void watchReadable(bool on) override;
    void watchWritable(bool on) override;

private:
    SerialLine line_;
    // They watch the descriptor: they go before it does.
    QSocketNotifier* readable_ = nullptr;
    QSocketNotifier* writable_ = nullptr;
};
