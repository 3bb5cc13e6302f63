/*
 * Answers SELECT * FROM queries about the local computer. A locator finds the namespace's factory
 * in a registry, makes and connects a provider and wraps it in SensorServices, whose ExecQuery()
 * checks the class and returns a set. The set asks for instances only when it is enumerated,
 * counted or indexed, and hands them out as SensorObject, whose reads convert a property to text,
 * integer or real. Wrong arguments, unknown names and failed conversions are thrown as Failure,
 * whereas an exception from a cursor's next() just ends the walk.
 */
#include "platform/sensors/SensorQuery.h"

#include "base/Failure.h"
#include "platform/regional/RegionalSettings.h"
#include "platform/sensors/LinuxSensorPublisher.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <unistd.h>

namespace sensors {

// A query as a set holds it: its class as the namespace spells it and the
// properties that class has.
struct ParsedQuery {
    // The caller's own wording, quoted in the error messages of the set.
    QString text;
    QString nameSpace;
    QString className;
    QStringList properties;  // canonical spelling
};

namespace {

// Makes the spellings of one namespace equal: " Root/Abc " and "root\ABC" both become "root\abc".
// Every access to the registry has to go through this key.
QString namespaceKey(const QString& nameSpace)
{
    QString key = nameSpace.trimmed().toLower();
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return key;
}

// Built at first use, so it does not depend on the order in which static objects of different
// source files are initialised.
std::map<QString, SensorNamespaces::Factory>& defaults()
{
    static std::map<QString, SensorNamespaces::Factory> table{
        {namespaceKey(MonitorNamespace), [] { return makeLinuxSensorPublisher(); }},
    };
    return table;
}

// Starts as a copy, so install() and remove() leave the defaults untouched for restoreDefaults().
std::map<QString, SensorNamespaces::Factory>& registry()
{
    static std::map<QString, SensorNamespaces::Factory> table = defaults();
    return table;
}

// Gives the name in the list's own spelling, or an empty string when it is not there. Since the
// exact match is tried first, it also wins over a name that differs only in case.
QString findName(const QStringList& names, QStringView wanted)
{
    // Names come mostly in their own spelling.
    for (const QString& name : names)
        if (name == wanted)
            return name;
    for (const QString& name : names)
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return name;
    return {};
}

// --- conversions -------------------------------------------------------------

QString generalNumber(double value)
{
    // Fifteen significant digits hide the rounding of binary fractions: 0.1 + 0.2 gives "0.3".
    // Very large or small values come with an exponent, such as "1e+20". The point is written
    // whatever the locale, so it can be replaced below.
    QString text = QString::number(value, 'g', 15);
    const QString& separator = RegionalSettingsProvider::current().decimalSeparator;
    if (separator != QLatin1String("."))
        text.replace(QLatin1Char('.'), separator);
    return text;
}

std::optional<double> parseReal(const QString& text)
{
    // With a comma as the separator both "1,5" and "1.5" give 1.5, because a point is left as it
    // is. Grouped digits are not understood: "1.234,5" turns into "1.234.5" and gives nullopt.
    QString plain = text.trimmed();
    const QString& separator = RegionalSettingsProvider::current().decimalSeparator;
    if (separator != QLatin1String("."))
        plain.replace(separator, QStringLiteral("."));
    bool ok = false;
    const double value = plain.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

bool isLocalServer(const QString& server)
{
    const QString name = server.trimmed();
    if (name.isEmpty() || name == QLatin1String(".") ||
        name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || name == QLatin1String("127.0.0.1") ||
        name == QLatin1String("::1"))
        return true;
    // The last byte is kept out of the call and stays 0, since a host name that is cut off may
    // come without its end. If the host name cannot be had, the server counts as not local.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return false;
    return name.compare(QString::fromLocal8Bit(host), Qt::CaseInsensitive) == 0;
}

}

// --- registry ----------------------------------------------------------------

void SensorNamespaces::install(const QString& nameSpace, Factory factory)
{
    // Replaces a factory that is there already, under whatever spelling it was installed.
    registry()[namespaceKey(nameSpace)] = std::move(factory);
}

void SensorNamespaces::remove(const QString& nameSpace)
{
    registry().erase(namespaceKey(nameSpace));
}

void SensorNamespaces::restoreDefaults()
{
    registry() = defaults();
}

// --- locator and services ---------------------------------------------------

SensorLocator SensorLocator::create(const QString& className)
{
    if (className.compare(LocatorClassName, Qt::CaseInsensitive) != 0)
        throw Failure(QStringLiteral("Invalid class string \"%1\"").arg(className));
    return SensorLocator();
}

SensorServices SensorLocator::ConnectServer(const QString& server, const QString& nameSpace, const QString& user,
                                            const QString& password) const
{
    // Server and credentials are checked before the namespace is looked up, so no factory runs for
    // a connection that is refused.
    if (!isLocalServer(server))
        throw Failure(QStringLiteral("Cannot connect to \"%1\": only the local computer can be asked").arg(server));
    if (!user.isEmpty() || !password.isEmpty())
        throw Failure(QStringLiteral("User credentials cannot be used for local connections"));
    // The program asks for the same namespace every time.
    static QString lastName;
    static QString lastKey;
    // Only the key is remembered, not the factory: the registry is searched on each call, so
    // install() and remove() take effect at once. The test for an empty key covers the first call,
    // when an empty name would equal the initial lastName.
    if (nameSpace != lastName || lastKey.isEmpty()) {
        lastKey = namespaceKey(nameSpace);
        lastName = nameSpace;
    }
    const auto found = registry().find(lastKey);
    if (found == registry().end() || !found->second)
        throw Failure(QStringLiteral("Invalid namespace \"%1\"").arg(nameSpace));
    // The factory is asked for each connection. One that gives no provider is reported like an
    // unknown namespace.
    std::shared_ptr<NamespaceProvider> provider = found->second();
    if (!provider)
        throw Failure(QStringLiteral("Invalid namespace \"%1\"").arg(nameSpace));
    // Connected before it is wrapped, so a failure here reaches the caller and no services object
    // is made.
    provider->connect();
    return SensorServices(std::move(provider), nameSpace);
}

SensorServices::SensorServices(std::shared_ptr<NamespaceProvider> provider, QString nameSpace)
    : provider_(std::move(provider)), nameSpace_(std::move(nameSpace))
{
}

namespace {

// Space and the codes 9 to 13: tab, line feed, vertical tab, form feed and carriage return. Other
// Unicode blanks count as part of a word.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r'));
}

bool isClassName(QStringView word)
{
    // ASCII letters and the underscore only: "Abc_1" is a class name, "1Abc" is not, as a digit
    // may not come first.
    const auto letter = [](QChar c) {
        return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            c == QLatin1Char('_');
    };
    const auto digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    return !word.isEmpty() && letter(word.front()) &&
        std::all_of(word.begin(), word.end(), [&](QChar c) { return letter(c) || digit(c); });
}

}

WqlQuery WqlQuery::parse(const QString& text)
{
    // SELECT * FROM <class>: the keywords and the class without regard to
    // case, blanks between them. Read by hand: the program parses its two
    // queries as it starts, and a regular expression's compiler would cost
    // every start, --version too, a few hundred microseconds.
    QList<QStringView> words;
    // Each round skips blanks, then takes the characters up to the next blank. Blanks at the end
    // of the text leave an empty stretch, which is not added. The words are views into the text
    // and must not outlive it, so the class name is copied out below.
    for (qsizetype at = 0; at < text.size();) {
        while (at < text.size() && isBlank(text.at(at)))
            ++at;
        const qsizetype begin = at;
        while (at < text.size() && !isBlank(text.at(at)))
            ++at;
        if (at > begin)
            words << QStringView(text).mid(begin, at - begin);
    }
    // "select * from Abc" has the four words. "SELECT *FROM Abc" has only three, and a WHERE
    // clause makes more than four, so both are refused.
    if (words.size() != 4 || words.at(0).compare(QLatin1String("SELECT"), Qt::CaseInsensitive) != 0 ||
        words.at(1) != QLatin1String("*") || words.at(2).compare(QLatin1String("FROM"), Qt::CaseInsensitive) != 0 ||
        !isClassName(words.at(3)))
        throw Failure(QStringLiteral("Invalid query \"%1\": only SELECT * FROM a class is understood").arg(text));
    WqlQuery query;
    query.text_ = text;
    query.className_ = words.at(3).toString();
    return query;
}

SensorObjectSet SensorServices::ExecQuery(const WqlQuery& query, const QString& language, int flags) const
{
    if (language.compare(QLatin1String("WQL"), Qt::CaseInsensitive) != 0)
        throw Failure(QStringLiteral("Invalid query language \"%1\"").arg(language));
    // A bit outside the two known flags is refused instead of being ignored. FlagReturnImmediately
    // is accepted but changes nothing here; only FlagForwardOnly is passed on to the set.
    if (flags & ~(FlagForwardOnly | FlagReturnImmediately))
        throw Failure(QStringLiteral("Invalid query flags %1").arg(flags));
    // From here on the provider and the messages get the class in the namespace's spelling,
    // whatever case the query used.
    const QString className = findName(provider_->classNames(), query.className());
    if (className.isEmpty())
        throw Failure(QStringLiteral("Invalid class \"%1\" in namespace %2").arg(query.className(), nameSpace_));
    // Shared by the set, its enumerators and its objects, so these do not depend on the
    // SensorServices that made them.
    auto parsed = std::make_shared<ParsedQuery>();
    parsed->text = query.text();
    parsed->nameSpace = nameSpace_;
    parsed->className = className;
    parsed->properties = provider_->propertyNames(className);
    return SensorObjectSet(provider_, std::move(parsed), (flags & FlagForwardOnly) != 0);
}

// Takes no instances yet: that waits for positions() or NewEnum().
SensorObjectSet::SensorObjectSet(std::shared_ptr<NamespaceProvider> provider, std::shared_ptr<const ParsedQuery> query,
                                 bool forwardOnly)
    : provider_(std::move(provider)),
      query_(std::move(query)),
      forwardOnly_(forwardOnly),
      // Only a forward-only set needs to know, across its copies, that it was enumerated.
      used_(forwardOnly ? std::make_shared<bool>(false) : nullptr)
{
}

namespace {

// The text of a property where it is one; empty otherwise.
QString textOf(const ProvidedInstance& instance, const QString& name)
{
    const auto value = instance.property(name);
    const auto* text = value ? std::get_if<QString>(&value->data) : nullptr;
    return text ? *text : QString();
}

// Goes through the whole set by identifier before it looks at names, so an identifier wins even
// over an earlier instance with that text as its name. Both comparisons regard case. The instances
// must not be null, as they are dereferenced unchecked.
template <typename At>
std::optional<std::size_t> findByWalking(std::size_t size, At&& at, const QString& key)
{
    static const QString identifier = QStringLiteral("Identifier");
    static const QString name = QStringLiteral("Name");
    for (std::size_t i = 0; i < size; ++i)
        if (textOf(*at(i), identifier) == key)
            return i;
    std::optional<std::size_t> named;
    for (std::size_t i = 0; i < size; ++i) {
        if (textOf(*at(i), name) != key)
            continue;
        if (named)
            return std::nullopt;  // a name of several is no one's
        named = i;
    }
    return named;
}

}

std::optional<std::size_t> ProvidedList::find(const QString& key) const
{
    return findByWalking(
        size(), [this](std::size_t i) { return at(i); }, key);
}

// What Count(), ItemIndex() and Item() work on, so that they agree on the order and number of
// instances.
struct SensorObjectSet::Positions {
    // Either the provider's own list or what one walk found.
    std::shared_ptr<const ProvidedList> list;
    // Used only while list is null; both empty means a set without instances.
    std::vector<std::shared_ptr<const ProvidedInstance>> walked;

