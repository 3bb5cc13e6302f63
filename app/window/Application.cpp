#include "app/window/Application.h"

#include "app/core/ExitStatus.h"
#include "base/Guard.h"

#include <QList>
#include <QString>

#include <cstdio>
#include <unistd.h>

namespace {

// What Qt says while it looks for a display: held back, so that a failure is
// one line of ours, and passed on when a display was found.
struct HeldMessage {
    QtMsgType type;
    int line;
    QByteArray category;
    QByteArray file;
    QByteArray function;
    QString text;
};

QList<HeldMessage>* heldMessages = nullptr;
QtMessageHandler previousHandler = nullptr;

QString noDisplayReason()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral("DISPLAY and WAYLAND_DISPLAY are not set");
    // The platform plugin's own words ("could not connect to display :9").
    for (const HeldMessage& held : *heldMessages) {
        if (held.category.startsWith("qt.qpa") && !held.text.isEmpty())
            return held.text.trimmed();
    }
    return QStringLiteral("no window system could be reached");
}

void holdWhileLooking(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        heldMessages->append({type, context.line, context.category, context.file, context.function, text});
        return;
    }
    // The only fatal message of an application object's start is the one of a
    // platform plugin that found no display.
    const QByteArray line = QStringLiteral("tevrano: no display found (%1); tevrano --headless runs without one.\n")
                                .arg(noDisplayReason())
                                .toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    ::_exit(ExitNoDisplay);
}

}

std::unique_ptr<TevranoApplication> TevranoApplication::create(int& argc, char** argv)
{
    QList<HeldMessage> held;
    heldMessages = &held;
    previousHandler = qInstallMessageHandler(holdWhileLooking);
    auto application = std::make_unique<TevranoApplication>(argc, argv);
    qInstallMessageHandler(previousHandler);
    heldMessages = nullptr;
    for (HeldMessage& message : held) {
        const QMessageLogContext context(message.file.isEmpty() ? nullptr : message.file.constData(), message.line,
                                         message.function.isEmpty() ? nullptr : message.function.constData(),
                                         message.category.isEmpty() ? nullptr : message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
    return application;
}

bool TevranoApplication::notify(QObject* receiver, QEvent* event)
{
    bool handled = false;
    runGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
