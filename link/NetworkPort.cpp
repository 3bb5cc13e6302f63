#include "link/NetworkPort.h"

#include "base/Guard.h"
#include "link/TcpTransport.h"
#include "platform/lock/FileLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A lock file's name for the address: letters, digits, dots and dashes
// only, and a host name in any case the same.
QString lockNameOf(const NetworkAddress& address)
{
    QString name = address.text().toLower();
    for (QChar& c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    }
    return QStringLiteral("port-%1.lock").arg(name);
}

}

NetworkPort::NetworkPort(QObject* parent) : QObject(parent)
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, guarded([this] { attempt(); }));
    attemptTimeout_.setSingleShot(true);
    connect(&attemptTimeout_, &QTimer::timeout, this,
            [this] { onAttemptFailed(QStringLiteral("no answer within %1 s").arg(AttemptTimeoutMs / 1000)); });
}

NetworkPort::~NetworkPort()
{
    stop();
}

QString NetworkPort::defaultLockFolder()
{
    // The user's runtime folder, as the session gives it; without one (a
    // service started outside a session), a folder of the user's in /tmp.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/tevrano");
    return QDir::tempPath() + QStringLiteral("/tevrano-%1").arg(::getuid());
}

bool NetworkPort::start(const NetworkAddress& address, QString* problem, bool waitForAddress)
{
    stop();
    if (!sockets_) {
        QString reason;
        sockets_ = tcpSockets(&reason);
        if (!sockets_) {
            *problem = reason;
            return false;
        }
    }
    const QString folder = lockFolder_.isEmpty() ? defaultLockFolder() : lockFolder_;
    if (!QDir().mkpath(folder)) {
        *problem =
            QStringLiteral("no lock for %1 can be made: the folder %2 cannot be made").arg(address.text(), folder);
        return false;
    }
    // Another user's folder of that name is no place for this user's locks.
    if (QFileInfo(folder).ownerId() != ::getuid()) {
        *problem = QStringLiteral("no lock for %1 can be made in %2: it is not this user's folder")
                       .arg(address.text(), folder);
        return false;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto lock = std::make_unique<FileLock>(folder + QLatin1Char('/') + lockNameOf(address));
    switch (lock->acquire()) {
    case FileLock::Outcome::Held:
        break;
    case FileLock::Outcome::HeldElsewhere:
        *problem = QStringLiteral("another instance uses %1 (%2)").arg(address.text(), lock->holder());
        return false;
    case FileLock::Outcome::Unavailable:
        *problem = QStringLiteral("no lock for %1 can be made: %2").arg(address.text(), lock->error());
        return false;
    }
    address_ = address;
    bool addressLater = false;
    if (address.listens() && !listenNow(problem)) {
        // A service may start before the network has given this machine
        // its address: that one is waited for.
        addressLater = waitForAddress && listenError_ == TcpSockets::ListenError::AddressNotAvailable;
        if (!addressLater)
            return false;
    }
    lock_ = std::move(lock);
    started_ = true;
    hasBoard_ = false;
    reason_ = addressLater ? QStringLiteral("%1 is no address of this machine yet").arg(address.host) : QString();
    retryMs_ = FirstRetryMs;
    failedAttempts_ = 0;
    waitingSince_.start();
    emit waitingChanged(true);
    emit textChanged(text());
    if (!address.listens()) {
        watchNetwork();
        attempt();
    } else if (addressLater) {
        watchNetwork();
        retry_.start(MaxRetryMs);
    }
    return true;
}

bool NetworkPort::listenNow(QString* problem)
{
    QString error;
    listenError_ = TcpSockets::ListenError::None;
    server_ = sockets_->listen(
        address_.host, address_.port,
        [this](std::unique_ptr<TcpConnection> connection) { onNewConnection(std::move(connection)); }, &error,
        &listenError_);
    if (!server_) {
        *problem = QStringLiteral("cannot listen on %1: %2").arg(address_.hostAndPort(), error);
        return false;
    }
    return true;
}

void NetworkPort::tryListening()
{
    if (!started_ || server_)
        return;
    QString problem;
    if (listenNow(&problem)) {
        retry_.stop();
        emit notice(QStringLiteral("listening on %1").arg(address_.text()));
        setReason({});
        return;
    }
    if (listenError_ != TcpSockets::ListenError::AddressNotAvailable)
        setReason(problem);
    retry_.start(MaxRetryMs);
}

void NetworkPort::dropAttempt()
{
    attemptTimeout_.stop();
    // Its own report may be what got here: the sockets let go of it later.
    attempt_.reset();
}

void NetworkPort::stop()
{
    retry_.stop();
    dropAttempt();
    server_.reset();
    unwatchNetwork();
    lock_.reset();
    if (!started_)
        return;
    const bool wasWaiting = waiting();
    started_ = false;
    hasBoard_ = false;
    if (wasWaiting)
        emit waitingChanged(false);
}

QString NetworkPort::text() const
{
    const QString waitedFor =
        address_.listens() ? QStringLiteral("a board on %1").arg(address_.text()) : address_.text();
    return reason_.isEmpty() ? QStringLiteral("waiting for %1").arg(waitedFor)
                             : QStringLiteral("waiting for %1 (%2)").arg(waitedFor, reason_);
}

void NetworkPort::setReason(const QString& reason)
{
    reason_ = reason;
    emit textChanged(text());
}

void NetworkPort::boardGone(const QString& reason)
{
    if (!started_ || !hasBoard_)
        return;
    hasBoard_ = false;
    emit notice(QStringLiteral("the board on %1 is gone: %2").arg(address_.text(), reason));
    emit waitingChanged(true);
    setReason(reason);
    if (!address_.listens()) {
        retryMs_ = FirstRetryMs;
        waitingSince_.start();
        retry_.start(FirstRetryMs);
    }
}

void NetworkPort::tryNow()
{
    if (!waiting() || address_.listens() || attempt_)
        return;
    retry_.stop();
    attempt();
}

void NetworkPort::watchNetwork()
{
    if (networkWatch_)
        return;
    // The kernel's word on every change of the links, their addresses and
    // routes: a network that comes back is one of them.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        emit notice(QStringLiteral("the network's changes cannot be watched (%1): a board is tried again on the "
                                   "retries alone")
                        .arg(qt_error_string(error)));
        return;
    }
    networkFd_ = fd;
    networkWatch_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(networkWatch_, &QSocketNotifier::activated, this, [this] {
        char scrap[8192];
        while (::recv(networkFd_, scrap, sizeof scrap, 0) > 0) {
        }
        if (address_.listens()) {
            tryListening();
            return;
        }
        if (!waiting())
            return;
        // Tried at once, and at the quickest for a while, as after a loss:
        // the route may follow the link by a moment. An attempt made while
        // the network was away may wait on packets that went nowhere: it
        // starts afresh.
        retryMs_ = FirstRetryMs;
        waitingSince_.start();
        dropAttempt();
        tryNow();
    });
}

