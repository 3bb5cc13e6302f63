/*
 * Turns a failed open into a cause, a sentence on what is wrong and, for known causes, a fix.
 * diagnoseOpenFailure() runs its checks in a fixed order and returns at the first that matches: no
 * device path, nothing at the path, not a terminal, a program holding it, no permission, busy, no
 * device behind it, and last the bare system text. The order matters, as later checks rely on what
 * earlier ones ruled out. accessFailure() enters at the permission step for a device that was not
 * opened. SerialRoots is handed down to the helpers that read process, sysfs, passwd and group
 * data, and no result is kept between calls.
 */
#include "platform/serial/OpenFailure.h"

#include "platform/serial/PortNames.h"
#include "platform/serial/SerialDevices.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The table starts at index 0, so 1 gives "first" and 11 gives "11th"; past its 20 entries the
// bare number is returned, 21 as "21".
QString ordinal(int n)
{
    static const char* const words[] = {"first",  "second", "third", "fourth", "fifth", "sixth", "seventh",
                                        "eighth", "ninth",  "tenth", "11th",   "12th",  "13th",  "14th",
                                        "15th",   "16th",   "17th",  "18th",   "19th",  "20th"};
    return n >= 1 && n <= 20 ? QString::fromLatin1(words[n - 1]) : QString::number(n);
}

// strerror() answers in the locale's encoding, hence fromLocal8Bit and not fromUtf8.
QString systemText(int systemError)
{
    return QString::fromLocal8Bit(std::strerror(systemError));
}

// A file that cannot be opened looks like one without lines, so callers fall back to their
// defaults. A final newline leaves an empty last entry, which is why callers check the number of
// fields before they index.
QList<QByteArray> fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().split('\n');
}

// The running process as /proc/self/status tells it.
struct OwnIdentity {
    uint uid = 0;
    QSet<uint> groups;  // the effective group and the supplementary ones
    QString userName;
    // Unset when the passwd file has no entry for the uid. It must stay distinct from 0, which is
    // a real group.
    std::optional<uint> primaryGroup;  // from the user's entry in the passwd file
};

OwnIdentity ownIdentity(const SerialRoots& roots)
{
    OwnIdentity own;
    // The system calls give the starting values; they stand when the status file cannot be read or
    // lacks the lines looked for below.
    own.uid = ::getuid();
    own.groups.insert(::getegid());
    bool fromStatus = false;
    for (const QByteArray& line : fileLines(roots.proc + QStringLiteral("/self/status"))) {
        // simplified() turns the tabs of the status file into single blanks. Even an empty line
        // splits into one empty field, so first() has something to read.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && fields.first() == "Uid:") {
            // The line lists the real, effective, saved and filesystem ids in that order: field 1
            // is the real uid, while the "Gid:" branch takes field 2, the effective group.
            own.uid = fields.at(1).toUInt();
        } else if (fields.size() >= 3 && fields.first() == "Gid:") {
            // The first group line found drops the group that getegid() gave, and later ones add
            // to the set. "Gid: 1000 20 20 20" followed by "Groups: 24 1000" ends as 20, 24 and
            // 1000.
            if (!fromStatus)
                own.groups.clear();
            fromStatus = true;
            own.groups.insert(fields.at(2).toUInt());
        } else if (fields.first() == "Groups:") {
            if (!fromStatus)
                own.groups.clear();
            fromStatus = true;
            for (qsizetype i = 1; i < fields.size(); ++i) {
                if (!fields.at(i).isEmpty())
                    own.groups.insert(fields.at(i).toUInt());
            }
        }
    }
    for (const QByteArray& line : fileLines(roots.passwdFile)) {
        const QList<QByteArray> fields = line.split(':');
        // toUInt() gives 0 for an empty field, so without the isEmpty() test a damaged line would
        // pass for root's entry. The first matching line wins.
        if (fields.size() >= 4 && fields.at(2).toUInt() == own.uid && !fields.at(2).isEmpty()) {
            own.userName = QString::fromUtf8(fields.at(0));
            own.primaryGroup = fields.at(3).toUInt();
            break;
        }
    }
    return own;
}

