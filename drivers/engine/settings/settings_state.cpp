/*
 * Holds the one instance of the engine-wide settings, zeroed until driver entry fills it.
 */
#include "settings/settings_state.h"

SettingsGlobals SettingsState;
