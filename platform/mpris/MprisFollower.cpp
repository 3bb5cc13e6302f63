#include "platform/mpris/MprisFollower.h"

#include "base/Interruption.h"
#include "platform/mpris/MprisPlayer.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

const QString BusService = QStringLiteral("org.freedesktop.DBus");
const QString BusPath = QStringLiteral("/org/freedesktop/DBus");
const QString BusInterface = QStringLiteral("org.freedesktop.DBus");
const QString ObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString RootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

const QString Metadata = QStringLiteral("Metadata");
const QString PlaybackStatus = QStringLiteral("PlaybackStatus");
const QString Volume = QStringLiteral("Volume");
const QString Rate = QStringLiteral("Rate");
const QString Position = QStringLiteral("Position");
const QString Identity = QStringLiteral("Identity");
const QString CanControl = QStringLiteral("CanControl");
const QString CanPlay = QStringLiteral("CanPlay");
const QString CanPause = QStringLiteral("CanPause");
const QString CanGoNext = QStringLiteral("CanGoNext");
const QString CanGoPrevious = QStringLiteral("CanGoPrevious");

// How often a wait for an answer looks whether it came. The answers reach
// this thread as posted events, which no call can block on.
constexpr std::chrono::microseconds WaitStep{200};

bool isPlayerName(const QString& name)
{
    const QLatin1String prefix(MprisServicePrefix);
    return name.size() > prefix.size() && name.startsWith(prefix);
}

// A value that came inside a variant: structured ones arrive as QDBusArgument.
QVariant plainValue(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return plainValue(value.value<QDBusVariant>().variant());
    return value;
}

QVariantMap mapFrom(const QVariant& value)
{
    const QVariant plain = plainValue(value);
    if (plain.metaType() == QMetaType::fromType<QVariantMap>())
        return plain.toMap();
    if (plain.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto argument = plain.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("a{sv}"))
            return qdbus_cast<QVariantMap>(argument);
    }
    return {};
}

QString textOf(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// What changes from one track to the next: its id, else its address, else its title.
QString trackKeyOf(const QVariantMap& metadata, const QByteArray& title)
{
    const QString id = textOf(metadata.value(QStringLiteral("mpris:trackid")));
    if (!id.isEmpty())
        return QStringLiteral("id:") + id;
    const QString url = metadata.value(QStringLiteral("xesam:url")).toString();
    if (!url.isEmpty())
        return QStringLiteral("url:") + url;
    return QStringLiteral("title:") + QString::fromUtf8(title);
}

double rateFrom(const QVariant& value)
{
    bool ok = false;
    const double rate = plainValue(value).toDouble(&ok);
    // A rate of 0 is no rate (a player pauses instead); a missing one is normal speed.
    return ok && std::isfinite(rate) && rate > 0 ? rate : 1.0;
}

}

MprisFollower::MprisFollower(const QDBusConnection& bus, Clock clock, QObject* parent)
    : QObject(parent), bus_(bus), clock_(std::move(clock))
{
    soon_.setSingleShot(true);
    soon_.setInterval(0);
    connect(&soon_, &QTimer::timeout, this, &MprisFollower::askSnapshots);
    grace_.setSingleShot(true);
    connect(&grace_, &QTimer::timeout, this, &MprisFollower::endGrace);

    if (!bus_.isConnected())
        return;
    // Subscribed before the names are read, so that no change falls between the two.
    subscribed_ = bus_.connect(BusService, BusPath, BusInterface, QStringLiteral("NameOwnerChanged"), this,
                               SLOT(nameOwnerChanged(QString, QString, QString))) &&
        bus_.connect(QString(), ObjectPath, PropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                     SLOT(propertiesChanged(QDBusMessage))) &&
        bus_.connect(QString(), ObjectPath, PlayerInterface, QStringLiteral("Seeked"), this,
                     SLOT(seeked(QDBusMessage)));
    if (!subscribed_) {
        qWarning("Media players: cannot follow the bus (%s); every value asks the player",
                 qPrintable(bus_.lastError().message()));
        unsubscribe();
        return;
    }
    refreshNames();
}

MprisFollower::~MprisFollower()
{
    unsubscribe();
}

