#include "platform/timer/PrecTimer.h"
#include "platform/timer/ThreadSlice.h"

#include <QTest>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

using namespace std::chrono_literals;

class TestThreadSlice : public QObject {
    Q_OBJECT
private slots:
    void aLatencyCriticalTimerHoldsAShortSliceWhileOn();
    void theThreadsNiceValueAndPolicyAreKept();
};

void TestThreadSlice::aLatencyCriticalTimerHoldsAShortSliceWhileOn()
{
    // A kernel that takes a thread's own slice (Linux 6.12 on) also tells it.
    const std::optional<std::chrono::nanoseconds> standard = threadslice::current();
    if (!standard)
        QSKIP("this kernel keeps one time slice for every thread");
    QVERIFY(*standard != threadslice::ShortSliceHold::ShortSlice);

    TPrecTimer plain;
    plain.setEnabled(true);
    QCOMPARE(threadslice::current(), standard);

    TPrecTimer first;
    first.setLatencyCritical(true);
    QCOMPARE(threadslice::current(), standard);  // not on yet
    first.setEnabled(true);
    QCOMPARE(threadslice::current(), threadslice::ShortSliceHold::ShortSlice);
    {
        // Two on at once: the slice stays short until both are off.
        TPrecTimer second;
        second.setLatencyCritical(true);
        second.setEnabled(true);
        first.setEnabled(false);
        QCOMPARE(threadslice::current(), threadslice::ShortSliceHold::ShortSlice);
    }  // destroyed while on
    QCOMPARE(threadslice::current(), standard);

    first.setEnabled(true);
    QCOMPARE(threadslice::current(), threadslice::ShortSliceHold::ShortSlice);
    first.setLatencyCritical(false);
    QCOMPARE(threadslice::current(), standard);
}

void TestThreadSlice::theThreadsNiceValueAndPolicyAreKept()
{
    // A user's `nice` and `chrt` stay as they are: the request changes the
    // slice only. Raising a lowered priority back would be refused unless
    // privileged, and a batch thread keeps its policy.
    struct Outcome {
        int nice = -100;
        int policy = -1;
        bool setUp = false;
        bool requested = false;
        QString error;
    };
    const auto runIn = [](auto setUp) {
        Outcome outcome;
        std::thread([&] {
            outcome.setUp = setUp();
            outcome.requested = threadslice::request(threadslice::ShortSliceHold::ShortSlice, &outcome.error);
            outcome.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
            outcome.policy = sched_getscheduler(0);
        }).join();
        return outcome;
    };

    const Outcome niced = runIn([] { return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 7) == 0; });
    QVERIFY(niced.setUp);
    QVERIFY2(niced.requested, qPrintable(niced.error));
    QCOMPARE(niced.nice, 7);
    QCOMPARE(niced.policy, SCHED_OTHER);

    const Outcome batch = runIn([] {
        const sched_param none{};
        return sched_setscheduler(0, SCHED_BATCH, &none) == 0;
    });
    QVERIFY(batch.setUp);
    QVERIFY2(batch.requested, qPrintable(batch.error));
    QCOMPARE(batch.policy, SCHED_BATCH);
}

QTEST_GUILESS_MAIN(TestThreadSlice)
#include "tst_threadslice.moc"
