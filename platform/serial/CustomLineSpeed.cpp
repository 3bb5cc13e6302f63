/*
 * Changes only the speed of an open port: the current settings are read, edited and written back,
 * so the others stay.
 */
#include "platform/serial/CustomLineSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

int setCustomLineSpeed(int fd, int rate)
{
    struct termios2 settings { };
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        return errno;
    // Old speed bits left in place would combine with BOTHER into another speed's code.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = speed_t(rate);
    settings.c_ospeed = speed_t(rate);
    return ::ioctl(fd, TCSETS2, &settings) == 0 ? 0 : errno;
}
