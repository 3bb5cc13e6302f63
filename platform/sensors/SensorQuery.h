#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// The hardware-monitor query layer: a locator, a connection to a namespace, a
// WQL query giving a result set, an enumerator over it and named property
// reads. Every failure is a Failure carrying a text for the user.
//
// Behind each namespace sits a provider (on Linux, LinuxSensorPublisher for
// "root\OpenHardwareMonitor"); tests may install providers of their own.

namespace sensors {

inline const QString LocatorClassName = QStringLiteral("WbemScripting.SWbemLocator");
inline const QString MonitorNamespace = QStringLiteral("root\\OpenHardwareMonitor");
inline constexpr int FlagForwardOnly = 32;
inline constexpr int FlagReturnImmediately = 16;

// A property's value as a provider holds it. A null value carries the reason,
// which becomes part of the failure text when someone reads it. A missing
// value is one the source does not have now (a card that cannot tell its
// load): no failure for those who can show "?" (realIfPresent), a null for
// the others.
struct PropertyValue {
    std::variant<std::monostate, QString, std::int64_t, double> data;
    QString nullReason;
    bool missing = false;

    PropertyValue() = default;
    PropertyValue(const QString& text) : data(text) { }
    PropertyValue(const char* text) : data(QString::fromUtf8(text)) { }
    PropertyValue(std::int64_t number) : data(number) { }
    PropertyValue(int number) : data(std::int64_t(number)) { }
    PropertyValue(double number) : data(number) { }
    static PropertyValue null(const QString& reason = {})
    {
        PropertyValue value;
        value.nullReason = reason;
        return value;
    }
    static PropertyValue absent(const QString& reason = {})
    {
        PropertyValue value = null(reason);
        value.missing = true;
        return value;
    }
    bool isNull() const { return std::holds_alternative<std::monostate>(data); }
};

// One published instance. Its properties are asked for when they are read, so
// a provider can go to its source at that moment. nullopt: no such property.
class ProvidedInstance {
public:
    virtual ~ProvidedInstance() = default;
    virtual std::optional<PropertyValue> property(const QString& name) const = 0;
};

class ProvidedCursor {
public:
    virtual ~ProvidedCursor() = default;
    // The next instance, or nullptr at the end.
    virtual std::shared_ptr<const ProvidedInstance> next() = 0;
};

// Instances that can be reached by their position, without a walk to them.
class ProvidedList {
public:
    virtual ~ProvidedList() = default;
    virtual std::size_t size() const = 0;
    // index < size().
    virtual std::shared_ptr<const ProvidedInstance> at(std::size_t index) const = 0;
    // The position of the instance whose Identifier is `key`, else of the one
    // instance whose Name is `key`; nullopt when there is none, or several of
    // that name. The default walks the instances.
    virtual std::optional<std::size_t> find(const QString& key) const;
};

class NamespaceProvider {
public:
    virtual ~NamespaceProvider() = default;
    // Fails when the namespace's source cannot be reached.
    virtual void connect() { }
    virtual QStringList classNames() const = 0;
    // The properties every instance of the class has, in their canonical spelling.
    virtual QStringList propertyNames(const QString& className) const = 0;
    virtual std::unique_ptr<ProvidedCursor> open(const QString& className) = 0;
    // The instances of the class by position, in the order open() gives them,
    // where the provider holds them so; null (the default) lets a set walk a
    // cursor once instead.
    virtual std::shared_ptr<const ProvidedList> list(const QString& /*className*/) { return nullptr; }
};

// Which provider stands behind which namespace. Names match without regard to
// case or to the kind of slash, as the system's own namespaces do.
class SensorNamespaces {
public:
    using Factory = std::function<std::shared_ptr<NamespaceProvider>()>;
    static void install(const QString& nameSpace, Factory factory);
    static void remove(const QString& nameSpace);
    // Back to the built-in providers only.
    static void restoreDefaults();
};

struct ParsedQuery;

// An instance as an enumerator delivers it.
class SensorObject {
public:
    QString text(const QString& name) const;
    std::int32_t integer(const QString& name) const;
    double real(const QString& name) const;
    // As real(), but nullopt for a value that is missing now.
    std::optional<double> realIfPresent(const QString& name) const;

