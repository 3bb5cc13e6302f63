// The query layer: locator, connection, query, enumeration and property reads,
// against a namespace whose instances the test writes.
#include "base/Failure.h"
#include "platform/regional/RegionalSettings.h"
#include "platform/sensors/SensorQuery.h"
#include "tests/fixtures/base/FailureOf.h"
#include "tests/fixtures/sensors/FakeMonitor.h"

#include <QTest>

using namespace sensors;

// Makes PropertyValue storable in a QVariant, which the "stored" column of propertyReads_data()
// and its QFETCH need. The macro has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(sensors::PropertyValue)

namespace {

// Opens a new connection per call and lets a failure pass through to the caller;
// providerRefusingTheConnection() relies on that.
SensorServices connectMonitor()
{
    return SensorLocator::create(LocatorClassName).ConnectServer(QStringLiteral("."), MonitorNamespace, {}, {});
}

// The set is passed by value, yet the walk counts against the caller's set too: in
// forwardOnlySetEnumeratesOnce() the original refuses NewEnum() after this call. Copies therefore
// share the state of the enumeration.
QStringList names(SensorObjectSet set)
{
    QStringList list;
    auto instances = set.NewEnum();
    // Next() gives something false at the end of the set, which ends the loop. An instance without
    // a Name would make text() fail here, so sets read this way need the property on each
    // instance.
    while (const auto instance = instances.Next())
        list << instance->text(QStringLiteral("Name"));
    return list;
}

}

// Most tests follow one path: change the monitor, connect, run a parsed query, then read instances
// or compare a failure's text. The monitor is installed globally, so the query layer finds it
// without being handed it.
class TestSensorQuery : public QObject {
    Q_OBJECT

private:
    // Tests change this object after init() has installed it, and the provider sees the change.
    // Changes meant for a query have to come before the query runs.
    std::shared_ptr<FakeMonitor> monitor;

private slots:
    // Qt Test runs this before each test function and again for each data row, so changes made by
    // one row do not reach the next. The _data functions run before it and must not touch the
    // monitor.
    void init()
    {
        // Default settings replace those of the machine, so that expected texts such as "31.7"
        // hold whatever the user's decimal separator is.
        RegionalSettingsProvider::setOverride(RegionalSettings());
        monitor = std::make_shared<FakeMonitor>();
        monitor->hardware << FakeMonitor::makeHardware("/a/0", "Alpha", "CPU")
                          << FakeMonitor::makeHardware("/b/0", "Beta", "RAM");
        // The order here is the order of positions and of enumeration that the tests expect. The
        // last argument ends the identifier: "Two", made with "/a/0" and 1, is found under
        // "/a/0/x/1" in instanceByKey().
        monitor->sensors << FakeMonitor::makeSensor("/a/0", "One", "Load", 12.5, 0)
                         << FakeMonitor::makeSensor("/a/0", "Two", "Clock", 3200, 1)
                         << FakeMonitor::makeSensor("/b/0", "Three", "Data", 2.25, 0);
        monitor->install();
    }

    // A failing QCOMPARE returns from the test at once, so the global monitor and settings are
    // undone here, where Qt Test comes after a failure as well.
    void cleanup()
    {
        FakeMonitor::uninstall();
        RegionalSettingsProvider::clearOverride();
    }

    void connectionFailures_data()
    {
        QTest::addColumn<QString>("locatorClass");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("nameSpace");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unknown locator class") << "WbemScripting.Other"
                                               << "." << MonitorNamespace << ""
                                               << "Invalid class string \"WbemScripting.Other\"";
        QTest::newRow("unknown namespace") << LocatorClassName << "."
                                           << "root\\NoSuchMonitor"
                                           << ""
                                           << "Invalid namespace \"root\\NoSuchMonitor\"";
        // Server names that mean the local computer, such as "." and "localhost", connect in the
        // other tests; another name is refused with the name quoted.
        QTest::newRow("remote server") << LocatorClassName << "faraway" << MonitorNamespace << ""
                                       << "Cannot connect to \"faraway\": only the local computer can be asked";
        QTest::newRow("credentials on the local computer") << LocatorClassName << "" << MonitorNamespace << "admin"
                                                           << "User credentials cannot be used for local connections";
    }

    void connectionFailures()
    {
        QFETCH(QString, locatorClass);
        QFETCH(QString, server);
        QFETCH(QString, nameSpace);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        // Both calls sit inside the lambda, so a failure counts whether the locator or the
        // connection raises it. failureOf() gives the failure's text, or an empty text when there
        // was none.
        QCOMPARE(failureOf([&] { SensorLocator::create(locatorClass).ConnectServer(server, nameSpace, user, {}); }),
                 expected);
    }

