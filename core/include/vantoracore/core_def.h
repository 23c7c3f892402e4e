#pragma once
// Constants of the core layer. Paths are derived from the home folder at call time so tests can move it.
#include <QString>
#include <atomic>

namespace vantoracore {

struct CoreDef {
    // Debug mode: set at start from $VNT_DEBUG (or the stored debug_mode setting); read it each time, never cache it.
    static bool DEBUG();
    static void set_debug(bool on);

    static inline const QString APP_FILE_TYPE = QStringLiteral(".vnt");  // worksheet file suffix, with its dot
    static inline const QString CONFIG_DIR = QStringLiteral(".vantora");
    static inline const QString NODE_HOME_PATH = QStringLiteral("/home/vantora");
    static inline const QString DATA_PROFILE_DIR = QStringLiteral("profiles");
    static inline const QString MODELS_DIR = QStringLiteral("models");
    static inline const QString MODEL_STATE_COMPLETED = QStringLiteral("COMPLETED");
    static constexpr long long MAX_EXCEL_ROWS = 1048576;

    // The core's home: $VNT_HOME or ~/.vantora.
    static QString home_dir();
    // ~/vantora: where the user's own files go by default.
    static QString WORKING_DIR();
    static QString AUTOSAVE_PATH();
    static QString TEMP_FOLDER();
};

}  // namespace vantoracore
