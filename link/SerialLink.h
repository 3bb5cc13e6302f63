#pragma once

#include "base/LineSender.h"
#include "link/ComPortN.h"
#include "link/DeviceWaiter.h"
#include "link/LineAssembler.h"
#include "link/LinkLog.h"
#include "link/NetworkPort.h"
#include "platform/serial/SerialDevices.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class SerialDeviceWatcher;
struct OpenFailure;
class TPrecTimer;

// The link to the microcontroller: opening and closing the port, sending lines
// ended by a carriage return, assembling received lines and handing each to the
// request handler, the activity lamp and the traffic log. It holds the state
// that the COM-Settings page shows and emits what changed:
//  - portCountsOpen() is the lit LED_Comport (LED_Comport2 mirrors it): lines
//    are sent only while it is true;
//  - activity() is the lit LED_TxD, dark again on the Timer_Tx tick;
//  - debugEnabled() is the ticked CB_Debug_en: traffic is logged only then;
//  - deviceText() is what Lbl_Device says about the chosen port;
//  - log() is LB2;
//  - opening() is LED_Comport's third look: the port is open, but the start-up
//    wait runs (lines are not sent, received bytes are dropped);
//  - waiting() is the link waiting for its device to come back;
//  - released() is the port let go for an upload (see releasePort()).
// The port and the rate to open come from setChosenPort() and
// setChosenBaudRate(), which the page calls as the user chooses; the page maps
// its entries to the rates.
//
// When the open port's device goes away (a hang-up, an unplug, a USB
// re-enumeration) and reconnect is on, the link waits for the same device (its
// by-id name, its USB facts, or the path it was opened by: DeviceWaiter.h) and
// opens it again with the same settings; "Close" ends the waiting. While it
// waits, the lamps are dark and lines are not sent, as with a closed port.
//
// A port named by a network address (socket://HOST:PORT, listen://ADDRESS:PORT:
// NetworkAddress.h) is the same link over a TCP connection (NetworkPort.h):
// "Open" connects, or listens and waits for a board. A board that goes is
// waited for as a device is: socket:// tries again with reconnect on (the
// start's open waits for the first connection too; "Open" tells when it is
// refused), listen:// always waits for the next board. The rate, DTR/RTS
// and the start-up wait do not apply. A board that sends nothing for the
// idle time (off unless set) is dropped and waited for again.
class SerialLink : public QObject, public LineSender {
    Q_OBJECT
public:
    using RequestHandler = std::function<void(const QByteArray& line)>;

    SerialLink(TPrecTimer& txTimer, QByteArray& rxLine, QObject* parent = nullptr);
    ~SerialLink() override;

    // The rates of the baud box, in the order of its entries.
    static const QList<int>& baudRates();
    // Entries the log keeps until the settings say otherwise.
    static constexpr qsizetype DefaultLogLines = 10000;

    // What the port box selects: an empty name when typed text selects no
    // entry. At start "COM1".
    void setChosenPort(const QString& name);
    QString chosenPort() const { return chosenPort_; }
    // The rate the baud box selects, one of baudRates(); 0 when typed text
    // selects no entry, and the open then keeps the rate of the open before
    // it (9600 bd before the first). At start 115200. False, and nothing
    // changes, for a rate not in the table.
    bool setChosenBaudRate(int rate);
    int chosenBaudRate() const { return chosenBaudRate_; }

    void setDebugEnabled(bool enabled);
    bool debugEnabled() const { return debugEnabled_; }

    // Off unless set (the link alone behaves as it always did); the setting
    // turns it on. Off while waiting ends the waiting.
    void setReconnect(bool on);
    bool reconnect() const { return reconnect_; }
    // After each open: the time before the port counts open (0: none).
    void setStartupWaitMs(int milliseconds);
    int startupWaitMs() const { return startupWaitMs_; }
    // DTR and RTS on while open.
    void setModemLinesOn(bool on) { port_.setModemLinesOn(on); }
    // A network port's board that sends nothing for this long is dropped
    // (0: never). Counted afresh from each byte it sends.
    void setIdleDropSeconds(int seconds);
    int idleDropSeconds() const { return idleDropSeconds_; }
    static constexpr int MaxIdleDropSeconds = 86400;
    // Where a network port's locks are (tests name a folder of their own).
    void setNetworkLockFolder(const QString& folder) { network_.setLockFolder(folder); }
    const NetworkPort& networkPort() const { return network_; }
    // Where the devices are looked for (tests point it at a tree of their own).
    void setSerialRoots(const SerialRoots& roots)
    {
        roots_ = roots;
        waiter_.setSerialRoots(roots);
    }
    const SerialRoots& serialRoots() const { return roots_; }

    // The most often a waiting link looks for its device without being told
    // that devices changed, and the least often, after opens that failed.
    static constexpr int RetryIntervalMs = DeviceWaiter::RetryIntervalMs;
    static constexpr int MaxRetryIntervalMs = DeviceWaiter::MaxRetryIntervalMs;

    // Sends the text and a carriage return while the port counts open; nothing
    // for an empty text. A write error goes to the caller; an answer given in
    // a receive event leaves when the event ends (see TComPortN::Write), and
    // its failure, or that of bytes that had to wait, goes to the error report.
    void SendLine(const QByteArray& text) override;

