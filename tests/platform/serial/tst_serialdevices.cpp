#include "platform/serial/PortNames.h"
#include "platform/serial/SerialDevices.h"
#include "tests/fixtures/serial/SerialTree.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(SerialDeviceKind)

// Device discovery and the COM names over a fixture sysfs and /dev: a PC with
// two Uno-class boards, a CH340 adapter, an FTDI cable, two built-in UARTs
// (one of them only a slot without hardware), a Raspberry Pi style UART and a
// virtual terminal.
class TestSerialDevices : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void naturalOrder_data();
    void naturalOrder();
    void listsSerialDevicesInComOrder();
    void readsTheFactsOfEachDevice_data();
    void readsTheFactsOfEachDevice();
    void displayNames_data();
    void displayNames();
    void comNumbersCountOnlyUsbDevices();
    void environmentKeepsItsNumberAndIsNotCountedTwice();
    void environmentNamedDevicesOutsideSysfsAreListed();
    void portNames_data();
    void portNames();
    void accessIsThisUsersOwn();

    void byIdIdentityFindsTheBoardUnderANewName();
    void usbFactsFindTheBoardWithoutByIdName();
    void anotherBoardOnTheOldPathIsNotTheSame();
    void alikeBoardsWithoutSerialNumberAreNotGuessed();
    void pathIdentityFollowsItsLink();
    void identityIsTheListedDevicesOwn();

private:
    static QStringList variables();
    void unsetComVariables();
    QByteArrayList savedNames_;
    QByteArrayList savedValues_;
    SerialTree* tree = nullptr;
};

QStringList TestSerialDevices::variables()
{
    QStringList names;
    for (int n = 1; n <= ComPortCount; ++n)
        names << QStringLiteral("TEVRANO_COM%1").arg(n);
    return names;
}

void TestSerialDevices::unsetComVariables()
{
    for (const QString& name : variables())
        qunsetenv(name.toLatin1().constData());
}

void TestSerialDevices::init()
{
    // The test environment points every COM name at nothing; these tests need
    // the numbering itself, and put the variables back afterwards.
    savedNames_.clear();
    savedValues_.clear();
    for (const QString& name : variables()) {
        if (qEnvironmentVariableIsSet(name.toLatin1().constData())) {
            savedNames_ << name.toLatin1();
            savedValues_ << qgetenv(name.toLatin1().constData());
        }
    }
    unsetComVariables();

    tree = new SerialTree;
    QVERIFY(tree->isValid());
    SerialTree::Usb uno;
    uno.busPort = QStringLiteral("1-2");
    tree->addUsbAcm(QStringLiteral("ttyACM10"), uno,
                    QStringLiteral("usb-Arduino__www.arduino.cc__0043_75833353934351E02191-if00"));
    SerialTree::Usb leonardo;
    leonardo.productId = 0x8036;
    leonardo.product = QStringLiteral("Arduino Leonardo");
    leonardo.manufacturer = QStringLiteral("Arduino LLC");
    leonardo.serialNumber = QString();  // none
    leonardo.busPort = QStringLiteral("1-3");
    tree->addUsbAcm(QStringLiteral("ttyACM2"), leonardo, QStringLiteral("usb-Arduino_LLC_Arduino_Leonardo-if00"));
    SerialTree::Usb ch340;
    ch340.vendorId = 0x1a86;
    ch340.productId = 0x7523;
    ch340.product = QStringLiteral("USB Serial");
    ch340.manufacturer = QString();
    ch340.serialNumber = QString();
    ch340.busPort = QStringLiteral("1-4");
    tree->addUsbSerialAdapter(QStringLiteral("ttyUSB1"), ch340, QStringLiteral("ch341-uart"),
                              QStringLiteral("usb-1a86_USB_Serial-if00-port0"));
    SerialTree::Usb ftdi;
    ftdi.vendorId = 0x0403;
    ftdi.productId = 0x6001;
    ftdi.product = QStringLiteral("FT232R USB UART");
    ftdi.manufacturer = QStringLiteral("FTDI");
    ftdi.serialNumber = QStringLiteral("A50285BI");
    ftdi.busPort = QStringLiteral("1-5");
    tree->addUsbSerialAdapter(QStringLiteral("ttyUSB0"), ftdi, QStringLiteral("ftdi_sio"),
                              QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
    tree->addBuiltIn(QStringLiteral("ttyS0"), 4, true);
    tree->addBuiltIn(QStringLiteral("ttyS1"), 0);
    tree->addBuiltIn(QStringLiteral("ttyAMA0"), 32);
    tree->addVirtualTerminal(QStringLiteral("tty1"));
}

void TestSerialDevices::cleanup()
{
    delete tree;
    tree = nullptr;
    unsetComVariables();
    for (qsizetype i = 0; i < savedNames_.size(); ++i)
        qputenv(savedNames_.at(i).constData(), savedValues_.at(i));
}

void TestSerialDevices::naturalOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("aFirst");
    QTest::newRow("2 before 10") << "ttyACM2"
                                 << "ttyACM10" << true;
    QTest::newRow("10 after 9") << "ttyUSB10"
                                << "ttyUSB9" << false;
    QTest::newRow("ACM before USB") << "ttyACM9"
                                    << "ttyUSB0" << true;
    QTest::newRow("same name") << "ttyACM1"
                               << "ttyACM1" << false;
    QTest::newRow("leading zero counts as the same value") << "a01b"
                                                           << "a1c" << true;
    QTest::newRow("prefix first") << "ttyACM"
                                  << "ttyACM0" << true;
}

