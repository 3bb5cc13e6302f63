#pragma once

#include <QTableWidget>

class NamedCommands;

// The named commands as the "Options" page lists them: one row a command,
// its name, its last value (or why it has none) and how often it runs; the
// command itself in the row's tool tip. A view of NamedCommands, kept up to
// date as runs end and the settings change.
class NamedCommandsTable : public QTableWidget {
    Q_OBJECT
public:
    explicit NamedCommandsTable(NamedCommands& commands, QWidget* parent = nullptr);

    // The text of the value cell: the value, "?" with the reason, or "…"
    // before the first run has ended.
    static QString valueText(const NamedCommands& commands, const QString& name);

private:
    void showCommands();
    void showStatus(const QString& name);

    NamedCommands& commands_;
};
