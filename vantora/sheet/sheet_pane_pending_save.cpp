// Handlers not yet written (saving, worker configuration); each is replaced by its real definition.
#include "sheet/sheet_pane.h"

void WSTab::_on_cloud_worker_config_clicked() {}
void WSTab::start_cloud_worker_config_task(CloudWorkerConfigTask) {}
void WSTab::_on_cloud_reload() {}
void WSTab::save(const QString&) {}