void TestSerialDevices::naturalOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, aFirst);
    QCOMPARE(naturalLess(a, b), aFirst);
}

void TestSerialDevices::listsSerialDevicesInComOrder()
{
    QStringList names;
    QStringList comNames;
    for (const SerialDevice& device : listSerialDevices(tree->roots())) {
        names << device.kernelName;
        comNames << device.comName;
    }
    // The slot ttyS1 and the virtual terminal are no serial devices.
    QCOMPARE(names, (QStringList{"ttyACM2", "ttyACM10", "ttyUSB0", "ttyUSB1", "ttyAMA0", "ttyS0"}));
    QCOMPARE(comNames, (QStringList{"COM1", "COM2", "COM3", "COM4", "", ""}));
}

void TestSerialDevices::readsTheFactsOfEachDevice_data()
{
    QTest::addColumn<QString>("kernelName");
    QTest::addColumn<SerialDeviceKind>("kind");
    QTest::addColumn<QString>("ids");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("byIdName");
    QTest::addColumn<bool>("console");

    QTest::newRow("Uno over cdc_acm") << "ttyACM10" << SerialDeviceKind::UsbAcm << "2341:0043"
                                      << "Arduino Uno"
                                      << "Arduino (www.arduino.cc)"
                                      << "75833353934351E02191"
                                      << "cdc_acm"
                                      << "usb-Arduino__www.arduino.cc__0043_75833353934351E02191-if00" << false;
    QTest::newRow("Leonardo without serial number") << "ttyACM2" << SerialDeviceKind::UsbAcm << "2341:8036"
                                                    << "Arduino Leonardo"
                                                    << "Arduino LLC"
                                                    << ""
                                                    << "cdc_acm"
                                                    << "usb-Arduino_LLC_Arduino_Leonardo-if00" << false;
    QTest::newRow("CH340 adapter") << "ttyUSB1" << SerialDeviceKind::UsbSerialAdapter << "1a86:7523"
                                   << "USB Serial"
                                   << ""
                                   << ""
                                   << "ch341-uart"
                                   << "usb-1a86_USB_Serial-if00-port0" << false;
    QTest::newRow("FTDI cable") << "ttyUSB0" << SerialDeviceKind::UsbSerialAdapter << "0403:6001"
                                << "FT232R USB UART"
                                << "FTDI"
                                << "A50285BI"
                                << "ftdi_sio"
                                << "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" << false;
    QTest::newRow("PC UART, the console") << "ttyS0" << SerialDeviceKind::BuiltIn << ""
                                          << ""
                                          << ""
                                          << ""
                                          << "serial8250"
                                          << "" << true;
    QTest::newRow("ARM UART") << "ttyAMA0" << SerialDeviceKind::BuiltIn << ""
                              << ""
                              << ""
                              << ""
                              << "serial8250"
                              << "" << false;
}

