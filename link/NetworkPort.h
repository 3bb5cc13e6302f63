#pragma once

#include "link/NetworkAddress.h"
#include "link/TcpSockets.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class FileLock;
class QSocketNotifier;
class TcpTransport;

// Makes the connections of a port that is a network address, one board at a
// time, and waits for the next one when the board goes:
//  - socket://HOST:PORT: connects to the board; a refused or failed attempt
//    is tried again after FirstRetryMs for the first BriefOutageMs (a board
//    that restarts), then each time twice as late up to MaxRetryMs, and at
//    once when the kernel tells a change of the network (a link, an
//    address or a route: the network back);
//  - listen://ADDRESS:PORT: listens on that one address; a board that
//    connects while another is there is refused, with a notice.
// Each board's address is told in a notice. boardConnected() hands the
// connection over; the owner calls boardGone() when it has gone.
//
// An address is one instance's at a time: start() takes a lock on it, which
// the kernel lets go when the process ends, and says who holds it otherwise.
// The sockets come from tcpSockets() (TcpSockets.h), asked for at the first
// start(): a program that cannot have them cannot open the port, and says why.
class NetworkPort : public QObject {
    Q_OBJECT
public:
    explicit NetworkPort(QObject* parent = nullptr);
    ~NetworkPort() override;

    // Takes the address's lock and listens, or makes the first attempt.
    // False, with the reason, when the sockets are not to be had, the address
    // is held by another instance or cannot be listened on (not this
    // machine's, in use); with
    // `waitForAddress`, an address that is not this machine's yet is waited
    // for (a start before the network is up), and listened on once it is.
    bool start(const NetworkAddress& address, QString* problem, bool waitForAddress = false);
    // Ends the waiting, the attempt and the listening, and lets the lock go.
    void stop();
    bool started() const { return started_; }
    NetworkAddress address() const { return address_; }

    // The board's connection has gone, for this reason: the next board is
    // waited for (socket://: tried again after the first interval).
    void boardGone(const QString& reason);
    // True while no board is connected and one is waited for.
    bool waiting() const { return started_ && !hasBoard_; }
    // "waiting for socket://192.168.1.50:5800 (connection refused)",
    // "waiting for a board on listen://192.168.1.10:5800"
    QString text() const;
    // socket://: how long until the next attempt after a failed one.
    int retryIntervalMs() const { return retryMs_; }
    // socket://: attempts so far that failed since the last connection.
    int failedAttempts() const { return failedAttempts_; }
    // socket://: tries now, when waiting and no attempt is under way.
    void tryNow();

    // Where the locks of the addresses are (tests name a folder of their own).
    // Without a setting: $XDG_RUNTIME_DIR/tevrano, else /tmp/tevrano-UID.
    void setLockFolder(const QString& folder) { lockFolder_ = folder; }
    // The lock folder without a setting: the user's runtime folder.
    static QString defaultLockFolder();

    static constexpr int FirstRetryMs = 100;
    static constexpr int MaxRetryMs = 5000;
    // An ESP's restart with its joining the Wi-Fi again takes a few seconds.
    static constexpr int BriefOutageMs = 10000;
    // An attempt that has no answer by then (a board that is off the
    // network) is given up, and tried again.
    static constexpr int AttemptTimeoutMs = 5000;

signals:
    // A board is connected: the owner takes the transport.
    void boardConnected(TcpTransport* transport);
    // socket://: an attempt failed, for this reason; another follows.
    void attemptFailed(const QString& reason);
    void waitingChanged(bool waiting);
    void textChanged(const QString& text);
    // A line for the log: a board's address, a board refused.
    void notice(const QString& line);

private:
    void attempt();
    void onAttemptConnected(std::unique_ptr<TcpConnection> connection);
    void onAttemptFailed(const QString& reason);
    // Ends the attempt under way, if any, as if none had been made.
    void dropAttempt();
    void onNewConnection(std::unique_ptr<TcpConnection> connection);
    void handOver(std::unique_ptr<TcpConnection> connection);
    bool listenNow(QString* problem);
    void tryListening();
    void setReason(const QString& reason);
    void watchNetwork();
    void unwatchNetwork();

    NetworkAddress address_;
    QString lockFolder_;
    std::unique_ptr<FileLock> lock_;
    bool started_ = false;
    bool hasBoard_ = false;
    QString reason_;
    TcpSockets* sockets_ = nullptr;        // from the first start()
    std::unique_ptr<TcpListener> server_;  // while listening
    TcpSockets::ListenError listenError_ = TcpSockets::ListenError::None;
    std::unique_ptr<TcpAttempt> attempt_;  // while an attempt is under way
    QTimer retry_;
    QTimer attemptTimeout_;
    int retryMs_ = FirstRetryMs;
    int failedAttempts_ = 0;
    QElapsedTimer waitingSince_;               // socket://: since the board went, or the first attempt
    QSocketNotifier* networkWatch_ = nullptr;  // a child, while connecting
    int networkFd_ = -1;
};
