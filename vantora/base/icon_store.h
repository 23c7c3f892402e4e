/*
 * Declares the icon manager together with the three tables that drive it. Each table is a macro
 * taking another macro X and applying it to every row, so one row can produce a field, an
 * accessor, a cache or a line of reset code, depending on what is passed in. This header expands
 * the tables into declarations; the implementation expands the same rows into the bodies of the
 * accessors and of reset_icons(). The rows become members of one class, so a name may appear only
 * once across the three tables, and a change to a row reaches all the places that expand it.
 */
#pragma once
// The application's named icons, all made from the embedded resource tree (":/rc/img/").
//
// Eager icons are plain fields rebuilt by every reset_icons(); lazy icons are built on first read and
// cached until the next reset_icons(). Icons and pixmaps are GUI-thread objects: the manager is used on
// the GUI thread only, including after a theme change (the main window sets is_dark_mode and calls
// reset_icons() there).
#include "vantoracore/cloud.h"
#include "vantoracore/conn_types.h"

#include <QIcon>
#include <QString>
#include <memory>
#include <optional>

namespace vantoracore {
// The header only holds a pointer to the logger, so this declaration is enough here. Code that
// calls the logger needs the full type from vantoracore/log.h, which the implementation includes.
class Logger;
}

// Lazy icons: accessor, light-theme path, dark-theme path (nullptr when one image serves both themes).
// The order is the declaration order, which is also the order reset_icons() empties the caches in.
#define VNT_LAZY_ICONS(X)                                                                                   \
    X(err_icon, ":/rc/img/error.png", nullptr)                                                              \
    X(analyze_icon, ":/rc/img/toolbar/bar-chart.png", nullptr)                                              \
    X(graph_icon, ":/rc/img/toolbar/line-chart.png", nullptr)                                               \
    X(data_prep_icon, ":/rc/img/toolbar/dataprep.png", nullptr)                                             \
    X(back_icon, ":/rc/img/toolbar/back.png", nullptr)                                                      \
    X(steps_icon, ":/rc/img/toolbar/steps.png", nullptr)                                                    \
    X(delete_columns_icon, ":/rc/img/toolbar/delete_column.png", nullptr)                                   \
    X(rename_columns_icon, ":/rc/img/toolbar/rename_column.png", nullptr)                                   \
    X(join_icon, ":/rc/img/toolbar/join.png", nullptr)                                                      \
    X(activity_log_icon, ":/rc/img/toolbar/activity_log.png", nullptr)                                      \
    X(formula_icon, ":/rc/img/toolbar/function.png", nullptr)                                               \
    X(groupby_columns_icon, ":/rc/img/toolbar/tree.png", nullptr)                                           \
    X(split_column_icon, ":/rc/img/toolbar/split_column.png", nullptr)                                      \
    X(move_left_column_icon, ":/rc/img/toolbar/move_left.png", nullptr)                                     \
    X(move_right_column_icon, ":/rc/img/toolbar/move_right.png", nullptr)                                   \
    X(one_hot_icon, ":/rc/img/toolbar/one_hot.png", nullptr)                                                \
    X(categorical_map_icon, ":/rc/img/toolbar/categorical.png", nullptr)                                    \
    X(missing_icon, ":/rc/img/toolbar/missing.png", nullptr)                                                \
    X(convert_column_type_icon, ":/rc/img/toolbar/convert-type.png", nullptr)                               \
    X(copy_icon, ":/rc/img/toolbar/copy.png", nullptr)                                                      \
    X(paste_icon, ":/rc/img/toolbar/paste.png", nullptr)                                                    \
    X(delete_icon, ":/rc/img/toolbar/delete.png", nullptr)                                                  \
    X(reload_icon, ":/rc/img/toolbar/refresh.png", nullptr)                                                 \
    X(launch_icon, ":/rc/img/toolbar/launch.png", nullptr)                                                  \
    X(start_icon, ":/rc/img/toolbar/play.png", nullptr)                                                     \
    X(start_orange_icon, ":/rc/img/toolbar/play_orange.png", nullptr)                                       \
    X(restart_icon, ":/rc/img/toolbar/restart.png", nullptr)                                                \
    X(reset_icon, ":/rc/img/toolbar/reset.png", nullptr)                                                    \
    X(stop_icon, ":/rc/img/toolbar/stop.png", nullptr)                                                      \
    X(terminate_icon, ":/rc/img/toolbar/terminate.png", nullptr)                                            \
    X(node_log_icon, ":/rc/img/toolbar/activity_log.png", nullptr)                                          \
    X(replicate_icon, ":/rc/img/toolbar/replicate.png", nullptr)                                            \
    X(ssh_icon, ":/rc/img/toolbar/ssh.png", nullptr)                                                        \
    X(toggle_visible_column_icon, ":/rc/img/toolbar/hide_column.png", nullptr)                              \
    X(filter_column_icon, ":/rc/img/toolbar/filter.png", nullptr)                                           \
    X(filter_to_show_icon, ":/rc/img/mini/filter_green.png", nullptr)                                       \
    X(filter_to_remove_icon, ":/rc/img/mini/filter_red.png", nullptr)                                       \
    X(sort_column_icon, ":/rc/img/toolbar/sort.png", nullptr)                                               \
    X(sort_asc_icon, ":/rc/img/mini/sort_asc.png", nullptr)                                                 \
    X(sort_desc_icon, ":/rc/img/mini/sort_desc.png", nullptr)                                               \
    X(change_value_icon, ":/rc/img/mini/pencil.png", nullptr)                                               \
    X(undo_icon, ":/rc/img/mini/undo.png", nullptr)                                                         \
    X(redo_icon, ":/rc/img/mini/redo.png", nullptr)                                                         \
    X(profile_icon, ":/rc/img/toolbar/profile.png", nullptr)                                                \
    X(quick_stats_icon, ":/rc/img/toolbar/bellcurve.png", nullptr)                                          \
    X(quick_pivot_icon, ":/rc/img/toolbar/pivot-table.png", nullptr)                                        \
    X(model_icon, ":/rc/img/toolbar/crystal-ball.png", nullptr)                                             \
    X(predict_icon, ":/rc/img/toolbar/wizard.png", nullptr)                                                 \
    X(sql_icon, ":/rc/img/toolbar/sql.png", nullptr)                                                        \
    X(code_icon, ":/rc/img/toolbar/python.png", nullptr)                                                    \
    X(open_ai_icon, ":/rc/img/logos/open_ai_logo.png", nullptr)                                             \
    X(deploy_icon, ":/rc/img/toolbar/deploy.png", nullptr)                                                  \
    X(xl_prep_icon, ":/rc/img/toolbar/excel.png", nullptr)                                                  \
    X(test_icon, ":/rc/img/toolbar/play.png", nullptr)                                                      \
    X(checked_icon, ":/rc/img/toolbar/checked.png", nullptr)                                                \
    X(cancel_icon, ":/rc/img/toolbar/cancel.png", nullptr)                                                  \
    X(upload_icon, ":/rc/img/toolbar/upload.png", nullptr)                                                  \
    X(download_icon, ":/rc/img/toolbar/download.png", nullptr)                                              \
    X(run_script_icon, ":/rc/img/toolbar/script.png", nullptr)                                              \
    X(new_folder_icon, ":/rc/img/toolbar/new_folder.png", nullptr)                                          \
    X(install_driver_icon, ":/rc/img/toolbar/install_driver.png", nullptr)                                  \
    X(jupyter_icon, ":/rc/img/logos/jupyter_logo.png", nullptr)                                             \
    X(mlflow_icon, ":/rc/img/toolbar/mlflow.png", nullptr)                                                  \
    X(airflow_icon, ":/rc/img/logos/airflow_logo.png", nullptr)                                             \
    X(table_mini_icon, ":/rc/img/mini/table_black.png", ":/rc/img/mini/table_white.png")                    \
    X(xl_mini_icon, ":/rc/img/mini/excel.png", nullptr)                                                     \
    X(folder_mini_icon, ":/rc/img/mini/folder.png", nullptr)                                                \
    X(notebook_mini_icon, ":/rc/img/mini/notebook.png", nullptr)                                            \
    X(script_mini_icon, ":/rc/img/mini/script.png", nullptr)                                                \
    X(python_mini_icon, ":/rc/img/mini/python.png", nullptr)                                                \
    X(other_mini_icon, ":/rc/img/mini/other.png", nullptr)                                                  \
    X(browser_icon, ":/rc/img/other/browser.png", nullptr)                                                  \
    X(formula_math_icon, ":/rc/img/formula/calculator.png", ":/rc/img/formula/calculator_light.png")        \
    X(formula_text_icon, ":/rc/img/formula/text.png", ":/rc/img/formula/text_light.png")                    \
    X(formula_statistics_icon, ":/rc/img/formula/statistics.png", ":/rc/img/formula/statistics_light.png")  \
    X(formula_datetime_icon, ":/rc/img/formula/calendar.png", ":/rc/img/formula/calendar_light.png")        \
    X(formula_logic_icon, ":/rc/img/formula/logical.png", ":/rc/img/formula/logical_light.png")             \
    X(formula_udf_icon, ":/rc/img/formula/udf.png", ":/rc/img/formula/udf_light.png")                       \
    X(graph_plot_icon, ":/rc/img/graph/plot.png", nullptr)                                                  \
    X(graph_bar_icon, ":/rc/img/graph/bar.png", nullptr)                                                    \
    X(graph_barh_icon, ":/rc/img/graph/barh.png", nullptr)                                                  \
    X(graph_hist_icon, ":/rc/img/graph/histogram.png", nullptr)                                             \
    X(graph_boxplot_icon, ":/rc/img/graph/boxplot.png", nullptr)                                            \
    X(graph_scatter_icon, ":/rc/img/graph/scatter.png", nullptr)                                            \
    X(mini_check_icon, ":/rc/img/mini/check.png", ":/rc/img/mini/check_dark.png")                           \
    X(mini_link_icon, ":/rc/img/mini/link.png", ":/rc/img/mini/link_dark.png")                              \
    X(cloud_worker_config_icon, ":/rc/img/toolbar/cloud-worker-config.png", nullptr)                        \
    X(rename_icon, ":/rc/img/toolbar/rename.png", nullptr)                                                  \
    X(cloud_data_icon, ":/rc/img/explorer_types/database.png", nullptr)                                     \
    X(sample_icon, ":/rc/img/toolbar/sample.png", nullptr)                                                  \
    X(engine_icon, ":/rc/img/toolbar/engine.png", nullptr)                                                  \
    X(activity_icon, ":/rc/img/toolbar/activity.png", nullptr)                                              \
    X(activity_icon_with_comment, ":/rc/img/toolbar/activity_with_comment.png", nullptr)                    \
    X(tutorial_icon, ":/rc/img/other/tutorial.png", nullptr)                                                \
    X(new_connection_icon, ":/rc/img/toolbar/add_connection.png", nullptr)                                  \
    X(edit_connection_icon, ":/rc/img/toolbar/edit_connection.png", nullptr)                                \
    X(delete_connection_icon, ":/rc/img/toolbar/delete_connection.png", nullptr)