// Falls back to the number as text when the passwd file does not list the uid, so the message
// still names an owner.
QString userNameOf(const SerialRoots& roots, uint uid)
{
    for (const QByteArray& line : fileLines(roots.passwdFile)) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() >= 3 && !fields.at(2).isEmpty() && fields.at(2).toUInt() == uid)
            return QString::fromUtf8(fields.at(0));
    }
    return QString::number(uid);
}

// One line of the group file. The members are those the file lists by name; a user who has the
// group as primary group need not be among them, so permissionFailure() compares that one
// separately.
struct GroupEntry {
    QString name;
    QStringList members;
};

std::optional<GroupEntry> groupEntry(const SerialRoots& roots, uint gid)
{
    for (const QByteArray& line : fileLines(roots.groupFile)) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() >= 4 && !fields.at(2).isEmpty() && fields.at(2).toUInt() == gid) {
            GroupEntry entry;
            entry.name = QString::fromUtf8(fields.at(0));
            // SkipEmptyParts makes "dialout:x:20:" an empty list and not a list with one empty
            // name.
            entry.members = QString::fromUtf8(fields.at(3)).trimmed().split(QLatin1Char(','), Qt::SkipEmptyParts);
            return entry;
        }
    }
    // A gid without a line is no error: permissionFailure() then shows the number in place of a
    // name.
    return std::nullopt;
}

// Writes the mode as ls does. The mask 0400 moves right from the owner's read bit to the others'
// execute bit, so a character device with mode 0660 becomes "crw-rw----". Types other than
// character device and folder get "-".
QString modeText(mode_t mode)
{
    QString text = S_ISCHR(mode) ? QStringLiteral("c") : S_ISDIR(mode) ? QStringLiteral("d") : QStringLiteral("-");
    const char letters[] = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? QLatin1Char(letters[bit]) : QLatin1Char('-');
    return text;
}

// A pseudo-terminal's slave: it has no sysfs entry, only its device numbers.
bool isPseudoTerminal(dev_t device)
{
    // Eight majors with 256 minors each: /dev/pts/3 is 136:3 and /dev/pts/256 is 137:0.
    return major(device) >= 136 && major(device) <= 143;
}

// Whether a character device is a terminal: sysfs names its class, or it is a
// pseudo-terminal.
bool isTerminal(const SerialRoots& roots, dev_t device)
{
    const unsigned majorNumber = major(device);
    if (isPseudoTerminal(device))
        return true;
    // sysfs lists character devices by number, so this works whatever name or link the user gave.
    // For 188:0 it reads the link dev/char/188:0/subsystem, whose target ends in "tty" for a
    // serial port.
    const QString entry = QStringLiteral("%1/dev/char/%2:%3").arg(roots.sys).arg(majorNumber).arg(minor(device));
    const QString subsystem = QFileInfo(entry + QStringLiteral("/subsystem")).symLinkTarget();
    if (subsystem.isEmpty())
        return true;  // nothing known against it
    return QFileInfo(subsystem).fileName() == QLatin1String("tty");
}

// The name behind the link that isTerminal() tested. It is asked for only after that test said no,
// which needs a link that was found, so there is a class to name.
QString deviceClass(const SerialRoots& roots, dev_t device)
{
    const QString entry = QStringLiteral("%1/dev/char/%2:%3").arg(roots.sys).arg(major(device)).arg(minor(device));
    return QFileInfo(QFileInfo(entry + QStringLiteral("/subsystem")).symLinkTarget()).fileName();
}

// Starts with a blank because callers append it to a finished fix, and is empty when brltty does
// not run, so they can append it without a check.
QString brlttyHint(const SerialRoots& roots)
{
    const QList<PortHolder> brltty = processesNamed({QStringLiteral("brltty")}, roots);
    if (brltty.isEmpty())
        return {};
    return QStringLiteral(" %1 is running: it takes USB serial adapters (CH340, FTDI, CP210x) for Braille "
                          "displays, so their /dev/ttyUSB device goes away again at once. If you use no Braille "
                          "display, remove it: sudo apt remove brltty (or disable its udev rule, 85-brltty.rules).")
        .arg(brltty.first().describe());
}

