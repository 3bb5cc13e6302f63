#pragma once

#include "sources/player/PlayerSource.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>

// The media player bridge: the player's values and controls for the script
// and the requests, and the behaviour of the "WinAmp" page's test buttons. It
// holds what the page's answer fields show and emits what changed:
// titleText() is ED_WinAmp, answerText() is WM_Value. The buttons bring the
// text of the fields they read.
class PlayerBridge : public QObject {
    Q_OBJECT
public:
    // On the user's session bus.
    explicit PlayerBridge(QObject* parent = nullptr);
    explicit PlayerBridge(const QDBusConnection& bus, QObject* parent = nullptr);
    // The bus opened at the player's first need, or at followPlayers().
    explicit PlayerBridge(MprisPlayer::BusOpener openBus, QObject* parent = nullptr);

    // Opens the bus and follows its players, when that has not happened yet.
    void followPlayers() const { source_.player().follow(); }

    QByteArray GetPlayerValue(PlayerValueKind kind) const { return source_.GetPlayerValue(kind); }
    void ControlPlayer(PlayerControlKind kind, std::int32_t value) const { source_.ControlPlayer(kind, value); }

    void BtnReadWinAmpClick();
    // WM_Data and WM_ID as typed: the request's argument and number.
    void BtnWMUserClick(const QString& argumentText, const QString& numberText);
    // WM_CMD as typed: the command identifier.
    void BtnWMCmdClick(const QString& idText);

    QString titleText() const { return titleText_; }
    QString answerText() const { return answerText_; }

    // Which player the values come from, as the page tells it: "VLC media
    // player (org.mpris.MediaPlayer2.vlc)", empty when there is none.
    QString playerInUseText() const;
    // A player to use whenever it is on the bus (the settings' choice).
    void setPreferredPlayer(const QString& name);

    const PlayerSource& source() const { return source_; }

    static QString unreachableText();

signals:
    void titleTextChanged(const QString& text);
    void answerTextChanged(const QString& text);
    void playerInUseChanged(const QString& text);

private:
    void setTitleText(const QString& text);
    void setAnswerText(const QString& text);

    PlayerSource source_;
    QString titleText_ = QStringLiteral("dummy");
    QString answerText_ = QStringLiteral("dummy");
};
