/*
 * Declares the object through which QtDBus shows a BusService to other programs. The introspection
 * text describes the interface to callers, the Q_PROPERTY entries answer property reads, and the
 * public slots receive the method calls. All of them end in the one service given at construction,
 * and no state is kept here. The names and types in the text, the properties and the slots have to
 * agree.
 */
#pragma once

#include <QDBusAbstractAdaptor>
#include <QString>

class BusService;

// The interface io.github.tevrano.Tevrano at /io/github/tevrano/Tevrano, as
// README.md and the man page document it. A refused call gets a D-Bus error
// io.github.tevrano.Tevrano.Error.<Rule> whose message says why.
class TevranoAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.tevrano.Tevrano")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"io.github.tevrano.Tevrano\">\n"
                "    <method name=\"SetValue\">\n"
                "      <arg name=\"name\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"text\" type=\"s\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"SetValueFor\">\n"
                "      <arg name=\"name\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"text\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"seconds\" type=\"u\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"ClearValue\">\n"
                "      <arg name=\"name\" type=\"s\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"ReleasePort\">\n"
                "      <arg name=\"seconds\" type=\"u\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"TakePort\"/>\n"
                "    <method name=\"SendLine\">\n"
                "      <arg name=\"text\" type=\"s\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <property name=\"PortState\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"PortDevice\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"PortText\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"ScriptRunning\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"ScriptLine\" type=\"i\" access=\"read\"/>\n"
                "    <property name=\"LastError\" type=\"s\" access=\"read\"/>\n"
                "  </interface>\n")
    Q_PROPERTY(QString PortState READ portState)
    Q_PROPERTY(QString PortDevice READ portDevice)
    Q_PROPERTY(QString PortText READ portText)
    Q_PROPERTY(bool ScriptRunning READ scriptRunning)
    Q_PROPERTY(int ScriptLine READ scriptLine)
    Q_PROPERTY(QString LastError READ lastError)
public:
    // The service becomes the adaptor's QObject parent: QtDBus looks for adaptors among the
    // children of a registered object, and the parent deletes the adaptor with itself.
    explicit TevranoAdaptor(BusService& service);

private:
    // The properties' readers.
    QString portState() const;
    // These can stay private, because the code moc generates for Q_PROPERTY belongs to the class.
    QString portDevice() const;
    QString portText() const;
    bool scriptRunning() const;
    int scriptLine() const;
    QString lastError() const;

public slots:
    // QtDBus finds a slot by its name, hence the capitals, and by its parameter types: QString is
    // "s" and uint is "u" in the introspection text. The slots return nothing, since a refusal
    // travels as a D-Bus error.
    void SetValue(const QString& name, const QString& text);
    void SetValueFor(const QString& name, const QString& text, uint seconds);
    void ClearValue(const QString& name);
    void ReleasePort(uint seconds);
    void TakePort();
    void SendLine(const QString& text);

private:
    // Not owned; it is the same object as the QObject parent.
    BusService& service_;
};
