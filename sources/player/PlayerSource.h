#pragma once

#include "base/ValueSources.h"
#include "platform/mpris/MprisPlayer.h"

#include <QByteArray>
#include <QDBusConnection>

#include <cstdint>

// The media player's values and controls by their kinds, as the script's data
// commands and the microcontroller's requests ask for them.
class PlayerSource {
public:
    explicit PlayerSource(const QDBusConnection& bus = QDBusConnection::sessionBus());
    // The bus opened at the player's first need (MprisPlayer::follow()).
    explicit PlayerSource(MprisPlayer::BusOpener openBus);

    // "?" for a kind outside the enumeration and whenever the player is
    // absent or does not answer.
    QByteArray GetPlayerValue(PlayerValueKind kind) const;

    // The volume 0 to 255 (the range is the caller's business); a kind outside
    // the enumeration does nothing. Whether the player was there is not
    // reported.
    void ControlPlayer(PlayerControlKind kind, std::int32_t value) const;

    const MprisPlayer& player() const { return player_; }
    // For choosing the preferred player and for following the player in use.
    MprisPlayer& player() { return player_; }

private:
    MprisPlayer player_;
};
