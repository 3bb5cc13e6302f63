#pragma once

#include <QString>
#include <QStringList>

// Every sensor as `tevrano --list-sensors` prints it: one line a sensor, in
// the sensor table's order, its identifier, name, type and value separated by
// tabs. The value is in the form the board gets it (two decimals, the regional
// separators), "?" where the sensor has none now.
struct SensorListing {
    QString text;
    // A value that could not be read ("?" in the list), with the reason:
    // "/lpc/nct6775-isa-0290/temperature/1: ...".
    QStringList problems;

    // One look at every sensor. Fails (Failure) when no sensor can be reached.
    static SensorListing ofAllSensors();
};
