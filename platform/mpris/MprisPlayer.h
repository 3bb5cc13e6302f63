#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

// How long any one call to a player may take. A player that has not answered
// by then counts as absent for that call, so a hung player cannot freeze the
// window.
inline constexpr int PlayerCallTimeoutMs = 500;

// Media players announce themselves on the session bus under this prefix.
inline constexpr char MprisServicePrefix[] = "org.mpris.MediaPlayer2.";

// The longest title handed on, in bytes of UTF-8.
inline constexpr int PlayerTitleMaxBytes = 500;

enum class PlayState { Stopped, Playing, Paused };
enum class PlayerCommand { Play, Stop, Pause, Next, Previous };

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

// The media player as the program sees it: the first MPRIS service on the
// bus, looked up anew by every operation (players come and go at any time).
// Every operation gives nothing (nullopt, false) when there is no player or
// when it did not answer within PlayerCallTimeoutMs. Calls block without
// running the event loop, so no other handler runs meanwhile.
class MprisPlayer {
public:
    explicit MprisPlayer(const QDBusConnection& bus = QDBusConnection::sessionBus());

    // The first "org.mpris.MediaPlayer2.*" service by name, empty when none.
    QString findPlayer() const;
    bool present() const { return !findPlayer().isEmpty(); }

    // The current track as "artist - title", its title or its file name, UTF-8,
    // cut to PlayerTitleMaxBytes; empty when the player knows none of them.
    std::optional<QByteArray> title() const;
    std::optional<PlayState> playState() const;
    // 0 or less when there is no position or no track.
    std::optional<std::int64_t> positionMs() const;
    std::optional<std::int64_t> lengthSeconds() const;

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

private:
    std::optional<QVariant> property(const QString& service, const QString& name) const;
    std::optional<QVariantMap> metadata(const QString& service) const;
    bool call(const QString& service, const QString& method) const;
    bool setVolumeOf(const QString& service, std::int32_t volume) const;

    QDBusConnection bus_;
};