void NetworkPort::unwatchNetwork()
{
    if (!networkWatch_)
        return;
    networkWatch_->setEnabled(false);
    // Its own report may be what stops the port.
    networkWatch_->deleteLater();
    networkWatch_ = nullptr;
    ::close(networkFd_);
    networkFd_ = -1;
}

void NetworkPort::attempt()
{
    if (address_.listens()) {
        tryListening();
        return;
    }
    if (!waiting() || attempt_)
        return;
    attemptTimeout_.start(AttemptTimeoutMs);
    attempt_ = sockets_->connectTo(
        address_.host, address_.port,
        {[this](std::unique_ptr<TcpConnection> connection) { onAttemptConnected(std::move(connection)); },
         [this](const QString& reason) { onAttemptFailed(reason); }});
}

void NetworkPort::onAttemptConnected(std::unique_ptr<TcpConnection> connection)
{
    attemptTimeout_.stop();
    attempt_.reset();
    handOver(std::move(connection));
}

void NetworkPort::onAttemptFailed(const QString& reason)
{
    dropAttempt();
    if (!waiting())
        return;
    ++failedAttempts_;
    setReason(reason);
    // A board that restarts is back within seconds: it is tried at the
    // quickest until then (refused attempts cost next to nothing), and less
    // often the longer it stays away.
    if (waitingSince_.isValid() && waitingSince_.elapsed() >= BriefOutageMs)
        retryMs_ = qMin(retryMs_ * 2, MaxRetryMs);
    retry_.start(retryMs_);
    emit attemptFailed(reason);
}

void NetworkPort::onNewConnection(std::unique_ptr<TcpConnection> connection)
{
    if (hasBoard_) {
        // Ended as it goes out of scope.
        emit notice(QStringLiteral("refused a board from %1 on %2: one board at a time")
                        .arg(connection->peer(), address_.text()));
        return;
    }
    handOver(std::move(connection));
}

void NetworkPort::handOver(std::unique_ptr<TcpConnection> connection)
{
    hasBoard_ = true;
    retryMs_ = FirstRetryMs;
    failedAttempts_ = 0;
    reason_.clear();
    emit notice(QStringLiteral("board %1 connected on %2").arg(connection->peer(), address_.text()));
    emit waitingChanged(false);
    emit boardConnected(new TcpTransport(std::move(connection)));
}
