#pragma once
// Logging categories of this area, one per component: "vantelle.remote.<component>",
// behind the "[Component]" text that starts each line. QT_LOGGING_RULES turns a component's
// debug output on ("vantelle.remote.*.debug=true") or silences
// one ("vantelle.remote.<component>.warning=false").
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRemoteCullServer)
