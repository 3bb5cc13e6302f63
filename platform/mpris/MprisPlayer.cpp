#include "platform/mpris/MprisPlayer.h"

#include "base/Interruption.h"
#include "platform/mpris/MprisFollower.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace {

const QString ObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// An error reply still means the player is there and answering; these mean it
// is not (gone, never there, or silent past the time limit).
bool unanswered(const QDBusMessage& reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return false;
    return reply.type() != QDBusMessage::ErrorMessage || playerDidNotAnswer(QDBusError(reply));
}

std::int32_t clampToInt32(std::int64_t value)
{
    return std::int32_t(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
}

QVariantMap mapFrom(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QVariantMap>())
        return value.toMap();
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("a{sv}"))
            return qdbus_cast<QVariantMap>(argument);
    }
    return {};
}

}

namespace {

std::int64_t steadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}

MprisPlayer::MprisPlayer(const QDBusConnection& bus, QObject* parent) : MprisPlayer(bus, steadyMicroseconds, parent)
{
}

MprisPlayer::MprisPlayer(const QDBusConnection& bus, Clock clock, QObject* parent)
    : QObject(parent), clock_(std::move(clock)), bus_(bus)
{
    follow();
    // What the names showed; the players' snapshots come from the event loop.
    announced_ = {follower_->chosen(), follower_->identityOfChosen()};
}

MprisPlayer::MprisPlayer(BusOpener openBus, QObject* parent)
    : QObject(parent), openBus_(std::move(openBus)), clock_(steadyMicroseconds)
{
}

MprisPlayer::~MprisPlayer() = default;

void MprisPlayer::follow() const
{
    follower();
}

MprisFollower& MprisPlayer::follower() const
{
    if (follower_)
        return *follower_;
    if (!bus_)
        bus_.emplace(std::exchange(openBus_, nullptr)());
    follower_ = std::make_unique<MprisFollower>(*bus_, clock_);
    auto* self = const_cast<MprisPlayer*>(this);
    connect(follower_.get(), &MprisFollower::chosenChanged, self, &MprisPlayer::announceChoice);
    if (!preferredBeforeFollow_.isEmpty())
        follower_->setPreferred(preferredBeforeFollow_);
    // The choice its first look made is told from the event loop, as every later one.
    self->announceChoice();
    return *follower_;
}

const QDBusConnection& MprisPlayer::bus() const
{
    follower();
    return *bus_;
}

void MprisPlayer::announceChoice()
{
    // The follower changes its choice also inside a value; the page hears of it
    // from the event loop.
    if (announcementQueued_)
        return;
    announcementQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            announcementQueued_ = false;
            const PlayerInUse now{follower().chosen(), follower().identityOfChosen()};
            if (now == announced_)
                return;
            announced_ = now;
            emit playerInUseChanged(now.busName, now.identity);
        },
        Qt::QueuedConnection);
}

QString MprisPlayer::findPlayer() const
{
    follower().catchUp();
    if (follower().following() || follower().refreshNames()) {
        follower().awaitFirstSnapshots();
        return follower().chosen();
    }
    // Without the names followed, the first player by name, looked up anew.
    return follower().subscribed() ? QString() : firstListedPlayer();
}

MprisPlayer::Source MprisPlayer::sourceOf(const QString& service, const AnnouncedPlayer*& known) const
{
    known = follower().player(service);
    if (known && !known->answering) {
        // Not called again until it shows life: an announcement, a new
        // owner of the name, or a look afresh (off this call) that it answers.
        follower().valueTaken(service);
        return Source::Nothing;
    }
    if (known && known->trusted()) {
        follower().valueTaken(service);
        return Source::Known;
    }
    return interruption::requested() ? Source::Nothing : Source::Player;
}

PlayerInUse MprisPlayer::playerInUse() const
{
    const QString busName = findPlayer();
    return {busName, busName.isEmpty() ? QString() : follower().identityOfChosen()};
}

void MprisPlayer::setPreferredPlayer(const QString& name)
{
    // Before the follower is made (the settings come first at a start), the
    // choice waits for it.
    if (follower_)
        follower_->setPreferred(name);
    else
        preferredBeforeFollow_ = MprisFollower::preferredName(name);
}

QString MprisPlayer::preferredPlayer() const
{
    if (follower_)
        return follower_->preferred();
    return preferredBeforeFollow_;
}

bool MprisPlayer::followsAnnouncements() const
{
    const AnnouncedPlayer* known = follower().player(findPlayer());
    return known && known->trusted();
}

QString MprisPlayer::firstListedPlayer() const
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    const QDBusMessage reply = bus().call(message, QDBus::Block, PlayerCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};

    const QLatin1String prefix(MprisServicePrefix);
    QString first;
    for (const QString& name : reply.arguments().constFirst().toStringList()) {
        if (name.size() > prefix.size() && name.startsWith(prefix) && (first.isEmpty() || name < first))
            first = name;
    }
    return first;
}