QString modemManagerFix(const SerialDevice& device)
{
    QString rule = QStringLiteral("ENV{ID_MM_DEVICE_IGNORE}=\"1\"");
    // The match on the ids goes in front of the assignment and limits the rule to this kind of
    // board. udev compares text, and sysfs writes ids as four hex digits, so 0x403 has to be
    // padded to "0403".
    if (device.hasUsbIds)
        rule = QStringLiteral("ATTRS{idVendor}==\"%1\", ATTRS{idProduct}==\"%2\", ")
                   .arg(device.vendorId, 4, 16, QLatin1Char('0'))
                   .arg(device.productId, 4, 16, QLatin1Char('0')) +
            rule;
    return QStringLiteral("ModemManager looks at a newly plugged-in board for a modem for some seconds; wait a moment "
                          "and open again. To keep it away from the board: sudo systemctl stop ModemManager (disable "
                          "it if you have no modem), or the udev rule %1 in /etc/udev/rules.d/99-serial-board.rules.")
        .arg(rule);
}

// Picks the advice for one holder, from the specific to the general: programs with a remedy of
// their own, then known serial monitors, then any other program by its pid.
QString holderFix(const PortHolder& holder, const SerialDevice& device)
{
    static const QStringList monitors{QStringLiteral("minicom"),
                                      QStringLiteral("picocom"),
                                      QStringLiteral("screen"),
                                      QStringLiteral("putty"),
                                      QStringLiteral("cutecom"),
                                      QStringLiteral("moserial"),
                                      QStringLiteral("gtkterm"),
                                      QStringLiteral("tio"),
                                      QStringLiteral("cu"),
                                      QStringLiteral("microcom"),
                                      QStringLiteral("serial-monitor"),
                                      QStringLiteral("arduino"),
                                      QStringLiteral("arduino-ide"),
                                      QStringLiteral("arduino-cli"),
                                      QStringLiteral("pio"),
                                      QStringLiteral("platformio"),
                                      QStringLiteral("coolterm"),
                                      QStringLiteral("serialplot")};
    // The comparisons below are in lower case: the process calls itself "ModemManager". The texts
    // shown to the user keep the name as it was found.
    const QString name = holder.name.toLower();
    if (name == QLatin1String("modemmanager"))
        return modemManagerFix(device);
    if (name == QLatin1String("brltty"))
        return QStringLiteral("brltty, for Braille displays, has taken the adapter. If you use no Braille display, "
                              "remove it: sudo apt remove brltty (or disable its udev rule, 85-brltty.rules).");
    if (name == QLatin1String("tevrano"))
        return QStringLiteral("Another Tevrano (pid %1) has the port open: close the port there, or end it.")
            .arg(holder.pid);
    // A monitor run by an interpreter carries the interpreter's name: "python3 -m
    // serial.tools.miniterm" is called python3. The command line is searched for that reason.
    const bool monitor = monitors.contains(name) || holder.commandLine.contains(QLatin1String("miniterm")) ||
        holder.commandLine.contains(QLatin1String("serial.tools")) ||
        holder.commandLine.contains(QLatin1String("device monitor"));
    if (monitor)
        return QStringLiteral("A serial monitor is open on it: close %1's connection (quit it, or close its "
                              "window), then open again.")
            .arg(holder.name);
    return QStringLiteral("Make %1 close the port, or end it (kill %2), then open again.")
        .arg(holder.name.isEmpty() ? QStringLiteral("the program") : holder.name)
        .arg(holder.pid);
}

// Programs whose name alone does not tell the user what is running; heldBy() adds the command line
// for these. The prefix test covers names with a version, such as python3.11.
bool isInterpreter(const QString& name)
{
    static const QStringList interpreters{QStringLiteral("python"), QStringLiteral("python3"), QStringLiteral("java"),
                                          QStringLiteral("node"),   QStringLiteral("perl"),    QStringLiteral("ruby"),
                                          QStringLiteral("sh"),     QStringLiteral("bash"),    QStringLiteral("mono")};
    return interpreters.contains(name) || name.startsWith(QLatin1String("python3."));
}

