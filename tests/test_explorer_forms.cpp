// The generated forms of the explorer: the panel, its panes, the two connection dialogs and the navigators.
// Each form is described object by object (class, parent, place, size policy, sizes, texts, flags) and checked
// against a fresh build; then each form as a whole: its members, creation and focus order, texts that no
// translator and no retranslateUi touches, and how its layouts share out space once shown.
#include "everything_translator.h"
#include "test_common.h"

#include "base/asset_bundle.h"

#include "ui_ui_explorer_actions_form.h"
#include "ui_ui_explorer_bucket_browser_form.h"
#include "ui_ui_explorer_bucket_source_form.h"
#include "ui_ui_explorer_disk_browser_form.h"
#include "ui_ui_explorer_panel_form.h"
#include "ui_ui_explorer_preview_form.h"
#include "ui_ui_explorer_selected_key_form.h"
#include "ui_ui_explorer_connection_tree_form.h"
#include "ui_ui_explorer_sql_browser_form.h"
#include "ui_ui_explorer_sql_source_form.h"
#include "ui_ui_explorer_folder_tree_form.h"
#include "ui_ui_explorer_worker_browser_form.h"
#include "ui_ui_explorer_worker_selector_form.h"

#include <QTranslator>
#include <QtWidgets>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

// One form set up on a fresh top widget, with the form's members by name.
struct Form {
    // The whole widget tree hangs from this pointer. Members are destroyed in reverse order of
    // declaration, so the callback, the raw pointers and the Ui object go first and the widgets
    // they point to go last.
    std::unique_ptr<QWidget> top;
    // The static type is erased so that one Form can hold any of the generated Ui classes; the
    // shared pointer still remembers the right deleter. A test that wants the members back casts
    // with static_cast to the class build() used for that form name, and nothing checks that cast.
    std::shared_ptr<void> ui;
    // Raw pointers into the tree under `top`, keyed by member name. The map iterates in sorted
    // order, which whole_form() relies on when it compares the keys with a sorted list of row
    // names.
    std::map<QString, QObject*> members;
    // Shares ownership of the Ui object but holds the top widget as a plain pointer, so it must
    // not be called once `top` has been destroyed.
    std::function<void()> retranslate;
};

// Records a Ui member under its own spelling, taking `f` and `ui` from the calling scope. A member
// dropped or renamed in a form breaks the build here, while one added to a form shows up in
// whole_form(), which looks for named objects that have no row.
#define M(x) f.members[QStringLiteral(#x)] = ui->x

// Builds the form on a widget of type Top and moves the result into `f`. Top has to suit the
// parameter of the form's setupUi, so the two connection dialogs ask for QDialog and the rest take
// the QWidget default. The typed Ui pointer is returned so that M can reach its members.
template <typename Ui, typename Top = QWidget>
std::shared_ptr<Ui> set_up(Form& f) {
    auto top = std::make_unique<Top>();
    auto ui = std::make_shared<Ui>();
    ui->setupUi(top.get());
    // The address is captured before `top` is moved from, because afterwards the local pointer is
    // null. Moving a unique_ptr leaves the widget where it is, so the captured address stays valid
    // inside the Form.
    f.retranslate = [ui, t = top.get()] { ui->retranslateUi(t); };
    f.top = std::move(top);
    f.ui = ui;
    return ui;
}

// Maps a form name to its Ui class and lists its members for lookup. The tests call this anew for
// each row, so a widget altered by one check can't influence the next. A name that matches no
// branch gives a Form with a null top widget and no callback, hence names must come from the set
// in kForms.
Form build(const QString& which) {
    Form f;
    if (which == QLatin1String("panel")) {
        auto ui = set_up<Ui::exp2_panel_form>(f);
        M(exp2_panel_vl), M(main_splitter), M(conn_tree_container), M(conn_tree_container_vl), M(conn_right_pane),
            M(horizontalLayout_2), M(conn_left_pane_controller_button), M(conn_container), M(conn_container_vl),
            M(please_select_label);
    } else if (which == QLatin1String("peek")) {
        auto ui = set_up<Ui::exp2_peek_form>(f);
        M(widget_vertical_Layout), M(main_vertical_layout), M(read_all_columns_check), M(selected_columns_label),
            M(table_view), M(text_edit), M(loading_label);
    } else if (which == QLatin1String("worker")) {
        auto ui = set_up<Ui::exp2_worker_form>(f);
        M(exp2_wn_vl), M(horizontalLayout), M(conn_img_label), M(conn_description_label), M(wn_label),
            M(worker_node_combo), M(cloud_worker_help_button);
    } else if (which == QLatin1String("actions")) {
        auto ui = set_up<Ui::exp2_actions_form>(f);
        M(horizontalLayout), M(button_box);
    } else if (which == QLatin1String("selection")) {
        auto ui = set_up<Ui::exp2_selection_form>(f);
        M(horizontalLayout), M(selected_key_line_edit);
    } else if (which == QLatin1String("source_tree")) {
        auto ui = set_up<Ui::exp2_source_tree_form>(f);
        M(verticalLayout);
    } else if (which == QLatin1String("bucket_source")) {
        // Made on a real QDialog, which is what lets bucket_dialog_inputs() cast the top widget
        // down and read its result code.
        auto ui = set_up<Ui::exp2_bucket_source_form_base, QDialog>(f);
        M(gridLayout_2), M(gridLayout), M(button_box), M(region_label), M(bucket_combo), M(region_combo),
            M(conn_name_line_edit), M(aws_secret_key_edit), M(conn_tree_path_label), M(aws_access_key_label),
            M(aws_region_combo), M(aws_access_key_edit), M(conn_name_label), M(conn_tree_path_line_edit),
            M(buket_label), M(aws_region_label), M(aws_secret_key_label), M(readonly_check), M(horizontalLayout),
            M(conn_img_label), M(conn_title_label), M(endpoint_label), M(endpoint_edit), M(path_style_check);
    } else if (which == QLatin1String("sql_browser")) {
        auto ui = set_up<Ui::exp2_sql_browser_form_widget>(f);
        M(verticalLayout), M(horizontalLayout_2), M(horizontalLayout), M(verticalLayout_2), M(header_label),
            M(destination_table_edit), M(sql_query_text_edit), M(run_query_button), M(search_tables_button),
            M(bottom_spacer_widget);
    } else if (which == QLatin1String("sql_source")) {
        auto ui = set_up<Ui::exp2_sql_source_form_base, QDialog>(f);
        M(verticalLayout), M(horizontalLayout), M(conn_img_label), M(conn_title_label), M(gridLayout),
            M(conn_tree_path_label), M(conn_tree_path_line_edit), M(readonly_check), M(conn_name_line_edit),
            M(region_label), M(region_combo), M(conn_name_label);
    } else if (which == QLatin1String("bucket_browser")) {
        auto ui = set_up<Ui::exp2_bucket_browser_form_widget>(f);
        M(exp2_bucket_nav_vl), M(loading_label);
    } else if (which == QLatin1String("disk_browser")) {
        auto ui = set_up<Ui::exp2_disk_browser_form_widget>(f);
        M(exp2_disk_nav_vl);
    } else if (which == QLatin1String("tree_browser")) {
        auto ui = set_up<Ui::exp2_tree_browser_form_widget>(f);
        M(exp2_disk_nav_vl);
    } else if (which == QLatin1String("worker_browser")) {
        auto ui = set_up<Ui::exp2_worker_browser_form_widget>(f);
        M(exp2_node_file_nav_vl);
    }
    return f;
}
#undef M

// The names that whole_form() runs through. A new entry needs a branch in build(), rows in
// objects_of() and a chain in focus_chain_of(); the last of these throws for a name it doesn't
// hold.
const QStringList kForms = {"panel",         "peek",        "worker",     "actions",        "selection",
                            "source_tree",   "bucket_source", "sql_browser", "sql_source",   "bucket_browser",
                            "disk_browser",  "tree_browser", "worker_browser"};

// One object of a form as the form builds it. `place` is "top" (the top widget), "layout of W", "L[i]" (item i
// of box layout L), "G(r,c)" (a cell of grid layout G) or "S[i]" (pane i of splitter S). Layouts give "margins"
// ("l,t,r,b", "s" for the style's default) and "spacing" ("s": the style's or the enclosing layout's); widgets
// give their size policy as "H,V". Every other entry of `props` is a property, or one of: size, align (the
// layout item's alignment), icon (the one image's resource path), items (combo entries), count (layout items),
// kerning, vsection (rows' default height), sizeHint (spacers).
struct Obj {
    // An empty name marks a spacer, which is no QObject and can be found by place alone. `parent`
    // is the QObject parent: for a nested layout that is the enclosing layout, but for a widget
    // inside it, it is the widget that carries the outermost layout, because layouts don't become
    // parents of widgets.
    QString name, cls, parent, place, policy;
    // Entries left out are not ignored: check_object() compares sizes, tool tip, style sheet,
    // alignment, font and button icon with Qt's defaults when a row doesn't mention them.
    QVariantMap props;
};

using Props = QVariantMap;
// Wraps an enum or flags value with its own meta type. Put into the map directly, an unscoped enum
// would decay to a plain int and lose the type that same() and shown() look at.
template <typename T>
QVariant v(T x) {
    return QVariant::fromValue(x);
}
// The maximum size of a widget on which no maximum was set, and thus the expected value for rows
// without a maximumSize entry.
const QSize kMaxSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);

