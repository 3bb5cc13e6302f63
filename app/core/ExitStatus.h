#pragma once

// How the program ends, as the man page lists it.
enum ExitStatus : int {
    ExitSuccess = 0,
    // No display to open the window on (the headless service needs none);
    // for --list-sensors, no sensor source to read.
    ExitNoDisplay = 1,
    // A request to the running instance (--set-value, --status, ...) found
    // none running, or none that answered.
    ExitNoInstance = 1,
    // A bad command line: an unknown option, a bad value, a missing file; a
    // request's argument that the command line or the instance refuses.
    ExitBadCommandLine = 2,
    // Another instance holds the settings file.
    ExitSettingsInUse = 3,
    // The window's module is missing or does not load (an incomplete
    // install); the headless program needs none.
    ExitNoWindowModule = 4,
};
