#pragma once
// Constants of the core layer. Paths are derived from the home folder at call time so tests can move it.
#include <QString>
#include <QStringList>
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
    // Algorithms a model build may be limited to: "<key> - <label>", in the order the build tries them.
    static inline const QStringList MODEL_CLASSIFICATION_ALGO_LIST = {
        QStringLiteral("lr - Logistic Regression"), QStringLiteral("nb - Gaussian Naive Bayes"),
        QStringLiteral("knn - K Nearest Neighbors"), QStringLiteral("dt - Decision Tree"),
        QStringLiteral("rf - Random Forest")};
    static inline const QStringList MODEL_REGRESSION_ALGO_LIST = {
        QStringLiteral("lr - Linear Regression"), QStringLiteral("ridge - Ridge Regression"),
        QStringLiteral("knn - K Nearest Neighbors"), QStringLiteral("dt - Decision Tree"),
        QStringLiteral("rf - Random Forest")};
    static constexpr long long MAX_EXCEL_ROWS = 1048576;
    static inline const QString UPLOAD_FOLDER_IN_NODE = QStringLiteral("/home/ubuntu/uploads");
    static inline const QString MODEL_NOTEBOOK_NAME = QStringLiteral("model.ipynb");
    static inline const QString MODEL_EXPERIMENT_DIR = QStringLiteral("experiments");
    static inline const QString MODEL_LOG_FILE = QStringLiteral("model.log");
    static inline const QString XL_MODEL_FILE_NAME = QStringLiteral("model.xlsx");
    static constexpr int LOW_MEMORY_WARNING_LEVEL_PERCENTAGE = 10;
    static constexpr int LOW_DISK_WARNING_LEVEL_PERCENTAGE = 10;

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
    // Setup guide sections the settings forms link to (the forms hold the same text; a test compares them).
    static inline const QString SETUP_GUIDE_AWS_ACCOUNT =
        QStringLiteral("https://docs.vantora.invalid/setup-guide/#aws-account-creation");
    static inline const QString SETUP_GUIDE_LOCAL_CONTAINER =
        QStringLiteral("https://docs.vantora.invalid/setup-guide/#local-container");
    static constexpr bool DISPLAY_TUTORIAL_IN_BROWSER = true;
};

// Site pages and the worker image.
struct DeploymentUrls {
    static inline const QString HOME_PAGE = QStringLiteral("https://www.vantora.invalid");
    static inline const QString WORKER_IMAGE_REF = QStringLiteral("vantora/worker");
    // Where a newer application is downloaded.
    static inline const QString DOWNLOAD_PAGE = QStringLiteral("https://www.vantora.invalid/get-started/");
    // Pages the settings forms link to (the forms hold the same text; a test compares them).
    static inline const QString CLOUD_PAGE = QStringLiteral("https://www.vantora.invalid/cloud/");
    static inline const QString CLOUD_COMPARE_PAGE = QStringLiteral("https://www.vantora.invalid/cloud/#compare");
    static inline const QString AWS_SIGNUP_PAGE = QStringLiteral("https://portal.aws.amazon.com/billing/signup");
    static inline const QString DOCKER_DESKTOP_INSTALL_PAGE = QStringLiteral("https://www.docker.com/products/docker-desktop/");
    // Larger worker capacities than a cluster offers; the guide to the workers tab.
    static inline const QString CAPACITY_ALTERNATIVES_PAGE = QStringLiteral("https://www.vantora.invalid/cloud/#capacity");
    static inline const QString WORKERS_GUIDE_PAGE = QStringLiteral("https://docs.vantora.invalid/help/workers");
    static inline const QString PODMAN_DESKTOP_PAGE = QStringLiteral("https://podman-desktop.io/");
};

}  // namespace vantoracore
