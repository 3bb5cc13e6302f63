#pragma once

// The script tick as the board sees it: how late the lines of a script at
// SPEED=10 arrive on the board's side of a pseudo-terminal, beside a plain
// clock_nanosleep loop that writes a line on a pseudo-terminal of its own at
// the same rate, at the same time (the floor of any program's tick on this
// machine, now). The program runs headless (the real program) and with the
// window shown and painting, each alone and under load.

// In main, before the application object: the window's role, when the
// arguments ask for it; -1 otherwise.
int runTickWindowRole(int argc, char* argv[]);

// `runs` runs of `ticks` ticks in each of the four cases; false when a
// target was missed in any run (or nothing could be measured).
bool reportTickTiming(int runs, int ticks);