void MprisFollower::unsubscribe()
{
    if (!bus_.isConnected())
        return;
    bus_.disconnect(BusService, BusPath, BusInterface, QStringLiteral("NameOwnerChanged"), this,
                    SLOT(nameOwnerChanged(QString, QString, QString)));
    bus_.disconnect(QString(), ObjectPath, PropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                    SLOT(propertiesChanged(QDBusMessage)));
    bus_.disconnect(QString(), ObjectPath, PlayerInterface, QStringLiteral("Seeked"), this, SLOT(seeked(QDBusMessage)));
}

bool MprisFollower::refreshNames()
{
    if (!subscribed_)
        return false;
    if (!bus_.isConnected()) {
        forgetAll();
        return false;
    }
    // A bus that did not answer is not asked again at every value.
    if (!namesRetry_.hasExpired())
        return false;
    namesRetry_.setRemainingTime(RecheckMs);
    const QDBusMessage reply =
        bus_.call(QDBusMessage::createMethodCall(BusService, BusPath, BusInterface, QStringLiteral("ListNames")),
                  QDBus::Block, PlayerCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    std::map<QString, QString> found;
    // The owners together take no longer than one call may.
    const QDeadlineTimer deadline(PlayerCallTimeoutMs);
    for (const QString& name : reply.arguments().constFirst().toStringList()) {
        if (!isPlayerName(name))
            continue;
        QDBusMessage ask =
            QDBusMessage::createMethodCall(BusService, BusPath, BusInterface, QStringLiteral("GetNameOwner"));
        ask << name;
        const QDBusMessage owner = bus_.call(ask, QDBus::Block, int(std::max<qint64>(1, deadline.remainingTime())));
        if (owner.type() == QDBusMessage::ReplyMessage && !owner.arguments().isEmpty())
            found[name] = owner.arguments().constFirst().toString();
        else if (deadline.hasExpired())
            return false;
    }
    // The changes of owners since the subscription wait in the queue, to be
    // applied after these in their order: each tells a name's owner as it then
    // was, so the last one for a name is right, whatever the list said.
    for (const auto& [name, owner] : found)
        addName(name, owner);
    following_ = true;
    namesRetry_.setRemainingTime(0);
    updateChoice();
    return true;
}

void MprisFollower::forgetAll()
{
    following_ = false;
    owners_.clear();
    players_.clear();
    grace_.stop();
    updateChoice();
}

bool MprisFollower::waitFor(const std::function<bool()>& done, const QDeadlineTimer& deadline)
{
    if (thread() != QThread::currentThread())
        return done();
    for (;;) {
        catchUp();
        if (done())
            return true;
        if (deadline.hasExpired() || interruption::requested())
            return false;
        std::this_thread::sleep_for(WaitStep);
    }
}

void MprisFollower::awaitFirstSnapshots()
{
    // Asked before the event loop sent them: they go now.
    if (soon_.isActive()) {
        soon_.stop();
        askSnapshots();
    }
    QDeadlineTimer latest(0);
    for (const auto& [owner, player] : players_) {
        if (!player.snapshotTaken && player.snapshotPending && player.answering &&
            player.snapshotDeadline.deadlineNSecs() > latest.deadlineNSecs())
            latest = player.snapshotDeadline;
    }
    if (latest.hasExpired())
        return;
    waitFor(
        [this] {
            for (const auto& [owner, player] : players_)
                if (!player.snapshotTaken && player.snapshotPending && player.answering &&
                    !player.snapshotDeadline.hasExpired())
                    return false;
            return true;
        },
        latest);
    // Past its time a snapshot counts as unanswered, whether or not the bus
    // has said so yet.
    for (auto& [owner, player] : players_)
        if (!player.snapshotTaken && player.snapshotPending && player.snapshotDeadline.hasExpired())
            player.answering = false;
}

void MprisFollower::catchUp()
{
    if (thread() != QThread::currentThread())
        return;
    if (following_ && !bus_.isConnected()) {
        forgetAll();
        return;
    }
    // Only what was posted to this object: the announcements and the answers to
    // its own calls. No other handler of the program runs here.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

QString MprisFollower::identityOfChosen() const
{
    const AnnouncedPlayer* known = player(chosen_);
    return known ? known->identity : QString();
}

QString MprisFollower::preferredName(const QString& name)
{
    QString wanted = name.trimmed();
    if (!wanted.isEmpty() && !wanted.startsWith(QLatin1String(MprisServicePrefix)))
        wanted.prepend(QLatin1String(MprisServicePrefix));
    return wanted;
}

void MprisFollower::setPreferred(const QString& name)
{
    preferred_ = preferredName(name);
    updateChoice();
}

AnnouncedPlayer* MprisFollower::playerOfName(const QString& busName)
{
    const auto owner = owners_.find(busName);
    return owner == owners_.end() ? nullptr : playerOfOwner(owner->second);
}

const AnnouncedPlayer* MprisFollower::player(const QString& busName) const
{
    const auto owner = owners_.find(busName);
    if (owner == owners_.end())
        return nullptr;
    const auto found = players_.find(owner->second);
    return found == players_.end() ? nullptr : &found->second;
}

AnnouncedPlayer* MprisFollower::playerOfOwner(const QString& owner)
{
    const auto found = players_.find(owner);
    return found == players_.end() ? nullptr : &found->second;
}

std::optional<std::int64_t> MprisFollower::positionUs(const AnnouncedPlayer& player) const
{
    if (!player.positionKnown || !player.state)
        return std::nullopt;
    if (*player.state != PlayState::Playing)
        return player.anchorUs;
    const std::int64_t elapsed = std::max<std::int64_t>(0, clock_() - player.anchoredAtUs);
    std::int64_t position = player.anchorUs + std::llround(player.rate * double(elapsed));
    // The clock does not run a track past its end.
    if (player.lengthUs > 0 && player.anchorUs <= player.lengthUs)
        position = std::min(position, player.lengthUs);
    return position;
}

void MprisFollower::valueTaken(const QString& busName)
{
    const auto owner = owners_.find(busName);
    if (owner == owners_.end())
        return;
    AnnouncedPlayer* known = playerOfOwner(owner->second);
    if (!known || known->snapshotPending || clock_() - known->snapshotAskedUs < std::int64_t(RecheckMs) * 1000)
        return;
    askSnapshot(owner->second, *known);
}

void MprisFollower::noteUnanswered(const QString& busName)
{
    if (AnnouncedPlayer* known = playerOfName(busName))
        known->answering = false;
}

void MprisFollower::notePosition(const QString& busName, std::int64_t positionUs)
{
    if (AnnouncedPlayer* known = playerOfName(busName)) {
        known->anchorUs = positionUs;
        known->anchoredAtUs = clock_();
        known->positionKnown = true;
    }
}

ExpectedChange MprisFollower::expectedChange(const QString& busName, PlayerCommand command) const
{
    const AnnouncedPlayer* known = player(busName);
    if (!known || !known->trusted() || !known->canControl)
        return {};
    ExpectedChange change;
    auto toState = [&](PlayState state) {
        change.kind = ExpectedChange::Kind::State;
        change.state = state;
        change.announcementsBefore = known->statusAnnouncements;
    };
    auto toAnotherTrack = [&] {
        change.kind = ExpectedChange::Kind::Track;
        change.announcementsBefore = known->trackAnnouncements;
        change.trackKey = known->trackKey;
    };
    switch (command) {
    case PlayerCommand::Play:
        if (known->state && *known->state != PlayState::Playing && known->canPlay)
            toState(PlayState::Playing);
        break;
    case PlayerCommand::Pause:
        if (known->state == PlayState::Playing && known->canPause)
            toState(PlayState::Paused);
        break;
    case PlayerCommand::Stop:
        if (known->state && *known->state != PlayState::Stopped)
            toState(PlayState::Stopped);
        break;
    case PlayerCommand::Next:
        if (known->metadataKnown && known->canGoNext)
            toAnotherTrack();
        break;
    case PlayerCommand::Previous:
        if (known->metadataKnown && known->canGoPrevious)
            toAnotherTrack();
        break;
    }
    return change;
}

bool MprisFollower::awaitChange(const QString& busName, const ExpectedChange& change, const QDeadlineTimer& deadline)
{
    if (change.kind == ExpectedChange::Kind::Nothing)
        return true;
    const auto name = owners_.find(busName);
    if (name == owners_.end())
        return true;
    // The process that got the control; should it leave, nothing is to come.
    const QString owner = name->second;
    const bool came = waitFor(
        [&] {
            const AnnouncedPlayer* known = playerOfOwner(owner);
            if (!known)
                return true;
            if (change.kind == ExpectedChange::Kind::State)
                return known->statusAnnouncements > change.announcementsBefore || known->state == change.state;
            return known->trackAnnouncements > change.announcementsBefore || known->trackKey != change.trackKey;
        },
        deadline);
    if (came)
        return true;
    // Whatever the player did, what is known of it may be wrong now.
    if (AnnouncedPlayer* known = playerOfOwner(owner)) {
        if (change.kind == ExpectedChange::Kind::State) {
            reanchor(*known);
            known->state.reset();
        } else {
            known->metadataKnown = false;
            known->positionKnown = false;
        }
        soon_.start();
    }
    return false;
}

void MprisFollower::addName(const QString& name, const QString& owner)
{
    QString& current = owners_[name];
    if (current == owner)
        return;
    const QString earlier = current;
    current = owner;
    releaseOwner(earlier);
    if (players_.try_emplace(owner).second)
        soon_.start();
}

void MprisFollower::removeName(const QString& name)
{
    const auto found = owners_.find(name);
    if (found == owners_.end())
        return;
    const QString owner = found->second;
    owners_.erase(found);
    releaseOwner(owner);
}

void MprisFollower::releaseOwner(const QString& owner)
{
    if (owner.isEmpty())
        return;
    for (const auto& [name, holder] : owners_)
        if (holder == owner)
            return;
    players_.erase(owner);
}

void MprisFollower::nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner)
{
    Q_UNUSED(oldOwner);
    if (!following_ || !isPlayerName(name))
        return;
    if (newOwner.isEmpty())
        removeName(name);
    else
        addName(name, newOwner);
    updateChoice();
}

void MprisFollower::propertiesChanged(const QDBusMessage& message)
{
    AnnouncedPlayer* known = playerOfOwner(message.service());
    const QList<QVariant> args = message.arguments();
    if (!known || args.size() < 2)
        return;
    // A sign of life from a player that did not answer.
    known->answering = true;
    const QString interface = args[0].toString();
    const QVariantMap changed = mapFrom(args[1]);
    const QStringList invalidated = args.value(2).toStringList();
    if (interface == PlayerInterface) {
        for (auto it = changed.begin(); it != changed.end(); ++it)
            known->unannounced.erase(it.key());
        for (const QString& name : invalidated)
            known->unannounced.erase(name);
        if (changed.contains(PlaybackStatus) || invalidated.contains(PlaybackStatus))
            ++known->statusAnnouncements;
        if (changed.contains(Metadata) || invalidated.contains(Metadata))
            ++known->trackAnnouncements;
        applyPlayerProperties(*known, changed, false);
        invalidate(*known, invalidated);
    } else if (interface == RootInterface) {
        if (changed.contains(Identity))
            known->identity = plainValue(changed.value(Identity)).toString();
        if (invalidated.contains(Identity)) {
            known->identityAsked = false;
            soon_.start();
        }
    }
    updateChoice();
}

void MprisFollower::seeked(const QDBusMessage& message)
{
    AnnouncedPlayer* known = playerOfOwner(message.service());
    if (!known || message.arguments().isEmpty())
        return;
    known->answering = true;
    ++known->trackAnnouncements;
    known->anchorUs = message.arguments().constFirst().toLongLong();
    known->anchoredAtUs = clock_();
    known->positionKnown = true;
}

void MprisFollower::reanchor(AnnouncedPlayer& player)
{
    if (const auto now = positionUs(player)) {
        player.anchorUs = *now;
        player.anchoredAtUs = clock_();
    }
}

void MprisFollower::applyPlayerProperties(AnnouncedPlayer& player, const QVariantMap& properties, bool fromSnapshot)
{
    // The position ran with the old state and rate up to now.
    if (properties.contains(PlaybackStatus) || properties.contains(Rate))
        reanchor(player);
    if (const auto found = properties.constFind(Metadata); found != properties.constEnd()) {
        const QVariantMap metadata = mapFrom(*found);
        const QByteArray title = MprisPlayer::titleFromMetadata(metadata);
        const QString key = trackKeyOf(metadata, title);
        // Another track starts somewhere else; a player tells where only when asked.
        if (!fromSnapshot && (!player.metadataKnown || key != player.trackKey)) {
            player.positionKnown = false;
            soon_.start();
        }
        player.title = title;
        player.lengthUs = metadata.value(QStringLiteral("mpris:length")).toLongLong();
        player.trackKey = key;
        player.metadataKnown = true;
    }
    if (const auto found = properties.constFind(PlaybackStatus); found != properties.constEnd())
        player.state = MprisPlayer::playStateFrom(plainValue(*found).toString());
    if (const auto found = properties.constFind(Volume); found != properties.constEnd()) {
        bool ok = false;
        const double volume = plainValue(*found).toDouble(&ok);
        player.volume = ok ? std::optional<double>(volume) : std::nullopt;
    }
    if (const auto found = properties.constFind(Rate); found != properties.constEnd())
        player.rate = rateFrom(*found);
    for (const auto& [name, able] : {std::pair{&CanControl, &player.canControl}, std::pair{&CanPlay, &player.canPlay},
                                     std::pair{&CanPause, &player.canPause}, std::pair{&CanGoNext, &player.canGoNext},
                                     std::pair{&CanGoPrevious, &player.canGoPrevious}}) {
        if (const auto found = properties.constFind(*name); found != properties.constEnd())
            *able = plainValue(*found).toBool();
    }
    if (const auto found = properties.constFind(Position); fromSnapshot && found != properties.constEnd()) {
        player.anchorUs = plainValue(*found).toLongLong();
        player.anchoredAtUs = clock_();
        player.positionKnown = true;
    }
}

void MprisFollower::invalidate(AnnouncedPlayer& player, const QStringList& names)
{
    if (names.isEmpty())
        return;
    for (const QString& name : names) {
        if (name == Metadata) {
            player.metadataKnown = false;
            player.positionKnown = false;
        } else if (name == PlaybackStatus) {
            reanchor(player);
            player.state.reset();
        } else if (name == Volume) {
            player.volume.reset();
        } else if (name == Rate) {
            reanchor(player);
            player.rate = 1.0;
        }
    }
    soon_.start();
}

bool MprisFollower::needsSnapshot(const AnnouncedPlayer& player)
{
    return !player.snapshotTaken || !player.metadataKnown || !player.state || !player.positionKnown;
}

void MprisFollower::askSnapshot(const QString& owner, AnnouncedPlayer& player)
{
    if (!player.snapshotPending) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(owner, ObjectPath, PropertiesInterface, QStringLiteral("GetAll"));
        message << PlayerInterface;
        player.snapshotAskedUs = clock_();
        player.snapshotDeadline.setRemainingTime(PlayerCallTimeoutMs);
        player.snapshotPending =
            bus_.callWithCallback(message, this, SLOT(snapshotArrived(QDBusMessage)),
                                  SLOT(snapshotFailed(QDBusError, QDBusMessage)), PlayerCallTimeoutMs);
    }
    if (!player.identityAsked) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(owner, ObjectPath, PropertiesInterface, QStringLiteral("Get"));
        message << RootInterface << Identity;
        player.identityAsked =
            bus_.callWithCallback(message, this, SLOT(identityArrived(QDBusMessage)),
                                  SLOT(identityFailed(QDBusError, QDBusMessage)), PlayerCallTimeoutMs);
    }
}

