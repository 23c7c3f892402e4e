#pragma once
// File > Export Data driven through the tab as a user drives it: the save dialog, its explorer pick, OK.
#include "sheet_fixture.h"
#include "test_time.h"

#include "dialogs/save_dialog.h"
#include "explorer/explore_task.h"
#include "ui_ui_save_form.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/regions.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QUuid>
#include <QtTest>

namespace vnt_test {

// Exports the tab's data to a new file in its worker's home, picked in the explorer on that worker; true once the
// export has ended, said so and left the file there.
inline bool export_data_on_its_worker(WSTab* tab, ModalWatcher& watcher) {
    using vantoracore::CoreDef;
    const QString out = CoreDef::NODE_HOME_PATH + QStringLiteral("/exports/") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".csv");
    const Explore2Runner replaced = explore2_runner();
    const auto restore = qScopeGuard([&replaced] { explore2_runner() = replaced; });
    const vantoracore::CloudNodePtr on = tab->wsm->node();
    explore2_runner() = [out, on](QWidget*, const std::shared_ptr<Explore2Task>& task) {
        if (!task->can_write()) return std::shared_ptr<Explore2Result>();
        return std::make_shared<Explore2Result>(std::make_shared<vantoracore::NodeFileConnConf>(out), on->region, on);
    };
    int shown = 0;
    watcher.other = [&shown](QWidget* w) {
        auto* dialog = qobject_cast<SaveDialog*>(w);
        if (!dialog) return;
        if (shown++ > 0) {
            dialog->reject();
            return;
        }
        dialog->ui->operation_combo->setCurrentIndex(static_cast<int>(SaveMode::EXPORT_DATA));
        QTest::mouseClick(dialog->ui->output_conn_browse_button, Qt::LeftButton);
        QTimer::singleShot(0, dialog, [dialog] { dialog->ui->buttonBox->button(QDialogButtonBox::Ok)->click(); });
    };
    const qsizetype before = watcher.boxes.size();
    tab->save(QStringLiteral("export_data"));
    const auto said = [&] {
        for (qsizetype i = before; i < watcher.boxes.size(); ++i)
            if (watcher.boxes[i].text.startsWith(QLatin1String("Completed exporting data."))) return true;
        return false;
    };
    const bool done = QTest::qWaitFor([&] { return tab->ready() && said(); }, ms(60000));
    watcher.other = nullptr;
    vantoracore::NodeProvider* provider = vantoracore::provider_for(on->region);
    const QString home = provider ? provider->local_home(*on) : QString();
    return done && !home.isEmpty() && QFile::exists(home + out.mid(CoreDef::NODE_HOME_PATH.size()));
}

}  // namespace vnt_test
