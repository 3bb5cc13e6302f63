// Random scripts through the script runner, with the real data commands over
// the fake sources. Runs for TEVRANO_FUZZ_SECONDS (a few seconds in the suite;
// longer through the README's fuzz command) from a fixed seed.

#include "base/Failure.h"
#include "tests/fixtures/script/RunnerRig.h"

#include <QElapsedTimer>
#include <QTest>

#include <random>

namespace {

// Draws one script line. A keyword ending in = or : gets a parameter from the list, FORMAT= gets
// two templates run together, and PAGE=1 or DO stay as they are. The misspelt keywords and
// out-of-range parameters make wrong lines as common as right ones.
QByteArray randomLine(std::mt19937& random)
{
    static const QList<QByteArray> keywords{"SPEED=",
                                            "DELAY=",
                                            "REPEAT=",
                                            "DO",
                                            "//",
                                            "",
                                            "GET_SYS_DATE",
                                            "GET_SYS_TIME",
                                            "PING_IP:",
                                            "GET_OHM_SENSOR:",
                                            "GET_WINAMP_TITLE",
                                            "GET_WINAMP_LEN",
                                            "SET_WINAMP_VOL=",
                                            "WINAMP_NEXT",
                                            "FORMAT=",
                                            "PAGE=1",
                                            " DO",
                                            "do",
                                            "/"};
    static const QList<QByteArray> parameters{"",    "0",   "1",   "5",    "9",          "10",       "99",
                                              "100", "255", "256", "1000", "1001",       "-1",       "$64",
                                              "0x",  " 7",  "7 ",  "abc",  "2147483648", "localhost"};
    // Both ends of the distribution are included, hence the size less one. The list must not be
    // empty.
    auto pick = [&](const auto& list) {
        return list[std::uniform_int_distribution<int>(0, int(list.size()) - 1)(random)];
    };
    static const QList<QByteArray> templates{"${SYS_TIME}",
                                             "CPU:${OHM_SENSOR:5|>4.1f}",
                                             "${OHM_SENSOR:7|json}",
                                             "${SENSOR:/lpc/nct6775/temperature/0|05.1f}",
                                             "${WINAMP_TITLE|<5.5}",
                                             "${PING_IP:localhost|+d}",
                                             "${DATE:ddd|^9}",
                                             "$$${",
                                             "${NOPE}",
                                             "${SYS_DATE|#}",
                                             "${OHM_SENSOR:100}"};
    QByteArray line = pick(keywords);
    if (line == "FORMAT=")
        line += pick(templates) + pick(templates);
    else if (line.endsWith('=') || line.endsWith(':'))
        line += pick(parameters);
    // About one line in 21 gets a stray byte at its end, any value but 0.
    if (std::uniform_int_distribution<int>(0, 20)(random) == 0)
        line += char(std::uniform_int_distribution<int>(1, 255)(random));
    // The stray byte can be 10 or 13. Each entry has to stay one line, as a break in a sent text
    // counts as an error below.
    line.replace('\r', ' ').replace('\n', ' ');
    return line;
}

}

// One test builds script after script, steps each through many ticks and checks the runner's state
// after every tick. All draws come from one generator, so with the same standard library a failing
// script comes up again at the same number, given enough running time.
class FuzzScript : public QObject {
    Q_OBJECT
private slots:
    void randomScriptsThroughThePass();
};

