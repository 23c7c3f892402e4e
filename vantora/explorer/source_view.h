#pragma once
// The frame every connection kind builds its view on (Exp2ConnBaseWidget): worker selector, a splitter with
// the kind's navigation pane over the data preview, the selected-key pane and a bottom row with the sampling
// pane left of the OK/Cancel pane. The view only builds and lays out the panes; the kind's pane managers
// decide what they show. And the base of every kind's navigation pane (Exp2ConnNavBaseWidget).
//
// Both are built in two steps: the constructor stores the context, init() runs the steps a kind overrides
// (a virtual call from a constructor would not reach the kind). Whoever constructs one calls init() at once.
#include "explorer/explore_task.h"

#include "vantoracore/defined_connections.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class AppState;
class QSplitter;
class QVBoxLayout;
class QHBoxLayout;
class SamplingSettingsWidget;
class Exp2WorkerNodeWidget;
class Exp2PreviewWidget;
class Exp2SelectedKeyWidget;
class Exp2ActionButtonsWidget;
namespace vantoracore {
class Logger;
class WebsClientManager;
}  // namespace vantoracore

// The views and managers only read the defined connection; its holder may change it (editable).
using DefinedConnectionPtr = std::shared_ptr<const vantoracore::DefinedConnection>;
using WebsClientManagerPtr = std::shared_ptr<vantoracore::WebsClientManager>;

// The navigation pane of a connection kind: the context its content needs, and the pair that shows and hides
// it. Callers hold it as Exp2ConnNavBaseWidget* (never QWidget*), so a kind's own hide/display run.
class Exp2ConnNavBaseWidget : public QWidget {
    Q_OBJECT
public:
    // The base sets no layout and neither shows nor hides the pane.
    Exp2ConnNavBaseWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task,
                          WebsClientManagerPtr webs_client_mgr = nullptr, DefinedConnectionPtr conn = nullptr);

    vantoracore::Logger* logger = nullptr;
    std::shared_ptr<Explore2Task> explore2_task;
    AppState* app_status = nullptr;
    WebsClientManagerPtr webs_client_mgr;  // none for the local disk
    DefinedConnectionPtr conn;             // given by the relational kind only

    virtual void hide();
    virtual void display();
};

class Exp2ConnBaseWidget : public QWidget {
    Q_OBJECT
public:
    // The splitter's two initial sizes; scaled to its height, they give both panes equal shares.
    static constexpr int large_height = 2000;

    // Stores the context and makes the layout and the splitter; the panes come with init().
    Exp2ConnBaseWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task,
                       WebsClientManagerPtr webs_client_mgr = nullptr, DefinedConnectionPtr conn = nullptr);
    ~Exp2ConnBaseWidget() override;

    // Runs the kind's create_widgets, then its register_events. Errors reach the caller.
    void init();

    std::shared_ptr<Explore2Task> explore2_task;
    vantoracore::Logger* logger = nullptr;
    AppState* app_status = nullptr;
    WebsClientManagerPtr webs_client_mgr;
    DefinedConnectionPtr conn;
    QVBoxLayout* conn_vl = nullptr;
    QSplitter* conn_splitter = nullptr;
    // Children of the view (navigation pane and preview: of the splitter). None where a kind leaves one out.
    QPointer<Exp2WorkerNodeWidget> wn_widget;
    QPointer<Exp2PreviewWidget> preview_widget;
    QPointer<SamplingSettingsWidget> sampling_settings_widget;
    QPointer<Exp2SelectedKeyWidget> selected_key_widget;
    QPointer<Exp2ActionButtonsWidget> action_buttons_widget;
    QPointer<Exp2ConnNavBaseWidget> navigation_widget;

    // Builds the panes and lays them out; a kind may extend it or replace it whole.
    virtual void create_widgets();
    // The kind creates its navigation pane under parent and stores it in navigation_widget itself.
    virtual void create_navigation_widgets(QWidget* parent);
    virtual void register_events();

protected:
    QHBoxLayout* bottom_hl = nullptr;
};