// A row for a stretch item. Name, class parent and similar fields have no meaning for it, so
// check_object() compares just the place, the policy and this one hint.
Obj spacer(const QString& place, const QString& policy, QSize hint) {
    return {QString(), QStringLiteral("QSpacerItem"), QString(), place, policy, {{"sizeHint", hint}}};
}

// Compared as a whole with the help button's tool tip, so the blank lines and the space before the
// first line break are part of the expected value.
const QString kHelp = QStringLiteral(
    "You can think of Ruzid Ivedurs as \"instant and disposable computers\" dedicated to you in the cloud. \n\n"
    "They perform advanced functionality that the Vantora AI App cannot perform by itself.\n\n"
    "You can use multiple Vantora AI Ruzid Ivedurs at the same time, and in different sizes too.\n\n"
    "Ruzid Ivedurs dispose of themselves when they are idle, or you can terminate them manually.");

// Rows in creation order.
std::vector<Obj> objects_of(const QString& which) {
    // Besides being expected values, the rows feed whole_form(): their names must be the complete
    // set of named objects, and their order the order of child widgets. Inserting a row at a
    // convenient spot instead of where the form creates the object therefore fails there.
    const QString top_w = QStringLiteral("QWidget");
    // The two panes have the splitter as parent and are looked up through it rather than through a
    // layout. The toggle button's minimum and maximum are equal, which pins it to 16 by 147, the
    // same as its icon size. conn_tree_container_vl is expected empty, with count 0.
    if (which == QLatin1String("panel"))
        return {
            {"exp2_panel", top_w, "", "top", "Preferred,Preferred", {{"size", QSize(637, 675)}, {"windowTitle", "Form"}}},
            {"exp2_panel_vl", "QVBoxLayout", "exp2_panel", "layout of exp2_panel", "",
             {{"margins", "0,0,0,0"}, {"spacing", "0"}, {"count", 1}}},
            {"main_splitter", "QSplitter", "exp2_panel", "exp2_panel_vl[0]", "Expanding,Preferred",
             {{"orientation", v(Qt::Horizontal)}, {"count", 2}}},
            {"conn_tree_container", top_w, "main_splitter", "main_splitter[0]", "Expanding,Expanding",
             {{"minimumSize", QSize(50, 0)}}},
            {"conn_tree_container_vl", "QVBoxLayout", "conn_tree_container", "layout of conn_tree_container", "",
             {{"margins", "0,0,0,0"}, {"spacing", "0"}, {"count", 0}}},
            {"conn_right_pane", top_w, "main_splitter", "main_splitter[1]", "Preferred,Preferred", {}},
            {"horizontalLayout_2", "QHBoxLayout", "conn_right_pane", "layout of conn_right_pane", "",
             {{"margins", "0,0,0,0"}, {"spacing", "0"}, {"count", 2}}},
            {"conn_left_pane_controller_button", "QToolButton", "conn_right_pane", "horizontalLayout_2[0]", "Fixed,Fixed",
             {{"align", v(Qt::Alignment(Qt::AlignTop))},
              {"minimumSize", QSize(16, 147)},
              {"maximumSize", QSize(16, 147)},
              {"kerning", true},
              {"toolTip", "Show / Hide Connections"},
              {"styleSheet", "border: none; padding: 0px; margin: 0px;"},
              {"text", ""},
              {"icon", ":/rc/img/other/exp_divider_light_right.png"},
              {"iconSize", QSize(16, 147)},
              {"toolButtonStyle", v(Qt::ToolButtonIconOnly)},
              {"autoRaise", false},
              {"arrowType", v(Qt::NoArrow)}}},
            {"conn_container", top_w, "conn_right_pane", "horizontalLayout_2[1]", "Preferred,Preferred", {}},
            {"conn_container_vl", "QVBoxLayout", "conn_container", "layout of conn_container", "",
             {{"margins", "0,0,0,0"}, {"spacing", "0"}, {"count", 1}}},
            {"please_select_label", "QLabel", "conn_container", "conn_container_vl[0]", "Fixed,Fixed",
             {{"align", v(Qt::Alignment(Qt::AlignHCenter | Qt::AlignVCenter))},
              {"text", "Please select connection"},
              {"alignment", v(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter))},
              {"wordWrap", false}}},
        };
    // The literal 12 in the outer margins relies on the style's own margin being some other
    // number, since margins_of() prints a side equal to the style's as "s". All five widgets sit
    // in the inner layout yet have the top widget as parent.
    if (which == QLatin1String("peek"))
        return {
            {"exp2_peek_widget", top_w, "", "top", "Expanding,Expanding",
             {{"size", QSize(1026, 698)}, {"windowTitle", ""}, {"autoFillBackground", true}}},
            {"widget_vertical_Layout", "QVBoxLayout", "exp2_peek_widget", "layout of exp2_peek_widget", "",
             {{"margins", "12,12,12,0"}, {"spacing", "0"}, {"count", 1}}},
            {"main_vertical_layout", "QVBoxLayout", "widget_vertical_Layout", "widget_vertical_Layout[0]", "",
             {{"margins", "0,0,0,0"}, {"spacing", "s"}, {"count", 5}}},
            {"read_all_columns_check", "QCheckBox", "exp2_peek_widget", "main_vertical_layout[0]", "Minimum,Fixed",
             {{"text", "Read all columns"}, {"checked", true}}},
            {"selected_columns_label", "QLabel", "exp2_peek_widget", "main_vertical_layout[1]", "Preferred,Fixed",
             {{"text", "Please select columns below. You can click and drag on column names to select multiple"},
              {"wordWrap", true}}},
            {"table_view", "QTableView", "exp2_peek_widget", "main_vertical_layout[2]", "Expanding,Expanding",
             {{"sizeAdjustPolicy", v(QAbstractScrollArea::AdjustToContents)},
              {"selectionMode", v(QAbstractItemView::MultiSelection)},
              {"selectionBehavior", v(QAbstractItemView::SelectColumns)},
              {"vsection", 24}}},
            {"text_edit", "QTextEdit", "exp2_peek_widget", "main_vertical_layout[3]", "Expanding,Expanding",
             {{"minimumSize", QSize(0, 300)},
              {"mouseTracking", false},
              {"acceptDrops", false},
              {"sizeAdjustPolicy", v(QAbstractScrollArea::AdjustToContents)},
              {"readOnly", false},
              {"textInteractionFlags", v(Qt::TextInteractionFlags(Qt::TextEditable | Qt::TextSelectableByMouse))},
              {"placeholderText", ""},
              {"plainText", ""}}},
            {"loading_label", "QLabel", "exp2_peek_widget", "main_vertical_layout[4]", "Expanding,Expanding",
             {{"text", "Loading..."}, {"alignment", v(Qt::Alignment(Qt::AlignCenter))}}},
        };
    // The inner count of 7 is five widgets plus two spacers: a fixed one of 10 pixels in front of
    // the icon and an expanding one between description and label. worker_strip_when_wide()
    // derives its pixel positions from the margins 5 and 17 and from that fixed spacer.
    if (which == QLatin1String("worker"))
        return {
            {"exp2_wn_widget", top_w, "", "top", "Preferred,Preferred", {{"size", QSize(746, 37)}, {"windowTitle", "Form"}}},
            {"exp2_wn_vl", "QVBoxLayout", "exp2_wn_widget", "layout of exp2_wn_widget", "",
             {{"margins", "5,5,17,0"}, {"spacing", "s"}, {"count", 1}}},
            {"horizontalLayout", "QHBoxLayout", "exp2_wn_vl", "exp2_wn_vl[0]", "",
             {{"margins", "0,0,0,0"}, {"spacing", "s"}, {"count", 7}}},
            spacer("horizontalLayout[0]", "Fixed,Minimum", QSize(10, 20)),
            {"conn_img_label", "QLabel", "exp2_wn_widget", "horizontalLayout[1]", "Fixed,Fixed", {{"text", "conn_img"}}},
            {"conn_description_label", "QLabel", "exp2_wn_widget", "horizontalLayout[2]", "Preferred,Fixed",
             {{"text", "conn_description"}}},
            spacer("horizontalLayout[3]", "Expanding,Minimum", QSize(1, 20)),
            {"wn_label", "QLabel", "exp2_wn_widget", "horizontalLayout[4]", "Fixed,Fixed", {{"text", "Ruzid Ivedur"}}},
            {"worker_node_combo", "QComboBox", "exp2_wn_widget", "horizontalLayout[5]", "Preferred,Fixed",
             {{"sizeAdjustPolicy", v(QComboBox::AdjustToContents)}, {"editable", false}, {"items", QStringList()}}},
            {"cloud_worker_help_button", "QToolButton", "exp2_wn_widget", "horizontalLayout[6]", "Fixed,Fixed",
             {{"toolTip", kHelp}, {"text", "?"}, {"autoRaise", false}}},
        };
    // The Ok and Cancel buttons get no rows of their own. They are created by the button box, are
    // expected to carry no form name, and are covered through the standardButtons flags.
    if (which == QLatin1String("actions"))
        return {
            {"exp2_action_buttons_widget", top_w, "", "top", "Preferred,Preferred",
             {{"size", QSize(176, 44)}, {"windowTitle", "Form"}}},
            {"horizontalLayout", "QHBoxLayout", "exp2_action_buttons_widget", "layout of exp2_action_buttons_widget", "",
             {{"margins", "s,s,s,s"}, {"spacing", "s"}, {"count", 1}}},
            {"button_box", "QDialogButtonBox", "exp2_action_buttons_widget", "horizontalLayout[0]", "Fixed,Fixed",
             {{"standardButtons", v(QDialogButtonBox::StandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel))},
              {"orientation", v(Qt::Horizontal)}}},
        };
    // 32767 is QLineEdit's default length limit, so the entry asserts that the form sets no
    // tighter one.
    if (which == QLatin1String("selection"))
        return {
            {"exp2_selected_key_widget", top_w, "", "top", "Preferred,Preferred",
             {{"size", QSize(345, 45)}, {"windowTitle", "Form"}}},
            {"horizontalLayout", "QHBoxLayout", "exp2_selected_key_widget", "layout of exp2_selected_key_widget", "",
             {{"margins", "s,s,s,s"}, {"spacing", "s"}, {"count", 1}}},
            {"selected_key_line_edit", "QLineEdit", "exp2_selected_key_widget", "horizontalLayout[0]", "Expanding,Fixed",
             {{"text", ""}, {"readOnly", false}, {"placeholderText", ""}, {"maxLength", 32767}}},
        };
    // An empty layout filled from outside: count 0 asserts that the form puts nothing in it.
    if (which == QLatin1String("source_tree"))
        return {
            {"exp2_source_tree_widget", top_w, "", "top", "Expanding,Expanding",
             {{"size", QSize(265, 461)}, {"windowTitle", "Form"}}},
            {"verticalLayout", "QVBoxLayout", "exp2_source_tree_widget", "layout of exp2_source_tree_widget", "",
             {{"margins", "0,0,0,0"}, {"spacing", "s"}, {"count", 0}}},
        };
    // Rows follow creation order and not the visual order, which is why the endpoint fields and
    // the button box precede the region field of grid row 0. Sorting them by cell would break the
    // child order check in whole_form().
    if (which == QLatin1String("bucket_source")) {
        const QString d = QStringLiteral("exp2_bucket_conn_dialog_base");
        // The outer grid stacks the title strip at (0,0) over the field grid at (1,0). The field
        // grid has 11 rows of 2 cells, and rows 2, 9 and 10 leave their left cell empty, so 22 - 3
        // gives the count of 19. bucket_combo starts with one empty entry and thus index 0,
        // whereas the two region combos start with no entries.
        return {
            {d, "QDialog", "", "top", "Preferred,Preferred", {{"size", QSize(492, 411)}, {"windowTitle", "S3 Connection"}}},
            {"gridLayout_2", "QGridLayout", d, "layout of " + d, "", {{"margins", "s,s,s,s"}, {"spacing", "s"}, {"count", 2}, {"rowCount", 2}, {"columnCount", 1}}},
            {"gridLayout", "QGridLayout", "gridLayout_2", "gridLayout_2(1,0)", "",
             {{"margins", "0,0,0,0"}, {"spacing", "s"}, {"count", 19}, {"rowCount", 11}, {"columnCount", 2}}},
            // The endpoint of an S3-compatible store, and its addressing.
            {"endpoint_label", "QLabel", d, "gridLayout(8,0)", "Preferred,Preferred", {{"text", "Endpoint:"}}},
            {"endpoint_edit", "QLineEdit", d, "gridLayout(8,1)", "Expanding,Fixed",
             {{"text", ""}, {"placeholderText", "(Optional) An S3-compatible store, e.g. http://127.0.0.1:9000"}, {"echoMode", v(QLineEdit::Normal)}}},
            {"path_style_check", "QCheckBox", d, "gridLayout(9,1)", "Minimum,Fixed", {{"text", "Path-style addressing"}, {"checked", true}}},
            {"button_box", "QDialogButtonBox", d, "gridLayout(10,1)", "Expanding,Fixed",
             {{"standardButtons", v(QDialogButtonBox::StandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel))},
              {"orientation", v(Qt::Horizontal)}}},
            {"region_label", "QLabel", d, "gridLayout(0,0)", "Preferred,Preferred", {{"text", "Cloud Region:"}}},
            {"bucket_combo", "QComboBox", d, "gridLayout(7,1)", "Preferred,Fixed",
             {{"editable", true}, {"items", QStringList{""}}, {"currentIndex", 0}, {"currentText", ""}}},
            {"region_combo", "QComboBox", d, "gridLayout(0,1)", "Preferred,Fixed", {{"editable", false}, {"items", QStringList()}}},
            {"conn_name_line_edit", "QLineEdit", d, "gridLayout(1,1)", "Expanding,Fixed",
             {{"text", ""}, {"placeholderText", ""}, {"echoMode", v(QLineEdit::Normal)}}},
            {"aws_secret_key_edit", "QLineEdit", d, "gridLayout(5,1)", "Expanding,Fixed",
             {{"text", ""}, {"placeholderText", ""}, {"echoMode", v(QLineEdit::Password)}}},
            {"conn_tree_path_label", "QLabel", d, "gridLayout(3,0)", "Preferred,Preferred", {{"text", "Navigation path:"}}},
            {"aws_access_key_label", "QLabel", d, "gridLayout(4,0)", "Preferred,Preferred", {{"text", "Access key ID:"}}},
            {"aws_region_combo", "QComboBox", d, "gridLayout(6,1)", "Expanding,Fixed",
             {{"editable", false}, {"items", QStringList()}}},
            {"aws_access_key_edit", "QLineEdit", d, "gridLayout(4,1)", "Expanding,Fixed",
             {{"text", ""}, {"placeholderText", ""}, {"echoMode", v(QLineEdit::Normal)}}},
            {"conn_name_label", "QLabel", d, "gridLayout(1,0)", "Preferred,Preferred", {{"text", "Name:"}}},
            {"conn_tree_path_line_edit", "QLineEdit", d, "gridLayout(3,1)", "Expanding,Fixed",
             {{"text", ""}, {"placeholderText", "(Optional) E.g. Finance/Sales/Q4"}, {"echoMode", v(QLineEdit::Normal)}}},
            {"buket_label", "QLabel", d, "gridLayout(7,0)", "Fixed,Fixed", {{"text", "Bucket:"}}},
            {"aws_region_label", "QLabel", d, "gridLayout(6,0)", "Preferred,Preferred", {{"text", "AWS Region:"}}},
            {"aws_secret_key_label", "QLabel", d, "gridLayout(5,0)", "Preferred,Preferred", {{"text", "Secret access key:"}}},
            {"readonly_check", "QCheckBox", d, "gridLayout(2,1)", "Minimum,Fixed",
             {{"text", "Read-only connection"}, {"checked", false}}},
            {"horizontalLayout", "QHBoxLayout", "gridLayout_2", "gridLayout_2(0,0)", "",
             {{"margins", "0,0,0,0"}, {"spacing", "s"}, {"count", 3}}},
            {"conn_img_label", "QLabel", d, "horizontalLayout[0]", "Preferred,Fixed", {{"text", "conn_img_label"}}},
            {"conn_title_label", "QLabel", d, "horizontalLayout[1]", "Preferred,Fixed", {{"text", "S3 Connection"}}},
            spacer("horizontalLayout[2]", "Expanding,Minimum", QSize(40, 20)),
        };
    }
    // bottom_spacer_widget is a real widget with a layout and a stretch item of its own. That is
    // why verticalLayout_2 expects the style's margins while the two horizontal layouts, nested in
    // verticalLayout, expect zeros.
    if (which == QLatin1String("sql_browser")) {
        const QString t = QStringLiteral("exp2_sql_nav_widget");
        return {
            {t, top_w, "", "top", "Preferred,Preferred", {{"size", QSize(340, 204)}, {"windowTitle", "Form"}}},
            {"verticalLayout", "QVBoxLayout", t, "layout of " + t, "", {{"margins", "s,s,s,s"}, {"spacing", "s"}, {"count", 4}}},
            {"horizontalLayout_2", "QHBoxLayout", "verticalLayout", "verticalLayout[0]", "",
             {{"margins", "0,0,0,0"}, {"spacing", "s"}, {"count", 3}}},
            {"header_label", "QLabel", t, "horizontalLayout_2[0]", "Fixed,Fixed", {{"text", "Header"}}},
            {"destination_table_edit", "QLineEdit", t, "horizontalLayout_2[1]", "Preferred,Fixed",
             {{"minimumSize", QSize(250, 0)}, {"maximumSize", QSize(350, QWIDGETSIZE_MAX)}, {"text", ""}, {"placeholderText", ""}}},
            spacer("horizontalLayout_2[2]", "Expanding,Minimum", QSize(10, 20)),
            {"sql_query_text_edit", "QTextEdit", t, "verticalLayout[1]", "Expanding,Expanding",
             {{"plainText", ""}, {"placeholderText", ""}, {"readOnly", false}}},
            {"horizontalLayout", "QHBoxLayout", "verticalLayout", "verticalLayout[2]", "",
             {{"margins", "0,0,0,0"}, {"spacing", "s"}, {"count", 3}}},
            {"run_query_button", "QPushButton", t, "horizontalLayout[0]", "Fixed,Fixed",
             {{"text", "Run Query"}, {"icon", ":/rc/img/toolbar/sql.png"}}},
            {"search_tables_button", "QPushButton", t, "horizontalLayout[1]", "Fixed,Fixed",
             {{"text", "Search Tables"}, {"icon", ":/rc/img/other/search.png"}}},
            spacer("horizontalLayout[2]", "Expanding,Minimum", QSize(40, 20)),
            {"bottom_spacer_widget", top_w, t, "verticalLayout[3]", "Preferred,Preferred", {}},
            {"verticalLayout_2", "QVBoxLayout", "bottom_spacer_widget", "layout of bottom_spacer_widget", "",
             {{"margins", "s,s,s,s"}, {"spacing", "s"}, {"count", 1}}},
            spacer("verticalLayout_2[0]", "Minimum,Expanding", QSize(20, 40)),
        };
    }
    if (which == QLatin1String("sql_source")) {
        const QString d = QStringLiteral("exp2_sql_conn_dialog_base");
        // The grid holds 7 widgets in 4 rows of 2 cells, with (2,0) empty. The row count of 4
        // matters beyond this table: relational_grid_takes_user_rows() adds a field at row 4 and
        // expects it to be the next free one.
        return {
            {d, "QDialog", "", "top", "Preferred,Preferred",
             {{"size", QSize(440, 180)}, {"windowTitle", "Relational Database Connection"}}},
            {"verticalLayout", "QVBoxLayout", d, "layout of " + d, "", {{"margins", "s,s,s,s"}, {"spacing", "s"}, {"count", 3}}},
            {"horizontalLayout", "QHBoxLayout", "verticalLayout", "verticalLayout[0]", "",
             {{"margins", "0,0,0,0"}, {"spacing", "s"}, {"count", 3}}},
            {"conn_img_label", "QLabel", d, "horizontalLayout[0]", "Preferred,Fixed", {{"text", "conn_img_label"}}},
            {"conn_title_label", "QLabel", d, "horizontalLayout[1]", "Preferred,Fixed", {{"text", "conn_title_label"}}},
            spacer("horizontalLayout[2]", "Expanding,Minimum", QSize(40, 20)),
            {"gridLayout", "QGridLayout", "verticalLayout", "verticalLayout[1]", "",
             {{"margins", "0,0,0,0"}, {"spacing", "s"}, {"count", 7}, {"rowCount", 4}, {"columnCount", 2}}},
            {"conn_tree_path_label", "QLabel", d, "gridLayout(3,0)", "Preferred,Preferred", {{"text", "Navigation path:"}}},
            {"conn_tree_path_line_edit", "QLineEdit", d, "gridLayout(3,1)", "Expanding,Fixed",
             {{"text", ""}, {"placeholderText", "(Optional) E.g. Finance/Sales/Q4"}, {"echoMode", v(QLineEdit::Normal)}}},
            {"readonly_check", "QCheckBox", d, "gridLayout(2,1)", "Minimum,Fixed",
             {{"text", "Read-only connection"}, {"checked", false}}},
            {"conn_name_line_edit", "QLineEdit", d, "gridLayout(1,1)", "Expanding,Fixed",
             {{"text", ""}, {"placeholderText", ""}, {"echoMode", v(QLineEdit::Normal)}}},
            {"region_label", "QLabel", d, "gridLayout(0,0)", "Preferred,Preferred", {{"text", "Cloud Region:"}}},
            {"region_combo", "QComboBox", d, "gridLayout(0,1)", "Preferred,Fixed", {{"editable", false}, {"items", QStringList()}}},
            {"conn_name_label", "QLabel", d, "gridLayout(1,0)", "Preferred,Preferred", {{"text", "Name:"}}},
            spacer("verticalLayout[2]", "Minimum,Expanding", QSize(20, 40)),
        };
    }
    // Top and bottom margins are set to zero by the form, the side margins are left to the style.
    // The loading label takes index 0, so widgets appended later start at index 1.
    if (which == QLatin1String("bucket_browser"))
        return {
            {"exp2_bucket_nav_widget", top_w, "", "top", "Preferred,Preferred",
             {{"size", QSize(482, 108)}, {"windowTitle", "Form"}}},
            {"exp2_bucket_nav_vl", "QVBoxLayout", "exp2_bucket_nav_widget", "layout of exp2_bucket_nav_widget", "",
             {{"margins", "s,0,s,0"}, {"spacing", "s"}, {"count", 1}}},
            {"loading_label", "QLabel", "exp2_bucket_nav_widget", "exp2_bucket_nav_vl[0]", "Expanding,Expanding",
             {{"text", "Loading..."}, {"alignment", v(Qt::Alignment(Qt::AlignCenter))}}},
        };
    if (which == QLatin1String("disk_browser"))
        return {
            {"exp2_disk_nav_widget", top_w, "", "top", "Preferred,Preferred",
             {{"size", QSize(378, 35)}, {"windowTitle", "Form"}}},
            {"exp2_disk_nav_vl", "QVBoxLayout", "exp2_disk_nav_widget", "layout of exp2_disk_nav_widget", "",
             {{"margins", "12,0,12,0"}, {"spacing", "0"}, {"count", 0}}},
        };
    // The layout has the same name as the one in the disk form. Names need to be unique within one
    // form only, because lookups start at that form's top widget.
    if (which == QLatin1String("tree_browser"))
        return {
            {"exp2_tree_view_nav_widget", top_w, "", "top", "Preferred,Preferred",
             {{"size", QSize(400, 300)}, {"windowTitle", "Form"}}},
            {"exp2_disk_nav_vl", "QVBoxLayout", "exp2_tree_view_nav_widget", "layout of exp2_tree_view_nav_widget", "",
             {{"margins", "0,5,0,0"}, {"spacing", "0"}, {"count", 0}}},
        };
    if (which == QLatin1String("worker_browser"))
        return {
            {"exp2_node_file_nav_widget", top_w, "", "top", "Preferred,Preferred",
             {{"size", QSize(371, 33)}, {"windowTitle", "Form"}}},
            {"exp2_node_file_nav_vl", "QVBoxLayout", "exp2_node_file_nav_widget", "layout of exp2_node_file_nav_widget", "",
             {{"margins", "s,0,s,0"}, {"spacing", "s"}, {"count", 0}}},
        };
    // An unknown name yields no rows rather than an error.
    return {};
}

