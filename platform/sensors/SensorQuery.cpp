#include "platform/sensors/SensorQuery.h"

#include "base/Failure.h"
#include "platform/regional/RegionalSettings.h"
#include "platform/sensors/LinuxSensorPublisher.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <typeindex>
#include <typeinfo>

#include <unistd.h>

namespace sensors {

struct Condition {
    QString property;
    bool equal = true;
    PropertyValue literal;
};

struct ParsedQuery {
    QString text;
    QString nameSpace;
    QString className;
    QStringList properties;  // readable through this query, canonical spelling
    QStringList classProperties;
    std::vector<Condition> conditions;
};

namespace {

QString namespaceKey(const QString& nameSpace)
{
    QString key = nameSpace.trimmed().toLower();
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return key;
}

std::map<QString, SensorNamespaces::Factory>& defaults()
{
    static std::map<QString, SensorNamespaces::Factory> table{
        {namespaceKey(MonitorNamespace), [] { return makeLinuxSensorPublisher(); }},
    };
    return table;
}

std::map<QString, SensorNamespaces::Factory>& registry()
{
    static std::map<QString, SensorNamespaces::Factory> table = defaults();
    return table;
}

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

// --- WQL -------------------------------------------------------------------

struct Token {
    enum Kind { Word, Text, Number, Symbol, End } kind = End;
    QString text;
};

class Lexer {
public:
    explicit Lexer(const QString& text) : text_(text) { }

