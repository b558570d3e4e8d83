#include "platform/Log.h"

// Debug output is off unless a rule turns it on; information, warnings and errors are on.
Q_LOGGING_CATEGORY(lcUserDefaults, "vantelle.platform.userdefaults", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAtomicFile, "vantelle.platform.atomicfile", QtInfoMsg)