// Expects at least one holder, as the sentence would otherwise name nobody. The caller checks
// this.
OpenFailure heldBy(const QString& path, const QList<PortHolder>& holders, const SerialDevice& device)
{
    OpenFailure failure;
    failure.cause = OpenFailureCause::HeldByProgram;
    failure.holders = holders;
    QStringList names;
    QStringList fixes;
    for (const PortHolder& holder : holders) {
        QString name = holder.describe();
        if (isInterpreter(holder.name) && !holder.commandLine.isEmpty())
            name += QStringLiteral(": ") + holder.commandLine.left(120);
        // Such a holder is known from its lock file, while its descriptors could not be read.
        // Naming the file shows the user where the claim comes from.
        if (!holder.hasItOpen && !holder.lockFile.isEmpty())
            name += QStringLiteral(", by its lock file %1").arg(holder.lockFile);
        names << name;
        // Equal advice is given once: two minicom processes produce the same text. The general
        // advice contains the pid, so it stays separate for each program.
        const QString fix = holderFix(holder, device);
        if (!fixes.contains(fix))
            fixes << fix;
    }
    // Both values go into one arg() call, which replaces the markers in a single pass. With
    // chained calls, a "%2" inside a command line would be taken for a marker.
    failure.detail = QStringLiteral("%1 is in use by %2.").arg(path, names.join(QStringLiteral(" and ")));
    failure.fix = fixes.join(QLatin1Char(' '));
    return failure;
}

