#include "base/asset_bundle.h"

#include <QtGlobal>

// Q_INIT_RESOURCE declares the rcc functions itself and must be used outside any namespace.
void qInitResources() { Q_INIT_RESOURCE(rc); }

void qCleanupResources() { Q_CLEANUP_RESOURCE(rc); }