void MprisFollower::askSnapshots()
{
    for (auto& [owner, player] : players_)
        if (needsSnapshot(player) || !player.identityAsked)
            askSnapshot(owner, player);
}

void MprisFollower::endGrace()
{
    qint64 nextMs = -1;
    for (auto& [owner, player] : players_) {
        // A change that a snapshot showed and no announcement followed: this
        // player does not announce everything, so its values are asked.
        for (auto it = player.unannounced.begin(); it != player.unannounced.end();) {
            if (!it->second.hasExpired()) {
                const qint64 left = it->second.remainingTime();
                nextMs = nextMs < 0 ? left : std::min(nextMs, left);
                ++it;
                continue;
            }
            if (!player.silent) {
                player.silent = true;
                qInfo("Media player %s changed its %s without announcing it; its values are asked from now on",
                      qPrintable(namesOf(owner)), qPrintable(it->first));
            }
            it = player.unannounced.erase(it);
        }
        if (player.silent)
            player.unannounced.clear();
    }
    if (nextMs >= 0)
        grace_.start(int(std::max<qint64>(1, nextMs)));
}

QString MprisFollower::namesOf(const QString& owner) const
{
    QStringList names;
    for (const auto& [name, holder] : owners_)
        if (holder == owner)
            names << name;
    return names.isEmpty() ? owner : names.join(QStringLiteral(", "));
}

