#pragma once
// Logging categories of this area, one per component: "vantelle.faces.<component>",
// behind the "[Component]" text that starts each line.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcFaceAnalyzer)
