/*
 * Converts a worksheet step, a kind with its typed parameters and a node flag, to and from a JSON
 * dict, and answers questions about it such as whether it carries code or must run on a node. Two
 * tables supply the stored names, and the conversions look names up there in both directions.
 * Writing sends each parameter through to_json; reading rebuilds connections, engines and models
 * with their own readers, passes other values to from_json, and checks encoded code last. Equality
 * compares the written form, and copying a step clones its connection.
 */
#include "vantoracore/step.h"

#include "vantoracore/errors.h"
#include "vantoracore/api_def_analytics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <cmath>

namespace vantoracore {

namespace {

// The name is what gets stored in the dict and must match exactly when read back, so changing one
// makes existing dicts unreadable; friendly is used only for display.
struct TypeInfo {
    StepType type;
    const char* name;
    const char* friendly;
};

// A kind missing from this table cannot be named, so to_dict() throws for it. The order here is
// also the order of all_step_types().
const std::vector<TypeInfo>& type_infos() {
    static const std::vector<TypeInfo> v = {
        {StepType::LOAD, "LOAD", "Load Data"},
        {StepType::SAVE, "SAVE", "Save"},
        {StepType::SORT, "SORT", "Sort"},
        {StepType::JOIN, "JOIN", "Join"},
        {StepType::GROUP_BY, "GROUP_BY", "Group By"},
        {StepType::RUN_FILTER, "RUN_FILTER", "Filter"},
        {StepType::RUN_FORMULA, "RUN_FORMULA", "Formula"},
        {StepType::RUN_CODE, "RUN_CODE", "Run Code"},
        {StepType::NODE_RUN_SQL, "NODE_RUN_SQL", "Run SQL"},
        {StepType::RENAME_COLUMN, "RENAME_COLUMN", "Rename Column"},
        {StepType::RENAME_COLUMNS, "RENAME_COLUMNS", "Rename Columns"},
        {StepType::DELETE_COLUMNS, "DELETE_COLUMNS", "Delete Columns"},
        {StepType::CHANGE_COLUMN_TYPE, "CHANGE_COLUMN_TYPE", "Change Column Type"},
        {StepType::UPDATE_VALUES, "UPDATE_VALUES", "Update Values"},
        {StepType::ONE_HOT, "ONE_HOT", "One-Hot Encoding"},
        {StepType::CATEGORICAL_MAP, "CATEGORICAL_MAP", "Categorical Mapping"},
        {StepType::SPLIT_COLUMN, "SPLIT_COLUMN", "Split Column"},
        {StepType::HANDLE_MISSING, "HANDLE_MISSING", "Handle Missing Values"},
        {StepType::NODE_HANDLE_MISSING_INFER, "NODE_HANDLE_MISSING_INFER", "Infer Missing Values"},
        {StepType::NODE_MODEL_BUILD, "NODE_MODEL_BUILD", "Build Model"},
        {StepType::NODE_PREDICT, "NODE_PREDICT", "Predict"},
    };
    return v;
}

// The position in this list is the numeric value of the StepParam: index 0 is CONN_CONF, index 4
// COLUMN_NAME. It must follow the enum exactly, since an entry added in the middle of only one of
// them shifts every later name.
const QStringList& param_names() {
    static const QStringList v = {
        "CONN_CONF", "NODE_ENG_CONF", "COLUMN_LIST", "ASCENDING_LIST", "COLUMN_NAME", "COLUMNS_DICT",
        "FROM_COLUMN_NAME", "TO_COLUMN_NAME", "NEW_COLUMN_NAME", "FILTER_EXPRESSION", "FORMULA_EXPRESSION",
        "UDF_DEF_CODE_LIST", "CODE_BLOCK", "CODE_BLOCK_IS_ENCODED", "TABLE_NAME", "COLUMN_TYPE", "OLD_VALUE",
        "NEW_VALUE", "COLUMN_PREFIX", "COLUMN_SUFFIX", "SPLIT_USING", "NUMBER_OF_SPLITS", "HANDLE_MISSING_TECHNIQUE",
        "HANDLE_MISSING_CUSTOM_VALUE", "GROUP_BY_AGG_DICT", "RIGHT_WS_UUID", "RIGHT_WS_NAME", "LEFT_KEY_COLUMN_NAME",
        "RIGHT_KEY_COLUMN_NAME", "JOIN_TECHNIQUE", "JOIN_SUFFIX_FOR_OVERLAP", "JOIN_SUMMARY_COLUMN", "MODEL_CONF",
        "NODE_MODEL_CONF_PATH", "NODE_MODEL_MLFLOW_TRACKING_URI", "NODE_MODEL_MLFLOW_MODEL_URI"};
    return v;
}

const QString kOrdered = QStringLiteral("__ordered__");

// Ordered maps keep their order in the dict form as {"__ordered__": [[key, value], ...]}.
QJsonValue to_json(const QVariant& v, SecretPolicy policy = SecretPolicy::Omit) {
    if (!v.isValid() || v.isNull()) {
        if (v.metaType() == QMetaType::fromType<QString>()) return QString();  // an empty text is not null
        return QJsonValue();
    }
    const QMetaType t = v.metaType();
    // These types have no built-in id for the switch below, so they are compared by meta type
    // first. The policy is passed along at each level, so it also reaches connections nested in
    // maps or lists.
    if (t == QMetaType::fromType<ConnConfPtr>()) {
        const ConnConfPtr c = v.value<ConnConfPtr>();
        return c ? QJsonValue(c->to_dict(policy)) : QJsonValue();
    }
    if (t == QMetaType::fromType<EngConf>()) return v.value<EngConf>().to_dict();
    if (t == QMetaType::fromType<ModelConfig>()) return v.value<ModelConfig>().to_dict(policy);
    if (t == QMetaType::fromType<VariantOrderedMap>()) {
        QJsonArray pairs;
        for (const auto& [k, val] : v.value<VariantOrderedMap>()) pairs.append(QJsonArray{k, to_json(val, policy)});
        QJsonObject o;
        o.insert(kOrdered, pairs);
        return o;
    }
    switch (t.id()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    // JSON numbers are doubles here, so integers are exact up to a magnitude of 2^53.
    case QMetaType::ULong: return static_cast<double>(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: return v.toDouble();
    case QMetaType::QString: return v.toString();
    case QMetaType::QStringList: return QJsonArray::fromStringList(v.toStringList());
    case QMetaType::QVariantList: {
        QJsonArray a;
        for (const QVariant& x : v.toList()) a.append(to_json(x, policy));
        return a;
    }
    case QMetaType::QVariantMap: {
        QJsonObject o;
        const QVariantMap m = v.toMap();
        // Written as a plain object without the order marker; from_json turns it into a
        // VariantOrderedMap, so the C++ type changes on a round trip.
        for (auto it = m.begin(); it != m.end(); ++it) o.insert(it.key(), to_json(it.value(), policy));
        return o;
    }
    case QMetaType::QJsonObject: return v.toJsonObject();
    case QMetaType::QJsonArray: return v.toJsonArray();
    case QMetaType::QJsonValue: return v.toJsonValue();
    default: break;
    }
    // Last resort: any other type that converts to text is stored as text and comes back as a
    // string. A type without such a conversion throws rather than being lost silently.
    if (v.canConvert<QString>()) return v.toString();
    throw CoreError(ErrorKind::TypeError, QStringLiteral("A step parameter of type %1 cannot be stored").arg(QLatin1String(t.name())));
}

// The reverse of to_json for plain values, though not always to the same type: a QStringList comes
// back as a QVariantList, and both kinds of map as VariantOrderedMap.
QVariant from_json(const QJsonValue& j) {
    switch (j.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: return QVariant();
    case QJsonValue::Bool: return j.toBool();
    case QJsonValue::Double: {
        const double d = j.toDouble();
        // JSON does not tell 3 from 3.0, so whole numbers below 2^53 become integers: 3.0 is read
        // as 3, while 2.5 and larger values stay doubles.
        if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) return static_cast<qint64>(d);
        return d;
    }
    case QJsonValue::String: return j.toString();
    case QJsonValue::Array: {
        QVariantList l;
        for (const QJsonValue& x : j.toArray()) l.append(from_json(x));
        return l;
    }
    case QJsonValue::Object: {
        const QJsonObject o = j.toObject();
        VariantOrderedMap m;
        // Only an object whose single key is the marker, with an array under it, counts as an
        // ordered map. With a second key beside it, the marker is treated as an ordinary key.
        if (o.size() == 1 && o.value(kOrdered).isArray()) {
            for (const QJsonValue& p : o.value(kOrdered).toArray()) {
                const QJsonArray pair = p.toArray();
                // Each entry must be a two-element array starting with a text key. An entry that
                // is no array converts to an empty one and fails the size test.
                if (pair.size() != 2 || !pair[0].isString())
                    throw CoreError(ErrorKind::ValueError, QStringLiteral("A step parameter map is malformed"));
                m.insert(pair[0].toString(), from_json(pair[1]));
            }
        } else {
            for (auto it = o.begin(); it != o.end(); ++it) m.insert(it.key(), from_json(it.value()));
        }
        return QVariant::fromValue(m);
    }
    }
    return QVariant();
}

// Gives the decoded bytes only if the text is plain ASCII, well-formed base64 and its content
// decodes as UTF-8. Empty text passes and gives empty bytes, which differs from nullopt.
std::optional<QByteArray> strict_base64(const QString& text) {
    const auto r = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Latin-1 and UTF-8 bytes agree only for ASCII text: é is one byte in the first and two in the
    // second.
    if (!r || text.contains(QChar(0)) || text.toLatin1() != text.toUtf8()) return std::nullopt;
    QStringDecoder dec(QStringDecoder::Utf8);
    (void)QString(dec(r.decoded));
    // The decoder works lazily, so the conversion to QString above is what does the decoding;
    // without it no error would ever be recorded here.
    if (dec.hasError()) return std::nullopt;
    return r.decoded;
}

// A missing or null flag means the code is encoded; only a value that converts to false marks it
// as plain text.
bool code_is_encoded(const Step::Params& p) {
    const QVariant* e = p.find(StepParam::CODE_BLOCK_IS_ENCODED);
    return !e || !e->isValid() || e->toBool();
}

}  // namespace

const std::vector<StepType>& all_step_types() {
    static const std::vector<StepType> v = [] {
        std::vector<StepType> out;
        for (const auto& i : type_infos()) out.push_back(i.type);
        return out;
    }();
    return v;
}

// Casts each index of the name list to a StepParam, so it relies on that list matching the enum.
const std::vector<StepParam>& all_step_params() {
    static const std::vector<StepParam> v = [] {
        std::vector<StepParam> out;
        for (int i = 0; i < param_names().size(); ++i) out.push_back(static_cast<StepParam>(i));
        return out;
    }();
    return v;
}

QString step_type_name(StepType t) {
    for (const auto& i : type_infos())
        if (i.type == t) return QLatin1String(i.name);
    throw CoreError(ErrorKind::KeyError, QString::number(static_cast<int>(t)));
}

StepType step_type_from_name(const QString& name) {
    for (const auto& i : type_infos())
        if (name == QLatin1String(i.name)) return i.type;
    throw CoreError(ErrorKind::KeyError, name);
}

QString step_param_name(StepParam p) {
    const int i = static_cast<int>(p);
    // An enum can hold a number outside its named values, so the range is checked before indexing.
    if (i < 0 || i >= param_names().size()) throw CoreError(ErrorKind::KeyError, QString::number(i));
    return param_names()[i];
}

StepParam step_param_from_name(const QString& name) {
    const int i = param_names().indexOf(name);
    if (i < 0) throw CoreError(ErrorKind::KeyError, name);
    return static_cast<StepParam>(i);
}

// ---- Step

Step::Step(StepType type, Params params) : step_type(type), step_params(std::move(params)) {}

// Members are copied by hand, so a field added to the class must be added to this list too or
// copies will lose it.
Step::Step(const Step& o) : step_type(o.step_type), step_params(o.step_params), run_on_node(o.run_on_node) {
    // Each step owns its connection: a clone, so one holder's edits never reach another.
    if (QVariant* v = step_params.find(StepParam::CONN_CONF); v && v->metaType() == QMetaType::fromType<ConnConfPtr>()) {
        // A null connection stays null, and a value of another type under this key keeps its plain
        // copy.
        if (const ConnConfPtr c = v->value<ConnConfPtr>()) *v = QVariant::fromValue(c->clone());
    }
}

Step& Step::operator=(const Step& o) {
    if (this != &o) {
        // The clone is made before this step is touched, so if copying throws, the step keeps its
        // old contents.
        Step copy(o);
        *this = std::move(copy);
    }
    return *this;
}

QString Step::get_friendly_name() const {
    for (const auto& i : type_infos())
        if (i.type == step_type) return QLatin1String(i.friendly);
    return step_type_name(step_type);
}

// Keys are the stored parameter names. The policy is handed to the connection and model values,
// which apply it themselves; engine settings are written without it.
QJsonObject Step::to_dict(SecretPolicy policy) const {
    QJsonObject params;
    for (const auto& [key, value] : step_params) params.insert(step_param_name(key), to_json(value, policy));
    QJsonObject d;
    d.insert(QStringLiteral("step_type"), step_type_name(step_type));
    d.insert(QStringLiteral("step_params"), params);
    d.insert(QStringLiteral("run_on_node"), run_on_node);
    return d;
}

// Reads strictly: an unknown kind, an unknown parameter or a malformed value throws instead of
// being skipped, so the caller never receives a partly read step.
Step Step::from_dict(const QJsonObject& d) {
    const QJsonValue type = d.value(QStringLiteral("step_type"));
    if (!type.isString()) throw CoreError(ErrorKind::ValueError, QStringLiteral("A step has no kind"));
    Step s;
    // The lookup throws a KeyError; it is turned into a ValueError here so that bad input is
    // reported like the other malformed fields.
    try {
        s.step_type = step_type_from_name(type.toString());
    } catch (const CoreError&) {
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Unknown step kind"));
    }
    const QJsonValue params = d.value(QStringLiteral("step_params"));
    // Missing or null parameters mean an empty set; any other value that is not an object is
    // refused.
    if (!params.isUndefined() && !params.isNull() && !params.isObject())
        throw CoreError(ErrorKind::ValueError, QStringLiteral("A step's parameters are malformed"));
    const QJsonObject p = params.toObject();
    // Parameters in the kind's declaration order (a JSON object does not keep order).
    for (StepParam key : all_step_params()) {
        const QString name = step_param_name(key);
        if (!p.contains(name)) continue;
        const QJsonValue v = p.value(name);
        // Only an object is read as a connection. Other JSON, such as null, goes through
        // from_json, and conn_conf() then reports no connection.
        if (key == StepParam::CONN_CONF && v.isObject()) {
            try {
                s.step_params.insert(key, QVariant::fromValue(ConnConfFactory::from_dict(v.toObject())));
            } catch (const CoreError& e) {
                throw CoreError(ErrorKind::ValueError, QStringLiteral("A step's connection is not valid: %1").arg(e.message()));
            }
        } else if (key == StepParam::NODE_ENG_CONF && v.isObject()) {
            try {
                s.step_params.insert(key, QVariant::fromValue(EngConf::from_dict(v.toObject())));
            } catch (const CoreError& e) {
                throw CoreError(ErrorKind::ValueError, QStringLiteral("A step's engine is not valid"), e.message());
            }
        } else if (key == StepParam::MODEL_CONF && v.isObject()) {
            // Unlike the two cases above, an error from this reader passes through unchanged.
            s.step_params.insert(key, QVariant::fromValue(model_config_from_dict(v.toObject())));
        } else {
            s.step_params.insert(key, from_json(v));
        }
    }
    // The loop above looks only for known names, so leftover keys have to be caught separately.
    for (auto it = p.begin(); it != p.end(); ++it)
        if (!param_names().contains(it.key()))
            throw CoreError(ErrorKind::ValueError, QStringLiteral("Unknown step parameter"));
    // Has to wait until all parameters are read, because the flag saying whether the code is
    // encoded comes after CODE_BLOCK in the order.
    if (const QVariant* code = s.step_params.find(StepParam::CODE_BLOCK); code && code->isValid() && code_is_encoded(s.step_params)) {
        // The type is tested first because toString() would also turn a number into text.
        if (code->metaType() != QMetaType::fromType<QString>() || !strict_base64(code->toString()))
            throw CoreError(ErrorKind::ValueError, QStringLiteral("The code of a step is not valid base64 text"));
    }
    s.run_on_node = d.value(QStringLiteral("run_on_node")).toBool(false);
    return s;
}

// Returns the stored pointer without the clone that copying a step makes. It is empty when the
// parameter is missing or holds another type.
ConnConfPtr Step::conn_conf() const {
    const QVariant* v = step_params.find(StepParam::CONN_CONF);
    if (!v || v->metaType() != QMetaType::fromType<ConnConfPtr>()) return {};
    return v->value<ConnConfPtr>();
}

QString Step::code_text() const {
    const QVariant* v = step_params.find(StepParam::CODE_BLOCK);
    if (!v || !v->isValid()) return {};
    if (!code_is_encoded(step_params)) return v->toString();
    // Checked again because a step built in memory has not been through from_dict().
    const auto bytes = strict_base64(v->toString());
    if (!bytes) throw CoreError(ErrorKind::ValueError, QStringLiteral("The code of a step is not valid base64 text"));
    return QString::fromUtf8(*bytes);
}

// Counterpart of the decoding in code_text(): UTF-8 first, then base64, so x becomes eA==. It does
// not touch any step; the caller stores the result.
QString Step::encode_code(const QString& code) { return QString::fromLatin1(code.toUtf8().toBase64()); }

bool Step::code_block_is_encoded() const { return code_is_encoded(step_params); }

bool Step::is_load_step(StepType type) { return type == StepType::LOAD; }

bool Step::writes_outside_worksheet(StepType type) { return type == StepType::SAVE; }

// Returns the first function whose def starts a line, so indented methods are passed over, as are
// names with a leading underscore. In code defining _helper and then run, the result is run.
std::optional<QString> Step::get_method_name_in_code(const QString& code) {
    static const QRegularExpression def(QStringLiteral("^def[ \\t]+([A-Za-z_][A-Za-z0-9_]*)[ \\t]*\\("),
                                        QRegularExpression::MultilineOption);
    auto it = def.globalMatch(code);
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        if (!name.startsWith(u'_')) return name;
    }
    return std::nullopt;
}