    std::size_t size() const { return list ? list->size() : walked.size(); }
    std::shared_ptr<const ProvidedInstance> at(std::size_t index) const
    {
        return list ? list->at(index) : walked[index];
    }
    std::optional<std::size_t> find(const QString& key) const
    {
        if (list)
            return list->find(key);
        return findByWalking(
            walked.size(), [this](std::size_t i) { return walked[i]; }, key);
    }
};

// Makes the positions on first use and returns the same ones afterwards. A forward-only set has
// none, and the operation's name goes into that message.
SensorObjectSet::Positions& SensorObjectSet::positions(const char* operation)
{
    if (forwardOnly_)
        throw Failure(QStringLiteral("The result of \"%1\" is forward-only: it has no %2")
                          .arg(query_->text, QLatin1String(operation)));
    if (positions_)
        return *positions_;
    auto taken = std::make_shared<Positions>();
    // A provider that has a list spares the walk; null means the instances have to be fetched one
    // by one.
    taken->list = provider_->list(query_->className);
    if (!taken->list) {
        std::unique_ptr<ProvidedCursor> cursor = provider_->open(query_->className);
        for (;;) {
            std::shared_ptr<const ProvidedInstance> instance;
            // Only next() is guarded: an exception from list() or open() goes to the caller. The
            // instances fetched before an error stay in the result.
            try {
                instance = cursor->next();
            } catch (...) {
                // An error of the source ends the walk like the end of the set.
                instance = nullptr;
            }
            if (!instance)
                break;
            taken->walked.push_back(std::move(instance));
        }
    }
    // Stored only once complete, so after an exception above the next call starts afresh.
    positions_ = std::move(taken);
    return *positions_;
}

std::int32_t SensorObjectSet::Count()
{
    const std::size_t size = positions("count").size();
    // A larger set reports 2147483647 instead of a count that overflowed.
    return std::int32_t(std::min<std::size_t>(size, std::size_t(std::numeric_limits<std::int32_t>::max())));
}

SensorObject SensorObjectSet::ItemIndex(std::int32_t index)
{
    Positions& taken = positions("positions");
    // Tested before the cast to an unsigned type, in which -1 would become a huge position.
    if (index < 0)
        throw Failure(QStringLiteral("Invalid position %1 in the result of \"%2\"").arg(index).arg(query_->text));
    if (std::size_t(index) >= taken.size())
        throw Failure(QStringLiteral("The result of \"%1\" has no instance at position %2 (it has %3)")
                          .arg(query_->text)
                          .arg(index)
                          .arg(taken.size()));
    return SensorObject(query_, taken.at(std::size_t(index)));
}

std::optional<SensorObject> SensorObjectSet::Item(const QString& key)
{
    Positions& taken = positions("keys");
    // Not found covers two cases: no instance has the key, or several have it as their name and
    // none as its identifier.
    const auto found = taken.find(key);
    if (!found)
        return std::nullopt;
    return SensorObject(query_, taken.at(*found));
}

SensorEnumerator SensorObjectSet::NewEnum()
{
    // The flag is shared by the copies of a forward-only set, so enumerating one uses up all of
    // them. It is set before the cursor is opened, so a failed open() uses the set up too. Other
    // sets have no flag and get a new cursor each time.
    if (forwardOnly_ && *used_)
        throw Failure(
            QStringLiteral("The result of \"%1\" is forward-only and was enumerated already").arg(query_->text));
    if (used_)
        *used_ = true;
    return SensorEnumerator(query_, provider_->open(query_->className));
}

SensorEnumerator::SensorEnumerator(std::shared_ptr<const ParsedQuery> query, std::unique_ptr<ProvidedCursor> cursor)
    : query_(std::move(query)), cursor_(std::move(cursor))
{
}

std::optional<SensorObject> SensorEnumerator::Next()
{
    // The cursor is dropped at the first end or error, so later calls give nullopt without asking
    // the provider again.
    if (!cursor_)
        return std::nullopt;
    std::shared_ptr<const ProvidedInstance> instance;
    try {
        instance = cursor_->next();
    } catch (...) {
        // An error of the source ends the enumeration like its end.
        instance = nullptr;
    }
    if (!instance) {
        cursor_.reset();
        return std::nullopt;
    }
    // The object holds the query and the instance itself, so it stays usable when the enumerator
    // moves on or is gone.
    return SensorObject(query_, std::move(instance));
}

// --- property reads ---------------------------------------------------------

SensorObject::SensorObject(std::shared_ptr<const ParsedQuery> query, std::shared_ptr<const ProvidedInstance> instance)
    : query_(std::move(query)), instance_(std::move(instance))
{
}

const QString& SensorObject::className() const
{
    return query_->className;
}

// All typed reads go through here. What it returns is not null, except for a value marked missing
// when the caller allows that, so the conversions can rely on finding text, an integer or a real.
PropertyValue SensorObject::value(const QString& name, bool missingAllowed) const
{
    const QString canonical = findName(query_->properties, name);
    std::optional<PropertyValue> value;
    if (!canonical.isEmpty())
        value = instance_->property(canonical);
    // Two cases with their own messages: the class lists the property but this instance does not
    // give it, or the class does not know the name.
    if (!value) {
        if (!canonical.isEmpty())
            throw Failure(QStringLiteral("Property \"%1\" of class %2 is not available").arg(name, query_->className));
        throw Failure(QStringLiteral("Class %1 has no property \"%2\"").arg(query_->className, name));
    }
    // Both conditions are needed: a null that is not marked missing throws even for
    // realIfPresent().
    if (value->isNull() && !(missingAllowed && value->missing)) {
        QString text = QStringLiteral("Property \"%1\" of class %2 is null").arg(canonical, query_->className);
        if (!value->nullReason.isEmpty())
            text += QStringLiteral(": ") + value->nullReason;
        throw Failure(text);
    }
    return *value;
}

QString SensorObject::text(const QString& name) const
{
    // Null was refused by value(), so what is neither text nor an integer is read as a real at the
    // end.
    const PropertyValue v = value(name);
    if (const auto* text = std::get_if<QString>(&v.data))
        return *text;
    if (const auto* whole = std::get_if<std::int64_t>(&v.data))
        return QString::number(*whole);
    return generalNumber(std::get<double>(v.data));
}

std::int32_t SensorObject::integer(const QString& name) const
{
    const PropertyValue v = value(name);
    auto overflow = [&] {
        return Failure(
            QStringLiteral("Property \"%1\" of class %2 does not fit a 32-bit integer").arg(name, query_->className));
    };
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    double real = 0;
    if (const auto* whole = std::get_if<std::int64_t>(&v.data)) {
        if (*whole < low || *whole > high)
            throw overflow();
        return std::int32_t(*whole);
    }
    if (const auto* number = std::get_if<double>(&v.data)) {
        real = *number;
    } else {
        const QString text = std::get<QString>(v.data).trimmed();
        bool ok = false;
        // Whole numbers are tried first, as they need no rounding and no regional separator. Other
        // text goes through parseReal(), so "2.5" ends as 2 and "3.5" as 4.
        const qlonglong whole = text.toLongLong(&ok);
        if (ok) {
            if (whole < low || whole > high)
                throw overflow();
            return std::int32_t(whole);
        }
        const auto parsed = parseReal(text);
        if (!parsed)
            throw Failure(QStringLiteral("Property \"%1\" of class %2 holds \"%3\", which is no integer")
                              .arg(name, query_->className, text));
        real = *parsed;
    }
    // Halves round to even, as the system's own conversion does.
    const double rounded = std::nearbyint(real);
    // The range is tested after rounding: 2147483647.4 still fits, while 2147483647.5 rounds up to
    // 2147483648 and does not. NaN needs the isfinite() test, since its comparisons are false, and
    // converting a value out of range would be undefined.
    if (!std::isfinite(rounded) || rounded < low || rounded > high)
        throw overflow();
    return std::int32_t(rounded);
}

std::optional<double> SensorObject::realIfPresent(const QString& name) const
{
    // Only a value marked missing gives nullopt; an unknown property, another null or text that is
    // no number throws as in real().
    const PropertyValue v = value(name, true);
    if (v.missing)
        return std::nullopt;
    return realOf(name, v);
}

double SensorObject::real(const QString& name) const
{
    return realOf(name, value(name));
}

double SensorObject::realOf(const QString& name, const PropertyValue& v) const
{
    if (const auto* number = std::get_if<double>(&v.data))
        return *number;
    // Integers beyond 2^53 can lose their last digits in a double.
    if (const auto* whole = std::get_if<std::int64_t>(&v.data))
        return double(*whole);
    // Only text is left by now: value() lets no other null through, and realIfPresent() returns
    // before this for a missing value.
    const auto parsed = parseReal(std::get<QString>(v.data));
    if (!parsed)
        throw Failure(QStringLiteral("Property \"%1\" of class %2 holds \"%3\", which is no number")
                          .arg(name, query_->className, std::get<QString>(v.data)));
    return *parsed;
}

}
