#pragma once

#include "platform/serial/ComPortError.h"
#include "platform/serial/PortHolders.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// A terminal device opened for this program alone: 8 data bits, no parity,
// one stop bit, no flow control, raw bytes both ways, never waiting.
//
// Who else uses the device is settled by the kernel, never by a file left in
// a shared folder: the open takes an exclusive flock() on the device, as tio
// and picocom do, so that a second opener that asks is refused; and, on a
// device that is no pseudo-terminal, exclusive use (TIOCEXCL, as Qt's serial
// layer sets it), so that a program that does not ask is refused as well. The
// kernel lets both go when the descriptor closes, also when the program is
// killed. A pseudo-terminal keeps its exclusive use for as long as its other
// side stays open, killed holder or not, and only root could clear it; so
// there the lock alone holds, and socat or an emulator that made the line
// never has to start again after a run was killed. A program that has the
// device open without either (a serial monitor, cat) is found among the
// processes before the open (PortHolders.h), and keeps it; the line's other
// end (the socat or emulator that made a pseudo-terminal) is no such program.
class SerialLine {
public:
    struct Error {
        ComPortErrorKind kind = ComPortErrorKind::Other;
        int systemError = 0;        // errno, 0 when none applies
        QString reason;             // the system's words, or what was found
        QList<PortHolder> holders;  // the programs that have it, when they are why
    };

    SerialLine() = default;
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Opens the device at `path` (a link is followed) and applies the rate and
    // the modem lines: DTR and RTS on or off. False, with lastError(), when it
    // is no terminal, another program holds it, the system refuses or the
    // device went away before the open was done; nothing is left open then.
    // The processes are looked for in `roots`.
    [[nodiscard]] bool open(const QString& path, int baudRate, bool modemLinesOn, const SerialRoots& roots = {});
    // Lets go of the device and its locks; nothing when closed.
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    bool isPseudoTerminal() const { return pseudoTerminal_; }

    [[nodiscard]] bool setBaudRate(int rate);
    // A line without modem lines (a pseudo-terminal) takes this as done.
    [[nodiscard]] bool setModemLines(bool on);

    // The bytes the system took now, 0 when it has no room; -1 on an error.
    qint64 write(const char* data, qint64 count);
    // The bytes read now, 0 when none wait; -1 when the line hung up or failed.
    qint64 read(char* buffer, qint64 count);
    // Received bytes the system holds.
    qint64 bytesWaiting() const;
    void discardInput();
    void discardOutput();
    // True when the line hung up, failed or is not open.
    bool hungUp() const;

    const Error& lastError() const { return error_; }

private:
    bool fail(ComPortErrorKind kind, int systemError, const QString& reason = {});
    // Fails as busy, naming the programs that have the device.
    bool refuseHeld(const QList<PortHolder>& holders);

    int fd_ = -1;
    bool pseudoTerminal_ = false;
    bool exclusive_ = false;
    Error error_;
};

// Whether the device numbers are those of a pseudo-terminal's slave side.
bool isPseudoTerminalDevice(quint64 deviceNumber);
