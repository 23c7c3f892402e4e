#pragma once
// The registration of every tab kind this build has. The kinds, their hooks and the registry stand on the
// ground floor (base/tab_kinds.h); only this function knows every room's tabs.
#include "base/tab_kinds.h"

// Resets the registry to the kinds this build has; a new tab kind adds its creator here.
void register_tab_kinds();