std::optional<QVariant> MprisPlayer::property(const QString& service, const QString& name) const
{
    if (interruption::requested())
        return std::nullopt;
    QDBusMessage message =
        QDBusMessage::createMethodCall(service, ObjectPath, PropertiesInterface, QStringLiteral("Get"));
    message << PlayerInterface << name;
    const QDBusMessage reply = bus().call(message, QDBus::Block, PlayerCallTimeoutMs);
    if (unanswered(reply)) {
        follower().noteUnanswered(service);
        return std::nullopt;
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QVariant();
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

std::optional<QVariantMap> MprisPlayer::metadata(const QString& service) const
{
    const std::optional<QVariant> value = property(service, QStringLiteral("Metadata"));
    if (!value)
        return std::nullopt;
    return mapFrom(*value);
}

bool MprisPlayer::send(const QString& service, const QDBusMessage& message, const QDeadlineTimer& deadline) const
{
    if (interruption::requested())
        return false;
    const int timeoutMs = int(std::max<qint64>(1, deadline.remainingTime()));
    if (!unanswered(bus().call(message, QDBus::Block, timeoutMs)))
        return true;
    follower().noteUnanswered(service);
    return false;
}

std::optional<QByteArray> MprisPlayer::title() const
{
    const QString service = findPlayer();
    if (service.isEmpty())
        return std::nullopt;
    const AnnouncedPlayer* known = nullptr;
    const Source source = sourceOf(service, known);
    if (source == Source::Nothing)
        return std::nullopt;
    if (source == Source::Known && known->metadataKnown)
        return known->title;
    const std::optional<QVariantMap> data = metadata(service);
    if (!data)
        return std::nullopt;
    return titleFromMetadata(*data);
}

std::optional<PlayState> MprisPlayer::playState() const
{
    const QString service = findPlayer();
    if (service.isEmpty())
        return std::nullopt;
    const AnnouncedPlayer* known = nullptr;
    const Source source = sourceOf(service, known);
    if (source == Source::Nothing)
        return std::nullopt;
    if (source == Source::Known && known->state)
        return *known->state;
    const std::optional<QVariant> status = property(service, QStringLiteral("PlaybackStatus"));
    if (!status)
        return std::nullopt;
    return playStateFrom(status->toString());
}

std::optional<std::int64_t> MprisPlayer::positionMs() const
{
    const QString service = findPlayer();
    if (service.isEmpty())
        return std::nullopt;
    const AnnouncedPlayer* known = nullptr;
    const Source source = sourceOf(service, known);
    if (source == Source::Nothing)
        return std::nullopt;
    if (source == Source::Known) {
        // Microseconds, as the player counts them.
        if (const std::optional<std::int64_t> position = follower().positionUs(*known))
            return *position / 1000;
    }
    const std::optional<QVariant> position = property(service, QStringLiteral("Position"));
    if (!position)
        return std::nullopt;
    // What the player announced while it was asked came before its answer.
    follower().catchUp();
    follower().notePosition(service, position->toLongLong());
    return position->toLongLong() / 1000;
}

std::optional<std::int64_t> MprisPlayer::lengthSeconds() const
{
    const QString service = findPlayer();
    if (service.isEmpty())
        return std::nullopt;
    const AnnouncedPlayer* known = nullptr;
    const Source source = sourceOf(service, known);
    if (source == Source::Nothing)
        return std::nullopt;
    if (source == Source::Known && known->metadataKnown)
        return known->lengthUs / 1000000;
    const std::optional<QVariantMap> data = metadata(service);
    if (!data)
        return std::nullopt;
    // Microseconds; players differ in whether they send it signed or unsigned.
    return data->value(QStringLiteral("mpris:length")).toLongLong() / 1000000;
}

std::optional<std::int32_t> MprisPlayer::volume() const
{
    const QString service = findPlayer();
    if (service.isEmpty())
        return std::nullopt;
    const AnnouncedPlayer* known = nullptr;
    const Source source = sourceOf(service, known);
    if (source == Source::Nothing)
        return std::nullopt;
    double level = 0;
    if (source == Source::Known && known->volume) {
        level = *known->volume;
    } else {
        const std::optional<QVariant> value = property(service, QStringLiteral("Volume"));
        if (!value)
            return std::nullopt;
        level = value->toDouble();
    }
    return clampToInt32(std::llround(std::clamp(level * 255.0, -1e12, 1e12)));
}

bool MprisPlayer::setVolume(std::int32_t volume) const
{
    const QString service = findPlayer();
    if (service.isEmpty())
        return false;
    const AnnouncedPlayer* known = nullptr;
    if (sourceOf(service, known) == Source::Nothing)
        return false;
    QDBusMessage message =
        QDBusMessage::createMethodCall(service, ObjectPath, PropertiesInterface, QStringLiteral("Set"));
    message << PlayerInterface << QStringLiteral("Volume") << QVariant::fromValue(QDBusVariant(double(volume) / 255.0));
    return send(service, message, QDeadlineTimer(PlayerCallTimeoutMs));
}

bool MprisPlayer::command(PlayerCommand command) const
{
    const QString service = findPlayer();
    if (service.isEmpty())
        return false;
    const AnnouncedPlayer* known = nullptr;
    if (sourceOf(service, known) == Source::Nothing)
        return false;
    QString method;
    switch (command) {
    case PlayerCommand::Play:
        method = QStringLiteral("Play");
        break;
    case PlayerCommand::Stop:
        method = QStringLiteral("Stop");
        break;
    case PlayerCommand::Pause:
        method = QStringLiteral("Pause");
        break;
    case PlayerCommand::Next:
        method = QStringLiteral("Next");
        break;
    case PlayerCommand::Previous:
        method = QStringLiteral("Previous");
        break;
    }
    // The call and the wait for its effect share one player call's time.
    const QDeadlineTimer deadline(PlayerCallTimeoutMs);
    const ExpectedChange change = follower().expectedChange(service, command);
    if (!send(service, QDBusMessage::createMethodCall(service, ObjectPath, PlayerInterface, method), deadline))
        return false;
    // A player answers the call before it acts; the control returns once it
    // has acted, so that a value read next shows what the control did.
    follower().awaitChange(service, change, deadline);
    return true;
}

std::optional<std::int32_t> MprisPlayer::request(std::int32_t argument, std::int32_t number) const
{
    switch (number) {
    case PlayerRequest::PlayState: {
        const std::optional<PlayState> state = playState();
        if (!state)
            return std::nullopt;
        return *state == PlayState::Playing ? 1 : *state == PlayState::Paused ? 3 : 0;
    }
    case PlayerRequest::Time: {
        std::optional<std::int64_t> time;
        if (argument == 0)
            time = positionMs();
        else if (argument == 1)
            time = lengthSeconds();
        else
            return present() ? std::optional<std::int32_t>(0) : std::nullopt;
        if (!time)
            return std::nullopt;
        return clampToInt32(*time);
    }
    case PlayerRequest::SetVolume:
        return setVolume(argument) ? std::optional<std::int32_t>(0) : std::nullopt;
    default:
        // The playlist position among them: MPRIS does not tell it, and 0 is
        // the first entry.
        return present() ? std::optional<std::int32_t>(0) : std::nullopt;
    }
}

bool MprisPlayer::commandById(std::int32_t id) const
{
    const std::optional<PlayerCommand> known = commandFromId(id);
    if (!known)
        return present();
    return command(*known);
}

QByteArray MprisPlayer::titleFromMetadata(const QVariantMap& metadata)
{
    QStringList artists;
    for (const QString& artist : metadata.value(QStringLiteral("xesam:artist")).toStringList()) {
        if (!artist.isEmpty())
            artists << artist;
    }
    const QString artist = artists.join(QStringLiteral(", "));
    const QString title = metadata.value(QStringLiteral("xesam:title")).toString();

    QString text;
    if (!artist.isEmpty() && !title.isEmpty())
        text = artist + QStringLiteral(" - ") + title;
    else if (!title.isEmpty())
        text = title;
    else
        text = QUrl(metadata.value(QStringLiteral("xesam:url")).toString()).fileName();
    // A line break inside the title would end the value's line on the wire.
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Cut between characters: a pair of surrogates stays whole.
    qsizetype end = std::min<qsizetype>(text.size(), PlayerTitleMaxCharacters);
    if (end < text.size() && end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end).toUtf8();
}

QByteArray MprisPlayer::cutUtf8(const QByteArray& text, int maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    qsizetype end = std::max(maxBytes, 0);
    // Step back over the continuation bytes of a character that would be split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.left(end);
}

PlayState MprisPlayer::playStateFrom(const QString& playbackStatus)
{
    if (playbackStatus == QLatin1String("Playing"))
        return PlayState::Playing;
    if (playbackStatus == QLatin1String("Paused"))
        return PlayState::Paused;
    return PlayState::Stopped;
}

std::optional<PlayerCommand> MprisPlayer::commandFromId(std::int32_t id)
{
    switch (id) {
    case PlayerCommandId::Previous:
        return PlayerCommand::Previous;
    case PlayerCommandId::Play:
        return PlayerCommand::Play;
    case PlayerCommandId::Pause:
        return PlayerCommand::Pause;
    case PlayerCommandId::Stop:
        return PlayerCommand::Stop;
    case PlayerCommandId::Next:
        return PlayerCommand::Next;
    default:
        return std::nullopt;
    }
}