    const QString& className() const;

private:
    friend class SensorEnumerator;
    friend class SensorObjectSet;
    SensorObject(std::shared_ptr<const ParsedQuery> query, std::shared_ptr<const ProvidedInstance> instance);
    // Fails on a null value; a missing one passes where `missingAllowed`.
    PropertyValue value(const QString& name, bool missingAllowed = false) const;
    double realOf(const QString& name, const PropertyValue& v) const;

    std::shared_ptr<const ParsedQuery> query_;
    std::shared_ptr<const ProvidedInstance> instance_;
};

class SensorEnumerator {
public:
    // The next instance, or nullopt once the set has ended. Never fails: an
    // error of the underlying source ends the enumeration as the end does.
    std::optional<SensorObject> Next();

private:
    friend class SensorObjectSet;
    SensorEnumerator(std::shared_ptr<const ParsedQuery> query, std::unique_ptr<ProvidedCursor> cursor);

    std::shared_ptr<const ParsedQuery> query_;
    std::unique_ptr<ProvidedCursor> cursor_;
};

class SensorObjectSet {
public:
    // A forward-only set gives one enumeration; asking again fails.
    SensorEnumerator NewEnum();

    // The number of instances and the instance at a 0-based position, as the
    // system's own sets give them (Count, ItemIndex). Both fail on a
    // forward-only set, which keeps no instances to count or to point at.
    // Where the provider reaches an instance by its position they cost no walk
    // through the set, else the set walks it once and keeps what it found.
    // ItemIndex fails for a position outside the set.
    std::int32_t Count();
    SensorObject ItemIndex(std::int32_t index);
    // The instance whose Identifier is `key`, else the one instance whose Name
    // is `key` (as ProvidedList::find); nullopt when none is, or several names
    // are. Fails on a forward-only set, like ItemIndex.
    std::optional<SensorObject> Item(const QString& key);

private:
    friend class SensorServices;
    struct Positions;
    SensorObjectSet(std::shared_ptr<NamespaceProvider> provider, std::shared_ptr<const ParsedQuery> query,
                    bool forwardOnly);
    Positions& positions(const char* operation);

    std::shared_ptr<NamespaceProvider> provider_;
    std::shared_ptr<const ParsedQuery> query_;
    bool forwardOnly_;
    std::shared_ptr<bool> used_;            // shared by copies: the set itself is enumerated once
    std::shared_ptr<Positions> positions_;  // shared by copies: taken once
};

// A query in the one form the program sends: "SELECT * FROM <class>" (the
// keywords and the class without regard to case). The program parses its
// queries once and holds them.
class WqlQuery {
public:
    // Fails (Failure) on any other form.
    static WqlQuery parse(const QString& text);

    const QString& text() const { return text_; }
    const QString& className() const { return className_; }

private:
    WqlQuery() = default;
    QString text_;
    QString className_;
};

class SensorServices {
public:
    // Fails on a class the namespace does not have.
    SensorObjectSet ExecQuery(const WqlQuery& query, const QString& language, int flags) const;

    const QString& nameSpace() const { return nameSpace_; }

private:
    friend class SensorLocator;
    SensorServices(std::shared_ptr<NamespaceProvider> provider, QString nameSpace);

    std::shared_ptr<NamespaceProvider> provider_;
    QString nameSpace_;
};

class SensorLocator {
public:
    // The locator is made from its class name; any other name fails.
    static SensorLocator create(const QString& className);

    // server: "", "." or "localhost" (only the local computer); user and
    // password must be empty for it.
    SensorServices ConnectServer(const QString& server, const QString& nameSpace, const QString& user,
                                 const QString& password) const;

private:
    SensorLocator() = default;
};

}
