// What --list-ports says of a device this user may not open: the reason and
// the fix that a failed open gives, from the same diagnosis.
#include "app/core/PortListing.h"
#include "platform/serial/OpenFailure.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/serial/SerialTree.h"

#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Builds a SerialDevice record by hand and checks the text portListing makes of it. For a refused
// device the group and mode are set on a real pseudo-terminal, while the user's ids and the group
// and passwd files come from a SerialTree. The expected reason and fix are taken from
// accessFailure for the same path and roots.
class TestPortListing : public QObject {
    Q_OBJECT
private slots:
    void aClosedDeviceGetsTheOpensAdvice_data();
    void aClosedDeviceGetsTheOpensAdvice();
    void anOpenDeviceSaysYes();
};

void TestPortListing::aClosedDeviceGetsTheOpensAdvice_data()
{
    QTest::addColumn<bool>("groupRoot");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("fix");
    // Joining the group root would be dangerous, and would not help.
    QTest::newRow("the console's kind: only root may") << true << 0600 << "udev rule such as KERNEL==";
    QTest::newRow("a group the user is not in") << false << 0660 << "sudo usermod -aG dialout tester";
}

void TestPortListing::aClosedDeviceGetsTheOpensAdvice()
{
    QFETCH(bool, groupRoot);
    QFETCH(int, mode);
    QFETCH(QString, fix);
    SerialTree tree;
    PtyPair pty;
    QVERIFY(tree.isValid());
    QVERIFY(pty.isValid());
    const QByteArray path = QFile::encodeName(pty.slavePath());
    struct stat status { };
    QCOMPARE(::stat(path.constData(), &status), 0);
    // With gid 5 on the device, the root row must change it (5 != 0), while the other row keeps it
    // and the group line below becomes "dialout:x:5:alice".
    const bool needsGroup = groupRoot ? status.st_gid != 0 : status.st_gid == 0;
    if (needsGroup) {
        if (::geteuid() != 0)
            QSKIP("giving the device another group needs root");
        // An owner of -1 leaves the owner as it is; the second stat fetches the new gid for the
        // group file.
        QCOMPARE(::chown(path.constData(), uid_t(-1), groupRoot ? gid_t(0) : gid_t(20)), 0);
        QCOMPARE(::stat(path.constData(), &status), 0);
    }
    QCOMPARE(::chmod(path.constData(), mode_t(mode)), 0);
    tree.setOwnGroups(1000, 1000, {1000});
    // The device's gid, whatever its number, is named dialout here, with alice but not tester as a
    // member.
    tree.setGroupFile({QStringLiteral("root:x:0:"), QStringLiteral("tester:x:1000:"),
                       QStringLiteral("dialout:x:%1:alice").arg(status.st_gid)});
    tree.setPasswdFile({QStringLiteral("root:x:0:0:root:/root:/bin/bash"),
                        QStringLiteral("tester:x:1000:1000:Tester:/home/tester:/bin/bash")});

    SerialDevice device;
    device.path = pty.slavePath();
    device.kind = SerialDeviceKind::BuiltIn;
    // Set by hand, since root, which the chown may need, could open the device whatever its mode.
    device.accessible = false;
    const QString listing = portListing({device}, tree.roots());
    const OpenFailure failure = accessFailure(device.path, tree.roots());
    QVERIFY2(listing.contains(QStringLiteral("  open:   no: ") + failure.detail + QLatin1Char('\n')),
             qPrintable(listing));
    QVERIFY2(listing.contains(QStringLiteral("          ") + failure.fix + QLatin1Char('\n')), qPrintable(listing));
    // A fixed text per row, so that a wrong fix shared by the listing and accessFailure still
    // fails.
    QVERIFY2(listing.contains(fix), qPrintable(listing));
    QVERIFY2(!listing.contains(QStringLiteral("-aG root")), qPrintable(listing));
}

void TestPortListing::anOpenDeviceSaysYes()
{
    SerialDevice device;
    device.path = QStringLiteral("/dev/ttyACM0");
    device.kind = SerialDeviceKind::UsbAcm;
    device.comName = QStringLiteral("COM1");
    device.accessible = true;
    QCOMPARE(portListing({device}), QStringLiteral("/dev/ttyACM0 (COM1)\n  device: USB ACM\n  open:   yes\n"));
}

QTEST_GUILESS_MAIN(TestPortListing)
#include "tst_portlisting.moc"