// Eager icons with one image: field, path.
#define VNT_EAGER_SINGLE_ICONS(X)                                   \
    X(open_icon, ":/rc/img/toolbar/open.png")                       \
    X(save_icon, ":/rc/img/toolbar/save.png")                       \
    X(export_data_icon, ":/rc/img/toolbar/export.png")              \
    X(close_icon, ":/rc/img/toolbar/close.png")                     \
    X(cloud_icon, ":/rc/img/toolbar/cloud.png")                     \
    X(cloud_details_icon, ":/rc/img/toolbar/cloud-details.png")     \
    X(explore_icon, ":/rc/img/toolbar/data_lake.png")               \
    X(settings_icon, ":/rc/img/toolbar/settings.png")               \
    X(help_icon, ":/rc/img/toolbar/help.png")

// Eager icons with a light and a dark image: field, light path, dark path.
#define VNT_EAGER_PAIRED_ICONS(X)                                                                               \
    X(txt_icon, ":/rc/img/mini/abc.png", ":/rc/img/mini/abc_dark.png")                                          \
    X(int_icon, ":/rc/img/mini/hashtag.png", ":/rc/img/mini/hashtag_dark.png")                                  \
    X(float_icon, ":/rc/img/mini/hashtag2.png", ":/rc/img/mini/hashtag2_dark.png")                              \
    X(date_icon, ":/rc/img/mini/clock.png", ":/rc/img/mini/clock_dark.png")                                     \
    X(bool_icon, ":/rc/img/mini/check.png", ":/rc/img/mini/check_dark.png")                                     \
    X(sampling_all_icon, ":/rc/img/mini/sampling-all.png", ":/rc/img/mini/sampling-all_dark.png")               \
    X(sampling_top_icon, ":/rc/img/mini/sampling-top.png", ":/rc/img/mini/sampling-top_dark.png")               \
    X(sampling_bottom_icon, ":/rc/img/mini/sampling-bottom.png", ":/rc/img/mini/sampling-bottom_dark.png")      \
    X(sampling_random_icon, ":/rc/img/mini/sampling-random.png", ":/rc/img/mini/sampling-random_dark.png")      \
    X(exp_conn_visible_icon, ":/rc/img/other/exp_divider_light_left.png", ":/rc/img/other/exp_divider_dark_left.png") \
    X(exp_conn_invisible_icon, ":/rc/img/other/exp_divider_light_right.png", ":/rc/img/other/exp_divider_dark_right.png")

