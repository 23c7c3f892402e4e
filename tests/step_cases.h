#pragma once
// Steps and small files shared by the suites that compare a worker's results with an in-process run: a step list
// covering the step kinds that run on both sides, over a small mixed-type CSV. In their own namespace, as
// other fixtures have helpers of the same names.
#include "vantoracore/conn_conf.h"
#include "vantoracore/step.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <initializer_list>
#include <memory>
#include <vector>

namespace vnt_test::cases {

inline QStringList list(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* i : items) out << QString::fromUtf8(i);
    return out;
}

inline vantoracore::VariantOrderedMap omap(std::initializer_list<std::pair<const char*, QVariant>> items) {
    vantoracore::VariantOrderedMap m;
    for (const auto& [k, v] : items) m.insert(QString::fromUtf8(k), v);
    return m;
}

inline vantoracore::Step step(vantoracore::StepType t, vantoracore::Step::Params p = {}) { return vantoracore::Step(t, std::move(p)); }

// Writes the file (folders made); its path, or empty when it could not be written.
inline QString write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    f.write(bytes);
    return path;
}

inline QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Missing values, a quoted text, bools, dates and ints that widen.
inline QByteArray mixed_csv() {
    return "id,name,price,flag,day,tags,qty\n"
           "1,Anna,1.5,True,2024-01-02,a-b,3\n"
           "2,Bob,,False,2024-01-03,c,\n"
           "3,Cy \"q\",2.25,,2024-02-01,a-b-c,5\n"
           "4,Dee,7.0,True,2024-03-04,,7\n"
           "5,Anna,0.5,False,2024-01-02,b,2\n"
           "6,Ed,,True,2024-05-06,c-d,1\n";
}

// The right side of the list's JOIN (on "name").
inline QByteArray mixed_right_csv() { return "name,city\nAnna,Oslo\nBob,Rome\nEd,Lima\n"; }

// One step of each kind that runs both in-process and on a worker, in an order where each works on
// mixed_csv(); the JOIN reads its right side from `right_local_csv` (a local file holding mixed_right_csv()).
inline std::vector<vantoracore::Step> mixed_step_list(const QString& right_local_csv) {
    using vantoracore::ConnConfPtr;
    using vantoracore::StepParam;
    using vantoracore::StepType;
    const vantoracore::Step join =
        step(StepType::JOIN, {{StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(std::make_shared<vantoracore::LocalFileConnConf>(right_local_csv)))},
                              {StepParam::RIGHT_WS_UUID, "right"},
                              {StepParam::RIGHT_WS_NAME, "right"},
                              {StepParam::LEFT_KEY_COLUMN_NAME, "name"},
                              {StepParam::RIGHT_KEY_COLUMN_NAME, "name"},
                              {StepParam::JOIN_TECHNIQUE, "left"},
                              {StepParam::JOIN_SUFFIX_FOR_OVERLAP, "_r"},
                              {StepParam::JOIN_SUMMARY_COLUMN, false}});
    return {
        step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[id] < 6"}}),
        step(StepType::SORT, {{StepParam::COLUMN_LIST, list({"price"})}, {StepParam::ASCENDING_LIST, QVariantList{false}}}),
        step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, "total"}, {StepParam::FORMULA_EXPRESSION, "col[price] * col[qty]"}}),
        step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "average"}, {StepParam::COLUMN_LIST, list({"price"})}}),
        step(StepType::UPDATE_VALUES, {{StepParam::COLUMN_NAME, "name"}, {StepParam::OLD_VALUE, "Dee"}, {StepParam::NEW_VALUE, "007"}}),
        step(StepType::SPLIT_COLUMN, {{StepParam::COLUMN_NAME, "tags"}, {StepParam::SPLIT_USING, "-"}, {StepParam::NUMBER_OF_SPLITS, -1}}),
        step(StepType::ONE_HOT, {{StepParam::COLUMN_NAME, "tags_1"}, {StepParam::COLUMN_PREFIX, "t"}}),
        step(StepType::CATEGORICAL_MAP, {{StepParam::COLUMN_NAME, "flag"}, {StepParam::COLUMN_SUFFIX, "_code"}}),
        step(StepType::CHANGE_COLUMN_TYPE, {{StepParam::COLUMN_NAME, "id"}, {StepParam::COLUMN_TYPE, "Decimal"}}),
        step(StepType::RENAME_COLUMN, {{StepParam::FROM_COLUMN_NAME, "qty"}, {StepParam::TO_COLUMN_NAME, "quantity"}}),
        step(StepType::RENAME_COLUMNS, {{StepParam::COLUMNS_DICT, QVariant::fromValue(omap({{"tags_2", "second"}}))}}),
        step(StepType::DELETE_COLUMNS, {{StepParam::COLUMN_LIST, list({"tags_3"})}}),
        step(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, vantoracore::Step::encode_code("def f(df):\n    df['twice'] = df['quantity'] * 2\n    return df\n")},
                                  {StepParam::CODE_BLOCK_IS_ENCODED, true}}),
        join,
        step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"name"})},
                                  {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"price", list({"sum", "mean"})}, {"day", list({"max"})}}))}}),
    };
}

}  // namespace vnt_test::cases