// Writes a policy the way the rows spell it, horizontal first: a widget that expands sideways and
// keeps its preferred height gives "Expanding,Preferred". Going through the enumerator names makes
// a failed comparison readable.
QString policy_of(const QSizePolicy& p) {
    const QMetaEnum e = QMetaEnum::fromType<QSizePolicy::Policy>();
    return QString::fromLatin1(e.valueToKey(p.horizontalPolicy())) + QLatin1Char(',') +
           QString::fromLatin1(e.valueToKey(p.verticalPolicy()));
}

// What a layout without a spacing of its own reports: the style's spacing on a widget, its parent's inside one.
int default_spacing(QLayout* l) {
    // For a nested layout the expected value is whatever the enclosing layout reports, which may
    // itself be inherited. In the worker form, horizontalLayout is compared with the spacing of
    // exp2_wn_vl.
    if (auto* parent_layout = qobject_cast<QLayout*>(l->parent())) return parent_layout->spacing();
    // The reference layout is created on this stack widget, which becomes its parent and deletes
    // it on return. The spacing has to be read while the widget is still alive, as the style is
    // reached through it.
    QWidget fresh;
    // A layout of the same kind is needed, since a style may give different spacings for the two
    // directions. A QGridLayout reports -1 when its horizontal and vertical spacing differ, and
    // the reference grid then reports the same.
    QLayout* ref = qobject_cast<QGridLayout*>(l)    ? static_cast<QLayout*>(new QGridLayout(&fresh))
                   : qobject_cast<QHBoxLayout*>(l) ? static_cast<QLayout*>(new QHBoxLayout(&fresh))
                                                   : static_cast<QLayout*>(new QVBoxLayout(&fresh));
    return ref->spacing();
}

