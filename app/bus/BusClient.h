#pragma once

#include "app/core/CommandLine.h"
#include "app/core/ExitStatus.h"

#include <QDBusConnection>
#include <QString>

#include <cstdio>

// The command line's side of the session bus: --set-value, --release-port,
// --take-port and --status, sent to the instance that runs for the settings
// file. It says what went wrong in one line on `err` and gives the exit
// status: ExitSuccess, ExitNoInstance when no instance runs (or none
// answers), ExitBadCommandLine when the instance refused an argument.
class BusClient {
public:
    BusClient(QDBusConnection bus, QString serviceName);

    int run(const CommandLine& line, std::FILE* out, std::FILE* err);

private:
    int call(const QString& method, const QVariantList& arguments, std::FILE* err);
    int status(std::FILE* out, std::FILE* err);
    int noInstance(std::FILE* err) const;

    QDBusConnection bus_;
    QString serviceName_;
};
