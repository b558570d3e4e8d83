#pragma once
// Logging categories of this area, one per component: "vantelle.files.<component>",
// behind the "[Component]" text that starts each line. QT_LOGGING_RULES turns a component's
// debug output on ("vantelle.files.*.debug=true") or silences
// one ("vantelle.files.<component>.warning=false").
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPersistenceGate)
Q_DECLARE_LOGGING_CATEGORY(lcMetadataCache)
Q_DECLARE_LOGGING_CATEGORY(lcCacheStore)
Q_DECLARE_LOGGING_CATEGORY(lcThumbnailLoader)
