#pragma once
// The worksheet's modal dialogs: filter (with its value picker), sort, join and quick pivot.
#include "dialogs/filter_dialog.h"
#include "dialogs/join_dialog.h"
#include "dialogs/pivot_dialog.h"
#include "dialogs/sort_dialog.h"
