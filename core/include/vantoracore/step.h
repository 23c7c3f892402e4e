#pragma once
// Steps of a worksheet as records: the kind, its parameters in order, and their dict form for files.
#include "vantoracore/conn_conf.h"

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace vantoracore {

// A small map that keeps insertion order (step parameters, column mappings). Linear look-up: these maps are short.
template <class K, class V>
class OrderedMap {
public:
    using value_type = std::pair<K, V>;
    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> init) {
        for (const auto& kv : init) insert(kv.first, kv.second);
    }

    // Replaces the value of an existing key in place, else appends.
    void insert(const K& key, V value) {
        if (auto* v = find(key)) *v = std::move(value);
        else m_items.emplace_back(key, std::move(value));
    }
    V& operator[](const K& key) {
        if (auto* v = find(key)) return *v;
        m_items.emplace_back(key, V());
        return m_items.back().second;
    }
    bool contains(const K& key) const { return find(key) != nullptr; }
    V value(const K& key, const V& fallback = V()) const {
        const V* v = find(key);
        return v ? *v : fallback;
    }
    bool remove(const K& key) {
        auto it = std::find_if(m_items.begin(), m_items.end(), [&](const value_type& kv) { return kv.first == key; });
        if (it == m_items.end()) return false;
        m_items.erase(it);
        return true;
    }
    V* find(const K& key) {
        for (auto& kv : m_items)
            if (kv.first == key) return &kv.second;
        return nullptr;
    }
    const V* find(const K& key) const {
        for (const auto& kv : m_items)
            if (kv.first == key) return &kv.second;
        return nullptr;
    }
    std::vector<K> keys() const {
        std::vector<K> out;
        for (const auto& kv : m_items) out.push_back(kv.first);
        return out;
    }
    qsizetype size() const { return static_cast<qsizetype>(m_items.size()); }
    bool empty() const { return m_items.empty(); }
    void clear() { m_items.clear(); }
    auto begin() { return m_items.begin(); }
    auto end() { return m_items.end(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }
    bool operator==(const OrderedMap& o) const { return m_items == o.m_items; }
    bool operator!=(const OrderedMap& o) const { return !(*this == o); }

private:
    std::vector<value_type> m_items;
};

// An ordered text-keyed map as a step parameter value (column mappings, aggregation choices).
using VariantOrderedMap = OrderedMap<QString, QVariant>;

enum class StepType {
    LOAD, SAVE, SORT, JOIN, GROUP_BY, RUN_FILTER, RUN_FORMULA, RUN_CODE, NODE_RUN_SQL, RENAME_COLUMN, RENAME_COLUMNS,
    DELETE_COLUMNS, CHANGE_COLUMN_TYPE, UPDATE_VALUES, ONE_HOT, CATEGORICAL_MAP, SPLIT_COLUMN, HANDLE_MISSING,
    NODE_HANDLE_MISSING_INFER, NODE_MODEL_BUILD, NODE_PREDICT
};

enum class StepParam {
    CONN_CONF, NODE_ENG_CONF, COLUMN_LIST, ASCENDING_LIST, COLUMN_NAME, COLUMNS_DICT, FROM_COLUMN_NAME,
    TO_COLUMN_NAME, NEW_COLUMN_NAME, FILTER_EXPRESSION, FORMULA_EXPRESSION, UDF_DEF_CODE_LIST, CODE_BLOCK,
    CODE_BLOCK_IS_ENCODED, TABLE_NAME, COLUMN_TYPE, OLD_VALUE, NEW_VALUE, COLUMN_PREFIX, COLUMN_SUFFIX, SPLIT_USING,
    NUMBER_OF_SPLITS, HANDLE_MISSING_TECHNIQUE, HANDLE_MISSING_CUSTOM_VALUE, GROUP_BY_AGG_DICT, RIGHT_WS_UUID,
    RIGHT_WS_NAME, LEFT_KEY_COLUMN_NAME, RIGHT_KEY_COLUMN_NAME, JOIN_TECHNIQUE, JOIN_SUFFIX_FOR_OVERLAP,
    JOIN_SUMMARY_COLUMN, MODEL_CONF, NODE_MODEL_CONF_PATH, NODE_MODEL_MLFLOW_TRACKING_URI, NODE_MODEL_MLFLOW_MODEL_URI
};

const std::vector<StepType>& all_step_types();
const std::vector<StepParam>& all_step_params();
QString step_type_name(StepType t);                 // "RUN_FILTER"
StepType step_type_from_name(const QString& name);   // exact member name; KeyError otherwise
QString step_param_name(StepParam p);                // "CONN_CONF"
StepParam step_param_from_name(const QString& name); // exact member name; KeyError otherwise

class Step {  // value semantics: copying a step clones its ConnConf; one thread at a time
public:
    // Parameter values: QString, numbers, bool, QStringList/QVariantList, VariantOrderedMap, a null QVariant,
    // ConnConfPtr, EngConf. An absent parameter differs from one present with an empty value.
    using Params = OrderedMap<StepParam, QVariant>;

    Step() = default;
    explicit Step(StepType type, Params params = {});
    Step(const Step& o);
    Step& operator=(const Step& o);
    Step(Step&&) noexcept = default;
    Step& operator=(Step&&) noexcept = default;

    StepType step_type = StepType::LOAD;
    Params step_params;
    bool run_on_node = false;

    QString get_friendly_name() const;
    // {"step_type","step_params","run_on_node"}; an in-memory CONN_CONF becomes {"conn_type":"IN_MEMORY","ws_uuid"};
    // secrets are omitted unless `policy` is Include (only the wire form of a worker request uses that).
    QJsonObject to_dict(SecretPolicy policy = SecretPolicy::Omit) const;
    // ValueError for a malformed dict (unknown kind or parameter, a CODE_BLOCK that is not strict base64 of UTF-8).
    static Step from_dict(const QJsonObject& d);

    // The connection of a LOAD step, null when absent.
    ConnConfPtr conn_conf() const;
    // The code of CODE_BLOCK as plain text (decoded unless CODE_BLOCK_IS_ENCODED is false); empty when absent.
    QString code_text() const;
    static QString encode_code(const QString& code);  // base64 of UTF-8
    // Whether CODE_BLOCK holds the base64 form (true unless CODE_BLOCK_IS_ENCODED says false).
    bool code_block_is_encoded() const;

    static bool is_load_step(StepType type);
    // Kinds whose effect reaches outside the frame (SAVE writes a file). A re-run of a step list never
    // executes them: they run only in the batch the user issues, with the target of that action.
    static bool writes_outside_worksheet(StepType type);
    // Kinds a re-run of a list skips: LOAD (the re-read data stands for it) and those above.
    static bool skipped_on_replay(StepType type) { return is_load_step(type) || writes_outside_worksheet(type); }
    // The first top-level "def name(" whose name does not start with "_".
    static std::optional<QString> get_method_name_in_code(const QString& code);
    // A Python identifier, not a keyword, not starting with "_".
    static bool is_valid_method_name(const QString& name);
    bool is_code_step() const;  // RUN_CODE, NODE_RUN_SQL, or a formula with UDF code
    // NODE_* kinds, run_on_node, HANDLE_MISSING "polynomial", a JOIN of a source that is not local.
    bool is_node_only() const;

    bool operator==(const Step& o) const;
    bool operator!=(const Step& o) const { return !(*this == o); }
};

}  // namespace vantoracore

Q_DECLARE_METATYPE(vantoracore::VariantOrderedMap)
