#pragma once

#include "platform/mpris/MprisTypes.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

// An error reply still means the player is there and answering; these errors
// mean it is not (gone, never there, or silent past the time limit).
bool playerDidNotAnswer(const QDBusError& error);

// What is known of one player process (one unique bus name), as a snapshot of
// its properties showed it and as it announced its changes since. Each part
// has its own flag, because an announcement carries only what changed.
struct AnnouncedPlayer {
    // Metadata, with what the values need taken out once.
    bool metadataKnown = false;
    QByteArray title;           // as MprisPlayer::titleFromMetadata gives it
    std::int64_t lengthUs = 0;  // mpris:length
    QString trackKey;           // what tells one track from another

    std::optional<PlayState> state;
    std::optional<double> volume;
    double rate = 1.0;
    // What the player says it can do now; unknown counts as able.
    bool canControl = true;
    bool canPlay = true;
    bool canPause = true;
    bool canGoNext = true;
    bool canGoPrevious = true;

    // The position: where it was at a moment of the monotonic clock; it moves
    // on from there at the rate while the player plays.
    bool positionKnown = false;
    std::int64_t anchorUs = 0;
    std::int64_t anchoredAtUs = 0;

    QString identity;

    bool snapshotTaken = false;  // a full read of the player's properties arrived
    bool silent = false;         // it was caught changing without announcing
    bool answering = true;       // its last call or snapshot got an answer in time

    // How many times it announced its status, and a new track or a seek; a
    // control that should change one of them waits for the next one.
    std::uint64_t statusAnnouncements = 0;
    std::uint64_t trackAnnouncements = 0;

    // Internal bookkeeping of the snapshots.
    bool snapshotPending = false;
    QDeadlineTimer snapshotDeadline;   // when the pending one counts as unanswered
    std::int64_t snapshotAskedUs = 0;  // by the clock, when the last one was asked
    bool identityAsked = false;
    // Property -> until when its announcement may still come after a snapshot
    // showed it changed.
    std::map<QString, QDeadlineTimer> unannounced;

    // The values come from here (no call) for a player whose properties were
    // read once and that shows no sign of changing unannounced or of hanging.
    bool trusted() const { return snapshotTaken && !silent && answering; }
};

// What a control to a player is expected to change, judged by what is known
// of the player before it is sent.
struct ExpectedChange {
    enum class Kind {
        Nothing,
        State,  // the status: to `state`
        Track,  // the track, or the position within it (a "previous" may go back to its start)
    };
    Kind kind = Kind::Nothing;
    PlayState state = PlayState::Stopped;
    std::uint64_t announcementsBefore = 0;  // of the status or of the track
    QString trackKey;                       // the track before the control
};

// Follows the MPRIS players on one bus connection: which names are there and
// who owns them (NameOwnerChanged), one snapshot of each player's properties
// (GetAll) when it appears, and what each announces after (PropertiesChanged,
// Seeked). Nothing goes to a player by itself later on: with no traffic and
// no change on the bus the follower makes no call and takes no wake-up. While
// values are asked, a player is looked at afresh at most once every
// RecheckMs, which shows a player that changes without announcing, and one
// that stopped answering and has come back. Snapshots go out from the event
// loop, and their answers and the announcements come in through it, or
// through catchUp().
//
// Lives on the thread that asks it; not a part of the program's interface:
// MprisPlayer uses it.
class MprisFollower : public QObject {
    Q_OBJECT
public:
    // A monotonic clock in microseconds.
    using Clock = std::function<std::int64_t()>;

    MprisFollower(const QDBusConnection& bus, Clock clock, QObject* parent = nullptr);
    ~MprisFollower() override;

    // Takes in the announcements and answers that reached the connection but
    // not yet the event loop, in the order they came; runs nothing else.
    void catchUp();

    // Whether the names on the bus are being followed; when not (no bus, the
    // names could not be read, or the subscriptions failed), every value has to
    // go to the bus.
    bool following() const { return following_; }
    bool subscribed() const { return subscribed_; }
    // Reads the names on the bus (a bounded wait), at most once every
    // RecheckMs after a read that failed; true when they are followed from
    // now on.
    bool refreshNames();