// Renders the margins as a row spells them, in the order left, top, right, bottom. If the style's
// margin were 9, actual margins of 9,0,9,0 would come out as "s,0,s,0". Since a layout reports the
// resolved number, a side set explicitly to the style's value can't be told from an unset one.
QString margins_of(QLayout* l) {
    const QMargins m = l->contentsMargins();
    // A nested layout defaults to zero margins rather than to the style's, so its sides are
    // printed as plain numbers whatever the style says.
    const bool nested = qobject_cast<QLayout*>(l->parent()) != nullptr;
    // For a nested layout this is the widget that holds the outermost layout. The metric is asked
    // for with that widget, because a style may answer differently for a window and for a child.
    QWidget* w = l->parentWidget();
    auto side = [&](int value, QStyle::PixelMetric pm) {
        // A side the form leaves unset resolves to the style's margin on a widget's own layout.
        if (!nested && value == w->style()->pixelMetric(pm, nullptr, w) && value != 0) return QStringLiteral("s");
        // Zero lands here even under a style whose margin is zero, so a "0" in a row keeps
        // matching a side that the form clears.
        return QString::number(value);
    };
    return QStringList{side(m.left(), QStyle::PM_LayoutLeftMargin), side(m.top(), QStyle::PM_LayoutTopMargin),
                       side(m.right(), QStyle::PM_LayoutRightMargin), side(m.bottom(), QStyle::PM_LayoutBottomMargin)}
        .join(QLatin1Char(','));
}

