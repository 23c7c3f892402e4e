"""Builds and applies the worksheet's models with scikit-learn.

The worker runs it in its python child: `vnt_build(df)` and `vnt_predict(df)` read their settings from
`VNT_SPEC` (a dict the caller sets before calling), so no user text is ever spliced into code. Exported code
and the model's notebook import the same file.
"""
import datetime
import hashlib
import json
import os

import numpy as np
import pandas as pd

SEED = 42
MAX_CATEGORIES = 50
LOG_FILE = os.path.join("experiments", "model.log")
PROGRESS_FILE = ".progress"
PIPELINE_FILE = "model.joblib"

VNT_SPEC = {}


class BuildError(Exception):
    pass


def _learners(problem_type):
    from sklearn import linear_model, naive_bayes, neighbors, tree, ensemble
    # The forests grow their trees on every core (threads): each tree's seed is drawn before, so the model is
    # the same as grown on one.
    if problem_type == "CLASSIFICATION":
        return [
            ("lr", lambda: linear_model.LogisticRegression(max_iter=1000, random_state=SEED)),
            ("nb", lambda: naive_bayes.GaussianNB()),
            ("knn", lambda: neighbors.KNeighborsClassifier()),
            ("dt", lambda: tree.DecisionTreeClassifier(random_state=SEED)),
            ("rf", lambda: ensemble.RandomForestClassifier(n_estimators=100, random_state=SEED, n_jobs=-1)),
        ]
    return [
        ("lr", lambda: linear_model.LinearRegression()),
        ("ridge", lambda: linear_model.Ridge(random_state=SEED)),
        ("knn", lambda: neighbors.KNeighborsRegressor()),
        ("dt", lambda: tree.DecisionTreeRegressor(random_state=SEED)),
        ("rf", lambda: ensemble.RandomForestRegressor(n_estimators=100, random_state=SEED, n_jobs=-1)),
    ]


class _Build:
    def __init__(self, model_dir):
        self.dir = model_dir
        self.percent = 0
        os.makedirs(os.path.join(model_dir, "experiments"), exist_ok=True)

    def log(self, message):
        stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
        with open(os.path.join(self.dir, LOG_FILE), "a", encoding="utf-8") as f:
            # One line per message: a break in a column name must not split it.
            f.write("%s - %s\n" % (stamp, " ".join(str(message).splitlines())))

    def progress(self, percent):
        self.percent = max(self.percent, int(percent))
        part = os.path.join(self.dir, PROGRESS_FILE + ".part")
        with open(part, "w", encoding="utf-8") as f:
            json.dump({"percent_complete": self.percent}, f)
        os.replace(part, os.path.join(self.dir, PROGRESS_FILE))

    def write_json(self, rel, obj):
        path = os.path.join(self.dir, rel)
        with open(path + ".part", "w", encoding="utf-8") as f:
            json.dump(obj, f, indent=1, ensure_ascii=False)
        os.replace(path + ".part", path)


def feature_columns(df, target):
    """All columns but the target, date-times and time spans; the second list names the ones left out."""
    used, skipped = [], []
    for c in df.columns:
        if c == target:
            continue
        s = df[c]
        if pd.api.types.is_datetime64_any_dtype(s) or pd.api.types.is_timedelta64_dtype(s):
            skipped.append(c)
        else:
            used.append(c)
    return used, skipped


def _is_number(s):
    return pd.api.types.is_numeric_dtype(s) and not pd.api.types.is_bool_dtype(s)


def make_pipeline(df, features, estimator):
    from sklearn.compose import ColumnTransformer
    from sklearn.impute import SimpleImputer
    from sklearn.pipeline import Pipeline
    from sklearn.preprocessing import OneHotEncoder, StandardScaler
    nums = [c for c in features if _is_number(df[c])]
    texts = [c for c in features if c not in nums]
    parts = []
    if nums:
        parts.append(("num", Pipeline([("impute", SimpleImputer(strategy="median")), ("scale", StandardScaler())]), nums))
    if texts:
        parts.append(("text", OneHotEncoder(handle_unknown="infrequent_if_exist", max_categories=MAX_CATEGORIES + 1,
                                            sparse_output=False), texts))
    return Pipeline([("prepare", ColumnTransformer(parts)), ("model", estimator)])


