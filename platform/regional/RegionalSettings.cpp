#include "platform/regional/RegionalSettings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>

#include <optional>
#include <vector>

namespace {

struct ProviderState {
    std::optional<RegionalSettings> override;
    std::optional<RegionalSettings> system;
    std::function<QLocale()> source;
    QPointer<QObject> watcher;
};

ProviderState& state()
{
    static ProviderState s;
    return s;
}

// A piece of a Qt time format: a field letter run or literal text.
struct FormatToken {
    QChar field;   // 0 for literal text
    QString text;  // the letters of a field, the characters of a literal
};

// Splits a QLocale time format the way QTime::toString reads it: runs of the
// same field letter, "AP"/"ap"/"Ap"/"aP" as one designator, quoted literals
// with '' for a quote, any other character literal.
std::vector<FormatToken> tokenize(const QString& format)
{
    static const QString fieldLetters = QStringLiteral("hHmszta");
    std::vector<FormatToken> tokens;
    auto appendLiteral = [&](QChar c) {
        if (tokens.empty() || !tokens.back().field.isNull())
            tokens.push_back({QChar(), QString()});
        tokens.back().text.append(c);
    };
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == u'\'') {
            if (i + 1 < format.size() && format[i + 1] == u'\'') {
                appendLiteral(u'\'');
                i += 2;
                continue;
            }
            ++i;
            while (i < format.size()) {
                if (format[i] == u'\'') {
                    if (i + 1 < format.size() && format[i + 1] == u'\'') {
                        appendLiteral(u'\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                appendLiteral(format[i++]);
            }
            continue;
        }
        if (c.toLower() == u'a') {
            qsizetype length = 1;
            if (i + 1 < format.size() && format[i + 1].toLower() == u'p')
                length = 2;
            tokens.push_back({u'a', format.mid(i, length)});
            i += length;
            continue;
        }
        if (fieldLetters.contains(c)) {
            qsizetype end = i;
            while (end < format.size() && format[end] == c)
                ++end;
            tokens.push_back({c, format.mid(i, end - i)});
            i = end;
            continue;
        }
        appendLiteral(c);
        ++i;
    }
    return tokens;
}

qsizetype findField(const std::vector<FormatToken>& tokens, auto matches)
{
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!tokens[i].field.isNull() && matches(tokens[i].field))
            return qsizetype(i);
    }
    return -1;
}

bool isHour(QChar field)
{
    return field == u'h' || field == u'H';
}

// The literal between the hour and the minutes, when it is a separator: a
// region that writes words there ("21 h 05") gives no separator character.
QString separatorIn(const QString& format)
{
    const auto tokens = tokenize(format);
    const qsizetype hour = findField(tokens, isHour);
    if (hour < 0 || hour + 2 >= qsizetype(tokens.size()))
        return {};
    const FormatToken& between = tokens[hour + 1];
    if (!between.field.isNull() || tokens[hour + 2].field != u'm' || between.text.isEmpty())
        return {};
    for (QChar c : between.text) {
        if (c.isLetter())
            return {};
    }
    return between.text;
}

// The designator as the format shows it: "AP"/"A" upper case, "ap"/"a" lower
// case, the mixed forms (and a format without a designator) as the region
// writes it.
QString designatorText(const QString& text, const QString& token)
{
    if (token == u"AP" || token == u"A")
        return text.toUpper();
    if (token == u"ap" || token == u"a")
        return text.toLower();
    return text;
}

class LocaleChangeWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The application forwards the change to every widget as well; one
        // reading is enough.
        if (event->type() == QEvent::LocaleChange && watched == parent())
            RegionalSettingsProvider::refresh();
        return false;
    }
};

}

RegionalSettings RegionalSettings::fromLocale(const QLocale& locale)
{
    RegionalSettings settings;
    settings.locale = locale;
    if (!locale.decimalPoint().isEmpty())
        settings.decimalSeparator = locale.decimalPoint();
    settings.thousandsSeparator = locale.groupSeparator();

    const QString longFormat = locale.timeFormat(QLocale::LongFormat);
    const auto tokens = tokenize(longFormat);
    const qsizetype hour = findField(tokens, isHour);
    const qsizetype designator = findField(tokens, [](QChar f) { return f == u'a'; });

    settings.hourLeadingZero = hour >= 0 && tokens[hour].text.size() >= 2;
    // 'H' stays 0-23 even beside a designator; only 'h' makes a 12-hour clock.
    settings.twelveHour = hour >= 0 && designator >= 0 && tokens[hour].field == u'h';
    settings.designatorFirst = settings.twelveHour && designator < hour;

    // The long format may spell the fields out (Korean "9시 5분"); the short
    // format usually carries the plain separator character.
    settings.timeSeparator = separatorIn(locale.timeFormat(QLocale::ShortFormat));
    if (settings.timeSeparator.isEmpty())
        settings.timeSeparator = separatorIn(longFormat);
    if (settings.timeSeparator.isEmpty())
        settings.timeSeparator = QStringLiteral(":");

    const QString token = designator >= 0 ? tokens[designator].text : QString();
    if (!locale.amText().isEmpty())
        settings.amText = designatorText(locale.amText(), token);
    if (!locale.pmText().isEmpty())
        settings.pmText = designatorText(locale.pmText(), token);
    return settings;
}

RegionalSettings RegionalSettingsProvider::current()
{
    ProviderState& s = state();
    if (auto* application = QCoreApplication::instance();
        application && !s.watcher && application->thread() == QThread::currentThread())
        followLocaleChanges(application);
    if (s.override)
        return *s.override;
    if (!s.system)
        refresh();
    return *s.system;
}

void RegionalSettingsProvider::refresh()
{
    ProviderState& s = state();
    s.system = RegionalSettings::fromLocale(s.source ? s.source() : QLocale::system());
}

void RegionalSettingsProvider::followLocaleChanges(QCoreApplication* application)
{
    ProviderState& s = state();
    if (!application || (s.watcher && s.watcher->parent() == application))
        return;
    delete s.watcher.data();
    auto* watcher = new LocaleChangeWatcher(application);
    application->installEventFilter(watcher);
    s.watcher = watcher;
}

void RegionalSettingsProvider::setOverride(const RegionalSettings& settings)
{
    state().override = settings;
}

void RegionalSettingsProvider::clearOverride()
{
    state().override.reset();
}

void RegionalSettingsProvider::setSystemLocaleSource(std::function<QLocale()> source)
{
    state().source = std::move(source);
}
