#pragma once

#include "platform/mpris/MprisTypes.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class MprisFollower;
struct AnnouncedPlayer;

// The request numbers and command identifiers that the test page lets the user
// send; request() and commandById() answer them from the MPRIS player.
namespace PlayerRequest {
inline constexpr std::int32_t PlayState = 104;
inline constexpr std::int32_t Time = 105;  // argument 0: position in ms, 1: length in s
inline constexpr std::int32_t SetVolume = 122;
inline constexpr std::int32_t PlaylistPosition = 125;
}
namespace PlayerCommandId {
inline constexpr std::int32_t Previous = 40044;
inline constexpr std::int32_t Play = 40045;
inline constexpr std::int32_t Pause = 40046;
inline constexpr std::int32_t Stop = 40047;
inline constexpr std::int32_t Next = 40048;
}

// The player in use, as a page shows it.
struct PlayerInUse {
    QString busName;   // empty: no player
    QString identity;  // the player's own name for itself, empty when it gave none yet

    friend bool operator==(const PlayerInUse&, const PlayerInUse&) = default;
};

// The media player as the program sees it. Of several MPRIS players on the bus
// the one in use is the preferred one when it is there, else the one playing,
// else the one paused, else the first by name.
//
// Values come from what is known of the player: one snapshot of its
// properties when it appears, kept up by what it announces after (its
// PropertiesChanged and Seeked; the position runs on from the last known one
// at the player's rate by the monotonic clock while it plays), so a value costs
// no call. Announcements arrive through the event loop between handlers; a
// value takes in those that reached the connection meanwhile, and nothing else
// runs then. The first value after a player appeared waits for its snapshot.
// A player caught changing without announcing is asked for every value. A
// control goes to the player at once and returns once the player announced
// what it did (or a player call's time is up), so that the next value shows it.
//
// Every operation gives nothing (nullopt, false) when there is no player, when
// it did not answer within PlayerCallTimeoutMs, or when it has not answered
// since: a player that left a call unanswered is not called again until it
// shows life. Calls and waits block without running the event loop, so no other
// handler runs meanwhile; none starts once the program is asked to end.
//
// Made with a bus opener, it opens the bus and starts following its players
// only at follow() or at its first value, control or look at the players,
// whichever comes first: a start that has other work first (the port) does
// not wait for the bus.
class MprisPlayer : public QObject {
    Q_OBJECT
public:
    // A monotonic clock in microseconds.
    using Clock = std::function<std::int64_t()>;
    // Connects to the bus when the player is first needed.
    using BusOpener = std::function<QDBusConnection()>;

    explicit MprisPlayer(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    MprisPlayer(const QDBusConnection& bus, Clock clock, QObject* parent = nullptr);
    explicit MprisPlayer(BusOpener openBus, QObject* parent = nullptr);
    ~MprisPlayer() override;

    // Opens the bus and follows its players now, when that has not happened yet.
    void follow() const;
    // Whether the bus has been opened and its players followed since.
    bool followStarted() const { return follower_ != nullptr; }

    // The bus name of the player in use, empty when none.
    QString findPlayer() const;
    bool present() const { return !findPlayer().isEmpty(); }
    PlayerInUse playerInUse() const;

    // A player to use whenever it is on the bus: its bus name, or the part after
    // "org.mpris.MediaPlayer2." ("vlc" also stands for "vlc.instance1234");
    // empty for none.
    void setPreferredPlayer(const QString& name);
    QString preferredPlayer() const;

    // Whether the values of the player in use come from what is known of it
    // now (its snapshot and its announcements; no call per value).
    bool followsAnnouncements() const;

    // The current track as "artist - title", its title or its file name, UTF-8,
    // cut to PlayerTitleMaxCharacters; empty when the player knows none of them.
    std::optional<QByteArray> title() const;
    std::optional<PlayState> playState() const;
    // 0 or less when there is no position or no track.
    std::optional<std::int64_t> positionMs() const;
    std::optional<std::int64_t> lengthSeconds() const;
    // The player's 0.0 to 1.0 as 0 to 255.
    std::optional<std::int32_t> volume() const;

    // 0 to 255 onto the player's 0.0 to 1.0; values outside go as they are.
    bool setVolume(std::int32_t volume) const;
    bool command(PlayerCommand command) const;

    // The answer to a request number (0 for numbers without meaning here).
    std::optional<std::int32_t> request(std::int32_t argument, std::int32_t number) const;
    // Carries out a command identifier; any other identifier does nothing.
    // False only when there is no player or it did not answer.
    bool commandById(std::int32_t id) const;

    // The pieces that need no bus.
    static QByteArray titleFromMetadata(const QVariantMap& metadata);
    static QByteArray cutUtf8(const QByteArray& text, int maxBytes);
    static PlayState playStateFrom(const QString& playbackStatus);
    static std::optional<PlayerCommand> commandFromId(std::int32_t id);

signals:
    // The player in use changed, or it told its identity. Sent from the event
    // loop, never from inside a value or a control.
    void playerInUseChanged(const QString& busName, const QString& identity);

private:
    // Where a value of the player comes from now: what is known of it, a
    // call, or nowhere (it has not answered, or the program is ending).
    enum class Source { Known, Player, Nothing };
    Source sourceOf(const QString& service, const AnnouncedPlayer*& known) const;

    QString firstListedPlayer() const;
    std::optional<QVariant> property(const QString& service, const QString& name) const;
    std::optional<QVariantMap> metadata(const QString& service) const;
    // A call that is answered by the deadline; false (the player noted as not
    // answering) when it is not.
    bool send(const QString& service, const QDBusMessage& message, const QDeadlineTimer& deadline) const;
    void announceChoice();
    // The follower, and the bus it follows, made at the first need.
    MprisFollower& follower() const;
    const QDBusConnection& bus() const;

    mutable BusOpener openBus_;
    Clock clock_;
    mutable std::optional<QDBusConnection> bus_;
    mutable std::unique_ptr<MprisFollower> follower_;
    QString preferredBeforeFollow_;  // the choice made before the follower was
    PlayerInUse announced_;
    bool announcementQueued_ = false;
};