def prepare_features(X):
    """Text and bool features as plain texts ("" for missing), so the fitted pipeline holds only
    scikit-learn objects and loads without this module."""
    X = X.copy()
    for c in X.columns:
        if not _is_number(X[c]):
            X[c] = X[c].astype(object).where(X[c].notna(), "").astype(str)
    return X


def _score(problem_type, y_true, y_pred):
    from sklearn.metrics import accuracy_score, mean_absolute_error
    if problem_type == "CLASSIFICATION":
        return float(accuracy_score(y_true, y_pred))
    return float(mean_absolute_error(y_true, y_pred))


def _better(problem_type, a, b):
    return a > b if problem_type == "CLASSIFICATION" else a < b


def _split(X, y, problem_type):
    from sklearn.model_selection import train_test_split
    stratify = None
    if problem_type == "CLASSIFICATION":
        counts = y.value_counts()
        if len(counts) > 1 and counts.min() >= 2 and len(counts) <= int(len(y) * 0.2):
            stratify = y
    return train_test_split(X, y, test_size=0.2, random_state=SEED, stratify=stratify)


def _file_sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def build(df, config, model_dir):
    """Builds the models `config` asks for into `model_dir`; returns the filled result fields."""
    b = _Build(model_dir)
    out = {"errors": "", "score": None, "model_signature_json": ""}
    problem_type = (config.get("problem_type") or "").upper()
    target = config.get("target") or ""
    b.log("Build of %s started on %d rows" % (config.get("model_name") or "model", len(df)))
    b.progress(1)
    try:
        if problem_type not in ("CLASSIFICATION", "REGRESSION"):
            raise BuildError("Unknown problem type: %s" % problem_type)
        if not config.get("build_full_fledged", True) and not config.get("build_for_excel", False):
            raise BuildError("Nothing to build: choose a full-featured or an Excel model")
        if target not in df.columns:
            raise BuildError("Target column not found: %s" % target)
        learners = _learners(problem_type)
        known = [k for k, _ in learners]
        wanted = [k.strip() for k in (config.get("limit_to_models") or "").split(",") if k.strip()]
        for k in wanted:
            if k not in known:
                raise BuildError("Unknown algorithm: %s" % k)
        if wanted:
            learners = [(k, f) for k, f in learners if k in wanted]
        if config.get("use_gpu"):
            b.log("No GPU on this Ruzid Ivedur; building on CPU")
        features, skipped = feature_columns(df, target)
        if skipped:
            b.log("Date and time columns left out: %s" % ", ".join(skipped))
        if not features:
            raise BuildError("The data has no feature columns besides the target")
        data = df[df[target].notna()]
        if len(data) < 5:
            raise BuildError("Too few rows with a target value to build a model: %d" % len(data))
        X, y = prepare_features(data[features]), data[target]
        if problem_type == "REGRESSION" and not _is_number(y):
            raise BuildError("A regression target must be numeric: %s" % target)
        if problem_type == "CLASSIFICATION" and y.nunique() < 2:
            raise BuildError("A classification target needs at least two classes: %s" % target)
        X_train, X_test, y_train, y_test = _split(X, y, problem_type)
        b.log("Features: %s" % ", ".join(features))
        out["features"] = features
        b.progress(5)
        if config.get("build_full_fledged", True):
            scores = {}
            best = None
            for i, (key, make) in enumerate(learners):
                pipe = make_pipeline(X, features, make())
                pipe.fit(X_train, y_train)
                s = _score(problem_type, y_test, pipe.predict(X_test))
                scores[key] = s
                b.log("%s: %s %.6g" % (key, "accuracy" if problem_type == "CLASSIFICATION" else "MAE", s))
                if best is None or _better(problem_type, s, best[1]):
                    best = (key, s, pipe)
                b.progress(5 + 85 * (i + 1) // len(learners))
            key, score, pipe = best
            b.log("Best model: %s" % key)
            import joblib
            joblib.dump(pipe, os.path.join(model_dir, PIPELINE_FILE))
            b.write_json(os.path.join("experiments", "scores.json"), {"metric": "accuracy" if problem_type == "CLASSIFICATION" else "mae",
                                                                      "scores": scores, "best": key})
            if config.get("explain"):
                from sklearn.inspection import permutation_importance
                imp = permutation_importance(pipe, X_test, y_test, n_repeats=3, random_state=SEED)
                ranked = sorted(zip(features, imp.importances_mean), key=lambda t: -t[1])
                b.write_json(os.path.join("experiments", "importances.json"), {f: float(v) for f, v in ranked})
                for f, v in ranked:
                    b.log("Importance of %s: %.6g" % (f, v))
            sensitive = [c.strip() for c in (config.get("sensitive_features") or "").split(",") if c.strip()]
            if sensitive:
                per = {}
                pred = pd.Series(pipe.predict(X_test), index=X_test.index)
                for c in sensitive:
                    if c not in data.columns:
                        b.log("Sensitive feature not found: %s" % c)
                        continue
                    col = data.loc[X_test.index, c]
                    per[c] = {}
                    for v in col.dropna().unique():
                        idx = col[col == v].index
                        per[c][str(v)] = _score(problem_type, y_test.loc[idx], pred.loc[idx])
                        b.log("Score for %s = %s: %.6g" % (c, v, per[c][str(v)]))
                b.write_json(os.path.join("experiments", "sensitive_features.json"), per)
            out["score"] = score
            out["best"] = key
            out["target_dtype"] = str(y.dtype)
            out["model_signature_json"] = json.dumps({"inputs": json.dumps([{"name": f, "type": str(X[f].dtype)} for f in features]),
                                                      "outputs": json.dumps([{"name": target, "type": str(y.dtype)}])})
    except BuildError as exc:
        out["errors"] = str(exc)
        b.log("Build failed: %s" % exc)
    if not out["errors"] and config.get("build_for_excel"):
        try:
            features, _ = feature_columns(df, target)
            data = df[df[target].notna()]
            if features and len(data) >= 5:
                out["excel_score"], out["excel_errors"] = build_excel(b, data, features, target, problem_type,
                                                                      int(config.get("excel_rows_to_export") or 100))
        except Exception as exc:  # the full model stands on its own
            out["excel_errors"] = "The spreadsheet model could not be built: %s" % exc
    b.progress(95)
    return out


# ---- the spreadsheet model: an estimator formulas can hold, with imputing, scaling and one-hot folded in

EXCEL_MAX_CHARS = 8192
EXCEL_MAX_DEPTH = 5
EXCEL_FILE = os.path.join("experiments", "excel_model.json")


def excel_text(s):
    return '"' + str(s).replace('"', '""') + '"'


def excel_number(v):
    return repr(float(v))


def _col_letter(i):
    s = ""
    i += 1
    while i:
        i, r = divmod(i - 1, 26)
        s = chr(65 + r) + s
    return s


class _ExcelPrep:
    """Numbers: median for a blank, then (x - mean) / scale. Texts: one 0/1 column per frequent value."""

    def __init__(self, X, features):
        self.features = features
        self.nums = [c for c in features if _is_number(X[c])]
        self.stats, self.cats, self.names = {}, {}, []
        for c in features:
            if c in self.nums:
                v = X[c].astype(float)
                med = float(v.median()) if v.notna().any() else 0.0
                filled = v.fillna(med)
                sd = float(filled.std(ddof=0)) or 1.0
                self.stats[c] = (med, float(filled.mean()), sd)
                self.names.append((c, None))
            else:
                counts = X[c].value_counts()
                top = [t for t in counts.index[:MAX_CATEGORIES] if t != ""]
                if len(top) == len(counts) and top:
                    # Every row has one of them: the last is the reference, else the columns sum to the
                    # intercept and a linear fit's huge opposite weights lose digits in a spreadsheet's sums.
                    top = top[:-1]
                self.cats[c] = list(top)
                self.names.extend((c, t) for t in top)

    def transform(self, X):
        cols = []
        for c, t in self.names:
            if t is None:
                med, mean, sd = self.stats[c]
                cols.append((X[c].astype(float).fillna(med).to_numpy() - mean) / sd)
            else:
                cols.append((X[c] == t).astype(float).to_numpy())
        return np.column_stack(cols) if cols else np.empty((len(X), 0))

    def expr(self, j, ref):
        c, t = self.names[j]
        if t is None:
            med, mean, sd = self.stats[c]
            return "((IF(ISBLANK(%s),%s,%s)-(%s))/%s)" % (ref[c], excel_number(med), ref[c], excel_number(mean), excel_number(sd))
        return "IF(%s=%s,1,0)" % (ref[c], excel_text(t))


def _label(v):
    return excel_number(v) if isinstance(v, (int, float, np.integer, np.floating)) and not isinstance(v, bool) else excel_text(v)


def _linear_formula(prep, ref, coef, intercept):
    terms = [excel_number(intercept)]
    for j, w in enumerate(coef):
        if w != 0:
            terms.append("(%s)*%s" % (excel_number(w), prep.expr(j, ref)))
    return "+".join(terms)


def _tree_formula(prep, ref, tree, node, leaf):
    t = tree.tree_
    if t.children_left[node] == -1:
        return leaf(t.value[node])
    cond = "%s<=%s" % (prep.expr(t.feature[node], ref), excel_number(t.threshold[node]))
    return "IF(%s,%s,%s)" % (cond, _tree_formula(prep, ref, tree, t.children_left[node], leaf),
                             _tree_formula(prep, ref, tree, t.children_right[node], leaf))


def _one_blas_thread():
    """The formulas are text: a fit must give the same bits wherever it runs, and a multi-threaded BLAS sums in
    an order that follows its thread count (the worker's and an exported run's differ)."""
    try:
        from threadpoolctl import threadpool_limits
    except ImportError:
        import contextlib
        return contextlib.nullcontext()
    return threadpool_limits(limits=1, user_api="blas")


def _excel_candidates(prep, ref, A_train, y_train, problem_type, classes):
    from sklearn import linear_model, tree
    candidates = []
    if problem_type == "CLASSIFICATION":
        if len(classes) == 2:
            m = linear_model.LogisticRegression(max_iter=1000, random_state=SEED).fit(A_train, y_train)
            z = _linear_formula(prep, ref, m.coef_[0], m.intercept_[0])
            candidates.append(("lr", m, "IF(%s>0,%s,%s)" % (z, _label(m.classes_[1]), _label(m.classes_[0]))))
        m = tree.DecisionTreeClassifier(max_depth=EXCEL_MAX_DEPTH, random_state=SEED).fit(A_train, y_train)
        candidates.append(("dt", m, _tree_formula(prep, ref, m, 0, lambda v, m=m: _label(m.classes_[int(np.argmax(v[0]))]))))
    else:
        for key, m in (("lr", linear_model.LinearRegression()), ("ridge", linear_model.Ridge(random_state=SEED))):
            m.fit(A_train, y_train)
            candidates.append((key, m, _linear_formula(prep, ref, m.coef_, m.intercept_)))
        m = tree.DecisionTreeRegressor(max_depth=EXCEL_MAX_DEPTH, random_state=SEED).fit(A_train, y_train)
        candidates.append(("dt", m, _tree_formula(prep, ref, m, 0, lambda v: excel_number(v[0][0]))))
    return candidates


def build_excel(b, data, features, target, problem_type, rows):
    """Fits the candidates formulas can hold; writes the best one's formulas for `rows` rows. Returns
    (excel_score, error)."""
    X = prepare_features(data[features])
    y = data[target]
    X_train, X_test, y_train, y_test = _split(X, y, problem_type)
    prep = _ExcelPrep(X_train, features)
    A_train, A_test = prep.transform(X_train), prep.transform(X_test)
    classes = sorted(y.dropna().unique().tolist()) if problem_type == "CLASSIFICATION" else []
    ref = {c: "%s{row}" % _col_letter(i) for i, c in enumerate(features)}
    with _one_blas_thread():
        candidates = _excel_candidates(prep, ref, A_train, y_train, problem_type, classes)
    best = None
    for key, m, formula in candidates:
        if len(formula) + 16 > EXCEL_MAX_CHARS:
            b.log("Spreadsheet model %s left out: its formula is longer than %d characters" % (key, EXCEL_MAX_CHARS))
            continue
        s = _score(problem_type, y_test, m.predict(A_test))
        b.log("Spreadsheet model %s: %s %.6g" % (key, "accuracy" if problem_type == "CLASSIFICATION" else "MAE", s))
        if best is None or _better(problem_type, s, best[1]):
            best = (key, s, m, formula)
    if best is None:
        return None, "No spreadsheet model fits in a formula of %d characters" % EXCEL_MAX_CHARS
    key, score, m, formula = best
    sample = data.head(rows)
    Xs = prepare_features(sample[features])
    cached = m.predict(prep.transform(Xs))
    out_rows = []
    for i in range(len(sample)):
        cells = []
        for c in features:
            v = sample[c].iloc[i]
            if v is None or (isinstance(v, float) and np.isnan(v)) or pd.isna(v):
                cells.append(None)
            elif c in prep.nums:
                cells.append(float(v))
            else:
                cells.append(str(v))
        p = cached[i]
        out_rows.append({"cells": cells, "formula": formula.replace("{row}", str(i + 2)),
                         "cached": float(p) if problem_type == "REGRESSION" or isinstance(p, (np.integer, np.floating, int, float)) and not isinstance(p, (bool, np.bool_)) else str(p)})
    b.write_json(EXCEL_FILE, {"model": key, "header": list(features) + [target + "_predicted"], "rows": out_rows})
    b.log("Spreadsheet model: %s" % key)
    return score, ""


def write_workbook(path, described):
    """The spreadsheet model's workbook as the worker writes it: the header, each row's feature cells and one
    formula caching the value the Python model computed. Texts are written as texts, never read as formulas."""
    import xlsxwriter
    part = path + ".part"
    book = xlsxwriter.Workbook(part, {"strings_to_formulas": False, "strings_to_numbers": False, "strings_to_urls": False})
    sheet = book.add_worksheet("Model")
    for c, name in enumerate(described.get("header", [])):
        sheet.write_string(0, c, str(name))
    for r, row in enumerate(described.get("rows", []), start=1):
        cells = row.get("cells", [])
        for c, v in enumerate(cells):
            if isinstance(v, (int, float)) and not isinstance(v, bool):
                sheet.write_number(r, c, v)
            elif isinstance(v, str):
                sheet.write_string(r, c, v)
        sheet.write_formula(r, len(cells), "=" + row["formula"], None, row.get("cached"))
    book.close()
    os.replace(part, path)


def predict(df, pipeline_path, sha256, model_features, columns, new_column, problem_type):
    """Adds the model's predictions as `new_column`; `columns[i]` is the frame's column for model feature i."""
    if _file_sha256(pipeline_path) != sha256:
        raise ValueError("The model file was changed after it was built")
    import joblib
    pipe = joblib.load(pipeline_path)
    X = prepare_features(pd.DataFrame({f: df[c].values for f, c in zip(model_features, columns)}, index=df.index))
    pred = pipe.predict(X)
    if (problem_type or "").upper() == "REGRESSION":
        pred = np.asarray(pred, dtype="float64")
    df[new_column] = pred
    return df


def write_notebook(model_dir, config, data_path):
    """model.ipynb: cells that reload the data and rerun this build through the vnt_models.py beside it.
    User texts enter cells only as Python literals (repr)."""
    import nbformat
    from nbformat import v4
    nb = v4.new_notebook()
    nb.cells = [
        v4.new_markdown_cell("Rebuilds this model from its data with vnt_models.py."),
        v4.new_code_cell("import json\nimport pandas as pd\nimport vnt_models"),
        v4.new_code_cell("DATA_PATH = %r\ndf = pd.read_csv(DATA_PATH)" % (data_path or "data.csv")),
        v4.new_code_cell("config = json.loads(%r)" % json.dumps(config)),
        v4.new_code_cell("result = vnt_models.build(df, config, '.')\nresult"),
    ]
    nbformat.validate(nb)
    path = os.path.join(model_dir, "model.ipynb")
    with open(path + ".part", "w", encoding="utf-8") as f:
        nbformat.write(nb, f)
    os.replace(path + ".part", path)


def vnt_build(df):
    spec = VNT_SPEC
    out = build(df, spec["config"], spec["model_dir"])
    if not out["errors"]:
        write_notebook(spec["model_dir"], spec["config"], spec.get("data_path", ""))
    return pd.DataFrame({"result": [json.dumps(out)]})


def vnt_excel(df):
    """The spreadsheet model of a built model's features and target, on this frame, into a work folder."""
    s = VNT_SPEC
    b = _Build(s["work_dir"])
    missing = [f for f in s["features"] if f not in df.columns]
    if s["target"] not in df.columns:
        missing.append(s["target"])
    if missing:
        return pd.DataFrame({"result": [json.dumps({"excel_errors": "Missing features: %s" % ", ".join(missing)})]})
    data = df[df[s["target"]].notna()]
    data = data.assign(**{f: prepare_features(data[[f]])[f] for f in s["features"] if not _is_number(data[f])})
    score, err = build_excel(b, data, s["features"], s["target"], s["problem_type"], s["rows"])
    return pd.DataFrame({"result": [json.dumps({"excel_score": score, "excel_errors": err})]})


def vnt_predict(df):
    s = VNT_SPEC
    return predict(df, s["pipeline"], s["sha256"], s["model_features"], s["columns"], s["new_column"], s["problem_type"])