    // Waits, running nothing else, for the first snapshots of the players
    // that just appeared (each at most until its call counts as unanswered),
    // so that the first value after a start or an arrival comes from the
    // snapshot and the choice among players knows their status.
    void awaitFirstSnapshots();

    // The player in use: the preferred one when it is on the bus, else the one
    // playing, else the one paused, else the first by name. Empty when none.
    QString chosen() const { return chosen_; }
    QString identityOfChosen() const;

    void setPreferred(const QString& name);
    QString preferred() const { return preferred_; }
    // The bus name a preference stands for: "vlc" is "org.mpris.MediaPlayer2.vlc".
    static QString preferredName(const QString& name);

    // What is known of the player behind a bus name; null when nothing is.
    const AnnouncedPlayer* player(const QString& busName) const;

    // The position now, by the clock, when it is known.
    std::optional<std::int64_t> positionUs(const AnnouncedPlayer& player) const;

    // A value of the player was taken from what is known, or it was not asked
    // because it does not answer: looks at it afresh when that is due.
    void valueTaken(const QString& busName);

    // What the player's own calls showed.
    void noteUnanswered(const QString& busName);
    void notePosition(const QString& busName, std::int64_t positionUs);

    // The change a command should bring, for a player whose values are known.
    ExpectedChange expectedChange(const QString& busName, PlayerCommand command) const;
    // Waits, running nothing else, until the player announced the change or
    // the deadline passed; in that case the property is read afresh (the next
    // value asks the player until a snapshot came). True when it came.
    bool awaitChange(const QString& busName, const ExpectedChange& change, const QDeadlineTimer& deadline);

    // At most this often a player is looked at afresh while values are asked.
    static constexpr int RecheckMs = 1000;
    // How long an announcement may trail a snapshot that already showed its change.
    static constexpr int AnnouncementGraceMs = 250;

private slots:
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void propertiesChanged(const QDBusMessage& message);
    void seeked(const QDBusMessage& message);
    void snapshotArrived(const QDBusMessage& reply);
    void snapshotFailed(const QDBusError& error, const QDBusMessage& call);
    void identityArrived(const QDBusMessage& reply);
    void identityFailed(const QDBusError& error, const QDBusMessage& call);

signals:
    void chosenChanged();

private:
    void unsubscribe();
    void forgetAll();
    void addName(const QString& name, const QString& owner);
    void removeName(const QString& name);
    void releaseOwner(const QString& owner);
    AnnouncedPlayer* playerOfOwner(const QString& owner);
    AnnouncedPlayer* playerOfName(const QString& busName);
    static bool needsSnapshot(const AnnouncedPlayer& player);
    void askSnapshot(const QString& owner, AnnouncedPlayer& player);
    void applyPlayerProperties(AnnouncedPlayer& player, const QVariantMap& properties, bool fromSnapshot);
    void invalidate(AnnouncedPlayer& player, const QStringList& names);
    void reanchor(AnnouncedPlayer& player);
    void askSnapshots();
    void endGrace();
    void updateChoice();
    QString namesOf(const QString& owner) const;
    // Waits until `done` holds, the deadline passed or the program is to end,
    // taking in what arrives meanwhile; true when `done` held.
    bool waitFor(const std::function<bool()>& done, const QDeadlineTimer& deadline);

    QDBusConnection bus_;
    Clock clock_;
    bool subscribed_ = false;
    bool following_ = false;
    QDeadlineTimer namesRetry_{0};
    std::map<QString, QString> owners_;           // bus name -> unique name, sorted by bus name
    std::map<QString, AnnouncedPlayer> players_;  // unique name -> what is known
    QString preferred_;
    QString chosen_;
    QString chosenIdentity_;
    QTimer soon_;   // snapshots of players that just appeared
    QTimer grace_;  // the end of the wait for announcements a snapshot showed due
};
