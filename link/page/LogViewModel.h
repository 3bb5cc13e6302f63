#pragma once

#include <QAbstractListModel>
#include <QTimer>

#include <deque>

class LinkLog;

// The link's log as the page shows it: the same entries, brought up to date
// at most every `intervalMs`. A log that grows by a line a request would
// otherwise redraw and lay out the list for every line; this way a busy link
// costs the window the same few updates a second, however long the log. The
// update waits for a script tick that falls due (TickGuard).
class LogViewModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LogViewModel(LinkLog& log, int intervalMs = 50, QObject* parent = nullptr);

    // Brings the shown entries up to date now.
    void catchUp();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void resetFromLog();
    void catchUpWhenFree();

    LinkLog& log_;
    const int intervalMs_;
    QTimer pending_;
    std::deque<QString> shown_;
    quint64 shownFirst_ = 0;  // the appended number of shown_.front()
};