void MprisFollower::snapshotArrived(const QDBusMessage& reply)
{
    AnnouncedPlayer* known = playerOfOwner(reply.service());
    if (!known)
        return;
    known->snapshotPending = false;
    known->answering = true;
    const QVariantMap properties = mapFrom(reply.arguments().value(0));
    if (known->snapshotTaken && !known->silent) {
        // Anything that differs from what was announced changed unannounced,
        // unless its announcement is still on its way.
        auto differs = [&](const QString& name, bool changed) {
            if (!changed || known->unannounced.count(name))
                return;
            known->unannounced[name] = QDeadlineTimer(AnnouncementGraceMs);
            if (!grace_.isActive())
                grace_.start(AnnouncementGraceMs);
        };
        if (const auto found = properties.constFind(Metadata); found != properties.constEnd() && known->metadataKnown) {
            const QVariantMap metadata = mapFrom(*found);
            const QByteArray title = MprisPlayer::titleFromMetadata(metadata);
            differs(Metadata,
                    title != known->title ||
                        metadata.value(QStringLiteral("mpris:length")).toLongLong() != known->lengthUs ||
                        trackKeyOf(metadata, title) != known->trackKey);
        }
        if (const auto found = properties.constFind(PlaybackStatus); found != properties.constEnd() && known->state)
            differs(PlaybackStatus, MprisPlayer::playStateFrom(plainValue(*found).toString()) != *known->state);
        if (const auto found = properties.constFind(Volume); found != properties.constEnd() && known->volume)
            differs(Volume, plainValue(*found).toDouble() != *known->volume);
        if (const auto found = properties.constFind(Rate); found != properties.constEnd())
            differs(Rate, rateFrom(*found) != known->rate);
    }
    applyPlayerProperties(*known, properties, true);
    known->snapshotTaken = true;
    updateChoice();
}

