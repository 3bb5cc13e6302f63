#pragma once

#include "platform/sensors/SensorQuery.h"
#include "platform/sensors/SourceRoots.h"

#include <chrono>
#include <functional>
#include <memory>

// The machine's sensors published in the hardware-monitor application's model
// (classes Hardware and Sensor) behind "root\OpenHardwareMonitor". The
// publisher only assembles the table: each family of sensors is a provider of
// its own (SensorFamily), and the table is theirs in this order, so that the
// rows of the first three keep their numbers whatever the later ones find:
//  - the processors (CpuFamily), the memory (MemoryFamily) and the hwmon chips
//    (HwmonFamily);
//  - then the families that came later.
//
// The set of instances is found once per set of roots and kept for the run,
// so that sensor numbers stay put from one query to the next; a family is
// looked at again when it tells that its set changed, which a query asks at
// most once a second. A value is read from its source when the property is
// read; within one enumeration of the set, a file that several sensors take
// their values from is read once. A sensor whose source fails stays in the
// set and reads as null. Instances can be reached by their position
// (NamespaceProvider::list) and by their identifier.
namespace sensors {

std::shared_ptr<NamespaceProvider> makeLinuxSensorPublisher();
std::shared_ptr<NamespaceProvider> makeLinuxSensorPublisher(const SourceRoots& roots);

// The clock of the once-a-second check and of the sources' rates and averages;
// an empty function restores the steady clock. Lets tests and benchmarks step
// past the second without waiting.
void setRecheckClock(std::function<std::chrono::steady_clock::time_point()> clock);

}
