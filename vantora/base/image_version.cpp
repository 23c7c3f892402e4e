/*
 * Asks the container helper which image tags fit the application's version and leaves the answer
 * in two fields for the owner to read.
 */
#include "base/image_version.h"

#include "base/shared.h"

GetAvailableContainerImageVersionsThread::GetAvailableContainerImageVersionsThread(
    QObject* parent, OnFinished on_finished, std::optional<QString> success_msg, std::optional<QString> error_msg)
    : VNThread(parent, std::move(on_finished), std::move(success_msg), std::move(error_msg)) {
    container_helper = vantoracore::ContainerHelper::create();
    latest_suitable_image_v = QStringLiteral("latest");
    latest_possible_image_v.reset();
}

GetAvailableContainerImageVersionsThread::~GetAvailableContainerImageVersionsThread() = default;

void GetAvailableContainerImageVersionsThread::_run() {
    // Both fields change only once the call has returned its pair.
    auto [suitable, possible] = container_helper->get_image_tags(QString(AppDef::APP_VERSION));
    // The pair was unpacked into locals of this call, so both values can be moved into the fields
    // instead of copied.
    latest_suitable_image_v = std::move(suitable);
    latest_possible_image_v = std::move(possible);
}