// Holds the wanted theme, the built icons and the lazy caches. Changing is_dark_mode alone alters
// nothing already built, but a lazy icon first read after the change follows the new flag, so the
// two themes mix until reset_icons() runs. For example, after switching from true to false and
// resetting, txt_icon goes from abc_dark.png to abc.png, and the next read of table_mini_icon()
// loads table_black.png. Icons are handed out as values: a copy taken before the reset keeps its
// old picture, so whoever shows one has to read it again afterwards.
class IconManager {
public:
    // Only fetches the logger and builds no icon. The eager fields therefore need a first
    // reset_icons() before they show anything, whereas the lazy accessors and the two lookups work
    // straight away, since they build what they return on demand.
    IconManager();
    // A copy would carry its own theme flag and its own caches, so a theme change made on one
    // manager would not reach the other. Code that uses the shared manager has to bind the result
    // of icons_glbl() to a reference. Deleting the copy operations also leaves the class without
    // move operations.
    IconManager(const IconManager&) = delete;
    IconManager& operator=(const IconManager&) = delete;

    // Wanted theme; read when an icon is built. Set it, then call reset_icons().
    bool is_dark_mode = true;
    // Not owned: the constructor stores the address of a logger that belongs to the log manager.
    // The two lookups use it in their catch handlers without a null check, so it has to point at a
    // live logger for as long as they can be called.
    vantoracore::Logger* logger = nullptr;

