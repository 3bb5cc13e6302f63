#pragma once

// The script tick as the board sees it: how late the lines of a script at
// SPEED=10 arrive on the board's side of a pseudo-terminal, beside a plain
// clock_nanosleep loop that writes a line on a pseudo-terminal of its own at
// the same rate, at the same time (the floor of any program's tick on this
// machine, now). The program runs headless (the real program) and with the
// window shown and painting, each alone and under load.
//
// Beside them runs a control: a second clock_nanosleep loop on a line of its
// own, measured exactly as the program is and set against the same floor. On
// a machine that others share, the p99 of 1000 ticks rests on its ten latest
// ticks, and those come from whoever else holds a processor or the kworker
// that carries a pseudo-terminal's bytes. Two equal loops measured side by
// side were more than 1.5 times apart in 1 of 10 runs alone and 2 of 10
// under load; more ticks did not bring them together (1 of 6 runs of 3000
// ticks, alone and under load), nor did one processor for both (1 of 10).
// So each run says how far the control came from the floor, and each case in
// how many runs the control stayed within the target: a run that the program
// misses while the control misses it too tells of the machine, not of the
// program. The program's target is not changed by it.
//
// On a loaded machine a tick that falls due while a busy process holds the
// processor waits until that process's time slice ends (2.8 ms here, by
// default), unless the ticking thread asked for a shorter slice. The program
// asks for one while its script runs (platform/timer/ThreadSlice); the floor
// and the control keep the default, as a plain loop does, and a third loop
// that asks for the same slice is shown beside them for what that alone
// gives. The board's side reads with the short slice too: a board reads a
// byte when it comes, and the reading thread's own wait would fall on every
// ticker alike.

// In main, before the application object: the window's role, when the
// arguments ask for it; -1 otherwise.
int runTickWindowRole(int argc, char* argv[]);

// `runs` runs of `ticks` ticks in each of the four cases; false when a
// target was missed in any run (or nothing could be measured).
bool reportTickTiming(int runs, int ticks);
