#include "files/Log.h"

// Debug output is off unless a rule turns it on; information, warnings and errors are on.
Q_LOGGING_CATEGORY(lcPersistenceGate, "vantelle.files.persistencegate", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMetadataCache, "vantelle.files.metadatacache", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCacheStore, "vantelle.files.cachestore", QtInfoMsg)
Q_LOGGING_CATEGORY(lcThumbnailLoader, "vantelle.files.thumbnailloader", QtInfoMsg)
