#pragma once
// Application constants, locale-aware number formatting, display-text helpers and aggregation names.
#include <type_traits>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <variant>

// Application-wide fixed values. Values a user may change live in the settings files, not here.
struct AppDef {
    static constexpr QLatin1StringView CONFIG_DIR{".vantora"};
    static constexpr QLatin1StringView APP_VERSION{"23.3.3"};
    static constexpr bool WARN_WHILE_GUI_CLOSING = true;
    static constexpr bool TRACE_MEMORY = false;
    static constexpr double DONT_PREVIEW_IF_LOAD_TIME_LESS_THAN_SECS = 0.5;
    static constexpr int COPY_ROWS_ASK_IF_BIGGER = 100000;
    // Holds exactly one underscore, at its end: the deck reads the tab id back after it.
    static constexpr QLatin1StringView TAB_WIDGET_NAME_PREFIX{"tabwidget_"};
    static constexpr int MAX_OPEN_WS = 100;
    static constexpr int ROWS_TO_DISPLAY_UP_AND_DOWN_ON_COLUMN_CLICK = 100;
    static constexpr int STATUS_DISPLAY_LETTER_PER_MSEC = 90;
    static constexpr int ASK_USER_TO_ONE_HOT_IF_UNIQUE_VALUE_MORE_THAN = 50;
    static constexpr int MAX_UNIQUE_VALUES_TO_GET = 50000;
    static constexpr int MAIN_WIN_DEF_WIDTH = 1456;
    static constexpr int MAIN_WIN_DEF_HEIGHT = 791;
    static constexpr int TBL_VIEW_FONT_SIZE_INCREMENT = 0;
    static constexpr int TBL_VIEW_VERTICAL_HEADER_INCREMENT = 10;
    static constexpr QLatin1StringView GRAPH_HIST{"Histogram"};
    static constexpr QLatin1StringView GRAPH_BOXPLOT{"Boxplot"};
    static constexpr QLatin1StringView GRAPH_PLOT{"Plot"};
    static constexpr QLatin1StringView GRAPH_BAR{"Bar"};
    static constexpr QLatin1StringView GRAPH_BARH{"Horizontal Bar"};
    static constexpr QLatin1StringView GRAPH_SCATTER{"Scatter Plot"};
    static constexpr double GRAPH_HIST_R_WIDTH = 0.7;
    static constexpr QLatin1StringView GRAPH_SCATTER_SIZE_LOC{"lower right"};
    static constexpr QLatin1StringView GRAPH_SCATTER_COLOR_LOC{"upper left"};
    static constexpr double GRAPH_MULTI_LAYER_ALPHA = 0.9;
    static constexpr int GRAPH_FIG_SIZE_WIDTH = 8;
    static constexpr int GRAPH_FIG_SIZE_HEIGHT = 6;
    static constexpr int GRAPH_MATPLOTLIB_CHUNK_SIZE = 5000;
    static constexpr int M_HIST_MAX_WIDTH = 200;
    static constexpr int M_HIST_MIN_WIDTH = 50;
    static constexpr int M_HIST_WITH_LABELS_MAX_WIDTH = 300;
    static constexpr int M_HIST_MIN_MAX_HEIGHT = 52;
    static constexpr int M_HIST_TOOL_TIP_DURATION = 60000;
    static constexpr int MAX_CHAR_LEN_FOR_GENERATED_FORMULA_NAME = 50;
    static constexpr QLatin1StringView FORMULA_MISSING_PARAM_PLACEHOLDER{"___"};
    static constexpr int EXCEL_EXPORT_DEFAULT_SAMPLE_COUNT = 1000;
    static constexpr QLatin1StringView CLOUD_INSTANCE_DEFAULT_NAME_PREFIX{"Worker-"};
    static constexpr int SLEEP_TO_RECHECK_NODE_WS_IS_NOT_BUSY_MSEC = 1000;
    static constexpr int WORKER_TAB_COLUMN_PADDING_PERCENT = 10;
    static constexpr int WORKER_TAB_COLUMN_MAX_PADDING = 20;
    static constexpr int SLEEP_TO_RECHECK_PROFILE = 3;
    static constexpr int SLEEP_TO_DISPLAY_TAB_IS_BUSY_SEC = 2;
    static constexpr int MAX_RECOMMENDED_ROWS_TO_SAVE = 50000;
    static constexpr QLatin1StringView HELP_TAB_NAME{"Docs"};
    static constexpr QLatin1StringView TUTORIAL_TAB_NAME{"Tutorial"};
    static constexpr int ASK_TO_SHOW_TUTORIALS_IN_DAYS = 120;
    static constexpr int CHECK_NEW_NODE_VERSION_DAYS = 1;
    static constexpr int RECOMMENDED_TRAINING_SIZE = 100000;
    static constexpr int RECOMMENDED_EXCEL_ROWS_TO_EXPORT_IN_MODEL = 100;
    static constexpr int CHECK_IF_MODEL_COMPLETED_SEC = 2;
    static constexpr int MAX_SUBSEQUENT_WEBS_ERRORS_ACCEPTED = 10;
    // Memory levels in bytes; the first does not fit 32 bits.
    static constexpr std::int64_t WARN_FOR_LOW_RAM_MODEL_AMI = 4294967296LL;
    static constexpr std::int64_t WARN_FOR_LOW_RAM_MODEL_CONTAINER = 1073741824LL;
    static constexpr int MODEL_DETAILS_DIALOG_REFRESH_INTERVAL_MSEC = 1000;
    static constexpr int TAB_ID_EXPLORE = 0;
    static constexpr int TAB_ID_CLOUD = 1;
    static constexpr int NAVIGATE_BOX_MIN_HEIGHT = 200;
    static constexpr double SHEET_PANE_LEFT_SECTION_SCREEN_PERCENT = 0.75;
    static constexpr int SQL_DEFAULT_MAX_COLS_TO_ADD = 50;
    static constexpr int SQL_DEFAULT_COLS_PER_LINE = 5;
    static constexpr int APP_LOG_TO_VIEW_MAX_BYTES = 25600;  // characters (code points) of the log shown whole
    static constexpr int WARN_IF_NODE_HAS_LESS_WORKERS_THAN = 3;
};

