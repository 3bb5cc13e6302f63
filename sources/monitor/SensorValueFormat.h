#pragma once

#include "platform/regional/RegionalSettings.h"

#include <QString>

// A sensor value as the microcontroller gets it: exactly two decimals (rounded),
// the thousands separator between every group of three digits before the
// decimal separator, a leading minus when negative. A value that rounds to
// zero has no sign.
QString formatSensorValue(double value, const RegionalSettings& settings);
