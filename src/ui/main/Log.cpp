#include "ui/main/Log.h"

// Debug output is off unless a rule turns it on; information, warnings and errors are on.
Q_LOGGING_CATEGORY(lcMainWindow, "vantelle.ui.mainwindow", QtInfoMsg)