// Compares the device's owner, group and mode with the running process to find what keeps the user
// out. The status must describe the device itself and not a link to it, so it has to come from
// stat(). Four outcomes are tried in turn: already owner or in the group, a group that gives no
// access, a membership not active yet, and no membership.
OpenFailure permissionFailure(const QString& path, const struct stat& status, const SerialRoots& roots)
{
    OpenFailure failure;
    failure.cause = OpenFailureCause::PermissionDenied;
    const OwnIdentity own = ownIdentity(roots);
    const std::optional<GroupEntry> group = groupEntry(roots, status.st_gid);
    const QString groupName = group ? group->name : QString::number(status.st_gid);
    const QString user = own.userName.isEmpty() ? QStringLiteral("your user") : own.userName;
    const QString modes = QStringLiteral("%1, owner %2, group %3")
                              .arg(modeText(status.st_mode), userNameOf(roots, status.st_uid), groupName);
    // Both bits are needed, since a port is opened for reading and writing: 0660 passes, 0640 and
    // 0620 do not.
    const bool groupMayUse = (status.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    // KERNEL== compares the kernel's name for the device and not that of a link to it, so the path
    // is resolved first and its folder cut off.
    const QString rule =
        QStringLiteral("a udev rule such as KERNEL==\"%1\", GROUP=\"dialout\", MODE=\"0660\" in "
                       "/etc/udev/rules.d/99-serial-board.rules (it applies when the board is plugged in again)")
            .arg(QFileInfo(resolvedDevicePath(path)).fileName());

    // These are the groups the process runs with, not those the group file promises. The file is
    // consulted further down, and the difference between the two is what reveals a session that is
    // too old.
    if (own.uid == status.st_uid || own.groups.contains(status.st_gid)) {
        const bool owner = own.uid == status.st_uid;
        failure.detail = QStringLiteral("You may not open %1, although %2 (%3).")
                             .arg(path,
                                  owner ? QStringLiteral("it is yours")
                                        : QStringLiteral("this program runs in its group %1").arg(quoted(groupName)),
                                  modes);
        // The kernel judges an owner by the owner bits alone, so group bits that allow access mean
        // nothing for the owner. For a group member they do, and when they allow both reading and
        // writing, the refusal must come from elsewhere.
        failure.fix = owner || !groupMayUse
            ? QStringLiteral("Its permissions keep you out: give it the mode 0660 with %1.").arg(rule)
            : QStringLiteral("Its permissions let you in, so something else refused (a security module): see the "
                             "system log.");
        return failure;
    }
    // Joining the group is no remedy here: either it is root's own group or its members may not
    // both read and write. The advice is to change the device's group instead of the user's
    // groups.
    if (status.st_gid == 0 || !groupMayUse) {
        failure.detail = QStringLiteral("You may not open %1: only its owner may (%2).").arg(path, modes);
        failure.fix = QStringLiteral("Give it to a group you are in with %1.").arg(rule);
        return failure;
    }
    // Membership can stand in two places: by name in the group file, or as the primary group in
    // the passwd file. The process does not have the group, or the branch above would have
    // returned, so a match means that the files are newer than the session. Example: the file says
    // "dialout:x:20:me" while the process runs with group 1000 only.
    const bool listed = (group && group->members.contains(own.userName) && !own.userName.isEmpty()) ||
        (own.primaryGroup && *own.primaryGroup == status.st_gid);
    if (listed) {
        failure.cause = OpenFailureCause::GroupNotActiveYet;
        failure.detail = QStringLiteral("You may not open %1 yet: %2 was added to its group %3, but this session "
                                        "began before that.")
                             .arg(path, user, quoted(groupName));
        failure.fix = QStringLiteral("Log out and in again (or restart the computer), then open again.");
        return failure;
    }
    failure.detail = QStringLiteral("You may not open %1: it belongs to the group %2, and %3 is not in it.")
                         .arg(path, quoted(groupName), user);
    // Without a passwd entry the command uses $USER, which the user's shell fills in when the line
    // is run.
    failure.fix = QStringLiteral("Add yourself to the group: sudo usermod -aG %1 %2, then log out and in again.")
                      .arg(groupName, own.userName.isEmpty() ? QStringLiteral("$USER") : own.userName);
    return failure;
}

// Handles a name that led to no device path. The cases narrow down: nothing typed, not a COM name,
// a COM name whose variable is set, and last a number higher than the count of USB devices.
OpenFailure noDeviceForName(const QString& portName, const SerialRoots& roots)
{
    OpenFailure failure;
    failure.cause = OpenFailureCause::NoDeviceForName;
    if (portName.trimmed().isEmpty()) {
        failure.cause = OpenFailureCause::NoPortName;
        failure.detail = QStringLiteral("No port was chosen.");
        failure.fix = QStringLiteral("Choose a port in the list, or type a device's path.");
        return failure;
    }
    // 0 means that the text is not a COM name, so it cannot be explained by counting devices.
    const int number = comNumberOf(portName.trimmed());
    if (number == 0) {
        failure.detail = QStringLiteral("No serial device is called %1.").arg(quoted(portName));
        failure.fix = QStringLiteral("Choose a COM name or a device from the list, or type a device's path "
                                     "(/dev/ttyACM0).");
        return failure;
    }
    // COM3 is looked up under the prefix with 3 at its end. This function is reached only without
    // a device path, so a variable that is set is reported as empty; one that is not set leaves
    // the name to the counting below.
    const QByteArray variable = "TEVRANO_COM" + QByteArray::number(number);
    if (qEnvironmentVariableIsSet(variable.constData())) {
        failure.detail =
            QStringLiteral("%1 is set to no device: %2 is empty.").arg(portName, QString::fromLatin1(variable));
        failure.fix = QStringLiteral("Name a device in %1, or choose another port.").arg(QString::fromLatin1(variable));
        return failure;
    }
    // COM names count USB devices, so built-in ports are left out. A device without a COM name
    // appears under its path, which can be chosen just as well.
    QStringList present;
    for (const SerialDevice& device : listSerialDevices(roots)) {
        if (device.isUsb())
            present << (device.comName.isEmpty() ? device.path : device.comName);
    }
    if (present.isEmpty()) {
        failure.detail = QStringLiteral("%1 stands for the %2 USB serial device, and none is plugged in.")
                             .arg(portName, ordinal(number));
        failure.fix = QStringLiteral("Plug the board in (a charge-only USB cable has no data lines), or choose a "
                                     "built-in port by its path.") +
            brlttyHint(roots);
    } else {
        // With one board as COM1, a request for COM3 reads "COM3 stands for the third USB serial
        // device, and only one is plugged in (COM1)", and the fix proposes COM1. The list is not
        // empty here, so first() is valid.
        failure.detail = QStringLiteral("%1 stands for the %2 USB serial device, and %3 plugged in (%4).")
                             .arg(portName, ordinal(number),
                                  present.size() == 1 ? QStringLiteral("only one is")
                                                      : QStringLiteral("only %1 are").arg(present.size()),
                                  present.join(QStringLiteral(", ")));
        failure.fix = QStringLiteral("Choose %1, or the board by name from the list.").arg(present.first());
    }
    return failure;
}

}

