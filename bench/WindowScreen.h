#pragma once

// The screen a benchmark shows the window on: an X server of its own (Xvfb,
// 1600 x 1200) where one is installed, so that the window paints as on a
// desktop, through the X protocol; else Qt's offscreen platform, which paints
// into memory only.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

namespace bench {

class WindowScreen {
public:
    WindowScreen()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        // -displayfd: the server takes a free display and says which on its
        // standard output once it accepts clients.
        server_.start(xvfb,
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1600x1200x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp")});
        if (!server_.waitForStarted(5000))
            return;
        QByteArray said;
        while (!said.contains('\n') && server_.waitForReadyRead(10000))
            said += server_.readAllStandardOutput();
        const QByteArray number = said.trimmed();
        if (!number.isEmpty())
            display_ = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~WindowScreen()
    {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.terminate();
        if (!server_.waitForFinished(3000)) {
            server_.kill();
            server_.waitForFinished(3000);
        }
    }
    WindowScreen(const WindowScreen&) = delete;
    WindowScreen& operator=(const WindowScreen&) = delete;

    bool isX11() const { return !display_.isEmpty(); }
    QString description() const
    {
        return isX11() ? QStringLiteral("Xvfb %1, 1600 x 1200").arg(display_)
                       : QStringLiteral("Qt's offscreen platform (no Xvfb installed)");
    }
    // The environment for a window program shown on this screen.
    QProcessEnvironment environment(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) const
    {
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (isX11()) {
            environment.insert(QStringLiteral("DISPLAY"), display_);
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        } else {
            environment.remove(QStringLiteral("DISPLAY"));
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        return environment;
    }

private:
    QProcess server_;
    QString display_;
};

}