    void namespaceMatchesWithoutCaseOrSlashKind()
    {
        // The namespace is spelt "root\OpenHardwareMonitor" in failure texts; here both the case
        // and the kind of slash differ, and the connection must still succeed.
        const auto services =
            SensorLocator::create(LocatorClassName)
                .ConnectServer(QStringLiteral("localhost"), QStringLiteral("ROOT/openhardwaremonitor"), {}, {});
        // Reading the names shows that the connection reaches the monitor's instances, not merely
        // that connecting raised no failure.
        QCOMPARE(names(services.ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Hardware")),
                                          QStringLiteral("WQL"), 32)),
                 QStringList({"Alpha", "Beta"}));
    }

    void providerRefusingTheConnection()
    {
        // Set after install() and before connecting. The provider's text must arrive unchanged,
        // with nothing put before or after it.
        monitor->connectFailure = QStringLiteral("source gone");
        QCOMPARE(failureOf([] { connectMonitor(); }), QStringLiteral("source gone"));
    }

    void refusedQueries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("expected");
        // The query parses, since its form is right; the class is looked up only when the query
        // runs against the namespace.
        QTest::newRow("unknown class") << "SELECT * FROM Fan"
                                       << "WQL" << 32 << "Invalid class \"Fan\" in namespace root\\OpenHardwareMonitor";
        QTest::newRow("other language") << "SELECT * FROM Sensor"
                                        << "SQL" << 32 << "Invalid query language \"SQL\"";
        // 33 is 32 + 1. The value 32 alone is accepted elsewhere, so the added 1 is what gets
        // refused, and the message gives the whole number.
        QTest::newRow("unknown flags") << "SELECT * FROM Sensor"
                                       << "WQL" << 33 << "Invalid query flags 33";
    }

    void refusedQueries()
    {
        QFETCH(QString, query);
        QFETCH(QString, language);
        QFETCH(int, flags);
        QFETCH(QString, expected);
        const auto services = connectMonitor();
        // Parsed outside failureOf(), so the text compared below can come only from ExecQuery(). A
        // row whose query does not parse would break the test instead of matching.
        const WqlQuery parsed = WqlQuery::parse(query);
        QCOMPARE(failureOf([&] { services.ExecQuery(parsed, language, flags); }), expected);
    }

    // Only the form the program sends is understood.
    void queriesOfOtherFormsDoNotParse_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("not a select") << "DELETE FROM Sensor";
        QTest::newRow("no from") << "SELECT *";
        QTest::newRow("no class") << "SELECT * FROM";
        QTest::newRow("trailing words") << "SELECT * FROM Sensor ORDER BY Name";
        QTest::newRow("selected properties") << "SELECT Name, Value FROM Sensor";
        QTest::newRow("a condition") << "SELECT * FROM Sensor WHERE Parent = '/a/0'";
        QTest::newRow("two classes") << "SELECT * FROM Sensor, Hardware";
        QTest::newRow("empty") << "";
        // Blanks are free in number but not optional here: "SELECT *" needs at least one between
        // the word and the star.
        QTest::newRow("no blank after SELECT") << "SELECT* FROM Sensor";
        QTest::newRow("a class that begins with a digit") << "SELECT * FROM 9Sensor";
        QTest::newRow("a class with a dot") << "SELECT * FROM Sensor.Name";
    }

    void queriesOfOtherFormsDoNotParse()
    {
        QFETCH(QString, query);
        // One message serves for each malformed form and quotes the query, so the expected text is
        // built from the row instead of being a column.
        QCOMPARE(failureOf([&] { WqlQuery::parse(query); }),
                 QStringLiteral("Invalid query \"%1\": only SELECT * FROM a class is understood").arg(query));
    }

    void acceptedQueries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("all sensors") << "SELECT * FROM Sensor" << QStringList{"One", "Two", "Three"};
        // Case is ignored for the class as well as for the keywords: "sensor" finds the instances
        // of Sensor.
        QTest::newRow("keywords and class in any case, blanks")
            << "  select *   from   sensor  " << QStringList{"One", "Two", "Three"};
        QTest::newRow("all hardware") << "SELECT * FROM Hardware" << QStringList{"Alpha", "Beta"};
        // A line end may separate two words, as between the star and FROM, and may also follow the
        // class name.
        QTest::newRow("tabs and line ends as blanks") << "\tSELECT\t*\nFROM Hardware\r\n"
                                                      << QStringList{"Alpha", "Beta"};
    }

    void acceptedQueries()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QCOMPARE(names(connectMonitor().ExecQuery(WqlQuery::parse(query), QStringLiteral("WQL"), 32)), expected);
    }

    void forwardOnlySetEnumeratesOnce()
    {
        // The connection is a temporary that is gone after this statement, so the set must be able
        // to enumerate without it. Flag 32 makes the set forward-only.
        auto forwardOnly = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                                      QStringLiteral("WQL"), 32);
        QCOMPARE(names(forwardOnly), QStringList({"One", "Two", "Three"}));
        QCOMPARE(failureOf([&] { forwardOnly.NewEnum(); }),
                 QStringLiteral("The result of \"SELECT * FROM Sensor\" is forward-only and was enumerated already"));

        // With flags 0 the set is not forward-only, so the two walks below must give the same
        // names.
        auto again = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                                QStringLiteral("WQL"), 0);
        QCOMPARE(names(again), QStringList({"One", "Two", "Three"}));
        QCOMPARE(names(again), QStringList({"One", "Two", "Three"}));
    }

    void positionsOfASet_data()
    {
        QTest::addColumn<bool>("byPosition");
        QTest::newRow("a provider that is walked") << false;
        QTest::newRow("a provider that gives positions") << true;
    }

    void positionsOfASet()
    {
        QFETCH(bool, byPosition);
        // Selects how the monitor answers, before the query runs. Results must be the same both
        // ways; only the counters further down tell the two apart.
        monitor->byPosition = byPosition;
        auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                              QStringLiteral("WQL"), 16);
        QCOMPARE(set.Count(), 3);
        // Positions start at 0 and are read out of order, 2 then 0 then 1, so access cannot depend
        // on stepping forward.
        QCOMPARE(set.ItemIndex(2).text(QStringLiteral("Name")), QStringLiteral("Three"));
        QCOMPARE(set.ItemIndex(0).text(QStringLiteral("Name")), QStringLiteral("One"));
        QCOMPARE(set.ItemIndex(1).real(QStringLiteral("Value")), 3200.0);
        QCOMPARE(set.ItemIndex(1).className(), QStringLiteral("Sensor"));
        // With three instances the last position is 2, so 3 is the first one past the end. A
        // negative position gets a message of its own, without the count.
        QCOMPARE(failureOf([&] { set.ItemIndex(3); }),
                 QStringLiteral("The result of \"SELECT * FROM Sensor\" has no instance at position 3 (it has 3)"));
        QCOMPARE(failureOf([&] { set.ItemIndex(-1); }),
                 QStringLiteral("Invalid position -1 in the result of \"SELECT * FROM Sensor\""));
        // No walk where the provider gives positions, else one for the set.
        QCOMPARE(monitor->opens("Sensor"), byPosition ? 0 : 1);
        // Count() and all the ItemIndex() calls above share one listing, or one walk. Both
        // counters are compared before names() runs, because an enumeration may open the class
        // again.
        QCOMPARE(monitor->lists("Sensor"), byPosition ? 1 : 0);
        // The set is still there to enumerate.
        QCOMPARE(names(set), QStringList({"One", "Two", "Three"}));
    }

    void positionsOfAnEmptySet()
    {
        // Cleared before the query. An empty set is no failure in itself: Count() gives 0, and
        // only asking for a position fails.
        monitor->sensors.clear();
        auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                              QStringLiteral("WQL"), 0);
        QCOMPARE(set.Count(), 0);
        QCOMPARE(failureOf([&] { set.ItemIndex(0); }),
                 QStringLiteral("The result of \"SELECT * FROM Sensor\" has no instance at position 0 (it has 0)"));
    }

    void positionsAreTakenOnceForTheSet()
    {
        auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                              QStringLiteral("WQL"), 0);
        // This first Count() fixes the positions. It has to come before the sensor is added,
        // otherwise the set could take in four instances and the test would show nothing.
        QCOMPARE(set.Count(), 3);
        monitor->sensors << FakeMonitor::makeSensor("/b/0", "Four", "Data", 1.0, 1);
        QCOMPARE(set.Count(), 3);
        // Position 3 exists in the monitor by now but not in this set. Only the presence of a
        // failure matters here; positionsOfASet() compares the wording.
        QCOMPARE(failureOf([&] { set.ItemIndex(3); }).isEmpty(), false);
        // Compared before the later query, which needs a walk of its own and would raise the
        // number.
        QCOMPARE(monitor->opens("Sensor"), 1);
        // A new query sees the set as it is now.
        auto later = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                                QStringLiteral("WQL"), 0);
        // Three sensors from init() plus the one added make 4, and the new one comes last, at
        // position 3.
        QCOMPARE(later.Count(), 4);
        QCOMPARE(later.ItemIndex(3).text(QStringLiteral("Name")), QStringLiteral("Four"));
    }

    void instanceByKey_data()
    {
        QTest::addColumn<bool>("byPosition");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");  // the instance's name; empty: none
        for (const bool byPosition : {false, true}) {
            const char* how = byPosition ? "by position" : "walked";
            QTest::addRow("identifier, %s", how) << byPosition << "/a/0/x/1"
                                                 << "Two";
            // A key may also be a name, as long as just one instance bears it.
            QTest::addRow("name, %s", how) << byPosition << "Three"
                                           << "Three";
            // A name borne by two instances picks neither; the result is none, not the first
            // match.
            QTest::addRow("name of two, %s", how) << byPosition << "Twin"
                                                  << "";
            QTest::addRow("unknown, %s", how) << byPosition << "/a/0/x/9"
                                              << "";
        }
    }

    void instanceByKey()
    {
        QFETCH(bool, byPosition);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        monitor->byPosition = byPosition;
        // Both share a name and a parent but end in 5 and 6, so only the name is ambiguous. They
        // are added for each row and leave the other keys unaffected.
        monitor->sensors << FakeMonitor::makeSensor("/b/0", "Twin", "Data", 1.0, 5)
                         << FakeMonitor::makeSensor("/b/0", "Twin", "Data", 2.0, 6);
        auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                              QStringLiteral("WQL"), 16);
        // Item() gives an empty result for a key without a match, unlike ItemIndex(), which fails
        // for a position out of range.
        const auto instance = set.Item(key);
        QCOMPARE(instance ? instance->text(QStringLiteral("Name")) : QString(), expected);
        auto forwardOnly = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                                      QStringLiteral("WQL"), 32);
        // A forward-only set refuses the call itself, so the text is the same whether or not the
        // key would have matched.
        QCOMPARE(failureOf([&] { forwardOnly.Item(key); }),
                 QStringLiteral("The result of \"SELECT * FROM Sensor\" is forward-only: it has no keys"));
    }

    void forwardOnlySetHasNoPositions()
    {
        // Even a provider that can give positions does not lend them to a forward-only set.
        monitor->byPosition = true;
        auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                              QStringLiteral("WQL"), 32);
        QCOMPARE(failureOf([&] { set.Count(); }),
                 QStringLiteral("The result of \"SELECT * FROM Sensor\" is forward-only: it has no count"));
        QCOMPARE(failureOf([&] { set.ItemIndex(0); }),
                 QStringLiteral("The result of \"SELECT * FROM Sensor\" is forward-only: it has no positions"));
        // Its one enumeration is still to be had.
        QCOMPARE(names(set), QStringList({"One", "Two", "Three"}));
    }

    void enumeratorEndsAndStaysEnded()
    {
        auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Hardware")),
                                              QStringLiteral("WQL"), 32);
        // Two hardware instances, so the third Next() meets the end. The fourth shows that the
        // enumerator neither starts over nor fails when asked again.
        auto instances = set.NewEnum();
        QVERIFY(instances.Next());
        QVERIFY(instances.Next());
        QVERIFY(!instances.Next());
        QVERIFY(!instances.Next());
    }

    void propertyReads_data()
    {
        QTest::addColumn<sensors::PropertyValue>("stored");
        QTest::addColumn<QString>("asText");
        QTest::addColumn<QString>("asInteger");  // the number, or the failure's text
        QTest::addColumn<QString>("asReal");
        const QString nullFailure = QStringLiteral("Property \"Value\" of class Sensor is null: file gone");
        // Reading a real as an integer rounds instead of cutting off: 31.7 becomes 32.
        QTest::newRow("real") << PropertyValue(31.7) << "31.7"
                              << "32"
                              << "31.7";
        // A half goes to the even neighbour, so 2.5 becomes 2, where rounding halves up would give
        // 3.
        QTest::newRow("real, halves go to even") << PropertyValue(2.5) << "2.5"
                                                 << "2"
                                                 << "2.5";
        QTest::newRow("real, 15 significant digits") << PropertyValue(1.0 / 3.0) << "0.333333333333333"
                                                     << "0"
                                                     << "0.333333333333333";
        QTest::newRow("integer") << PropertyValue(-42) << "-42"
                                 << "-42"
                                 << "-42";
        // 2 to the power of 40 is 1099511627776, above the 32-bit limit of 2147483647. The integer
        // read must fail instead of wrapping, while text and real still hold the number exactly.
        QTest::newRow("integer beyond 32 bits") << PropertyValue(std::int64_t(1) << 40) << "1099511627776"
                                                << "Property \"Value\" of class Sensor does not fit a 32-bit integer"
                                                << "1099511627776";
        QTest::newRow("numeric text") << PropertyValue("17") << "17"
                                      << "17"
                                      << "17";
        QTest::newRow("empty text") << PropertyValue("") << ""
                                    << "Property \"Value\" of class Sensor holds \"\", which is no integer"
                                    << "Property \"Value\" of class Sensor holds \"\", which is no number";
        QTest::newRow("other text") << PropertyValue("warm") << "warm"
                                    << "Property \"Value\" of class Sensor holds \"warm\", which is no integer"
                                    << "Property \"Value\" of class Sensor holds \"warm\", which is no number";
        // A null carries its reason, which ends the message. Reading it as text fails too; it does
        // not turn into an empty text.
        QTest::newRow("null") << PropertyValue::null("file gone") << nullFailure << nullFailure << nullFailure;
    }

    void propertyReads()
    {
        QFETCH(sensors::PropertyValue, stored);
        QFETCH(QString, asText);
        QFETCH(QString, asInteger);
        QFETCH(QString, asReal);
        // Replaces the value of "One" before the query runs. That sensor is first in the set, so
        // the first Next() below delivers it.
        monitor->sensors[0][QStringLiteral("Value")] = stored;
        auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                              QStringLiteral("WQL"), 32);
        auto instances = set.NewEnum();
        const auto first = instances.Next();
        QVERIFY(first);
        auto read = [&](auto conversion) {
            QString text = failureOf([&] { conversion(); });
            return text;
        };
        QString text;
        // An empty result means that the read succeeded and the text variable holds the value;
        // otherwise the failure's text is what the row expects. The integer and real reads follow
        // the same pattern.
        QString got = read([&] { text = first->text(QStringLiteral("Value")); });
        QCOMPARE(got.isEmpty() ? text : got, asText);
        std::int32_t whole = 0;
        // The property is asked for in lower case on purpose: names are found without regard to
        // case.
        got = read([&] { whole = first->integer(QStringLiteral("value")); });
        // A failure may quote the name as it was asked for, so "value" is turned back into "Value"
        // to match the text shared with the other reads.
        QCOMPARE(got.isEmpty() ? QString::number(whole)
                               : got.replace(QLatin1String("\"value\""), QLatin1String("\"Value\"")),
                 asInteger);
        double real = 0;
        got = read([&] { real = first->real(QStringLiteral("Value")); });
        // Formatted with 15 significant digits and a decimal point, so 1.0 / 3.0 compares as
        // 0.333333333333333.
        QCOMPARE(got.isEmpty() ? QString::number(real, 'g', 15) : got, asReal);
    }

    void realAsTextUsesTheRegionalDecimalSeparator()
    {
        RegionalSettings comma;
        comma.decimalSeparator = QStringLiteral(",");
        // The point becomes the thousands separator, so the two signs swap roles and a point left
        // in the result would be plainly wrong.
        comma.thousandsSeparator = QStringLiteral(".");
        // Takes the place of the settings from init(); cleanup() clears the override, so later
        // tests do not see the comma.
        RegionalSettingsProvider::setOverride(comma);
        auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                              QStringLiteral("WQL"), 32);
        auto instances = set.NewEnum();
        const auto first = instances.Next();
        QCOMPARE(first->text(QStringLiteral("Value")), QStringLiteral("12,5"));
    }

    void missingProperties()
    {
        // Only "Two" loses its Name, while the class still has that property. This separates a
        // name unknown to the class, "Colour", from one that a single instance lacks; each has its
        // own message.
        monitor->sensors[1].remove(QStringLiteral("Name"));
        auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                              QStringLiteral("WQL"), 32);
        auto instances = set.NewEnum();
        const auto first = instances.Next();
        QCOMPARE(failureOf([&] { first->text(QStringLiteral("Colour")); }),
                 QStringLiteral("Class Sensor has no property \"Colour\""));
        const auto second = instances.Next();
        QCOMPARE(failureOf([&] { second->text(QStringLiteral("Name")); }),
                 QStringLiteral("Property \"Name\" of class Sensor is not available"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included
// afterwards because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSensorQuery)
#include "tst_sensorquery.moc"
