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
    static inline const QString NODE_HOME_PATH = QStringLiteral("/home/ubuntu");  // each worker maps it onto its own home
    static inline const QString DATA_PROFILE_DIR = QStringLiteral("profiles");
    static inline const QString MODELS_DIR = QStringLiteral("models");
    static inline const QString MODEL_STATE_COMPLETED = QStringLiteral("COMPLETED");
    static constexpr long long MAX_EXCEL_ROWS = 1048576;
    static inline const QString UPLOAD_FOLDER_IN_NODE = QStringLiteral("/home/ubuntu/uploads");
    static inline const QString MODEL_NOTEBOOK_NAME = QStringLiteral("model.ipynb");
    static inline const QString MODEL_EXPERIMENT_DIR = QStringLiteral("experiments");
    static inline const QString MODEL_LOG_FILE = QStringLiteral("model.log");
    static inline const QString XL_MODEL_FILE_NAME = QStringLiteral("model.xlsx");
    static constexpr int LOW_MEMORY_WARNING_LEVEL_PERCENTAGE = 10;
    static constexpr int LOW_DISK_WARNING_LEVEL_PERCENTAGE = 10;
    static constexpr int STARTING_NODE_INITIAL_SLEEP_SEC = 30;
    static constexpr int STARTING_LOCAL_CONTAINER_NODE_INITIAL_SLEEP_SEC = 3;

    // Addresses of the hosted service and the site. No service is reachable from here: the hosts are reserved
    // names that never resolve.
    static inline const QString SAAS_SERVICE_URL = QStringLiteral("https://saas.vantora.invalid");
    static inline const QString SAAS_SERVICE_PREVIEW_URL = QStringLiteral("https://preview.saas.vantora.invalid");
    static inline const QString CONTACT_US_PAGE_URL = QStringLiteral("https://www.vantora.invalid/contact");

    // The core's home: $VNT_HOME or ~/.vantora.
    static QString home_dir();
    // ~/vantora: where the user's own files go by default.
    static QString WORKING_DIR();
    static QString AUTOSAVE_PATH();
    static QString TEMP_FOLDER();
};

// Documentation pages.
struct VNTDocsPageUrl {
    static inline const QString TUTORIAL = QStringLiteral("https://docs.vantora.invalid/tutorial");
    static inline const QString TUTORIAL_DEV = QStringLiteral("https://docs-dev.vantora.invalid/tutorial");
    static inline const QString HELP = QStringLiteral("https://docs.vantora.invalid/help");
    static inline const QString HELP_DEV = QStringLiteral("https://docs-dev.vantora.invalid/help");
    static inline const QString CLOUD_ACTIVATION = QStringLiteral("https://docs.vantora.invalid/cloud-activation");
    static inline const QString JOINS = QStringLiteral("https://docs.vantora.invalid/help/joins");
    static constexpr bool DISPLAY_TUTORIAL_IN_BROWSER = true;
};

// Site pages and the worker image.
struct DeploymentUrls {
    static inline const QString HOME_PAGE = QStringLiteral("https://www.vantora.invalid");
    static inline const QString WORKER_IMAGE_REF = QStringLiteral("vantora/worker");
};

}  // namespace vantoracore