    // Eager icons; null until the first reset_icons().
    QIcon vantora_icon;
    // This icon and vantora_icon stand outside the tables: they are declared by hand here and
    // assigned by hand in reset_icons(). Another icon of this sort needs both edits, while a table
    // icon needs just its row. Neither of the two depends on the theme.
    QIcon vantora_mini_icon;
// The path is ignored here, because only the name matters for a declaration: the row for open_icon
// becomes "QIcon open_icon;". The same row supplies its path later, when reset_icons() expands it.
// The helper macro is undefined right after use so that it does not leak into files that include
// this header, while the tables themselves stay defined for the implementation.
#define VNT_DECLARE_EAGER_SINGLE(name, path) QIcon name;
    VNT_EAGER_SINGLE_ICONS(VNT_DECLARE_EAGER_SINGLE)
#undef VNT_DECLARE_EAGER_SINGLE
#define VNT_DECLARE_EAGER_PAIRED(name, light, dark) QIcon name;
    VNT_EAGER_PAIRED_ICONS(VNT_DECLARE_EAGER_PAIRED)
#undef VNT_DECLARE_EAGER_PAIRED

    // Rebuilds the eager icons for is_dark_mode and empties every lazy cache.
    void reset_icons();

    // A new icon of the data-source kind's picture; a null icon (and one warning in the log) when the
    // kind has none.
    QIcon get_icon_by_conn_type(vantoracore::VNTConn conn_type);
    // A new icon for a worker region's kind; a null icon for no region or a kind without a picture.
    QIcon get_icon_by_region(const vantoracore::CloudRegion* region);
    // Lets callers pass the region holder they already have. An empty holder yields a null
    // pointer, which the overload above answers with a null icon, so no check is needed before the
    // call. The region is only looked at during the call and its address is not kept.
    QIcon get_icon_by_region(const vantoracore::CloudRegionPtr& region) { return get_icon_by_region(region.get()); }

