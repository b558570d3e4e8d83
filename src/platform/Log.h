#pragma once
// Logging categories of this area, one per component: "vantelle.platform.<component>",
// behind the "[Component]" text that starts each line. QT_LOGGING_RULES turns a component's
// debug output on ("vantelle.platform.*.debug=true") or silences
// one ("vantelle.platform.<component>.warning=false").
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcUserDefaults)
Q_DECLARE_LOGGING_CATEGORY(lcAtomicFile)
