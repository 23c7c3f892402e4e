#pragma once
// Why the worker configuration dialog is opened. Only the enumeration exists so far; the dialog comes with
// the worker configuration work.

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
