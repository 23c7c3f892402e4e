#pragma once
// Shared widgets and helpers of dialogs and tabs: highlighting, fonts, the base dialog, the value picker
// and the worker image version check.
#include "base/font_helper.h"
#include "base/image_version.h"
#include "base/pick_values.h"
#include "base/vnt_dialog.h"
#include "base/widget_animator.h"
