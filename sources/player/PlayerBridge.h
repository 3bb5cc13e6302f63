#pragma once

#include "sources/player/PlayerSource.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>

#include <cstdint>

class PlayerPage;

// The media player bridge: the player's values and controls for the script
// and the requests, and the behaviour of the "WinAmp" page's test buttons,
// which it connects itself.
class PlayerBridge : public QObject {
    Q_OBJECT
public:
    // On the user's session bus.
    explicit PlayerBridge(PlayerPage& page, QObject* parent = nullptr);
    PlayerBridge(PlayerPage& page, const QDBusConnection& bus, QObject* parent = nullptr);

    QByteArray GetPlayerValue(std::int32_t kind) const { return source_.GetPlayerValue(kind); }
    void ControlPlayer(std::int32_t kind, std::int32_t value) const { source_.ControlPlayer(kind, value); }

    void BtnReadWinAmpClick();
    void BtnWMUserClick();
    void BtnWMCmdClick();

    const PlayerSource& source() const { return source_; }

    static QString unreachableText();

private:
    PlayerPage& page_;
    PlayerSource source_;
};
