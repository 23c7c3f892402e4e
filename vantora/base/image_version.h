#pragma once
// Background check of the worker container image versions that fit this application version.
#include "base/vn_thread.h"

#include "vantoracore/container.h"

#include <memory>
#include <optional>

class GetAvailableContainerImageVersionsThread : public VNThread {
    Q_OBJECT
public:
    explicit GetAvailableContainerImageVersionsThread(QObject* parent, OnFinished on_finished = {},
                                                      std::optional<QString> success_msg = {},
                                                      std::optional<QString> error_msg = {});
    ~GetAvailableContainerImageVersionsThread() override;

    std::unique_ptr<vantoracore::ContainerHelper> container_helper;  // made on the GUI thread, used by _run
    // Read by the owner in its callback. A failed check leaves both as they were: "latest" and none.
    QString latest_suitable_image_v = QStringLiteral("latest");
    std::optional<QString> latest_possible_image_v;

protected:
    void _run() override;
};
