#include "sources/page/NamedCommandsTable.h"

#include "sources/commands/NamedCommands.h"

#include <QHeaderView>

namespace {

enum Column { NameColumn, ValueColumn, IntervalColumn, ColumnCount };

}

NamedCommandsTable::NamedCommandsTable(NamedCommands& commands, QWidget* parent)
    : QTableWidget(parent), commands_(commands)
{
    setColumnCount(ColumnCount);
    setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Last value"), QStringLiteral("Every")});
    setAccessibleName(QStringLiteral("Named commands"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(ValueColumn, QHeaderView::Stretch);
    horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::ResizeToContents);
    horizontalHeader()->setSectionResizeMode(IntervalColumn, QHeaderView::ResizeToContents);
    connect(&commands_, &NamedCommands::commandsChanged, this, &NamedCommandsTable::showCommands);
    connect(&commands_, &NamedCommands::statusChanged, this, &NamedCommandsTable::showStatus);
    showCommands();
}

QString NamedCommandsTable::valueText(const NamedCommands& commands, const QString& name)
{
    const std::optional<NamedCommands::Status> status = commands.status(name);
    if (!status)
        return QStringLiteral("?");
    if (status->runs == 0)
        return QStringLiteral("…");
    if (!status->value)
        return status->outcome.isEmpty() ? QStringLiteral("?") : QStringLiteral("? (%1)").arg(status->outcome);
    return *status->value;
}

void NamedCommandsTable::showCommands()
{
    const QList<CommandSetting> list = commands_.commands();
    setRowCount(int(list.size()));
    for (int row = 0; row < list.size(); ++row) {
        const CommandSetting& command = list.at(row);
        const QString tip = command.command;
        auto* name = new QTableWidgetItem(command.name);
        name->setToolTip(tip);
        setItem(row, NameColumn, name);
        auto* value = new QTableWidgetItem;
        setItem(row, ValueColumn, value);
        auto* interval = new QTableWidgetItem(QStringLiteral("%1 s").arg(command.intervalSeconds));
        interval->setToolTip(QStringLiteral("runs every %1 s, ended after %2 s")
                                 .arg(command.intervalSeconds)
                                 .arg(command.timeoutSeconds));
        setItem(row, IntervalColumn, interval);
        showStatus(command.name);
    }
}

void NamedCommandsTable::showStatus(const QString& name)
{
    const QList<QTableWidgetItem*> found = findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    for (QTableWidgetItem* nameItem : found) {
        if (nameItem->column() != NameColumn)
            continue;
        QTableWidgetItem* value = item(nameItem->row(), ValueColumn);
        const QString text = valueText(commands_, name);
        value->setText(text);
        const std::optional<NamedCommands::Status> status = commands_.status(name);
        value->setToolTip(status && !status->outcome.isEmpty() ? status->outcome : text);
    }
}