// A failure of cause Other has no fix; it gives one line without a trailing line break.
QString OpenFailure::text() const
{
    return fix.isEmpty() ? detail : detail + QLatin1Char('\n') + fix;
}

// The values are matched to the fields by position: a change to the order of FailedOpen's fields
// has to be made here too.
FailedOpen FailedOpen::from(const QString& portName, const ComPortError& error)
{
    return FailedOpen{portName, error.device(), error.kind(), error.systemError(), error.reason()};
}

OpenFailure diagnoseOpenFailure(const FailedOpen& open, const SerialRoots& roots)
{
    const QString& devicePath = open.devicePath;
    const ComPortErrorKind error = open.error;
    const int systemError = open.systemError;
    if (devicePath.isEmpty())
        return noDeviceForName(open.portName, roots);

    OpenFailure failure;
    const QByteArray encoded = QFile::encodeName(devicePath);
    struct stat link { };
    struct stat status { };
    // lstat() looks at the path itself, stat() at what it leads to. A link that is there with no
    // target, such as a by-id name after unplugging, is told from a path that does not exist by
    // comparing the two.
    const bool linkThere = ::lstat(encoded.constData(), &link) == 0;
    const bool targetThere = ::stat(encoded.constData(), &status) == 0;

    if (!targetThere) {
        if (linkThere && S_ISLNK(link.st_mode)) {
            failure.cause = OpenFailureCause::DeviceGone;
            failure.detail = QStringLiteral("%1 points to %2, which is gone: the board was unplugged, or it is "
                                            "starting again after a reset.")
                                 .arg(devicePath, QFileInfo(devicePath).symLinkTarget());
            failure.fix = QStringLiteral("Plug it in again and wait a moment, then open.");
        } else {
            failure.cause = OpenFailureCause::NoSuchDevice;
            failure.detail = QStringLiteral("%1 does not exist.").arg(devicePath);
            failure.fix = QStringLiteral("Plug the board in, or choose a device from the list.");
            // The brltty hint concerns adapters that appear as ttyUSB, so a missing ttyACM path
            // does not get it.
            if (devicePath.contains(QLatin1String("ttyUSB")))
                failure.fix += brlttyHint(roots);
        }
        return failure;
    }

    // st_rdev has a meaning only for device nodes, so the type is tested before isTerminal() uses
    // the number. A character device that gets into this block was therefore refused for its
    // class.
    if (!S_ISCHR(status.st_mode) || !isTerminal(roots, status.st_rdev)) {
        failure.cause = OpenFailureCause::NotASerialDevice;
        if (S_ISDIR(status.st_mode))
            failure.detail = QStringLiteral("%1 is a folder, not a device.").arg(devicePath);
        else if (S_ISREG(status.st_mode))
            failure.detail = QStringLiteral("%1 is a file, not a device.").arg(devicePath);
        else if (S_ISCHR(status.st_mode))
            failure.detail = QStringLiteral("%1 is a device, but not a serial one (it is of the class %2).")
                                 .arg(devicePath, quoted(deviceClass(roots, status.st_rdev)));
        else
            failure.detail = QStringLiteral("%1 is not a serial device.").arg(devicePath);
        failure.fix = QStringLiteral("Choose a serial device: /dev/ttyACM0, /dev/ttyUSB0 or one from the list.");
        return failure;
    }

    const SerialDevice device = serialDeviceAt(devicePath, roots);
    // Comes before the error code is looked at: a program found on the port is reported whatever
    // the open returned. findPortUsers() leaves out this process and the program at the other end
    // of a pseudo-terminal. It may also use up a recent scan begun by scanPortUsersAhead().
    const PortUsers users = findPortUsers(devicePath, roots);
    if (!users.holders.isEmpty())
        return heldBy(devicePath, users.holders, device);

    // A known error number decides at once. With 0 the serial layer's kind is only a claim, so
    // access() puts it to the test; errno is read directly after that call and only when it
    // failed, before anything else can overwrite it.
    const bool denied = systemError == EACCES || systemError == EPERM ||
        (systemError == 0 && error == ComPortErrorKind::Permission && ::access(encoded.constData(), R_OK | W_OK) != 0 &&
         errno == EACCES);
    if (denied)
        return permissionFailure(devicePath, status, roots);

    // The port is busy, yet no holder was found above. The texts below therefore say what is
    // likely and how to find out, and failure.holders stays empty.
    if (systemError == EBUSY || systemError == EWOULDBLOCK || error == ComPortErrorKind::Busy) {
        failure.cause = OpenFailureCause::HeldByProgram;
        const QList<PortHolder> modemManager = processesNamed({QStringLiteral("ModemManager")}, roots);
        // ModemManager is named as running, not as the proven holder: its descriptors may be
        // closed to this user.
        if (!modemManager.isEmpty()) {
            failure.detail = QStringLiteral("%1 is in use by another program, which cannot be seen from here; %2 is "
                                            "running.")
                                 .arg(devicePath, modemManager.first().describe());
            failure.fix = modemManagerFix(device);
        } else if (isPseudoTerminal(status.st_rdev)) {
            // A program that ends without closing the line (killed) leaves a
            // pseudo-terminal in exclusive use until its other side closes;
            // only root may open it meanwhile. A device is let go at its last close.
            const QString leftInUse = QStringLiteral("left in exclusive use by a program that ended without closing "
                                                     "it (a pseudo-terminal stays so until the program on its other "
                                                     "side closes it)");
            // With all processes readable, another program would have been found, so the leftover
            // exclusive use is stated alone. If some could not be read, both explanations are
            // offered.
            failure.detail = users.someProcessesUnseen
                ? QStringLiteral("%1 is in use by another program, which runs as another user and cannot be named "
                                 "from here, or it was %2.")
                      .arg(devicePath, leftInUse)
                : QStringLiteral("%1 was %2.").arg(devicePath, leftInUse);
            failure.fix = QStringLiteral("Restart the program on the line's other side (socat, an emulator), or "
                                         "close the program that uses it; sudo fuser -v %1 names it.")
                              .arg(devicePath);
        } else {
            failure.detail = QStringLiteral("%1 is in use by another program%2.")
                                 .arg(devicePath,
                                      users.someProcessesUnseen
                                          ? QStringLiteral(", which runs as another user and cannot be named from here")
                                          : QString());
            failure.fix = QStringLiteral("Close the serial monitor or program that uses it; sudo fuser -v %1 names it.")
                              .arg(devicePath);
        }
        return failure;
    }

    // stat() succeeded, so the node still exists and the failure lies behind it. That is why the
    // text differs from the one for a link without a target, although the cause is the same.
    if (systemError == ENXIO || systemError == ENODEV || systemError == EIO || error == ComPortErrorKind::DeviceGone ||
        error == ComPortErrorKind::NoDevice) {
        failure.cause = OpenFailureCause::DeviceGone;
        failure.detail = QStringLiteral("%1 is there, but no device answers behind it: the board was unplugged, or "
                                        "its driver let it go.")
                             .arg(devicePath);
        failure.fix = QStringLiteral("Plug the board in again; if that does not help, unplug it for a few seconds.");
        return failure;
    }

    failure.cause = OpenFailureCause::Other;
    // The system's text is preferred; the serial layer's own words serve when no error number is
    // known. If both are missing, the message just says that the port did not open.
    const QString reason = systemError != 0 ? systemText(systemError) : open.reason;
    failure.detail = reason.isEmpty() ? QStringLiteral("%1 did not open.").arg(devicePath)
                                      : QStringLiteral("%1 did not open: %2.").arg(devicePath, reason);
    return failure;
}

// Does not test whether the user may open the device; the caller has to know that already. For a
// device whose group bits let this process in, the answer would blame a security module.
OpenFailure accessFailure(const QString& devicePath, const SerialRoots& roots)
{
    struct stat status { };
    // Without a status there is nothing to compare, so the full diagnosis explains the missing
    // path. The path stands in for the port name as well, since the user chose none.
    if (::stat(QFile::encodeName(devicePath).constData(), &status) != 0)
        return diagnoseOpenFailure(FailedOpen{devicePath, devicePath, ComPortErrorKind::NoDevice, errno, {}}, roots);
    return permissionFailure(devicePath, status, roots);
}
