#include "sources/player/PlayerSource.h"

#include "platform/charset/BoardCharset.h"
#include "platform/regional/RegionalSettings.h"
#include "sources/player/PlayerTimeText.h"

#include <utility>

namespace {

const QByteArray Missing("?");

}

PlayerSource::PlayerSource(const QDBusConnection& bus) : player_(bus)
{
}

PlayerSource::PlayerSource(MprisPlayer::BusOpener openBus) : player_(std::move(openBus))
{
}

QByteArray PlayerSource::GetPlayerValue(PlayerValueKind kind) const
{
    switch (kind) {
    case PlayerValueKind::Title: {
        // Titles come as UTF-8; the board gets them in its character set, as
        // many bytes as it takes.
        const std::optional<QByteArray> title = player_.title();
        if (!title || title->isEmpty())
            return Missing;
        const QByteArray text = boardTextFromUtf8(*title);
        return boardCharset().id() == DisplayCharset::Utf8 ? MprisPlayer::cutUtf8(text, PlayerTitleMaxBytes)
                                                           : text.left(PlayerTitleMaxBytes);
    }
    case PlayerValueKind::Status: {
        const std::optional<PlayState> state = player_.playState();
        if (!state)
            return Missing;
        switch (*state) {
        case PlayState::Playing:
            return QByteArrayLiteral("PLAY");
        case PlayState::Paused:
            return QByteArrayLiteral("PAUSE");
        case PlayState::Stopped:
            break;
        }
        return QByteArrayLiteral("STOP");
    }
    case PlayerValueKind::Position: {
        const std::optional<std::int64_t> position = player_.positionMs();
        if (!position)
            return Missing;
        return playerPositionText(*position, RegionalSettingsProvider::current().decimalSeparator);
    }
    case PlayerValueKind::Length: {
        const std::optional<std::int64_t> length = player_.lengthSeconds();
        if (!length)
            return Missing;
        return playerLengthText(*length, RegionalSettingsProvider::current().decimalSeparator);
    }
    default:
        return Missing;
    }
}

void PlayerSource::ControlPlayer(PlayerControlKind kind, std::int32_t value) const
{
    switch (kind) {
    case PlayerControlKind::Volume:
        player_.setVolume(value);
        break;
    case PlayerControlKind::Play:
        player_.command(PlayerCommand::Play);
        break;
    case PlayerControlKind::Stop:
        player_.command(PlayerCommand::Stop);
        break;
    case PlayerControlKind::Pause:
        player_.command(PlayerCommand::Pause);
        break;
    case PlayerControlKind::Next:
        player_.command(PlayerCommand::Next);
        break;
    case PlayerControlKind::Previous:
        player_.command(PlayerCommand::Previous);
        break;
    default:
        break;
    }
}
