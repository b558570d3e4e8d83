#pragma once
// Logging categories of the main window, one per component: "vantelle.ui.<component>",
// behind the "[Component]" text that starts each line.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcMainWindow)
