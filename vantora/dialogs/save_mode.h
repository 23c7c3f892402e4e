#pragma once
// What the save dialog is asked to do. The main window's save commands pass one member to the tab deck.

enum class SaveMode : int { SAVE = 0, SAVE_AS = 1, EXPORT_DATA = 2, APPLY_STEPS = 3 };