// Display values carry their kind, so an application integer (grouped) is told apart from a frame's
// fixed-width cell (shown as the data frame would print it).
namespace display {
struct FrameInt { std::int64_t value; };    // a frame's signed integer cell: plain digits, no grouping
struct FrameUInt { std::uint64_t value; };  // a frame's unsigned integer cell
struct FrameFloat32 { float value; };       // a frame's 32-bit float cell: shortest text, "1.5"
struct FrameBool { bool value; };           // a frame's boolean cell: "True" / "False"
}  // namespace display

// monostate is a missing value (shown as empty text); double covers the frames' 64-bit float cells;
// std::int64_t and bool are the application's own integers; QString is text, also any other cell's text.
using DisplayValue = std::variant<std::monostate, double, std::int64_t, bool, QString, display::FrameInt,
                                  display::FrameUInt, display::FrameFloat32, display::FrameBool>;

namespace vantoracore {
class Value;
}

// A frame cell as the display value the data frame would hand out, by its column's pandas type name
// (widening applied): float64 cells (widened ints included) are doubles, a missing one NaN; int, uint,
// float32 and bool cells keep their frame kind; a boolean in an object column is the application's own;
// a missing date is "NaT"; other cells are their text.
DisplayValue display_value_of(const vantoracore::Value& cell, const QString& dtype_name);

// The text a value has when it is not formatted: text unchanged, frame cells as the data frame prints them.
QString display_default_text(const DisplayValue& value);

// Short locale-aware number texts for grids, statistics and dialogs. The locale is read once, at
// construction; every call afterwards is a band choice and one fixed-point rendering.
class NumberFormatUtil {
public:
    struct FormatRule {
        int decimals = 0;  // 0 only for the integer rule
        bool grouped = false;
    };

    explicit NumberFormatUtil(bool use_less_space = false, bool use_thousand_separator = true);
    // Marks given as the locale would report them (decoded text), for settings not installed here.
    NumberFormatUtil(const QString& locale_decimal_point, const QString& locale_thousands_sep, bool use_less_space,
                     bool use_thousand_separator);

    QString format_float(double value) const;
    template <class I>
        requires std::is_integral_v<I>
    QString format_float(I value) const {
        return format_float(static_cast<double>(value));
    }
    // Integers only (booleans count: true is 1); a float is refused at compile time, never converted.
    template <class I>
        requires std::is_integral_v<I>
    QString format_int(I value) const {
        return render_int(static_cast<std::int64_t>(value), int_formatter);
    }
    QString format_number(const DisplayValue& value) const;

    const QString& decimal_point() const { return m_decimal_point; }
    const QString& thousands_sep() const { return m_thousands_sep; }
    bool use_less_space() const { return m_use_less_space; }

private:
    void init_marks(const QString& locale_decimal_point, const QString& locale_thousands_sep,
                    bool use_thousand_separator);
    void build_rules(bool use_less_space);
    QString render(double x, const FormatRule& rule) const;
    QString render_int(std::int64_t value, const FormatRule& rule) const;
    void append_grouped(QString& out, const char* digits, std::size_t len, bool grouped) const;

    QString m_decimal_point;
    QString m_thousands_sep;
    bool m_use_less_space = false;
    FormatRule int_formatter;
    FormatRule float_formatter_up_to_001;
    FormatRule float_formatter_up_to_1;
    FormatRule float_formatter_up_to_1k;
    FormatRule float_formatter_up_to_10k;
    FormatRule float_formatter_up_to_100k;
    FormatRule float_formatter_up_to_10m;
    FormatRule float_formatter_above_10m;
};

// Display texts for byte and row counts, fuzzy matching and tab names. Plain digits, "." as decimal
// point, whatever the locale.
struct TextUtil {
    static QString bytes_to_text(std::optional<std::int64_t> byte_num, bool estimated = false);
    static QString rows_to_text(std::int64_t row_count, bool estimated, bool long_text);
    // Similarity of text (first) and search_key (second), 0.0 to 1.0, case-sensitive.
    static double fuzzy_search(const QString& search_key, const QString& text);
    // Best similarity of the whole key to any white-space separated word of text.
    static double fuzzy_search_multi_word(const QString& search_key, const QString& text);
    static QString clean_tab_name(const QString& tab_name);
    // Gestalt pattern matching ratio over code points, with the "popular characters" rule for a second
    // sequence of 200 or more characters.
    static double similarity_ratio(const QString& a, const QString& b);
};

// Summary methods offered by the group-by dialog and their aggregation codes.
struct VNTGenericUtil {
    static QStringList get_aggregation_gui_options();
    static QString aggregation_gui_to_code_text(const QString& aggregation_gui_text);
};
