/*
 * Runs the two dialogs that turn a column, a condition and a value into filter text. A column
 * choice sets the condition list and the value widget for that column's type, the condition
 * decides whether a value is needed, and _on_add joins the three into a clause behind what the
 * filter box already holds. The picker gets distinct values from the provider, sorts them and
 * shows them as check rows, which _pick_value turns into one value text. The column handler
 * records selected_column and selected_column_type, which picking and quoting rely on, so it has
 * to run before either.
 */
#include "dialogs/filter_dialog.h"

#include "base/highlighters.h"
#include "base/icon_store.h"
#include "base/shared.h"
#include "base/uncaught.h"
#include "ui_ui_filter_form.h"
#include "ui_ui_pick_values_form.h"

#include "vantoracore/filter_lang.h"

#include <QDate>
#include <QDateTime>
#include <QListWidgetItem>
#include <QTime>
#include <algorithm>

using vantoracore::FilterText;
using vantoracore::Value;

namespace {

// Decides which condition list and which value widget a column gets in _on_column_name_changed.
enum class ColKind { Bool, Date, Text, Numeric };

// Goes by the start of the dtype name, so datetime64[ns] and datetime64[ns, UTC] both count as
// Date. What matches no prefix is Numeric. That takes in int64 and float64, but also an empty type
// name, which is what a column gets when the type list is shorter than the column list.
ColKind col_kind(const QString& col_type) {
    if (col_type.startsWith(QLatin1String("bool"))) return ColKind::Bool;
    if (col_type.startsWith(QLatin1String("date"))) return ColKind::Date;
    if (col_type.startsWith(QLatin1String("object"))) return ColKind::Text;
    return ColKind::Numeric;
}

// The captions are more than display text: is_no_value_condition, is_list_condition and OPERATORS
// recognise a condition by how its caption begins, case included. A caption changed here has to be
// changed there too, or _on_add finds no operator and writes the value straight behind the column.
const QStringList& bool_conditions() {
    static const QStringList list = {QStringLiteral("Is True"), QStringLiteral("Is False"), QStringLiteral("Is Blank"),
                                     QStringLiteral("Is Not Blank")};
    return list;
}

// Dates and numbers share one list.
const QStringList& numeric_conditions() {
    static const QStringList list = {
        QStringLiteral("== Equals"),        QStringLiteral("!= Does Not Equal"),
        QStringLiteral(">  Greater Than"),  QStringLiteral("<  Less Than"),
        QStringLiteral(">= Greater Than and Equal"), QStringLiteral("<= Less Than and Equal"),
        QStringLiteral("Is Blank"),         QStringLiteral("Is Not Blank"),
        QStringLiteral("Is in List"),       QStringLiteral("Is not in List")};
    return list;
}

// Starts With, Ends With and Contains are offered for text alone. Their operators open a bracket
// that _on_add closes after the value.
const QStringList& text_conditions() {
    static const QStringList list = {
        QStringLiteral("== Equals"),   QStringLiteral("!= Does Not Equal"), QStringLiteral("Starts With"),
        QStringLiteral("Ends With"),   QStringLiteral("Contains"),          QStringLiteral("Is Blank"),
        QStringLiteral("Is Not Blank"), QStringLiteral("Is in List"),       QStringLiteral("Is not in List")};
    return list;
}

bool starts_with_any(const QString& text, std::initializer_list<const char*> prefixes) {
    for (const char* p : prefixes)
        if (text.startsWith(QLatin1String(p))) return true;
    return false;
}

// With these the clause is complete without a value, as in col[A] == BLANK, so the value widgets
// are disabled and _on_add skips its check for an empty value.
bool is_no_value_condition(const QString& condition) {
    return starts_with_any(condition, {"Is True", "Is False", "Is Blank", "Is Not Blank"});
}

bool is_list_condition(const QString& condition) { return starts_with_any(condition, {"Is in List", "Is not in List"}); }

// Links the start of a caption to the text written between column and value; closing asks for a
// bracket after the value. Contains with the value ab on a text column A gives
// col[A].contains('ab').
struct Operator {
    const char* prefix;
    const char* text;
    bool closing;
};

// Tested in this order: ">=" must be tried before ">".
constexpr Operator OPERATORS[] = {
    {"==", " == ", false},          {"!=", " != ", false},           {">=", " >= ", false},
    {"<=", " <= ", false},          {">", " > ", false},             {"<", " < ", false},
    {"Is True", " == True", false}, {"Is False", " == False", false}, {"Is Blank", " == BLANK", false},
    {"Is Not Blank", " != BLANK", false}, {"Is in List", " == ", false}, {"Is not in List", " != ", false},
    {"Starts With", ".startswith(", true}, {"Ends With", ".endswith(", true}, {"Contains", ".contains(", true},
};

const QString TIPS_TEXT = QStringLiteral(
    "Filter Tips:\n"
    "You can use the top section to add filters\n"
    "\n"
    "Or, you can manually type in the filter box  \n"
    "\n"
    "Complex filters can be created with\n"
    "( ) and or not * / - +   such as:\n"
    "\n"
    "(col[A] > col[B] or col[C] == 1) and col[D] < 2 \n"
    "\n"
    "2 * col[A] < col[B] / 3\n"
    "\n"
    "not col[A] < 1\n\n");

// The language's word for a missing value.
const QString BLANK_WORD = QStringLiteral("BLANK");

// Puts each kind in a sort group, so that value_less compares values only within one group. The
// three numeric kinds share rank 2 and the two date-time kinds rank 4, because they have to sort
// among each other.
int kind_rank(Value::Kind k) {
    switch (k) {
    case Value::Kind::Null: return 0;
    case Value::Kind::Bool: return 1;
    case Value::Kind::Int:
    case Value::Kind::UInt:
    case Value::Kind::Double: return 2;
    case Value::Kind::Text: return 3;
    case Value::Kind::Timestamp:
    case Value::Kind::TimestampTZ: return 4;
    case Value::Kind::Interval: return 5;
    }
    return 6;
}

// Numbers of mixed kinds: exact where both are integers of one signedness, else as doubles.
bool number_less(const Value& a, const Value& b) {
    using K = Value::Kind;
    if (a.kind() == K::Int && b.kind() == K::Int) return a.as_int() < b.as_int();
    if (a.kind() == K::UInt && b.kind() == K::UInt) return a.as_uint() < b.as_uint();
    // A negative Int is below any UInt and has to be caught before the cast: quint64(-1) is
    // 18446744073709551615 and would sort -1 above 5. The next line is the same test with the
    // sides swapped.
    if (a.kind() == K::Int && b.kind() == K::UInt) return a.as_int() < 0 || quint64(a.as_int()) < b.as_uint();
    if (a.kind() == K::UInt && b.kind() == K::Int) return b.as_int() >= 0 && a.as_uint() < quint64(b.as_int());
    // At least one side is a Double here. An integer beyond 2^53 can be rounded by the conversion
    // and then compare as equal to its neighbour.
    return a.as_double() < b.as_double();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// PickUniqueValueDialog

PickUniqueValueDialog::PickUniqueValueDialog(QWidget* parent_, UniqueValueProvider unique_value_provider_,
                                             const QString& selected_column_)
    : VNTDialog(parent_), ui(std::make_unique<Ui::ui_pick_values_form>()) {
    ui->setupUi(this);
    // The members and the placeholder row are set before the provider runs, because it calls
    // _on_unique_value_received before it returns. Without a provider the placeholder stays at row
    // 0, and _pick_value, which reads from row 1, finds nothing.
    unique_value_provider = std::move(unique_value_provider_);
    selected_column = selected_column_;
    ui->listWidget->clear();
    new QListWidgetItem(QStringLiteral("Calculating unique values"), ui->listWidget);
    setWindowTitle(QStringLiteral("Loading unique values for ") + selected_column + QStringLiteral(".."));
    if (unique_value_provider)
        unique_value_provider(selected_column, AppDef::MAX_UNIQUE_VALUES_TO_GET,
                              [this](std::vector<Value> values) { _on_unique_value_received(std::move(values)); });
}

PickUniqueValueDialog::~PickUniqueValueDialog() = default;

QString PickUniqueValueDialog::value_row_text(const Value& value) {
    if (value.is_missing()) return QStringLiteral("Blank");
    return value.text();
}

// The sort needs a strict order, so of two missing values neither is less. Missing is settled
// first, and the readers further down see real values only. The values 10, missing, "a" and 2 come
// out as missing, 2, 10, "a".
bool PickUniqueValueDialog::value_less(const Value& a, const Value& b) {
    const bool a_missing = a.is_missing(), b_missing = b.is_missing();
    if (a_missing || b_missing) return a_missing && !b_missing;
    const int ra = kind_rank(a.kind()), rb = kind_rank(b.kind());
    if (ra != rb) return ra < rb;
    switch (a.kind()) {
    case Value::Kind::Bool: return !a.as_bool() && b.as_bool();
    case Value::Kind::Int:
    case Value::Kind::UInt:
    case Value::Kind::Double: return number_less(a, b);
    case Value::Kind::Text: return a.as_text() < b.as_text();  // by UTF-16 code: capitals first
    default: return a.micros() < b.micros();
    }
}

// Takes over the values, shows their number in the title, sorts them and rebuilds the rows. Row 0
// is Select All and the values begin at row 1, an offset that _on_list_widget_clicked and
// _pick_value both build on.
void PickUniqueValueDialog::_on_unique_value_received(std::vector<Value> values) {
    unique_values = std::move(values);
    setWindowTitle(selected_column + QStringLiteral(" (") + QString::number(unique_values.size()) +
                   QStringLiteral(" unique values)"));
    std::stable_sort(unique_values.begin(), unique_values.end(), &PickUniqueValueDialog::value_less);

    QListWidget* list = ui->listWidget;
    list->clear();
    const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    auto* select_all_list_widget_item = new QListWidgetItem(QStringLiteral("Select All"), list);
    select_all_list_widget_item->setCheckState(Qt::Unchecked);
    select_all_list_widget_item->setFlags(flags);
    // A unique connection keeps the handler attached once even if values are received again; a
    // second one would run it twice for each click.
    connect(list, &QListWidget::itemClicked, this, &PickUniqueValueDialog::_on_list_widget_clicked, Qt::UniqueConnection);

    // Repainting is off while the rows go in, as there can be thousands of steps' worth of layout
    // otherwise; it has to be turned on again below, or the list would not show them.
    list->setUpdatesEnabled(false);
    for (const Value& value : unique_values) {
        auto* new_list_widget_item = new QListWidgetItem();
        new_list_widget_item->setText(value_row_text(value));
        new_list_widget_item->setCheckState(Qt::Unchecked);
        new_list_widget_item->setFlags(flags);
        // A text column can also hold the word Blank as a real value, so the role, not the text,
        // marks the missing one, and _pick_value goes by it. Row 1 is the place right under Select
        // All.
        if (value.is_missing()) {
            new_list_widget_item->setData(MISSING_VALUE_ROLE, true);
            list->insertItem(1, new_list_widget_item);
        } else {
            list->addItem(new_list_widget_item);
        }
    }
    list->setUpdatesEnabled(true);

    // The provider was asked for at most this many values, so a count at the limit is the only
    // sign that some may have been left out.
    if (unique_values.size() >= size_t(AppDef::MAX_UNIQUE_VALUES_TO_GET)) {
        message_box->error(selected_column + QStringLiteral(" column has many unique values.\nOnly displaying first ") +
                           QString::number(AppDef::MAX_UNIQUE_VALUES_TO_GET) + QStringLiteral("."));
    }
}

// Copies the check state of Select All to the rows below it. Qt has already toggled a clicked box
// when itemClicked arrives, so the state read here is the new one.
void PickUniqueValueDialog::_on_list_widget_clicked(QListWidgetItem* item) {
    if (!item || item->text() != QLatin1String("Select All")) return;
    const Qt::CheckState state = item->checkState();
    QListWidget* list = ui->listWidget;
    for (int row = 1; row < list->count(); ++row) list->item(row)->setCheckState(state);
}

// ---------------------------------------------------------------------------------------------------------
// FilterDialog

FilterDialog::FilterDialog(QWidget* parent_, UniqueValueProvider unique_value_provider_, const QString& selected_column_,
                           const std::optional<Value>& cell_value, const QStringList& column_list,
                           const QStringList& col_type_list)
    : VNTDialog(parent_), ui(std::make_unique<Ui::ui_filter_form>()) {
    ui->setupUi(this);
    setWindowIcon(icons->filter_column_icon());
    unique_value_provider = std::move(unique_value_provider_);
    arr_column = column_list;
    arr_type = col_type_list;

    // run_guarded keeps an exception out of Qt's signal delivery, which does not support slots
    // that throw.
    connect(ui->tipPushButton, &QPushButton::clicked, this, [this] { run_guarded([this] { _on_tip_button(); }); });
    ui->filterValueDateTimeEdit->hide();

    // Filled before the signals are connected, so the first entry does not run the column handler.
    // The prompt takes index 0, which is why a column's type is found at the combo box index minus
    // 1.
    ui->columnNameComboBox->addItem(SELECT_COLUMN);
    ui->columnNameComboBox->addItems(arr_column);

    connect(ui->columnNameComboBox, &QComboBox::currentIndexChanged, this,
            [this](int) { run_guarded([this] { _on_column_name_changed(); }); });
    connect(ui->filterConditionComboBox, &QComboBox::currentIndexChanged, this,
            [this](int) { run_guarded([this] { _on_filter_condition_changed(); }); });
    connect(ui->pickValueToolButton, &QToolButton::clicked, this, [this] { _on_pick_value(); });
    connect(ui->addPushButton, &QPushButton::clicked, this, [this] { run_guarded([this] { _on_add(); }); });

    // Set before the combo box changes: setCurrentText runs _on_column_name_changed, which reads
    // selected_cell_value for a date column. The same handler clears the value field, so the
    // cell's text can only go in after it.
    selected_column = selected_column_;
    selected_column_type = QString();
    selected_cell_value = cell_value;

    if (!selected_column.isEmpty()) ui->columnNameComboBox->setCurrentText(selected_column);
    if (cell_value) {
        const QString text = cell_value->text();
        if (!text.isEmpty()) ui->filterValueLineEdit->setText(text);
    }

    // After the form's own connection to accept, so the dialog is accepted first.
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, [this] { run_guarded([this] { _on_ok(); }); });

    highlighter = new VNTHighlighter(ui->filterTextEdit->document(), false);
}

FilterDialog::~FilterDialog() = default;

bool FilterDialog::is_quoted_kind(const QString& col_type) {
    return col_type.startsWith(QLatin1String("object")) || col_type.startsWith(QLatin1String("date"));
}

void FilterDialog::_set_date_edit_value() {
    QDateTimeEdit* edit = ui->filterValueDateTimeEdit;
    if (selected_cell_value) {
        const Value& v = *selected_cell_value;
        if (v.kind() == Value::Kind::Timestamp || v.kind() == Value::Kind::TimestampTZ) {
            // The edit runs in UTC: the cell's wall-clock fields, unshifted, so its text is the cell's text.
            const QDateTime wall = v.to_qvariant().toDateTime().toUTC();
            edit->setDateTime(QDateTime(wall.date(), wall.time(), Qt::UTC));
            return;
        }
    }
    // No value, or a kept value that is not a date-time ("BLANK", another column's cell): now, local time.
    edit->setDate(QDate::currentDate());
    edit->setTime(QTime::currentTime());
}

void FilterDialog::_on_column_name_changed() {
    // clear() and addItems() both move the index, so _on_filter_condition_changed runs inside this
    // handler: with index -1 if the list had entries, where it returns early, and then with the
    // first condition of the new list. For a bool column that is Is True, which disables the value
    // widgets at once.
    ui->filterConditionComboBox->clear();
    ui->filterValueLineEdit->clear();
    ui->filterValueDateTimeEdit->clear();

    // Undoes what the last column, condition or picked list did to the value widgets, so the
    // switch below only has to state how each type differs.
    ui->filterValueLineEdit->setEnabled(true);
    ui->filterValueDateTimeEdit->setEnabled(true);
    ui->filterValueLineEdit->show();
    ui->filterValueDateTimeEdit->hide();
    ui->pickValueToolButton->show();
    ui->pickValueToolButton->setEnabled(true);

    const QString current = ui->columnNameComboBox->currentText();
    if (current == SELECT_COLUMN) return;

    selected_column = current;
    const int type_index = ui->columnNameComboBox->currentIndex() - 1;
    selected_column_type = type_index >= 0 && type_index < arr_type.size() ? arr_type.at(type_index) : QString();

    switch (col_kind(selected_column_type)) {
    case ColKind::Bool:
        ui->filterConditionComboBox->addItems(bool_conditions());
        ui->filterValueLineEdit->hide();
        ui->pickValueToolButton->hide();
        break;
    case ColKind::Date:
        ui->filterConditionComboBox->addItems(numeric_conditions());
        ui->filterValueLineEdit->hide();
        ui->filterValueDateTimeEdit->show();
        _set_date_edit_value();
        break;
    case ColKind::Text: ui->filterConditionComboBox->addItems(text_conditions()); break;
    case ColKind::Numeric: ui->filterConditionComboBox->addItems(numeric_conditions()); break;
    }
}

// Enabling comes first, so that moving from Is Blank back to == Equals frees the widgets again. A
// list condition opens the picker at once; if that is cancelled, the condition stays and a value
// can still be entered by hand.
void FilterDialog::_on_filter_condition_changed() {
    ui->filterValueLineEdit->setEnabled(true);
    ui->filterValueDateTimeEdit->setEnabled(true);
    ui->pickValueToolButton->setEnabled(true);
    if (ui->filterConditionComboBox->currentIndex() < 0) return;

    const QString condition = ui->filterConditionComboBox->currentText();
    if (is_no_value_condition(condition)) {
        ui->filterValueLineEdit->setEnabled(false);
        ui->filterValueLineEdit->clear();
        ui->filterValueDateTimeEdit->setEnabled(false);
        ui->pickValueToolButton->setEnabled(false);
    }
    if (is_list_condition(condition)) _on_pick_value();
}

void FilterDialog::_on_tip_button() { message_box->information(TIPS_TEXT); }

// An empty filter box means that Add was not used, so the builder row is added as if it had been.
// When the box holds text, that text stands and the builder row is left out.
void FilterDialog::_on_ok() {
    if (ui->filterTextEdit->toPlainText().isEmpty()) _on_add();
    accept();
}

// Appends one clause to the filter box. Column A with ">  Greater Than" and 5 gives "col[A] > 5"
// in an empty box; adding column B with Is Blank then appends " and", a line break and "col[B] ==
// BLANK".
void FilterDialog::_on_add() {
    const QString column = ui->columnNameComboBox->currentText();
    if (column == SELECT_COLUMN) {
        message_box->error(QStringLiteral("Please select a column to filter."), {.user_error = true});
        return;
    }

    const QString condition = ui->filterConditionComboBox->currentText();
    QString value;
    bool has_value = false;
    if (!is_no_value_condition(condition)) {
        has_value = true;
        // The edit's own shown state as last set, not whether it is on screen: OK runs this once hidden.
        if (selected_column_type.startsWith(QLatin1String("date")) && ui->filterValueDateTimeEdit->isVisibleTo(this)) {
            value = ui->filterValueDateTimeEdit->text();
        } else {
            value = ui->filterValueLineEdit->text();
            // Emptied once read, so the next clause starts with a blank field; the date edit keeps
            // its value.
            ui->filterValueLineEdit->clear();
        }
        if (value.isEmpty()) {
            message_box->error(QStringLiteral("Please enter values to filter on,\nor select them using the ... button."),
                               {.user_error = true});
            return;
        }
    }

    const QString col_ref = FilterText::col_ref(column);
    const QString filter_text = ui->filterTextEdit->toPlainText();
    QString new_text;
    if (filter_text.isEmpty()) {
        new_text = col_ref;
    } else {
        // A filter that already ends in "and" or "or" brings its own joining word, so only a space
        // goes in. The test uses the trimmed text, where a line break after the word cannot hide
        // it, while the clause is appended to the text as typed.
        const QString trimmed = filter_text.trimmed();
        if (trimmed.endsWith(QLatin1String(" and")) || trimmed.endsWith(QLatin1String(" or")))
            new_text = filter_text + QLatin1Char(' ') + col_ref;
        else
            new_text = filter_text + QStringLiteral(" and\n") + col_ref;
    }

    const Operator* op = nullptr;
    for (const Operator& candidate : OPERATORS)
        if (condition.startsWith(QLatin1String(candidate.prefix))) {
            op = &candidate;
            break;
        }

    // For an object column ab becomes 'ab', while a number goes in bare. A value that begins with
    // "[" is a list whose elements _pick_value has already quoted; quoting the whole would turn
    // the list into a single text.
    if (has_value && is_quoted_kind(selected_column_type) && !value.startsWith(QLatin1Char('[')))
        value = FilterText::quote(value);

    if (op) new_text += QLatin1String(op->text);
    new_text += value;
    if (op && op->closing) new_text += QLatin1Char(')');
    ui->filterTextEdit->setPlainText(new_text);
}

// Guards itself because it is called from the tool button and also from inside
// _on_filter_condition_changed: a failed pick ends here and does not unwind that handler.
void FilterDialog::_on_pick_value() {
    run_guarded([this] { _pick_value(); });
}

void FilterDialog::_pick_value() {
    if (selected_column.isEmpty()) {
        message_box->error(QStringLiteral("Please select a column to pick values."), {.user_error = true});
        return;
    }
    // A provider or sort failure ends here, before anything in the row changed.
    auto picker = std::make_unique<PickUniqueValueDialog>(this, unique_value_provider, selected_column);
    if (picker->exec() != QDialog::Accepted) return;

    QStringList texts;
    QList<bool> missing;
    QListWidget* list = picker->ui->listWidget;
    for (int row = 1; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        if (item->checkState() != Qt::Checked) continue;
        texts << item->text();
        missing << item->data(PickUniqueValueDialog::MISSING_VALUE_ROLE).toBool();
    }
    // The texts and marks are copies. The list and its items belong to the picker and must not be
    // touched after this line.
    picker.reset();
    if (texts.isEmpty()) return;

    // A missing value is the language's BLANK inside a list: "[BLANK]" alone, since Add never quotes a
    // value that begins with "[".
    QString value_text;
    // A single value goes in bare, and _on_add quotes it if the type needs it. Several are quoted
    // here one by one: a missing value with a and b from an object column gives [BLANK, 'a', 'b'],
    // and 3 with 7 from a number column gives [3, 7].
    if (texts.size() == 1) {
        value_text = missing.first() ? QStringLiteral("[") + BLANK_WORD + QStringLiteral("]") : texts.first();
    } else {
        const bool quoted = is_quoted_kind(selected_column_type);
        QStringList elements;
        for (int i = 0; i < texts.size(); ++i) {
            if (missing.at(i))
                elements << BLANK_WORD;
            else
                elements << (quoted ? FilterText::quote(texts.at(i)) : texts.at(i));
        }
        value_text = QStringLiteral("[") + elements.join(QStringLiteral(", ")) + QStringLiteral("]");
    }

    // A date edit cannot hold a list, so the line edit takes its place. _on_add then finds the
    // date edit hidden and reads the line edit instead. The date edit comes back when a date
    // column is chosen again.
    ui->filterValueDateTimeEdit->hide();
    ui->filterValueLineEdit->show();
    ui->filterValueLineEdit->setText(value_text);
}