// Enum-valued properties compare by value whichever enum type carries them.
bool same(const QVariant& actual, const QVariant& expected) {
    // Values of one type are compared directly, which settles strings, sizes, booleans and lists
    // that come from the row in the property's own type.
    if (actual.metaType() == expected.metaType()) return actual == expected;
    const bool a_enum = actual.metaType().flags() & QMetaType::IsEnumeration;
    const bool e_enum = expected.metaType().flags() & QMetaType::IsEnumeration;
    // Reached when the types differ. Both sides are reduced to integers, so an enum of value 1
    // equals an int 1 or another enum's 1. The ok flags keep text that isn't a number from being
    // read as 0 and matching a real 0.
    if (a_enum || e_enum || actual.canConvert<qlonglong>()) {
        bool ok_a = false, ok_e = false;
        const qlonglong a = actual.toLongLong(&ok_a), e = expected.toLongLong(&ok_e);
        if (ok_a && ok_e) return a == e;
    }
    return actual.toString() == expected.toString() && actual.typeId() == expected.typeId();
}

// Used for the failure message alone and has no say in the result. Enums print as their number, a
// size as 16x147, and a list joined by bars so that an empty entry stays visible between others.
QString shown(const QVariant& x) {
    if (x.metaType().flags() & QMetaType::IsEnumeration) return QString::number(x.toLongLong());
    if (x.typeId() == QMetaType::QSize) return QStringLiteral("%1x%2").arg(x.toSize().width()).arg(x.toSize().height());
    if (x.typeId() == QMetaType::QStringList) return x.toStringList().join(QLatin1Char('|'));
    return x.toString();
}

// Resolves the two layout forms of `place`: "horizontalLayout[3]" takes the fourth item of a box
// layout, "gridLayout(8,1)" the cell in row 8, column 1. Null stands for an unknown layout, an
// index or cell with no item, or text in neither form; callers verify the pointer and so turn it
// into a test failure.
QLayoutItem* item_at(QWidget* top, const QString& place) {
    static const QRegularExpression box(QStringLiteral("^(\\w+)\\[(\\d+)\\]$"));
    static const QRegularExpression cell(QStringLiteral("^(\\w+)\\((\\d+),(\\d+)\\)$"));
    if (auto m = box.match(place); m.hasMatch()) {
        // QBoxLayout is the common base of the horizontal and vertical layouts, so one lookup
        // serves both. The search is recursive and therefore reaches layouts nested in other
        // layouts.
        auto* l = top->findChild<QBoxLayout*>(m.captured(1));
        return l ? l->itemAt(m.captured(2).toInt()) : nullptr;
    }
    if (auto m = cell.match(place); m.hasMatch()) {
        auto* g = top->findChild<QGridLayout*>(m.captured(1));
        if (!g) return nullptr;
        // itemAtPosition() returns whatever item covers the cell. A widget starting at (8,0) and
        // two columns wide would be returned for (8,1) too, so the span is read below and items
        // larger than one cell are turned down.
        QLayoutItem* item = g->itemAtPosition(m.captured(2).toInt(), m.captured(3).toInt());
        if (!item) return nullptr;
        int r, c, rs, cs;
        g->getItemPosition(g->indexOf(item), &r, &c, &rs, &cs);
        return rs == 1 && cs == 1 ? item : nullptr;
    }
    return nullptr;
}

// Every text the form's widgets show, in tree order.
QStringList texts_of(QWidget* top) {
    // The result is a flat list whose order depends on the tree alone, so two builds of one form
    // can be compared entry by entry. The window title comes first because findChildren() doesn't
    // include the top widget itself.
    QStringList out{top->windowTitle()};
    for (QWidget* w : top->findChildren<QWidget*>()) {
        // Skips helper widgets that Qt creates inside its own controls, such as viewports, which
        // are unnamed or have names beginning with "qt_".
        if (w->objectName().startsWith(QLatin1String("qt_")) || w->objectName().isEmpty()) continue;
        out << w->objectName() + QStringLiteral(" tip:") + w->toolTip();
        // The index test limits the list to properties the class declares. Without it, property()
        // would return an invalid value for the others, and every widget would add meaningless
        // empty strings.
        for (const char* p : {"text", "placeholderText", "plainText", "windowTitle"})
            if (w->metaObject()->indexOfProperty(p) >= 0) out << w->property(p).toString();
        // Combo entries are reachable through the item interface and not through any of the
        // properties above.
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    }
    return out;
}

// The named widgets that take keyboard focus by Tab, in the focus chain from the top widget.
QStringList tab_chain(QWidget* top) {
    QStringList names;
    // The focus chain is a ring, so the walk ends when it comes back to the top widget, which is
    // itself left out.
    for (QWidget* w = top->nextInFocusChain(); w != top; w = w->nextInFocusChain()) {
        // isVisibleTo() asks whether the widget would show if the top widget did. Plain
        // isVisible() would be false for everything here, since the form has not been shown when
        // the chain is read.
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(top)) continue;
        // A button of a dialog button box is listed under the box's name, as the buttons have no
        // names from the form.
        if (auto* box = qobject_cast<QDialogButtonBox*>(w->parentWidget())) names << box->objectName();
        else if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))) names << w->objectName();
    }
    // Ok and Cancel both add "button_box", and the first occurrence is the one kept. The list thus
    // gives the position at which the box is first reached.
    names.removeDuplicates();
    return names;
}