void FuzzScript::randomScriptsThroughThePass()
{
    // A value that is no number reads as 0. The loop then never runs and the last check, passes >
    // 0, fails the test.
    const int seconds =
        qEnvironmentVariableIsSet("TEVRANO_FUZZ_SECONDS") ? qEnvironmentVariableIntValue("TEVRANO_FUZZ_SECONDS") : 3;
    const unsigned seed = 20261222;
    std::mt19937 random(seed);
    // The fake sources throw on any call outside their callers' promises,
    // which the guarded tick would report: every report is checked.
    RunnerRig rig;
    rig.sources.sensorCount = 10;
    rig.sources.ping = "timeout";
    bool failNextSend = false;
    bool sendFailed = false;
    // Stands in for the port. The logic_error has another text than the write error, so a report
    // of it fails the notice check.
    rig.sender.onSend = [&](const QByteArray& text) {
        if (text.contains('\r') || text.contains('\n'))
            throw std::logic_error("a line break inside a line");
        // The exchange disarms the failure as it fires, so one arming fails one send. sendFailed
        // records that it did fire, as a pass may send nothing.
        if (std::exchange(failNextSend, false)) {
            sendFailed = true;
            throw Failure(QStringLiteral("Write error on COM1"));
        }
    };

    QElapsedTimer clock;
    clock.start();
    long scripts = 0;
    long passes = 0;
    while (clock.elapsed() < seconds * 1000LL) {
        ++scripts;
        // The previous script may still be running, so it is stopped before its lines are
        // replaced.
        rig.runner.BtnStopClick();
        // 0 is included: an empty script must get through the pass as well.
        const int count = std::uniform_int_distribution<int>(0, 40)(random);
        QList<QByteArray> lines;
        for (int i = 0; i < count; ++i)
            lines << randomLine(random);
        rig.setLines(lines);

        const int passesForThisScript = std::uniform_int_distribution<int>(1, 400)(random);
        for (int pass = 0; pass < passesForThisScript; ++pass) {
            // Started again after an error, as a click on "start" does.
            rig.runner.BtnStartClick();
            // Drawn anew for each pass, about one in 301, so a failure that found no send does not
            // wait for a later one.
            failNextSend = std::uniform_int_distribution<int>(0, 300)(random) == 0;
            sendFailed = false;
            // Emptied after the start and before the tick, so the checks below see what this one
            // pass sent and reported.
            rig.sender.sent.clear();
            rig.sender.stamped.clear();
            rig.sources.calls.clear();
            rig.notices.clear();
            ++passes;
            rig.tick();

            const QString where = QStringLiteral("seed %1 script %2 pass %3").arg(seed).arg(scripts).arg(pass);
            for (const NoticeRecorder::Notice& notice : rig.notices.notices()) {
                // An error report is allowed only when the armed failure fired, and with its text
                // plus a full stop. Any other exception ends the test here.
                if (notice.errorReport)
                    QVERIFY2(sendFailed && notice.text == QStringLiteral("Write error on COM1."),
                             qPrintable(where + QStringLiteral(": ") + notice.text));
                else
                    QVERIFY2(notice.text.startsWith(QStringLiteral("ScriptError in Line : ")), qPrintable(where));
            }
            if (!rig.notices.notices().isEmpty())
                QVERIFY2(!rig.runner.running(), "a failed pass leaves the script running");
            // Has to be 1 again however the pass ended, also after a send that threw.
            QVERIFY2(rig.stepIdle == 1, qPrintable(where));
            QVERIFY2(rig.sender.sent.size() <= 2, qPrintable(where));
            bool isNumber = false;
            const int pointer = rig.pointer().toInt(&isNumber);
            // With 5 lines the pointer may be 0 to 4. With none, pointer < count cannot hold, so 0
            // is allowed by itself.
            QVERIFY2(isNumber && pointer >= 0 && (pointer < count || pointer == 0), qPrintable(where));
            // The parameters go past these limits on purpose: 1001 for the interval, 100 for the
            // delay, 99 for the repeat count, and -1 for all three.
            QVERIFY2(rig.interval() >= 10 && rig.interval() <= 1000, qPrintable(where));
            QVERIFY2(rig.delay >= 0 && rig.delay <= 99, qPrintable(where));
            QVERIFY2(rig.repeat >= 0 && rig.repeat <= 98, qPrintable(where));
            QVERIFY2(rig.loopStart >= 0 && (rig.loopStart < count || rig.loopStart == 0), qPrintable(where));
        }
    }
    qInfo("%ld scripts, %ld passes in %d s", scripts, passes, seconds);
    QVERIFY(passes > 0);
}

QTEST_GUILESS_MAIN(FuzzScript)
#include "tst_fuzz_script.moc"