    // Loads the image at once and returns an icon with that one picture, for the normal, off
    // state. It is static because it uses neither the theme flag nor the caches: nothing is
    // remembered in the manager, and two calls with the same path give two separate icons. A path
    // that cannot be loaded gives a null icon, not an error. The two lookups go through it, which
    // is why their pictures stay the same in both themes and are untouched by reset_icons().
    static QIcon _get_icon(const QString& path);

    // Lazy icons: the same icon object on every read until the next reset_icons().
#define VNT_DECLARE_LAZY(name, light, dark) QIcon name();
    // Lazy icons become methods and eager ones fields, so callers write copy_icon() with
    // parentheses but open_icon without. Moving a row from one kind of table to the other
    // therefore changes the code of every place that reads the icon. Two rows may name the same
    // image: start_icon and test_icon both use play.png, yet each has its own accessor and its own
    // cached icon.
    VNT_LAZY_ICONS(VNT_DECLARE_LAZY)
#undef VNT_DECLARE_LAZY

private:
    // Shared body of all the lazy accessors. The cache is passed by reference because the first
    // call fills the member itself; later calls return a copy of what it holds without looking at
    // the paths or the theme again. That is why a theme change has to empty the caches. The dark
    // path may be null, and the light path is then used in both themes; the light path must not be
    // null. Both are read as Latin-1, so a row's path should keep to plain ASCII characters. It is
    // not const, and neither are the accessors, since a read can write to the cache.
    QIcon lazy_icon(std::optional<QIcon>& cache, const char* light, const char* dark);

// Pastes an underscore before the row's name, so the row for ssh_icon gives the member _ssh_icon
// beside the accessor ssh_icon(). The accessor's definition and the loop in reset_icons() paste
// the name the same way, so the three have to keep the same prefix. An optional starts out empty,
// which is the "not built yet" state lazy_icon() tests for, and the constructor therefore has
// nothing to set up for it.
#define VNT_DECLARE_CACHE(name, light, dark) std::optional<QIcon> _##name;
    // Each row adds one member to the class, so adding or removing a row changes the size and
    // layout of IconManager, and every source file that includes this header has to be rebuilt.
    VNT_LAZY_ICONS(VNT_DECLARE_CACHE)
#undef VNT_DECLARE_CACHE
};

// The one manager; created on first use, after the application object exists.
IconManager& icons_glbl();