    // nullopt on a character that no token starts with.
    std::optional<std::vector<Token>> run()
    {
        std::vector<Token> tokens;
        qsizetype i = 0;
        const qsizetype n = text_.size();
        while (i < n) {
            const QChar c = text_[i];
            if (c.isSpace()) {
                ++i;
            } else if (c.isLetter() || c == QLatin1Char('_')) {
                qsizetype j = i;
                while (j < n && (text_[j].isLetterOrNumber() || text_[j] == QLatin1Char('_')))
                    ++j;
                tokens.push_back({Token::Word, text_.mid(i, j - i)});
                i = j;
            } else if (c.isDigit() ||
                       ((c == QLatin1Char('-') || c == QLatin1Char('.')) && i + 1 < n &&
                        (text_[i + 1].isDigit() || text_[i + 1] == QLatin1Char('.')))) {
                qsizetype j = i + 1;
                while (j < n && (text_[j].isDigit() || text_[j] == QLatin1Char('.')))
                    ++j;
                tokens.push_back({Token::Number, text_.mid(i, j - i)});
                i = j;
            } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
                QString value;
                qsizetype j = i + 1;
                bool closed = false;
                while (j < n) {
                    if (text_[j] == QLatin1Char('\\') && j + 1 < n) {
                        value += text_[j + 1];
                        j += 2;
                    } else if (text_[j] == c) {
                        closed = true;
                        ++j;
                        break;
                    } else {
                        value += text_[j++];
                    }
                }
                if (!closed)
                    return std::nullopt;
                tokens.push_back({Token::Text, value});
                i = j;
            } else if (c == QLatin1Char('<') && i + 1 < n && text_[i + 1] == QLatin1Char('>')) {
                tokens.push_back({Token::Symbol, QStringLiteral("<>")});
                i += 2;
            } else if (c == QLatin1Char('!') && i + 1 < n && text_[i + 1] == QLatin1Char('=')) {
                tokens.push_back({Token::Symbol, QStringLiteral("<>")});
                i += 2;
            } else if (c == QLatin1Char('*') || c == QLatin1Char(',') || c == QLatin1Char('=') ||
                       c == QLatin1Char(';')) {
                tokens.push_back({Token::Symbol, QString(c)});
                ++i;
            } else {
                return std::nullopt;
            }
        }
        tokens.push_back({Token::End, {}});
        return tokens;
    }

private:
    const QString& text_;
};

[[noreturn]] void invalidQuery(const QString& query, const QString& why)
{
    throw Failure(QStringLiteral("Invalid query \"%1\": %2").arg(query, why));
}

bool isKeyword(const Token& token, const char* word)
{
    return token.kind == Token::Word && token.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

std::shared_ptr<const ParsedQuery> parseQuery(const QString& query, const QString& nameSpace,
                                              NamespaceProvider& provider)
{
    const auto lexed = Lexer(query).run();
    if (!lexed)
        invalidQuery(query, QStringLiteral("unexpected character"));
    const std::vector<Token>& t = *lexed;
    std::size_t at = 0;
    auto parsed = std::make_shared<ParsedQuery>();
    parsed->text = query;
    parsed->nameSpace = nameSpace;

    if (!isKeyword(t[at++], "SELECT"))
        invalidQuery(query, QStringLiteral("it must begin with SELECT"));
    QStringList wanted;
    if (t[at].kind == Token::Symbol && t[at].text == QLatin1String("*")) {
        ++at;
    } else {
        for (;;) {
            if (t[at].kind != Token::Word || isKeyword(t[at], "FROM"))
                invalidQuery(query, QStringLiteral("a property name or * must follow SELECT"));
            wanted << t[at++].text;
            if (t[at].kind == Token::Symbol && t[at].text == QLatin1String(",")) {
                ++at;
                continue;
            }
            break;
        }
    }
    if (!isKeyword(t[at++], "FROM"))
        invalidQuery(query, QStringLiteral("FROM and a class name are missing"));
    if (t[at].kind != Token::Word)
        invalidQuery(query, QStringLiteral("a class name must follow FROM"));
    const QString className = findName(provider.classNames(), t[at].text);
    if (className.isEmpty())
        throw Failure(QStringLiteral("Invalid class \"%1\" in namespace %2").arg(t[at].text, nameSpace));
    ++at;
    parsed->className = className;
    parsed->classProperties = provider.propertyNames(className);

    auto property = [&](const QString& name) {
        const QString canonical = findName(parsed->classProperties, name);
        if (canonical.isEmpty())
            invalidQuery(query, QStringLiteral("class %1 has no property %2").arg(className, name));
        return canonical;
    };
    for (const QString& name : wanted)
        if (!parsed->properties.contains(property(name)))
            parsed->properties << property(name);
    if (wanted.isEmpty())
        parsed->properties = parsed->classProperties;

    if (isKeyword(t[at], "WHERE")) {
        ++at;
        for (;;) {
            if (t[at].kind != Token::Word)
                invalidQuery(query, QStringLiteral("a property name must follow WHERE or AND"));
            Condition condition;
            condition.property = property(t[at++].text);
            if (t[at].kind != Token::Symbol || (t[at].text != QLatin1String("=") && t[at].text != QLatin1String("<>")))
                invalidQuery(query, QStringLiteral("only = and <> compare a property"));
            condition.equal = t[at++].text == QLatin1String("=");
            if (t[at].kind == Token::Text) {
                condition.literal = PropertyValue(t[at].text);
            } else if (t[at].kind == Token::Number) {
                bool ok = false;
                const qlonglong whole = t[at].text.toLongLong(&ok);
                if (ok) {
                    condition.literal = PropertyValue(std::int64_t(whole));
                } else {
                    const double real = t[at].text.toDouble(&ok);
                    if (!ok)
                        invalidQuery(query, QStringLiteral("%1 is no number").arg(t[at].text));
                    condition.literal = PropertyValue(real);
                }
            } else {
                invalidQuery(query, QStringLiteral("a quoted text or a number must follow the comparison"));
            }
            ++at;
            parsed->conditions.push_back(condition);
            if (isKeyword(t[at], "AND")) {
                ++at;
                continue;
            }
            break;
        }
    }
    if (t[at].kind == Token::Symbol && t[at].text == QLatin1String(";"))
        ++at;
    if (t[at].kind != Token::End)
        invalidQuery(query, QStringLiteral("\"%1\" is not understood here").arg(t[at].text));
    return parsed;
}

// The same query against the same kind of provider parses the same way: the
// last few are kept (the script and the poll repeat theirs), each checked
// against the classes and properties the provider gives now.
std::shared_ptr<const ParsedQuery> parsedQuery(const QString& query, const QString& nameSpace,
                                               NamespaceProvider& provider)
{
    struct Parsed {
        std::type_index provider;
        QStringList classNames;
        std::shared_ptr<const ParsedQuery> query;
    };
    static std::vector<Parsed> kept;
    constexpr std::size_t Kept = 16;
    const std::type_index type(typeid(provider));
    const QStringList classNames = provider.classNames();
    for (const Parsed& entry : kept) {
        if (entry.provider == type && entry.query->text == query && entry.query->nameSpace == nameSpace &&
            entry.classNames == classNames &&
            provider.propertyNames(entry.query->className) == entry.query->classProperties)
            return entry.query;
    }
    auto parsed = parseQuery(query, nameSpace, provider);
    if (kept.size() >= Kept)
        kept.erase(kept.begin());
    kept.push_back({type, classNames, parsed});
    return parsed;
}

// --- conversions -------------------------------------------------------------

QString generalNumber(double value)
{
    QString text = QString::number(value, 'g', 15);
    const QString& separator = RegionalSettingsProvider::current().decimalSeparator;
    if (separator != QLatin1String("."))
        text.replace(QLatin1Char('.'), separator);
    return text;
}

std::optional<double> parseReal(const QString& text)
{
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

bool matches(const PropertyValue& value, const Condition& condition)
{
    if (value.isNull())
        return false;
    bool same = false;
    if (const auto* text = std::get_if<QString>(&condition.literal.data)) {
        const auto* mine = std::get_if<QString>(&value.data);
        same = mine && mine->compare(*text, Qt::CaseInsensitive) == 0;
    } else {
        const double wanted = std::holds_alternative<double>(condition.literal.data)
            ? std::get<double>(condition.literal.data)
            : double(std::get<std::int64_t>(condition.literal.data));
        if (const auto* whole = std::get_if<std::int64_t>(&value.data))
            same = double(*whole) == wanted;
        else if (const auto* real = std::get_if<double>(&value.data))
            same = *real == wanted;
        else if (const auto parsed = parseReal(std::get<QString>(value.data)))
            same = *parsed == wanted;
    }
    return same == condition.equal;
}

class FilteredCursor : public ProvidedCursor {
public:
    FilteredCursor(std::unique_ptr<ProvidedCursor> inner, std::vector<Condition> conditions)
        : inner_(std::move(inner)), conditions_(std::move(conditions))
    {
    }

    std::shared_ptr<const ProvidedInstance> next() override
    {
        while (auto instance = inner_->next()) {
            bool keep = true;
            for (const Condition& condition : conditions_) {
                const auto value = instance->property(condition.property);
                if (!value || !matches(*value, condition)) {
                    keep = false;
                    break;
                }
            }
            if (keep)
                return instance;
        }
        return nullptr;
    }

private:
    std::unique_ptr<ProvidedCursor> inner_;
    std::vector<Condition> conditions_;
};

bool isLocalServer(const QString& server)
{
    const QString name = server.trimmed();
    if (name.isEmpty() || name == QLatin1String(".") ||
        name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || name == QLatin1String("127.0.0.1") ||
        name == QLatin1String("::1"))
        return true;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return false;
    return name.compare(QString::fromLocal8Bit(host), Qt::CaseInsensitive) == 0;
}

}

// --- registry ----------------------------------------------------------------

void SensorNamespaces::install(const QString& nameSpace, Factory factory)
{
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
    if (!isLocalServer(server))
        throw Failure(QStringLiteral("Cannot connect to \"%1\": only the local computer can be asked").arg(server));
    if (!user.isEmpty() || !password.isEmpty())
        throw Failure(QStringLiteral("User credentials cannot be used for local connections"));
    // The program asks for the same namespace every time.
    static QString lastName;
    static QString lastKey;
    if (nameSpace != lastName || lastKey.isEmpty()) {
        lastKey = namespaceKey(nameSpace);
        lastName = nameSpace;
    }
    const auto found = registry().find(lastKey);
    if (found == registry().end() || !found->second)
        throw Failure(QStringLiteral("Invalid namespace \"%1\"").arg(nameSpace));
    std::shared_ptr<NamespaceProvider> provider = found->second();
    if (!provider)
        throw Failure(QStringLiteral("Invalid namespace \"%1\"").arg(nameSpace));
    provider->connect();
    return SensorServices(std::move(provider), nameSpace);
}

SensorServices::SensorServices(std::shared_ptr<NamespaceProvider> provider, QString nameSpace)
    : provider_(std::move(provider)), nameSpace_(std::move(nameSpace))
{
}

SensorObjectSet SensorServices::ExecQuery(const QString& query, const QString& language, int flags) const
{
    if (language.compare(QLatin1String("WQL"), Qt::CaseInsensitive) != 0)
        throw Failure(QStringLiteral("Invalid query language \"%1\"").arg(language));
    if (flags & ~(FlagForwardOnly | FlagReturnImmediately))
        throw Failure(QStringLiteral("Invalid query flags %1").arg(flags));
    auto parsed = parsedQuery(query, nameSpace_, *provider_);
    return SensorObjectSet(provider_, std::move(parsed), (flags & FlagForwardOnly) != 0);
}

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

struct SensorObjectSet::Positions {
    // Either the provider's own list (no conditions to apply) or what one walk found.
    std::shared_ptr<const ProvidedList> list;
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

SensorObjectSet::Positions& SensorObjectSet::positions(const char* operation)
{
    if (forwardOnly_)
        throw Failure(QStringLiteral("The result of \"%1\" is forward-only: it has no %2")
                          .arg(query_->text, QLatin1String(operation)));
    if (positions_)
        return *positions_;
    auto taken = std::make_shared<Positions>();
    if (query_->conditions.empty())
        taken->list = provider_->list(query_->className);
    if (!taken->list) {
        std::unique_ptr<ProvidedCursor> cursor = provider_->open(query_->className);
        if (!query_->conditions.empty())
            cursor = std::make_unique<FilteredCursor>(std::move(cursor), query_->conditions);
        for (;;) {
            std::shared_ptr<const ProvidedInstance> instance;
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
    positions_ = std::move(taken);
    return *positions_;
}

std::int32_t SensorObjectSet::Count()
{
    const std::size_t size = positions("count").size();
    return std::int32_t(std::min<std::size_t>(size, std::size_t(std::numeric_limits<std::int32_t>::max())));
}

SensorObject SensorObjectSet::ItemIndex(std::int32_t index)
{
    Positions& taken = positions("positions");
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
    const auto found = taken.find(key);
    if (!found)
        return std::nullopt;
    return SensorObject(query_, taken.at(*found));
}

SensorEnumerator SensorObjectSet::NewEnum()
{
    if (forwardOnly_ && *used_)
        throw Failure(
            QStringLiteral("The result of \"%1\" is forward-only and was enumerated already").arg(query_->text));
    if (used_)
        *used_ = true;
    std::unique_ptr<ProvidedCursor> cursor = provider_->open(query_->className);
    if (!query_->conditions.empty())
        cursor = std::make_unique<FilteredCursor>(std::move(cursor), query_->conditions);
    return SensorEnumerator(query_, std::move(cursor));
}

SensorEnumerator::SensorEnumerator(std::shared_ptr<const ParsedQuery> query, std::unique_ptr<ProvidedCursor> cursor)
    : query_(std::move(query)), cursor_(std::move(cursor))
{
}

std::optional<SensorObject> SensorEnumerator::Next()
{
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

PropertyValue SensorObject::value(const QString& name, bool missingAllowed) const
{
    const QString canonical = findName(query_->properties, name);
    std::optional<PropertyValue> value;
    if (!canonical.isEmpty())
        value = instance_->property(canonical);
    if (!value) {
        if (!canonical.isEmpty() || !findName(query_->classProperties, name).isEmpty())
            throw Failure(QStringLiteral("Property \"%1\" of class %2 is not available").arg(name, query_->className));
        throw Failure(QStringLiteral("Class %1 has no property \"%2\"").arg(query_->className, name));
    }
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
    if (!std::isfinite(rounded) || rounded < low || rounded > high)
        throw overflow();
    return std::int32_t(rounded);
}

std::optional<double> SensorObject::realIfPresent(const QString& name) const
{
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
    if (const auto* whole = std::get_if<std::int64_t>(&v.data))
        return double(*whole);
    const auto parsed = parseReal(std::get<QString>(v.data));
    if (!parsed)
        throw Failure(QStringLiteral("Property \"%1\" of class %2 holds \"%3\", which is no number")
                          .arg(name, query_->className, std::get<QString>(v.data)));
    return *parsed;
}

}