// The directory is relative to the test executable, not to the current directory, so the pictures
// land in the same place however the test is started. mkpath() creates missing parents and accepts
// a directory that exists.
QString shots_dir() {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../form_shots");
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

// Column names and types must agree with the QFETCH lines in check_object(), and the stream order
// below with the order of these columns.
void add_object_rows(const QString& which) {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cls");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QVariantMap>("props");
    for (const Obj& o : objects_of(which)) {
        // A spacer has no name to serve as tag, so it is tagged by position, for example "spacer
        // horizontalLayout[3]". That keeps the tags of one form distinct even with several
        // spacers.
        const QString tag = o.name.isEmpty() ? QStringLiteral("spacer ") + o.place : o.name;
        QTest::newRow(qPrintable(tag)) << which << o.name << o.cls << o.parent << o.place << o.policy << o.props;
    }
}

// Checks one object of a form against its row.
void check_object() {
    QFETCH(QString, form);
    QFETCH(QString, name);
    QFETCH(QString, cls);
    QFETCH(QString, parent);
    QFETCH(QString, place);
    QFETCH(QString, policy);
    QFETCH(QVariantMap, props);
    // A fresh form per row. QVERIFY and QCOMPARE return from this function on failure, and the
    // local Form then frees its widgets.
    Form f = build(form);
    QWidget* top = f.top.get();

    // This branch has to come before the search by name: findChild() with an empty name matches
    // any child, so a spacer row would be compared with some unrelated object.
    if (cls == QLatin1String("QSpacerItem")) {
        QLayoutItem* item = item_at(top, place);
        QVERIFY(item);
        // Null when the item at that place wraps a widget or a layout instead of a spacer.
        QSpacerItem* s = item->spacerItem();
        QVERIFY(s);
        QCOMPARE(s->sizeHint(), props.value(QStringLiteral("sizeHint")).toSize());
        QCOMPARE(policy_of(s->sizePolicy()), policy);
        return;
    }

    // The top widget is taken directly because findChild() searches descendants only.
    QObject* obj = place == QLatin1String("top") ? top : top->findChild<QObject*>(name);
    QVERIFY2(obj, qPrintable(name));
    QCOMPARE(QString::fromLatin1(obj->metaObject()->className()), cls);
    QCOMPARE(obj->objectName(), name);
    if (place == QLatin1String("top")) {
        QVERIFY(!f.members.count(name));  // the form keeps no reference to its top widget
    } else {
        // Checked before at(), which would throw on a missing name. The pointer comparison that
        // follows ties the two naming schemes together: the member called X must be the very
        // object whose objectName is X.
        QVERIFY2(f.members.count(name), qPrintable(name));
        QCOMPARE(f.members.at(name), obj);
        QVERIFY(obj->parent());
        QCOMPARE(obj->parent()->objectName(), parent);
    }

    // Place.
    QLayoutItem* item = nullptr;
    // Three kinds of place are told apart: the layout installed on a widget, a pane of a splitter,
    // and an item in a box or grid layout. The top widget has no place to check.
    if (place.startsWith(QLatin1String("layout of "))) {
        // 10 is the length of "layout of ", so the rest of the string is the owner's name. The
        // owner may be the top widget, which findChild() wouldn't return.
        auto* owner = top->objectName() == place.mid(10) ? top : top->findChild<QWidget*>(place.mid(10));
        QVERIFY(owner);
        QCOMPARE(owner->layout(), obj);
    } else if (place != QLatin1String("top")) {
        // A pane is written just like a box layout item, so the name decides: main_splitter[0]
        // finds a QSplitter, while exp2_panel_vl[0] finds none and goes on to item_at().
        static const QRegularExpression pane(QStringLiteral("^(\\w+)\\[(\\d+)\\]$"));
        const auto m = pane.match(place);
        if (auto* splitter = m.hasMatch() ? top->findChild<QSplitter*>(m.captured(1)) : nullptr) {
            QCOMPARE(splitter->widget(m.captured(2).toInt()), obj);
        } else {
            item = item_at(top, place);
            QVERIFY2(item, qPrintable(place));
            // A widget sits in a layout behind a wrapper item, whereas a nested layout is the item
            // itself, hence the two accessors.
            if (auto* w = qobject_cast<QWidget*>(obj)) QCOMPARE(item->widget(), w);
            else QCOMPARE(item->layout(), obj);
            // A row without an align entry expects no alignment, which means the object fills its
            // cell. The panel's toggle button is an exception with AlignTop: it stays at the top
            // of a taller pane.
            QCOMPARE(item->alignment(), props.value(QStringLiteral("align"), v(Qt::Alignment())).value<Qt::Alignment>());
        }
    }

    if (auto* l = qobject_cast<QLayout*>(obj)) {
        QCOMPARE(margins_of(l), props.value(QStringLiteral("margins")).toString());
        const QString spacing = props.value(QStringLiteral("spacing")).toString();
        // An "s" is resolved at run time against the current style, so the rows hold under styles
        // with different spacings. Anything else is read as a number of pixels.
        QCOMPARE(l->spacing(), spacing == QLatin1String("s") ? default_spacing(l) : spacing.toInt());
        // Spacers and nested layouts count as items too, so an extra spacer, which has no name
        // that whole_form() could find, is noticed here.
        QCOMPARE(l->count(), props.value(QStringLiteral("count")).toInt());
        if (auto* g = qobject_cast<QGridLayout*>(l)) {
            QCOMPARE(g->rowCount(), props.value(QStringLiteral("rowCount")).toInt());
            QCOMPARE(g->columnCount(), props.value(QStringLiteral("columnCount")).toInt());
        }
        // What follows applies to widgets; a layout has no size policy, tool tip or font.
        return;
    }

    // Whatever is neither spacer nor layout must be a widget, or the row is wrong.
    auto* w = qobject_cast<QWidget*>(obj);
    QVERIFY(w);
    QCOMPARE(policy_of(w->sizePolicy()), policy);
    QCOMPARE(w->sizePolicy().horizontalStretch(), 0);
    QCOMPARE(w->sizePolicy().verticalStretch(), 0);
    // What a row does not name keeps Qt's default.
    QCOMPARE(w->minimumSize(), props.value(QStringLiteral("minimumSize"), QSize(0, 0)).toSize());
    QCOMPARE(w->maximumSize(), props.value(QStringLiteral("maximumSize"), kMaxSize).toSize());
    QCOMPARE(w->toolTip(), props.value(QStringLiteral("toolTip")).toString());
    QCOMPARE(w->styleSheet(), props.value(QStringLiteral("styleSheet")).toString());
    // isHidden() reports a widget that was hidden itself, which is what a form could have done.
    // isVisible() would be false for all of them, as the top widget isn't shown; that one does
    // count as hidden, so it is exempt.
    if (w != top) QVERIFY(!w->isHidden());
    QVERIFY(w->isEnabled());
    // The resolve mask has a bit for each font attribute set explicitly. Zero means the widget
    // takes its whole font from its surroundings, so changes to the application font reach it.
    if (!props.contains(QStringLiteral("kerning"))) QCOMPARE(w->font().resolveMask(), 0u);
    // Keeps an unlisted icon from slipping through, as the loop below looks only at keys the row
    // has.
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && !props.contains(QStringLiteral("icon")))
        QVERIFY(b->icon().isNull());

    for (auto it = props.cbegin(); it != props.cend(); ++it) {
        const QString key = it.key();
        // Neither key names a property of the widget: the alignment was compared on the layout
        // item above, and count describes layouts. Left to the last branch, both would fail the
        // property lookup.
        if (key == QLatin1String("align") || key == QLatin1String("count")) continue;
        if (key == QLatin1String("size")) {
            // Given for top widgets alone. It holds because the form has not been shown yet and no
            // layout or window system has had a chance to change the size.
            QCOMPARE(w->size(), it->toSize());
        } else if (key == QLatin1String("kerning")) {
            // A default font but for kerning.
            QCOMPARE(w->font().resolveMask(), uint(QFont::KerningResolved));
            QCOMPARE(w->font().kerning(), it->toBool());
        } else if (key == QLatin1String("icon")) {
            // Loads the expected picture from the resources, so a wrong or missing path fails by
            // itself before the button is looked at.
            const QPixmap image(it->toString());
            QVERIFY2(!image.isNull(), qPrintable(it->toString()));
            const QIcon icon = qobject_cast<QAbstractButton*>(w)->icon();
            QVERIFY(!icon.isNull());
            // One available size equal to the picture's means the icon holds a single image for
            // the normal, off state. The two lines after it make sure that no separate image was
            // registered for the disabled or the checked state.
            QCOMPARE(icon.availableSizes(QIcon::Normal, QIcon::Off), QList<QSize>{image.size()});
            QVERIFY(icon.availableSizes(QIcon::Disabled, QIcon::Off).isEmpty());
            QVERIFY(icon.availableSizes(QIcon::Normal, QIcon::On).isEmpty());
        } else if (key == QLatin1String("items")) {
            auto* c = qobject_cast<QComboBox*>(w);
            QStringList items;
            for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
            // An empty list in a row asserts that the combo has no entries, which differs from a
            // list with one empty string, as bucket_combo has.
            QCOMPARE(items, it->toStringList());
        } else if (key == QLatin1String("vsection")) {
            QCOMPARE(qobject_cast<QTableView*>(w)->verticalHeader()->defaultSectionSize(), it->toInt());
        } else {
            // A misspelt key would otherwise read as an invalid value and give a confusing
            // mismatch; here it fails with the key as message.
            const int index = w->metaObject()->indexOfProperty(qPrintable(key));
            QVERIFY2(index >= 0, qPrintable(key));
            const QVariant actual = w->property(qPrintable(key));
            QVERIFY2(same(actual, *it), qPrintable(QStringLiteral("%1.%2: %3, expected %4")
                                                       .arg(name, key, shown(actual), shown(*it))));
        }
    }
}

// The focus chain right after setupUi, from the top widget; the button box stands for its buttons.
QStringList focus_chain_of(const QString& which) {
    // Expected results of tab_chain() for a form that was set up but not shown. An empty list
    // states that nothing in the form accepts Tab, as in the navigators that hold just a layout or
    // a label.
    static const std::map<QString, QStringList> chains = {
        {"panel", {"conn_left_pane_controller_button"}},
        {"peek", {"read_all_columns_check", "table_view", "text_edit"}},
        {"worker", {"worker_node_combo", "cloud_worker_help_button"}},
        {"actions", {"button_box"}},
        {"selection", {"selected_key_line_edit"}},
        {"source_tree", {}},
        {"bucket_source",
         // The tab order's cycle, read from the check box, which the form makes before the button box.
         {"path_style_check", "button_box", "region_combo", "conn_name_line_edit", "readonly_check", "conn_tree_path_line_edit",
          "aws_access_key_edit", "aws_secret_key_edit", "aws_region_combo", "bucket_combo", "endpoint_edit"}},
        {"sql_browser", {"destination_table_edit", "sql_query_text_edit", "run_query_button", "search_tables_button"}},
        // The same cycle as the form's tab order; this Qt keeps the path field where it was made, first after the
        // dialog, since only unfocusable widgets lie between it and the read-only box.
        {"sql_source", {"conn_tree_path_line_edit", "region_combo", "conn_name_line_edit", "readonly_check"}},
        {"bucket_browser", {}},
        {"disk_browser", {}},
        {"tree_browser", {}},
        {"worker_browser", {}},
    };
    // at() throws for a form without an entry, so a form added to kForms can't be passed over
    // silently.
    return chains.at(which);
}

// Geometry and focus checks need this first: layouts are applied when a widget is shown, and
// waiting for exposure means the window system has really put the window up.
void show(QWidget* w) {
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
}

}  // namespace

