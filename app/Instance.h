#pragma once

#include "app/core/Settings.h"

#include <QString>

// What both hosts check and use when they start: one instance a settings
// file, and the instance's name on the session bus.

// The text that refuses a second instance on the settings file, or empty
// when this one now holds it.
QString settingsInUse(SettingsStore& store);

// The instance's name on the session bus, from the settings file it runs with.
QString serviceNameFor(const QString& settingsPath);
