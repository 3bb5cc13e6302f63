#include "sources/player/PlayerBridge.h"

#include "base/Notices.h"
#include "base/StrictInt.h"

#include <utility>

PlayerBridge::PlayerBridge(QObject* parent) : PlayerBridge(QDBusConnection::sessionBus(), parent)
{
}

PlayerBridge::PlayerBridge(const QDBusConnection& bus, QObject* parent) : QObject(parent), source_(bus)
{
    connect(&source_.player(), &MprisPlayer::playerInUseChanged, this,
            [this] { emit playerInUseChanged(playerInUseText()); });
}

PlayerBridge::PlayerBridge(MprisPlayer::BusOpener openBus, QObject* parent)
    : QObject(parent), source_(std::move(openBus))
{
    connect(&source_.player(), &MprisPlayer::playerInUseChanged, this,
            [this] { emit playerInUseChanged(playerInUseText()); });
}

QString PlayerBridge::playerInUseText() const
{
    const PlayerInUse inUse = source_.player().playerInUse();
    if (inUse.busName.isEmpty())
        return {};
    return inUse.identity.isEmpty() ? inUse.busName : QStringLiteral("%1 (%2)").arg(inUse.identity, inUse.busName);
}

void PlayerBridge::setPreferredPlayer(const QString& name)
{
    source_.player().setPreferredPlayer(name);
}

QString PlayerBridge::unreachableText()
{
    return QStringLiteral("Error : cant reach WinAmp");
}

void PlayerBridge::setTitleText(const QString& text)
{
    titleText_ = text;
    emit titleTextChanged(text);
}

void PlayerBridge::setAnswerText(const QString& text)
{
    answerText_ = text;
    emit answerTextChanged(text);
}

void PlayerBridge::BtnReadWinAmpClick()
{
    const std::optional<QByteArray> title = source_.player().title();
    if (title && !title->isEmpty()) {
        // Titles come from the system as UTF-8.
        setTitleText(QString::fromUtf8(*title));
        return;
    }
    setTitleText(QStringLiteral("?"));
    showMessage(unreachableText());
}

void PlayerBridge::BtnWMUserClick(const QString& argumentText, const QString& numberText)
{
    const std::int32_t argument = strictToIntOrZero(argumentText);
    const std::int32_t number = strictToIntOrZero(numberText);
    const std::optional<std::int32_t> answer = source_.player().request(argument, number);
    if (!answer) {
        setAnswerText(QStringLiteral("?"));
        showMessage(unreachableText());
        return;
    }
    setAnswerText(QString::number(*answer));
}

void PlayerBridge::BtnWMCmdClick(const QString& idText)
{
    const std::int32_t id = strictToIntOrZero(idText);
    if (!source_.player().commandById(id))
        showMessage(unreachableText());
}
