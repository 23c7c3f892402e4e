#pragma once
// Why the save and worker configuration dialogs are opened.
#include "vantoracore/errors.h"

#include <QString>
#include <array>

// What the save dialog is asked to do. The value is also the entry's position in the dialog's operation
// list, so the order of the members matters.
enum class SaveMode : int { SAVE = 0, SAVE_AS = 1, EXPORT_DATA = 2, APPLY_STEPS = 3 };

// The members in declaration order.
inline constexpr std::array<SaveMode, 4> all_save_modes() {
    return {SaveMode::SAVE, SaveMode::SAVE_AS, SaveMode::EXPORT_DATA, SaveMode::APPLY_STEPS};
}

// The member with this value; ValueError "<value> is not a valid save mode" for any other number.
inline SaveMode save_mode_from_value(int value) {
    for (const SaveMode mode : all_save_modes()) {
        if (static_cast<int>(mode) == value) return mode;
    }
    throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError,
                                 QStringLiteral("%1 is not a valid save mode").arg(value));
}
inline SaveMode save_mode_from_value(SaveMode mode) { return save_mode_from_value(static_cast<int>(mode)); }

// Why the worker configuration dialog is opened. Members are only compared with each other.
enum class CloudWorkerConfigTask {
    DEFAULT = 0,
    UPLOAD_TO_CLOUD = 1,
    CHANGE_DATA_SOURCE = 2,
    CHANGE_NODE = 3,
    CHANGE_ENGINE = 4,
    CHANGE_SAMPLING_SETTINGS = 5,
    VIEW_NODE_DETAILS = 6,
    LOAD_FROM_ORIGINAL_SOURCE = 7,
    REPLICATE = 8,
};