void MprisFollower::snapshotFailed(const QDBusError& error, const QDBusMessage& call)
{
    AnnouncedPlayer* known = playerOfOwner(call.service());
    if (!known)
        return;
    known->snapshotPending = false;
    // A player that refuses the snapshot keeps being asked value by value.
    if (playerDidNotAnswer(error))
        known->answering = false;
}

void MprisFollower::identityArrived(const QDBusMessage& reply)
{
    AnnouncedPlayer* known = playerOfOwner(reply.service());
    if (!known)
        return;
    known->identity = plainValue(reply.arguments().value(0)).toString();
    updateChoice();
}

void MprisFollower::identityFailed(const QDBusError& error, const QDBusMessage& call)
{
    Q_UNUSED(error);
    Q_UNUSED(call);
    // The identity is only shown; a player without one is shown by its name.
}

void MprisFollower::updateChoice()
{
    auto choose = [this](bool preferredOnly) {
        QString best;
        int bestRank = 3;
        for (const auto& [name, owner] : owners_) {
            if (preferredOnly && name != preferred_ && !name.startsWith(preferred_ + QLatin1Char('.')))
                continue;
            const auto found = players_.find(owner);
            int rank = 2;
            if (found != players_.end() && found->second.state == PlayState::Playing)
                rank = 0;
            else if (found != players_.end() && found->second.state == PlayState::Paused)
                rank = 1;
            if (rank < bestRank) {
                best = name;
                bestRank = rank;
            }
        }
        return best;
    };
    QString choice = preferred_.isEmpty() ? QString() : choose(true);
    if (choice.isEmpty())
        choice = choose(false);
    const QString identity = player(choice) ? player(choice)->identity : QString();
    if (choice == chosen_ && identity == chosenIdentity_)
        return;
    chosen_ = choice;
    chosenIdentity_ = identity;
    emit chosenChanged();
}

bool playerDidNotAnswer(const QDBusError& error)
{
    switch (error.type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
    case QDBusError::NoNetwork:
    case QDBusError::NoMemory:
    case QDBusError::InternalError:
        return true;
    default:
        return false;
    }
}
