#pragma once
// Logging categories of this area, one per component: "vantelle.library.<component>",
// behind the "[Component]" text that starts each line. QT_LOGGING_RULES turns a component's
// debug output on ("vantelle.library.*.debug=true") or silences
// one ("vantelle.library.<component>.warning=false").
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcImageStore)