// The first character must be a letter, not an underscore, in line with get_method_name_in_code(),
// which skips such names. Keywords are compared case-sensitively, so true is accepted and True is
// not.
bool Step::is_valid_method_name(const QString& name) {
    static const QSet<QString> keywords = {
        "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class", "continue", "def", "del",
        "elif", "else", "except", "finally", "for", "from", "global", "if", "import", "in", "is", "lambda",
        "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield"};
    static const QRegularExpression ident(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    return ident.match(name).hasMatch() && !keywords.contains(name);
}

bool Step::is_code_step() const {
    if (step_type == StepType::RUN_CODE || step_type == StepType::NODE_RUN_SQL) return true;
    if (const QVariant* udf = step_params.find(StepParam::UDF_DEF_CODE_LIST)) {
        // Both list types occur: from_json builds a QVariantList, while a step filled in C++ may
        // hold a QStringList. An empty list means no code; any other non-null value counts as
        // code.
        if (udf->metaType() == QMetaType::fromType<QVariantList>()) return !udf->toList().isEmpty();
        if (udf->metaType() == QMetaType::fromType<QStringList>()) return !udf->toStringList().isEmpty();
        return udf->isValid() && !udf->isNull();
    }
    return false;
}

// The flag on the step wins; otherwise the kind decides, and for two kinds also their parameters.
bool Step::is_node_only() const {
    if (run_on_node) return true;
    switch (step_type) {
    case StepType::NODE_RUN_SQL:
    case StepType::NODE_HANDLE_MISSING_INFER:
    case StepType::NODE_MODEL_BUILD:
    case StepType::NODE_PREDICT: return true;
    case StepType::HANDLE_MISSING:
        // A missing technique reads as empty text and does not match, so the step is not tied to a
        // node.
        return step_params.value(StepParam::HANDLE_MISSING_TECHNIQUE).toString().compare(QLatin1String("polynomial"),
                                                                                          Qt::CaseInsensitive) == 0;
    case StepType::JOIN: {
        const ConnConfPtr c = conn_conf();
        // A join without a connection can run anywhere; one whose connection is not local needs a
        // node.
        return c && !c->is_local();
    }
    default: return false;
    }
}

bool Step::operator==(const Step& o) const {
    if (step_type != o.step_type || run_on_node != o.run_on_node) return false;
    // The JSON form compared below carries no parameter order, so any order that keys() reports
    // counts only through this test.
    if (step_params.keys() != o.step_params.keys()) return false;
    // Values are equal when their JSON is: the integer 3 matches the double 3.0, and a QStringList
    // matches a QVariantList of the same texts. Whatever to_dict() omits under its default policy
    // plays no part.
    return to_dict() == o.to_dict();
}

}  // namespace vantoracore