// Each form has a pair of functions: the one ending in _data turns its rows into test data, and
// QTest runs its partner once per row, so a failure names both form and object. The tests after
// those pairs look at whole forms, keyboard order, typing and the geometry of shown windows. They
// share no state, as each builds its own Form.
class TestExp2Forms : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest runs this before the first test function. The icon rows open ":/rc/" paths, which give
    // null pixmaps unless the resources are registered.
    void initTestCase() { qInitResources(); }

    void panel_form_data() { add_object_rows(QStringLiteral("panel")); }
    void panel_form() { check_object(); }
    void peek_form_data() { add_object_rows(QStringLiteral("peek")); }
    void peek_form() { check_object(); }
    void worker_form_data() { add_object_rows(QStringLiteral("worker")); }
    void worker_form() { check_object(); }
    void actions_form_data() { add_object_rows(QStringLiteral("actions")); }
    void actions_form() { check_object(); }
    void selection_form_data() { add_object_rows(QStringLiteral("selection")); }
    void selection_form() { check_object(); }
    void source_tree_form_data() { add_object_rows(QStringLiteral("source_tree")); }
    void source_tree_form() { check_object(); }
    void bucket_source_form_data() { add_object_rows(QStringLiteral("bucket_source")); }
    void bucket_source_form() { check_object(); }
    void sql_browser_form_data() { add_object_rows(QStringLiteral("sql_browser")); }
    void sql_browser_form() { check_object(); }
    void sql_source_form_data() { add_object_rows(QStringLiteral("sql_source")); }
    void sql_source_form() { check_object(); }
    void bucket_browser_form_data() { add_object_rows(QStringLiteral("bucket_browser")); }
    void bucket_browser_form() { check_object(); }
    void disk_browser_form_data() { add_object_rows(QStringLiteral("disk_browser")); }
    void disk_browser_form() { check_object(); }
    void tree_browser_form_data() { add_object_rows(QStringLiteral("tree_browser")); }
    void tree_browser_form() { check_object(); }
    void worker_browser_form_data() { add_object_rows(QStringLiteral("worker_browser")); }
    void worker_browser_form() { check_object(); }

    void whole_form_data() {
        QTest::addColumn<QString>("form");
        for (const QString& which : kForms) QTest::newRow(qPrintable(which)) << which;
    }

    // Members, creation order, focus chain and texts of a whole form; its picture goes to form_shots/.
    void whole_form() {
        QFETCH(QString, form);
        const std::vector<Obj> objects = objects_of(form);
        Form f = build(form);
        QWidget* top = f.top.get();

        // The form keeps exactly the named objects below its top widget, nothing else is named.
        QStringList named, members;
        // Leaves out spacers, which have no name, and the top widget, which is not a member of the
        // Ui class.
        for (const Obj& o : objects)
            if (!o.name.isEmpty() && o.place != QLatin1String("top")) named << o.name;
        // The map hands out its keys in ascending order, so the list needs no sort of its own, but
        // `named` must be sorted before the two are compared.
        for (const auto& [name, obj] : f.members) members << name;
        named.sort();
        QCOMPARE(members, named);
        QStringList found;
        // Collected from the live tree, layouts included. Together with the comparison above this
        // makes rows, Ui members and named objects one and the same set, so an object with no row
        // is caught as well.
        for (QObject* o : top->findChildren<QObject*>())
            if (!o->objectName().isEmpty() && !o->objectName().startsWith(QLatin1String("qt_"))) found << o->objectName();
        found.sort();
        QCOMPARE(found, named);

        // Creation order: each widget's own child widgets come in the order of the rows.
        std::map<QString, QStringList> children_by_parent;
        // Layouts are dropped by their class name because the search below collects widgets.
        // Grouping by parent is needed since creation order can be read back only among the
        // children of one widget.
        for (const Obj& o : objects)
            if (!o.name.isEmpty() && o.place != QLatin1String("top") && !o.cls.endsWith(QLatin1String("Layout")))
                children_by_parent[o.parent] << o.name;
        for (const auto& [parent, expected] : children_by_parent) {
            // A splitter re-parents its panes as it takes them; its order is the panes' (checked above).
            if (top->findChild<QSplitter*>(parent)) continue;
            // The parent may be the top widget itself, which findChild() on it would not return.
            QWidget* p = parent == top->objectName() ? top : top->findChild<QWidget*>(parent);
            QVERIFY(p);
            QStringList actual;
            // Qt keeps children in the order they were added, so the direct children tell the
            // order in which the form made them. A recursive search would mix in grandchildren
            // that belong to another group.
            for (QWidget* c : p->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (!c->objectName().isEmpty() && !c->objectName().startsWith(QLatin1String("qt_"))) actual << c->objectName();
            QCOMPARE(actual, expected);
        }

        // Read before the form is shown, the state for which the expected chains are written.
        QCOMPARE(tab_chain(top), focus_chain_of(form));

        // No text goes through a translator, and retranslateUi sets none back over an owner's texts.
        const QStringList plain = texts_of(top);
        // Installed after `plain` was taken, so that list holds the texts as the form sets them
        // without a translator.
        vnt_test::EverythingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        // The second build runs with the translator in place. A text that the form passed through
        // tr() would be offered to it, and the two lists could then differ.
        Form translated = build(form);
        QCOMPARE(texts_of(translated.top.get()), plain);
        for (QWidget* w : translated.top->findChildren<QWidget*>()) {
            if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
            // Every text is overwritten with something no form contains, so a retranslateUi that
            // puts any of its own texts back changes the list.
            w->setToolTip(QStringLiteral("owner tip"));
            // The test for a declared property also matters when writing: setProperty() with an
            // unknown name would add a dynamic property rather than fail.
            for (const char* p : {"text", "placeholderText", "plainText"})
                if (w->metaObject()->indexOfProperty(p) >= 0) w->setProperty(p, QStringLiteral("owner text"));
            if (auto* c = qobject_cast<QComboBox*>(w))
                for (int i = 0; i < c->count(); ++i) c->setItemText(i, QStringLiteral("owner item"));
        }
        translated.top->setWindowTitle(QStringLiteral("owner title"));
        // The state is read back instead of assumed, as not every widget has each of these texts.
        const QStringList owners = texts_of(translated.top.get());
        // Called with the translator still installed, the situation in which an application would
        // call it. The removal follows before the comparison, so that a mismatch doesn't return
        // with the translator still active.
        translated.retranslate();
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(texts_of(translated.top.get()), owners);
        // The first form has had no owner texts set, so here the call must leave the form's own
        // texts as they were.
        f.retranslate();
        QCOMPARE(texts_of(top), plain);

        show(top);
        const QImage shot = top->grab().toImage();
        QVERIFY(!shot.isNull());
        // One picture per form, such as form_shots/panel.png, replaced on each run. A directory
        // that can't be written makes the save and thereby the test fail.
        QVERIFY(shot.save(shots_dir() + QLatin1Char('/') + form + QStringLiteral(".png")));
    }

    // Tab walks the connection dialogs' inputs in the form's own order, not the order they were made in.
    void dialog_tab_keys_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QStringList>("order");
        // Starts at the first input rather than at the check box that heads the chain in
        // focus_chain_of(). The list may stop before the end of the cycle; dialog_tab_keys()
        // checks just the steps it names.
        QTest::newRow("bucket") << "bucket_source"
                                << QStringList{"region_combo",        "conn_name_line_edit", "readonly_check",
                                               "conn_tree_path_line_edit", "aws_access_key_edit", "aws_secret_key_edit",
                                               "aws_region_combo",    "bucket_combo"};
        QTest::newRow("relational") << "sql_source"
                                    << QStringList{"region_combo", "conn_name_line_edit", "readonly_check",
                                                   "conn_tree_path_line_edit"};
    }

    void dialog_tab_keys() {
        QFETCH(QString, form);
        QFETCH(QStringList, order);
        Form f = build(form);
        show(f.top.get());
        f.top->activateWindow();
        // Keyboard focus exists only in an active window. Without the wait,
        // QApplication::focusWidget() could still be null when the first key is sent.
        QVERIFY(QTest::qWaitForWindowActive(f.top.get()));
        f.top->findChild<QWidget*>(order.first())->setFocus();
        // The first name receives the focus directly, so a list of 8 names takes 7 Tab presses.
        for (const QString& next : order.mid(1)) {
            // The key goes to whichever widget holds the focus at that moment, which for an
            // editable combo is its inner line edit.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            QVERIFY(focus);
            // An editable combo box takes focus in its own line edit.
            if (qobject_cast<QComboBox*>(focus->parentWidget())) focus = focus->parentWidget();
            // Stops at the first wrong step, so the name in the message tells where the order
            // departs from the list.
            QCOMPARE(focus->objectName(), next);
        }
    }

    // The bucket dialog form as its user meets it before the dialog class adjusts it.
    void bucket_dialog_inputs() {
        Form f = build(QStringLiteral("bucket_source"));
        // Valid because build() creates this form on a QDialog; most other forms have a plain
        // QWidget on top.
        auto* d = static_cast<QDialog*>(f.top.get());
        auto* ui = static_cast<Ui::exp2_bucket_source_form_base*>(f.ui.get());
        show(d);
        d->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(d));

        // The secret shows masked and reads back unchanged.
        ui->aws_secret_key_edit->setFocus();
        QTest::keyClicks(ui->aws_secret_key_edit, QStringLiteral("s3cr3t/Key+"));
        QCOMPARE(ui->aws_secret_key_edit->text(), QStringLiteral("s3cr3t/Key+"));
        // displayText() is what the field paints, text() what the program reads. Comparing both
        // shows that masking affects the display alone.
        QVERIFY(!ui->aws_secret_key_edit->displayText().contains(QLatin1String("s3cr3t")));
        QCOMPARE(ui->aws_access_key_edit->echoMode(), QLineEdit::Normal);

        // A typed bucket in no entry becomes the current text over the one empty entry.
        QVERIFY(ui->bucket_combo->lineEdit());
        ui->bucket_combo->setFocus();
        // Typed into the inner line edit, since that is the part of an editable combo that takes
        // characters.
        QTest::keyClicks(ui->bucket_combo->lineEdit(), QStringLiteral("sales-bucket"));
        QCOMPARE(ui->bucket_combo->currentText(), QStringLiteral("sales-bucket"));
        // lineEdit() is null for a combo that isn't editable, so these two accept choices from
        // their lists and no typed text.
        QVERIFY(!ui->aws_region_combo->lineEdit());
        QVERIFY(!ui->region_combo->lineEdit());

        // Nothing in the form closes the dialog.
        QTest::mouseClick(ui->button_box->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QTest::mouseClick(ui->button_box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        // Visibility is the check that would catch a connected Cancel: rejecting also leaves the
        // result at 0, the same as a dialog that was never finished. An accepted dialog would show
        // up in either line, as its result is 1.
        QVERIFY(d->isVisible());
        QCOMPARE(d->result(), 0);
    }

    // The relational dialog adds its own rows from row 4 on: they land right under the navigation path.
    void relational_grid_takes_user_rows() {
        Form f = build(QStringLiteral("sql_source"));
        auto* ui = static_cast<Ui::exp2_sql_source_form_base*>(f.ui.get());
        auto* field = new QLineEdit(f.top.get());
        // Rows 0 to 3 are taken by the form, so row 4 is the first one beyond them.
        ui->gridLayout->addWidget(field, 4, 1);
        show(f.top.get());
        // Waits for the layout to place the new field before its exact position is compared.
        QTRY_VERIFY(field->y() > ui->conn_tree_path_line_edit->geometry().bottom());
        // QRect::bottom() is the last row of pixels inside the rectangle, so 1 is added to get the
        // first one below it, and then the grid's spacing. A stretch or a leftover empty row
        // between the two fields would make the distance larger.
        QCOMPARE(field->y(), ui->conn_tree_path_line_edit->geometry().bottom() + 1 + ui->gridLayout->verticalSpacing());
        QCOMPARE(field->x(), ui->conn_tree_path_line_edit->x());
        // The form leaves the buttons to whoever builds the dialog on it.
        QVERIFY(!f.top->findChild<QDialogButtonBox*>());
    }

    void panel_layout_when_shown() {
        Form f = build(QStringLiteral("panel"));
        auto* ui = static_cast<Ui::exp2_panel_form*>(f.ui.get());
        show(f.top.get());
        QTRY_COMPARE(f.top->size(), QSize(637, 675));
        // Panes, button and container touch edge to edge.
        QCOMPARE(ui->main_splitter->geometry(), f.top->rect());
        QCOMPARE(ui->conn_left_pane_controller_button->geometry(), QRect(0, 0, 16, 147));
        // Coordinates are relative to the right pane: the button occupies 0 to 15, so the
        // container starts at 16 and has the pane's width less 16. Any margin or spacing in
        // horizontalLayout_2 would shift these numbers.
        QCOMPARE(ui->conn_container->geometry(), QRect(16, 0, ui->conn_right_pane->width() - 16, 675));
        QVERIFY(ui->conn_tree_container->width() >= 50);
        // The label keeps its size hint, centred however large the container is.
        const QRect label = ui->please_select_label->geometry();
        QCOMPARE(label.size(), ui->please_select_label->sizeHint());
        // The tolerance absorbs integer halving. In a container 100 wide, a label 21 wide is
        // placed at 39 and its centre is 49, against 100 / 2 = 50.
        QVERIFY(qAbs(label.center().x() - ui->conn_container->width() / 2) <= 1);
        QVERIFY(qAbs(label.center().y() - ui->conn_container->height() / 2) <= 1);
        // A tool tip the panel sets survives retranslateUi.
        ui->conn_left_pane_controller_button->setToolTip(QStringLiteral("Hide Connections"));
        f.retranslate();
        QCOMPARE(ui->conn_left_pane_controller_button->toolTip(), QStringLiteral("Hide Connections"));
    }

    void worker_strip_when_wide() {
        Form f = build(QStringLiteral("worker"));
        auto* ui = static_cast<Ui::exp2_worker_form*>(f.ui.get());
        // Much wider than the form's own 746, so that there is spare width and it becomes visible
        // which item takes it.
        f.top->resize(1200, 37);
        show(f.top.get());
        QTRY_COMPARE(f.top->width(), 1200);
        // Icon and description at the left; label, combo and "?" together at the right, 17 from the edge.
        // A spacer takes no spacing beside it.
        const int gap = ui->horizontalLayout->spacing();
        QVERIFY(gap > 0);
        // The left margin of 5 plus the fixed spacer of 10.
        QCOMPARE(ui->conn_img_label->x(), 5 + 10);
        QCOMPARE(ui->conn_description_label->x(), ui->conn_img_label->geometry().right() + 1 + gap);
        // The last pixel of a strip 1200 wide is 1199, and the right margin of 17 puts the
        // button's last pixel at 1182.
        QCOMPARE(ui->cloud_worker_help_button->geometry().right(), 1200 - 1 - 17);
        QCOMPARE(ui->worker_node_combo->geometry().right() + 1 + gap, ui->cloud_worker_help_button->x());
        QCOMPARE(ui->wn_label->geometry().right() + 1 + gap, ui->worker_node_combo->x());
        // Item 3 is the expanding spacer. It takes the spare width, which is what keeps the two
        // groups at opposite ends.
        QVERIFY(ui->horizontalLayout->itemAt(3)->geometry().width() > 600);
    }

    // Widgets a user appends to a navigator's layout: where the form's margins and spacing put them.
    void navigator_layouts_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("style_sides");  // left and right margins are the style's
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("top_margin");
        QTest::addColumn<bool>("zero_spacing");
        QTest::newRow("disk") << "disk_browser" << "exp2_disk_nav_vl" << false << 12 << 0 << true;
        QTest::newRow("tree") << "tree_browser" << "exp2_disk_nav_vl" << false << 0 << 5 << true;
        // The 0 for `side` is a filler in the rows with style_sides set: navigator_layouts()
        // replaces it with the style's margin.
        QTest::newRow("worker files") << "worker_browser" << "exp2_node_file_nav_vl" << true << 0 << 0 << false;
        QTest::newRow("bucket") << "bucket_browser" << "exp2_bucket_nav_vl" << true << 0 << 0 << false;
    }

    void navigator_layouts() {
        QFETCH(QString, form);
        QFETCH(QString, layout);
        QFETCH(bool, style_sides);
        QFETCH(int, side);
        QFETCH(int, top_margin);
        QFETCH(bool, zero_spacing);
        Form f = build(form);
        QWidget* top = f.top.get();
        auto* l = top->findChild<QVBoxLayout*>(layout);
        QVERIFY(l);
        // 1 in the bucket form, whose loading label comes first, and 0 in the other three.
        const int first_index = l->count();
        auto* a = new QWidget(top);
        auto* b = new QWidget(top);
        l->addWidget(a);
        l->addWidget(b);
        QCOMPARE(l->indexOf(a), first_index);
        // A hidden widget takes no room in a layout, so the first appended widget can be expected
        // at the very top.
        if (auto* loading = top->findChild<QLabel*>(QStringLiteral("loading_label"))) loading->hide();
        top->resize(400, 300);
        show(top);
        QTRY_COMPARE(top->size(), QSize(400, 300));
        if (style_sides) side = top->style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, top);
        QVERIFY(side >= 0);
        QCOMPARE(a->x(), side);
        // With a side of 12, as in the disk form, the last pixel is 400 - 1 - 12 = 387. The style
        // is asked for its right margin separately, as it need not equal the left one.
        QCOMPARE(a->geometry().right(), 400 - 1 - (style_sides ? top->style()->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, top) : side));
        QCOMPARE(a->y(), top_margin);
        // All four forms have a bottom margin of 0, so the last widget ends on the last row of a
        // window 300 high.
        QCOMPARE(b->geometry().bottom(), 299);
        // The number of free pixel rows between the two widgets; the 1 is taken off because
        // bottom() still belongs to the upper one.
        const int gap = b->y() - a->geometry().bottom() - 1;
        if (zero_spacing) QCOMPARE(gap, 0);
        else QCOMPARE(gap, l->spacing());
    }

    void sql_navigator_rows() {
        Form f = build(QStringLiteral("sql_browser"));
        auto* ui = static_cast<Ui::exp2_sql_browser_form_widget*>(f.ui.get());
        show(f.top.get());
        // One width below what the contents need and one far above, to see both limits of the
        // destination field at work.
        for (int width : {120, 2000}) {
            f.top->resize(width, 400);
            // A window with a layout can't be made narrower than the layout's minimum, so for 120
            // the expected width is the minimum size hint, to which the field alone contributes
            // 250.
            QTRY_COMPARE(f.top->width(), qMax(width, f.top->minimumSizeHint().width()));
            QVERIFY(ui->destination_table_edit->width() >= 250);
            QVERIFY(ui->destination_table_edit->width() <= 350);
            // Contents stay at the left of their rows.
            QCOMPARE(ui->run_query_button->x(), ui->header_label->x());
        }
        // Editor hidden, filler shown: the filler takes the spare height and the header row stays on top.
        const int header_y = ui->header_label->y();
        ui->sql_query_text_edit->hide();
        ui->run_query_button->hide();
        // Hiding a widget leads to a new layout pass that runs later from the event loop, hence
        // the retrying check. With the window at 400 high, more than 250 means the filler received
        // the editor's share.
        QTRY_VERIFY(ui->bottom_spacer_widget->height() > 250);
        QCOMPARE(ui->header_label->y(), header_y);
        // The reverse: the editor takes it.
        ui->sql_query_text_edit->show();
        // With the filler gone, the editor is the one item left in the column that can grow, so
        // the spare height goes to it.
        ui->bottom_spacer_widget->hide();
        QTRY_VERIFY(ui->sql_query_text_edit->height() > 250);
    }
};

// The test class is declared in a source file rather than a header, so the moc output for its
// Q_OBJECT has to be included at the end of that same file.
VNT_TEST_MAIN(TestExp2Forms)
#include "test_explorer_forms.moc"