void TestSerialDevices::readsTheFactsOfEachDevice()
{
    QFETCH(QString, kernelName);
    QFETCH(SerialDeviceKind, kind);
    QFETCH(QString, ids);
    QFETCH(QString, product);
    QFETCH(QString, manufacturer);
    QFETCH(QString, serialNumber);
    QFETCH(QString, driver);
    QFETCH(QString, byIdName);
    QFETCH(bool, console);

    const SerialDevice device = serialDeviceAt(tree->devPath(kernelName), tree->roots());
    QCOMPARE(device.kernelName, kernelName);
    QCOMPARE(device.path, tree->devPath(kernelName));
    QCOMPARE(device.kind, kind);
    QCOMPARE(device.usbIdText(), ids);
    QCOMPARE(device.product, product);
    QCOMPARE(device.manufacturer, manufacturer);
    QCOMPARE(device.serialNumber, serialNumber);
    QCOMPARE(device.driver, driver);
    QCOMPARE(device.byIdPath, byIdName.isEmpty() ? QString() : tree->byIdPath(byIdName));
    QCOMPARE(device.isConsole, console);
    QCOMPARE(device.usbInterface, device.isUsb() ? QStringLiteral("00") : QString());
    QVERIFY(device.accessible);
}

void TestSerialDevices::displayNames_data()
{
    QTest::addColumn<QString>("kernelName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("maker named in the product")
        << "ttyACM10"
        << "Arduino Uno (2341:0043) - %dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75833353934351E02191-if00";
    QTest::newRow("maker put before the product")
        << "ttyUSB0"
        << "FTDI FT232R USB UART (0403:6001) - %dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    QTest::newRow("no maker") << "ttyUSB1"
                              << "USB Serial (1a86:7523) - %dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
    QTest::newRow("built-in port by path") << "ttyAMA0"
                                           << "%dev/ttyAMA0 - built-in serial port";
    QTest::newRow("the console says so") << "ttyS0"
                                         << "%dev/ttyS0 - built-in serial port, the system console";
}

void TestSerialDevices::displayNames()
{
    QFETCH(QString, kernelName);
    QFETCH(QString, expected);
    expected.replace(QStringLiteral("%"), tree->root() + QLatin1Char('/'));
    QCOMPARE(serialDeviceAt(tree->devPath(kernelName), tree->roots()).displayName(), expected);
}

void TestSerialDevices::comNumbersCountOnlyUsbDevices()
{
    const SerialRoots roots = tree->roots();
    QCOMPARE(deviceForPortName(QStringLiteral("COM1"), roots), tree->devPath(QStringLiteral("ttyACM2")));
    QCOMPARE(deviceForPortName(QStringLiteral("COM2"), roots), tree->devPath(QStringLiteral("ttyACM10")));
    QCOMPARE(deviceForPortName(QStringLiteral("COM3"), roots), tree->devPath(QStringLiteral("ttyUSB0")));
    QCOMPARE(deviceForPortName(QStringLiteral("COM4"), roots), tree->devPath(QStringLiteral("ttyUSB1")));
    // With four USB devices, COM5 is nothing: never the built-in port.
    QCOMPARE(deviceForPortName(QStringLiteral("COM5"), roots), QString());

    tree->unplug(QStringLiteral("ttyACM2"));
    tree->unplug(QStringLiteral("ttyACM10"));
    tree->unplug(QStringLiteral("ttyUSB0"));
    tree->unplug(QStringLiteral("ttyUSB1"));
    // No board: COM1 stands for nothing, the console line stays out of reach.
    QCOMPARE(deviceForPortName(QStringLiteral("COM1"), roots), QString());
    QCOMPARE(comPortDevices(listSerialDevices(roots)), QStringList(ComPortCount, QString()));
}

void TestSerialDevices::environmentKeepsItsNumberAndIsNotCountedTwice()
{
    const SerialRoots roots = tree->roots();
    qputenv("TEVRANO_COM1", "/nonexistent/pty");
    // COM2 named by the Uno's by-id link: the Uno is COM2 and nothing else.
    qputenv("TEVRANO_COM2",
            tree->byIdPath("usb-Arduino__www.arduino.cc__0043_75833353934351E02191-if00").toLocal8Bit());
    QStringList expected(ComPortCount, QString());
    expected[0] = QStringLiteral("/nonexistent/pty");
    expected[1] = tree->byIdPath("usb-Arduino__www.arduino.cc__0043_75833353934351E02191-if00");
    expected[2] = tree->devPath(QStringLiteral("ttyACM2"));
    expected[3] = tree->devPath(QStringLiteral("ttyUSB0"));
    expected[4] = tree->devPath(QStringLiteral("ttyUSB1"));
    const QList<SerialDevice> devices = listSerialDevices(roots);
    QCOMPARE(comPortDevices(devices), expected);
    QCOMPARE(deviceForPortName(QStringLiteral("COM1"), roots), QStringLiteral("/nonexistent/pty"));
    QCOMPARE(deviceForPortName(QStringLiteral("COM3"), roots), tree->devPath(QStringLiteral("ttyACM2")));

    QStringList comNames;
    for (const SerialDevice& device : devices)
        comNames << device.kernelName + QLatin1Char('=') + device.comName;
    QCOMPARE(comNames,
             (QStringList{"ttyACM2=COM3", "ttyACM10=COM2", "ttyUSB0=COM4", "ttyUSB1=COM5", "ttyAMA0=", "ttyS0="}));
}

void TestSerialDevices::environmentNamedDevicesOutsideSysfsAreListed()
{
    // A pseudo-terminal or any other path named for a COM number shows in the
    // list with that name, after the USB devices.
    const QString stand = tree->root() + QStringLiteral("/board-link");
    tree->write(QStringLiteral("pts-standin"), {});
    tree->link(QStringLiteral("pts-standin"), stand);
    qputenv("TEVRANO_COM7", stand.toLocal8Bit());
    const QList<SerialDevice> devices = listSerialDevices(tree->roots());
    QCOMPARE(devices.size(), 7);
    QCOMPARE(devices.at(4).path, stand);
    QCOMPARE(devices.at(4).comName, QStringLiteral("COM7"));
    QCOMPARE(devices.at(4).kind, SerialDeviceKind::Other);
    QCOMPARE(devices.at(4).kernelName, QStringLiteral("pts-standin"));
    QCOMPARE(devices.at(5).kernelName, QStringLiteral("ttyAMA0"));
}

void TestSerialDevices::portNames_data()
{
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("expected");  // % is the fixture's root
    QTest::newRow("COM name") << "COM1"
                              << "%/dev/ttyACM2";
    QTest::newRow("COM name with blanks typed around it") << " COM4 "
                                                          << "%/dev/ttyUSB1";
    QTest::newRow("COM21 is no name") << "COM21"
                                      << "";
    QTest::newRow("COM0 is no name") << "COM0"
                                     << "";
    QTest::newRow("COM01 is no name") << "COM01"
                                      << "";
    QTest::newRow("lower case is no name") << "com1"
                                           << "";
    QTest::newRow("a path stays as typed") << "/dev/ttyS7"
                                           << "/dev/ttyS7";
    QTest::newRow("a by-id path stays as typed") << "%/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"
                                                 << "%/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
    QTest::newRow("a by-id name alone") << "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
                                        << "%/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    QTest::newRow("the kernel's name of a device") << "ttyUSB0"
                                                   << "%/dev/ttyUSB0";
    QTest::newRow("a built-in port by its name") << "ttyS0"
                                                 << "%/dev/ttyS0";
    QTest::newRow("a slot without hardware") << "ttyS1"
                                             << "";
    QTest::newRow("a virtual terminal") << "tty1"
                                        << "";
    QTest::newRow("a relative path") << "dev/ttyUSB0"
                                     << "";
    QTest::newRow("nothing") << ""
                             << "";
    QTest::newRow("typed text") << "COM1 please"
                                << "";
}

void TestSerialDevices::portNames()
{
    QFETCH(QString, portName);
    QFETCH(QString, expected);
    portName.replace(QLatin1Char('%'), tree->root());
    expected.replace(QLatin1Char('%'), tree->root());
    QCOMPARE(deviceForPortName(portName, tree->roots()), expected);
}

void TestSerialDevices::accessIsThisUsersOwn()
{
    const QString closed = tree->devPath(QStringLiteral("ttyUSB0"));
    const QString open = tree->devPath(QStringLiteral("ttyUSB1"));
    QVERIFY(QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(QFile::setPermissions(
        open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther | QFileDevice::WriteOther));
    const SerialRoots roots = tree->roots();
    QVERIFY(serialDeviceAt(closed, roots).accessible);
    if (::getuid() != 0) {
        QVERIFY(QFile::setPermissions(closed, QFileDevice::ReadOwner));
        QVERIFY(!serialDeviceAt(closed, roots).accessible);
        QVERIFY(serialDeviceAt(open, roots).accessible);
        return;
    }

    // Root may open everything, so the other user's view (nobody's) is taken
    // in a child that became nobody; it answers which of the two it may open.
    QVERIFY(QFile::setPermissions(tree->root(), QFile::permissions(tree->root()) | QFileDevice::ExeOther));
    int channel[2];
    QCOMPARE(::pipe(channel), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(channel[0]);
        char answer[2] = {'x', 'x'};
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            for (const SerialDevice& device : listSerialDevices(roots)) {
                if (device.kernelName == QLatin1String("ttyUSB0"))
                    answer[0] = device.accessible ? 'y' : 'n';
                if (device.kernelName == QLatin1String("ttyUSB1"))
                    answer[1] = device.accessible ? 'y' : 'n';
            }
        }
        [[maybe_unused]] const auto written = ::write(channel[1], answer, 2);
        ::_exit(0);
    }
    ::close(channel[1]);
    char answer[3] = {};
    QCOMPARE(::read(channel[0], answer, 2), ssize_t(2));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    QCOMPARE(QByteArray(answer), QByteArray("ny"));
}

void TestSerialDevices::identityIsTheListedDevicesOwn()
{
    // The identity of a path is looked up without the whole listing where
    // the path says which device it is: it is the same as the listing's.
    const SerialRoots roots = tree->roots();
    const QList<SerialDevice> devices = listSerialDevices(roots);
    QVERIFY(devices.size() >= 4);
    for (const SerialDevice& device : devices) {
        QStringList paths{device.path};
        if (!device.byIdPath.isEmpty())
            paths << device.byIdPath;
        for (const QString& path : paths) {
            SerialDeviceIdentity expected = identityOf(device);
            expected.path = path;
            if (path == device.byIdPath)
                expected.byIdPath = path;
            QCOMPARE(identityOfPath(path, roots), expected);
        }
    }
}

void TestSerialDevices::byIdIdentityFindsTheBoardUnderANewName()
{
    const SerialRoots roots = tree->roots();
    const QString byId = tree->byIdPath("usb-Arduino__www.arduino.cc__0043_75833353934351E02191-if00");
    const SerialDeviceIdentity identity = identityOfPath(byId, roots);
    QCOMPARE(identity.byIdPath, byId);
    QCOMPARE(identity.stableName(), byId);
    QVERIFY(identity.hasUsbIds);
    QCOMPARE(findPresentDevice(identity, roots), byId);

    tree->unplug(QStringLiteral("ttyACM10"));
    QCOMPARE(findPresentDevice(identity, roots), QString());
    // Back after a reset, under another name, with its by-id link.
    SerialTree::Usb uno;
    uno.busPort = QStringLiteral("1-2");
    tree->addUsbAcm(QStringLiteral("ttyACM11"), uno,
                    QStringLiteral("usb-Arduino__www.arduino.cc__0043_75833353934351E02191-if00"));
    QCOMPARE(findPresentDevice(identity, roots), byId);
    QCOMPARE(resolvedDevicePath(findPresentDevice(identity, roots)),
             resolvedDevicePath(tree->devPath(QStringLiteral("ttyACM11"))));
}

void TestSerialDevices::usbFactsFindTheBoardWithoutByIdName()
{
    // Without udev there are no by-id links: the USB facts still tell the
    // board that comes back as /dev/ttyACM3 from the one on /dev/ttyUSB0.
    const SerialRoots roots = tree->roots();
    QDir(tree->root() + QStringLiteral("/dev/serial")).removeRecursively();
    const SerialDeviceIdentity identity = identityOfPath(tree->devPath(QStringLiteral("ttyACM10")), roots);
    QVERIFY(identity.byIdPath.isEmpty());
    QCOMPARE(identity.vendorId, quint16(0x2341));
    QCOMPARE(identity.serialNumber, QStringLiteral("75833353934351E02191"));
    QCOMPARE(findPresentDevice(identity, roots), tree->devPath(QStringLiteral("ttyACM10")));

    tree->unplug(QStringLiteral("ttyACM10"));
    QCOMPARE(findPresentDevice(identity, roots), QString());
    SerialTree::Usb uno;
    uno.busPort = QStringLiteral("1-6");
    tree->addUsbAcm(QStringLiteral("ttyACM3"), uno);
    QCOMPARE(findPresentDevice(identity, roots), tree->devPath(QStringLiteral("ttyACM3")));
}

void TestSerialDevices::anotherBoardOnTheOldPathIsNotTheSame()
{
    const SerialRoots roots = tree->roots();
    const SerialDeviceIdentity identity = identityOfPath(tree->devPath(QStringLiteral("ttyACM10")), roots);
    tree->unplug(QStringLiteral("ttyACM10"));
    SerialTree::Usb otherUno;
    otherUno.serialNumber = QStringLiteral("5573932393735151F0E1");
    otherUno.busPort = QStringLiteral("1-7");
    tree->addUsbAcm(QStringLiteral("ttyACM10"), otherUno);
    QCOMPARE(findPresentDevice(identity, roots), QString());
}

void TestSerialDevices::alikeBoardsWithoutSerialNumberAreNotGuessed()
{
    const SerialRoots roots = tree->roots();
    QDir(tree->root() + QStringLiteral("/dev/serial")).removeRecursively();
    const SerialDeviceIdentity identity = identityOfPath(tree->devPath(QStringLiteral("ttyUSB1")), roots);
    QVERIFY(identity.hasUsbIds);
    QVERIFY(identity.serialNumber.isEmpty());
    QCOMPARE(findPresentDevice(identity, roots), tree->devPath(QStringLiteral("ttyUSB1")));

    SerialTree::Usb secondCh340;
    secondCh340.vendorId = 0x1a86;
    secondCh340.productId = 0x7523;
    secondCh340.product = QStringLiteral("USB Serial");
    secondCh340.manufacturer = QString();
    secondCh340.serialNumber = QString();
    secondCh340.busPort = QStringLiteral("1-8");
    tree->addUsbSerialAdapter(QStringLiteral("ttyUSB2"), secondCh340, QStringLiteral("ch341-uart"));
    QCOMPARE(findPresentDevice(identity, roots), QString());
}

void TestSerialDevices::pathIdentityFollowsItsLink()
{
    const SerialRoots roots = tree->roots();
    const QString link = tree->root() + QStringLiteral("/links/board");
    tree->write(QStringLiteral("first-pty"), {});
    tree->link(QStringLiteral("first-pty"), link);
    const SerialDeviceIdentity identity = identityOfPath(link, roots);
    QCOMPARE(identity.path, link);
    QVERIFY(!identity.hasUsbIds);
    QCOMPARE(findPresentDevice(identity, roots), link);

    QFile::remove(tree->root() + QStringLiteral("/first-pty"));
    QCOMPARE(findPresentDevice(identity, roots), QString());  // the link points nowhere
    tree->write(QStringLiteral("second-pty"), {});
    tree->link(QStringLiteral("second-pty"), link);
    QCOMPARE(findPresentDevice(identity, roots), link);
}

QTEST_GUILESS_MAIN(TestSerialDevices)
#include "tst_serialdevices.moc"
