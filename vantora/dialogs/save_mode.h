#pragma once
// SaveMode lives with the dialogs that use it; this header stays for the main window and the tab deck.
#include "dialogs/dialog_modes.h"
