#include "link/page/LogViewModel.h"

#include "link/LinkLog.h"
#include "platform/ui/TickGuard.h"

#include <algorithm>

LogViewModel::LogViewModel(LinkLog& log, int intervalMs, QObject* parent)
    : QAbstractListModel(parent), log_(log), intervalMs_(intervalMs)
{
    pending_.setSingleShot(true);
    pending_.setInterval(intervalMs);
    connect(&pending_, &QTimer::timeout, this, &LogViewModel::catchUpWhenFree);
    const auto later = [this] {
        if (!pending_.isActive())
            pending_.start();
    };
    connect(&log_, &QAbstractItemModel::rowsInserted, this, later);
    connect(&log_, &QAbstractItemModel::rowsRemoved, this, later);
    // "clear" shows at once.
    connect(&log_, &QAbstractItemModel::modelReset, this, &LogViewModel::resetFromLog);
    resetFromLog();
}

void LogViewModel::resetFromLog()
{
    pending_.stop();
    beginResetModel();
    shown_.clear();
    shownFirst_ = log_.appended() - quint64(log_.size());
    for (qsizetype i = 0; i < log_.size(); ++i)
        shown_.push_back(log_.at(i));
    endResetModel();
}

void LogViewModel::catchUpWhenFree()
{
    // New rows lay out, scroll and repaint the list: after the script's tick
    // that falls due now.
    if (const int waitMs = TickGuard::windowWorkWaitMs(); waitMs > 0) {
        pending_.start(waitMs);
        return;
    }
    catchUp();
}

void LogViewModel::catchUp()
{
    pending_.stop();
    pending_.setInterval(intervalMs_);
    const quint64 logFirst = log_.appended() - quint64(log_.size());
    const quint64 logEnd = log_.appended();

    // The oldest entries that the log dropped meanwhile.
    const auto gone = qsizetype(std::min<quint64>(logFirst > shownFirst_ ? logFirst - shownFirst_ : 0, shown_.size()));
    if (gone > 0) {
        beginRemoveRows({}, 0, int(gone) - 1);
        shown_.erase(shown_.begin(), shown_.begin() + gone);
        endRemoveRows();
    }
    shownFirst_ = shown_.empty() ? logFirst : shownFirst_ + quint64(gone);

    // The new ones, of those the log still holds.
    const quint64 shownEnd = shownFirst_ + quint64(shown_.size());
    const quint64 from = std::max(shownEnd, logFirst);
    if (logEnd > from) {
        const int first = int(shown_.size());
        beginInsertRows({}, first, first + int(logEnd - from) - 1);
        for (quint64 entry = from; entry < logEnd; ++entry)
            shown_.push_back(log_.at(qsizetype(entry - logFirst)));
        endInsertRows();
    }
}

int LogViewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(shown_.size());
}

QVariant LogViewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(shown_.size()) ||
        (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    return shown_[std::size_t(index.row())];
}
