#pragma once

// Sets a line speed that termios has no constant for (14400 bd), through the
// kernel's termios2 interface. The system's error number, 0 when it worked.
// Its own file: the kernel's termios header and the C library's do not mix.
int setCustomLineSpeed(int fd, int rate);