    void BtnComOpenClick();
    void BtnComCloseClick();
    // The start's open: as "Open", but with reconnect on, a device that is not
    // there, or that another program has, is waited for instead of told about.
    void openAtStart();
    // Sends the debug box's text.
    void BtnSendClick(const QString& text);
    void BtnClearClick();
    void ComPortRxChar(int count);
    void Timer_TxTimer();

    // Releases the port for an upload: it is closed at once for another
    // program (the uploader) to open, and taken back by takePort(), when the
    // seconds have passed, or, with reconnect on, as soon as the device has
    // gone and is back (the reset that ends an upload). This is no error:
    // nothing is told, the lamps are dark and the page says "released for an
    // upload"; lines are not sent meanwhile, as while a board is away. Called
    // again, it counts the seconds afresh. False when there is nothing to
    // release: the port is closed and nothing is waited for.
    bool releasePort(int seconds);
    // False when the port was not released. Taking back opens the same device
    // again, or, with reconnect on, waits for it while it is not there.
    bool takePort();
    static constexpr int MaxReleaseSeconds = 3600;

    // Every complete received line goes here.
    void setRequestHandler(RequestHandler handler) { requestHandler_ = std::move(handler); }

    bool portCountsOpen() const { return portCountsOpen_; }
    bool opening() const { return opening_; }
    bool waiting() const { return waiter_.waiting() || network_.waiting(); }
    bool released() const { return released_; }
    bool activity() const { return activity_; }
    QString deviceText() const;
    LinkLog& log() { return log_; }
    TComPortN& ComPort() { return port_; }

    // Says again which device the chosen name stands for (devices come and go).
    void refreshDeviceText();

    // The reason shown with "Error : cant open comport", with the hint a user needs.
    static QString openFailureDetail(const QString& portName, const ComPortError& error);

signals:
    // The user's choice changed by the program (the settings, the command line).
    void chosenPortChanged(const QString& name);
    void chosenBaudRateChanged(int rate);
    // "Open" (or the start) found the port: it counts open now, or after the
    // start-up wait. A reconnect opens the same device and says nothing here.
    void portOpened();
    void portCountsOpenChanged(bool open);
    void openingChanged(bool opening);
    void waitingChanged(bool waiting);
    void releasedChanged(bool released);
    void activityChanged(bool lit);
    void deviceTextChanged(const QString& text);
    void debugEnabledChanged(bool enabled);
    // What the log says of a network port whatever the debug box: a board's
    // address as it connects, a board refused or dropped.
    void notice(const QString& line);

private:
    void setPortCountsOpen(bool open);
    void setActivity(bool lit);
    void setDeviceText(const QString& text);
    // What deviceText() says now, looked up afresh.
    QString describeDevice() const;
    void signalActivity();
    void logTraffic(const char* prefix, const QByteArray& text);
    void onConnectionLost(const QString& reason);
    void closeQuietly();
    static QString detailOf(const ComPortError& error, const OpenFailure& failure);
    // The port is open: it counts open now or after the start-up wait.
    void onOpened();
    void endStartupWait();
    void setOpening(bool opening);
    // False when the device went away and the link has not heard yet; it then
    // learns of it now.
    bool lineStillUp();

    enum class OpenFrom { User, Start };
    void open(OpenFrom from);
    void openNetwork(const QString& name, OpenFrom from);
    void onBoardConnected(TcpTransport* transport);
    void onAttemptFailed(const QString& reason);
    void onIdle();
    void tell(const QString& line);
    // The device waited for is there: it is opened, or the waiting goes on.
    void onDeviceBack(const QString& device);
    // The release ends: taken back, or given up to "Open" or "Close".
    void endRelease();
    // With reconnect on, a released device that went and is back is taken back.
    void lookForReleasedDevice();

    TPrecTimer& txTimer_;
    TComPortN port_;
    LineAssembler assembler_;
    RequestHandler requestHandler_;
    LinkLog log_{DefaultLogLines};

    QString chosenPort_ = QStringLiteral("COM1");
    int chosenBaudRate_ = 115200;
    bool debugEnabled_ = false;
    bool portCountsOpen_ = false;
    bool activity_ = false;
    // Described when first asked for, or when the device may have changed:
    // the default port's description lists every serial device (a few ms),
    // which a start that chooses its port at once never needs.
    mutable QString deviceText_;
    mutable bool deviceDescribed_ = false;

    SerialRoots roots_;
    bool reconnect_ = false;
    int startupWaitMs_ = 0;
    qint64 notSentInStall_ = 0;      // lines not sent since the board stopped taking bytes
    qint64 notSentInLastStall_ = 0;  // shown once it takes bytes again, until the next open
    bool opening_ = false;
    QTimer startupWait_;

    // What was opened last, and is waited for when it goes.
    SerialDeviceIdentity identity_;
    DeviceWaiter waiter_;

    NetworkPort network_;
    OpenFrom networkFrom_ = OpenFrom::User;
    bool networkConnectedOnce_ = false;  // since the last "Open": later attempts wait
    int idleDropSeconds_ = 0;
    QTimer idle_;

    bool released_ = false;
    bool releasedNetwork_ = false;
    bool releasedDeviceGone_ = false;
    QString releasedName_;  // the port name a start waited for, while released from that waiting
    QTimer releaseEnd_;
    QTimer releaseLook_;
    SerialDeviceWatcher* releaseWatcher_ = nullptr;  // a child, while released with reconnect on
};
