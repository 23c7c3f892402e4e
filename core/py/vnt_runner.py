"""Runs one job of user Python code for Vantora AI, in a child process of its own.

Usage: python3 -I vnt_runner.py KIND DIR

DIR is the private exchange folder. It holds job.json, code.py and, for kinds that take a frame,
in.csv (nulls written \\N) with in.schema.json. Back come out.csv with out.schema.json, result.json,
console.txt (capped) and, on failure, error.json. pandas is imported only for RUN_CODE, the one kind
that hands the user a pandas DataFrame.
"""
import ast
import csv
import datetime
import io
import json
import math
import os
import sys
import traceback

NULL = "\\N"
CONSOLE_CAP = 1 << 20
USER_FILE = "<string>"
TEST_FILE = "<test>"
UDF_IMPORTS = ("math", "re", "datetime", "statistics", "json", "decimal")
UDF_TYPES = ("int", "float", "str", "bool", "datetime")
EPOCH = datetime.datetime(1970, 1, 1)

csv.field_size_limit(1 << 30)


class UserCodeError(Exception):
    """A failure of the user's code: `text` is what the application shows."""

    def __init__(self, text, details="", stage="code"):
        super().__init__(text)
        self.text = text
        self.details = details
        self.stage = stage


class CappedWriter(io.TextIOBase):
    """stdout/stderr of the user's code: the first CONSOLE_CAP bytes go to console.txt."""

    def __init__(self, path):
        self._f = open(path, "ab")
        self._written = 0
        self._truncated = False

    def writable(self):
        return True

    def write(self, s):
        if not isinstance(s, str):
            raise TypeError("write() argument must be str, not %s" % type(s).__name__)
        data = s.encode("utf-8", "replace")
        room = CONSOLE_CAP - self._written
        if room > 0:
            self._f.write(data[:room])
            self._written += min(room, len(data))
        if len(data) > max(room, 0) and not self._truncated:
            self._truncated = True
            self._f.write(b"\n[output truncated at 1 MiB]\n")
        return len(s)

    def flush(self):
        self._f.flush()

    def close_file(self):
        self._f.flush()
        self._f.close()


# ---------------------------------------------------------------------------------------------------
# Error texts

def _user_line(exc, filename=USER_FILE):
    if isinstance(exc, SyntaxError) and exc.filename == filename:
        return exc.lineno
    line = None
    for frame, lineno in traceback.walk_tb(exc.__traceback__):
        if frame.f_code.co_filename == filename:
            line = lineno
    return line


def error_text(exc):
    """'ZeroDivisionError: division by zero (<string>, line 3)'."""
    name = type(exc).__name__
    if isinstance(exc, SyntaxError):
        msg = exc.msg or ""
    else:
        msg = str(exc)
    text = "%s: %s" % (name, msg) if msg else name
    line = _user_line(exc)
    if line is not None:
        text += " (%s, line %d)" % (USER_FILE, line)
    return text


def error_details(exc):
    te = traceback.TracebackException.from_exception(exc)
    here = os.path.abspath(__file__)
    te.stack = traceback.StackSummary.from_list([f for f in te.stack if os.path.abspath(f.filename) != here])
    return "".join(te.format())


def user_error(exc, stage="code"):
    return UserCodeError(error_text(exc), error_details(exc), stage)


def run_user(fn, *args, stage="code"):
    try:
        return fn(*args)
    except UserCodeError:
        raise
    except BaseException as exc:  # SystemExit and KeyboardInterrupt from user code included
        raise user_error(exc, stage)


# ---------------------------------------------------------------------------------------------------
# Files

def load_json(d, name):
    with open(os.path.join(d, name), "r", encoding="utf-8") as f:
        return json.load(f)


def write_json(d, name, obj):
    tmp = os.path.join(d, name + ".tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(obj, f, ensure_ascii=False)
    os.replace(tmp, os.path.join(d, name))


def read_code(d):
    with open(os.path.join(d, "code.py"), "r", encoding="utf-8") as f:
        return f.read()


def escape_text(s):
    # A text that is exactly \N (or \N behind more backslashes) gets one more backslash, so it is no null.
    if s.endswith("N") and len(s) >= 2 and s[:-1].strip("\\") == "":
        return "\\" + s
    return s


def unescape_text(s):
    if len(s) >= 3 and s.endswith("N") and s[:-1].strip("\\") == "":
        return s[1:]
    return s


# in.schema.json columns: {"name", "dtype" (pandas), "kind"}; kinds: bool, int, float, datetime,
# datetime_tz, timedelta, text, category. Times travel as integer microseconds.

def _plain_value(kind, raw):
    if raw == NULL:
        return float("nan") if kind == "float" else None
    if kind == "bool":
        return raw.lower() == "true"
    if kind == "int":
        return int(raw)
    if kind == "float":
        return float(raw)
    if kind == "datetime":
        return EPOCH + datetime.timedelta(microseconds=int(raw))
    if kind == "datetime_tz":
        return (EPOCH + datetime.timedelta(microseconds=int(raw))).replace(tzinfo=datetime.timezone.utc)
    if kind == "timedelta":
        return datetime.timedelta(microseconds=int(raw))
    return unescape_text(raw)


def read_rows_plain(d):
    """in.csv as rows of Python values, without pandas (UDF calls)."""
    schema = load_json(d, "in.schema.json")
    kinds = [c["kind"] for c in schema["columns"]]
    if not kinds:
        return [()] * int(schema.get("rows", 0))
    rows = []
    with open(os.path.join(d, "in.csv"), "r", encoding="utf-8", newline="") as f:
        reader = csv.reader(f)
        next(reader, None)
        for rec in reader:
            rows.append(tuple(_plain_value(k, v) for k, v in zip(kinds, rec)))
    return rows


_NS_LIMIT_US = (1 << 63) // 1000 - 1


def read_frame(d):
    import pandas as pd

    schema = load_json(d, "in.schema.json")
    columns = schema["columns"]
    if not columns:
        return pd.DataFrame(index=range(int(schema.get("rows", 0))))
    names = [c["name"] for c in columns]
    dtypes, na_values = {}, {}
    for c in columns:
        kind, name = c["kind"], c["name"]
        na_values[name] = [NULL]
        if kind in ("int", "float"):
            dtypes[name] = c["dtype"]
            if kind == "float":
                na_values[name] += ["nan", "-nan"]
        elif kind in ("datetime", "datetime_tz", "timedelta"):
            dtypes[name] = "Int64"
        else:
            dtypes[name] = object
    df = pd.read_csv(os.path.join(d, "in.csv"), header=0, names=names, dtype=dtypes, keep_default_na=False,
                     na_values=na_values, float_precision="round_trip", encoding="utf-8")
    for c in columns:
        kind, name = c["kind"], c["name"]
        s = df[name]
        if kind == "bool":
            mapped = s.map({"true": True, "false": False})
            df[name] = mapped.astype(bool) if not s.isna().any() else mapped.astype(object)
        elif kind in ("datetime", "datetime_tz", "timedelta"):
            us = s.fillna(0).to_numpy(dtype="int64")
            if len(us) and (us.min() < -_NS_LIMIT_US or us.max() > _NS_LIMIT_US):
                raise UserCodeError("OutOfBoundsDatetime: column %r holds a value outside pandas' range of "
                                    "1677-09-22 to 2262-04-11" % name)
            ns = us * 1000
            if kind == "timedelta":
                v = pd.Series(ns.view("timedelta64[ns]"))
            else:
                v = pd.Series(ns.view("datetime64[ns]"))
                if kind == "datetime_tz":
                    v = v.dt.tz_localize("UTC")
            df[name] = v.where(s.notna().to_numpy(), None)
        elif kind in ("text", "category"):
            s = s.map(lambda v: unescape_text(v) if isinstance(v, str) else v)
            # map() makes a column of blanks alone float64: a text column stays one.
            df[name] = s.astype("category") if kind == "category" else s.astype(object, copy=False)
    return df


_INT_TYPES = {"int8": "TINYINT", "int16": "SMALLINT", "int32": "INTEGER", "int64": "BIGINT",
              "uint8": "UTINYINT", "uint16": "USMALLINT", "uint32": "UINTEGER", "uint64": "UBIGINT"}


def _is_null(v):
    if v is None:
        return True
    if type(v).__name__ in ("NAType", "NaTType"):
        return True
    try:
        return bool(v != v)  # NaN
    except Exception:
        return False


def _is_bool(v):
    return isinstance(v, bool) or type(v).__name__ == "bool_"


def _text_cell(v):
    return escape_text(v if isinstance(v, str) else str(v))


def _plain_cell(kind, v):
    if _is_null(v):
        return NULL
    if kind == "bool":
        return "true" if v else "false"
    if kind == "int":
        return str(int(v))
    if kind == "float":
        return repr(float(v))
    if kind == "datetime":
        return str((v - EPOCH) // datetime.timedelta(microseconds=1))
    if kind == "datetime_tz":
        return str((v - EPOCH.replace(tzinfo=datetime.timezone.utc)) // datetime.timedelta(microseconds=1))
    if kind == "date":
        return str((datetime.datetime(v.year, v.month, v.day) - EPOCH) // datetime.timedelta(microseconds=1))
    if kind == "timedelta":
        return str(v // datetime.timedelta(microseconds=1))
    return _text_cell(v)


def write_cells(d, cols, cells, rows):
    """out.csv (header c0..cN, nulls \\N) + out.schema.json; `cells` holds one list of texts per column."""
    with open(os.path.join(d, "out.csv"), "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["c%d" % i for i in range(len(cols))])
        if cols:
            w.writerows(zip(*cells))
    write_json(d, "out.schema.json", {"columns": cols, "rows": int(rows)})


def _micros(s, dtype):
    nulls = s.isna().tolist()
    raw = s.to_numpy(dtype=dtype).view("int64").tolist()
    return [NULL if n else str(r // 1000) for r, n in zip(raw, nulls)]


def write_frame(d, df):
    """out.csv + out.schema.json from a pandas DataFrame; the index is dropped."""
    from pandas.api import types as pt

    names = [str(c) for c in df.columns]
    seen = set()
    for n in names:
        if n in seen:
            raise UserCodeError("ValueError: the returned DataFrame has two columns named %r" % n)
        seen.add(n)
    cols, cells = [], []
    for i, name in enumerate(names):
        s = df.iloc[:, i]
        dt = s.dtype
        if pt.is_bool_dtype(dt):
            duck, kind = "BOOLEAN", "bool"
        elif pt.is_integer_dtype(dt):
            duck, kind = _INT_TYPES.get(str(dt).lower(), "BIGINT"), "int"
        elif pt.is_float_dtype(dt):
            duck, kind = ("FLOAT" if str(dt).lower() in ("float32", "float16") else "DOUBLE"), "float"
        elif pt.is_datetime64_any_dtype(dt):
            if getattr(dt, "tz", None) is not None:
                cols.append({"name": name, "type": "BIGINT", "kind": "datetime_tz"})
                cells.append(_micros(s.dt.tz_convert("UTC").dt.tz_localize(None), "datetime64[ns]"))
            else:
                cols.append({"name": name, "type": "BIGINT", "kind": "datetime"})
                cells.append(_micros(s, "datetime64[ns]"))
            continue
        elif pt.is_timedelta64_dtype(dt):
            cols.append({"name": name, "type": "BIGINT", "kind": "timedelta"})
            cells.append(_micros(s, "timedelta64[ns]"))
            continue
        else:
            values = s.tolist()
            present = [v for v in values if not _is_null(v)]
            if present and all(_is_bool(v) for v in present):
                duck, kind = "BOOLEAN", "bool"
            else:
                duck, kind = "VARCHAR", "text"
            cols.append({"name": name, "type": duck, "kind": kind})
            cells.append([_plain_cell(kind, v) for v in values])
            continue
        cols.append({"name": name, "type": duck, "kind": kind})
        cells.append([_plain_cell(kind, v) for v in s.tolist()])
    write_cells(d, cols, cells, len(df))


def _plain_kind(values):
    vals = [v for v in values if not _is_null(v)]
    if not vals:
        return "VARCHAR", "text"
    if all(isinstance(v, bool) for v in vals):
        return "BOOLEAN", "bool"
    if all(isinstance(v, int) and not isinstance(v, bool) for v in vals):
        if all(-(1 << 63) <= v < (1 << 63) for v in vals):
            return "BIGINT", "int"
        return "DOUBLE", "float"
    if all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in vals):
        return "DOUBLE", "float"
    if all(isinstance(v, datetime.datetime) for v in vals):
        if all(v.tzinfo is not None for v in vals):
            return "BIGINT", "datetime_tz"
        if all(v.tzinfo is None for v in vals):
            return "BIGINT", "datetime"
    if all(isinstance(v, datetime.date) and not isinstance(v, datetime.datetime) for v in vals):
        return "BIGINT", "date"
    if all(isinstance(v, datetime.timedelta) for v in vals):
        return "BIGINT", "timedelta"
    return "VARCHAR", "text"


def write_column_plain(d, name, values):
    duck, kind = _plain_kind(values)
    cols = [{"name": name, "type": duck, "kind": "datetime" if kind == "date" else kind}]
    write_cells(d, cols, [[_plain_cell(kind, v) for v in values]], len(values))


# ---------------------------------------------------------------------------------------------------
# Jobs

def exec_code(code, ns, stage="code"):
    try:
        compiled = compile(code, USER_FILE, "exec")
    except SyntaxError as exc:
        raise user_error(exc, stage)
    run_user(exec, compiled, ns, stage=stage)


def job_run_code(d, job):
    import pandas as pd

    df = read_frame(d)
    ns = {"__name__": "__vnt_code__", "__builtins__": __builtins__}
    exec_code(read_code(d), ns)
    method = job.get("method_name") or ""
    fn = ns.get(method)
    if not callable(fn):
        raise UserCodeError("NameError: function %r is not defined by the code" % method)
    result = run_user(fn, df)
    if not isinstance(result, pd.DataFrame):
        raise UserCodeError("TypeError: %s() must return a pandas DataFrame, not %s"
                            % (method, type(result).__name__))
    write_frame(d, result)


def _udf_namespace(codes, stage="code"):
    ns = {"__name__": "__vnt_udf__", "__builtins__": __builtins__}
    for code in codes:
        exec_code(code, ns, stage)
    return ns


def job_udf_columns(d, job):
    ns = _udf_namespace(job.get("udf_codes") or [])
    name = job.get("method_name") or ""
    fn = ns.get(name)
    if fn is None:
        for key, value in ns.items():
            if key.lower() == name.lower() and callable(value):
                fn = value
                break
    if not callable(fn):
        raise UserCodeError("NameError: user-defined function %r is not defined" % name)
    rows = read_rows_plain(d)
    results = [run_user(fn, *row) for row in rows]
    write_column_plain(d, job.get("result_column") or "result", results)


def job_test_udf(d, job):
    ns = {"__name__": "__vnt_udf__", "__builtins__": __builtins__}
    for code in job.get("udf_codes") or []:
        try:  # another stored UDF that no longer runs must not stop the test of this one
            exec(compile(code, "<registered>", "exec"), ns)
        except BaseException:
            pass
    exec_code(read_code(d), ns)
    expr = job.get("test_expression") or ""
    try:
        compiled = compile(expr, TEST_FILE, "eval")
    except SyntaxError as exc:
        raise UserCodeError("SyntaxError: %s" % (exc.msg or "invalid syntax"), error_details(exc), "test")
    value = run_user(eval, compiled, ns, stage="test")
    text = run_user(str, value, stage="test")
    write_json(d, "result.json", {"result": text})


def _annotation_ok(node):
    if node is None:
        return True
    if isinstance(node, ast.Name):
        return node.id in UDF_TYPES
    if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name):
        return node.value.id == "datetime" and node.attr == "datetime"
    return False


def validate_udf(code):
    """'' when the code is an acceptable user-defined function, else the reason."""
    try:
        tree = ast.parse(code, filename=USER_FILE, mode="exec")
    except SyntaxError as exc:
        return "SyntaxError: %s (%s, line %s)" % (exc.msg or "invalid syntax", USER_FILE, exc.lineno)
    except (ValueError, RecursionError, MemoryError) as exc:
        return "SyntaxError: %s" % exc
    defs = [n for n in tree.body if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))]
    if not defs:
        return "No function found: define one function named udf_<name>"
    if len(defs) > 1:
        return "Define exactly one function; found %d: %s (%s, line %d)" % (
            len(defs), ", ".join(n.name for n in defs), USER_FILE, defs[1].lineno)
    fn = defs[0]
    if isinstance(fn, ast.AsyncFunctionDef):
        return "The function must not be async (%s, line %d)" % (USER_FILE, fn.lineno)
    if not fn.name.startswith("udf_") or len(fn.name) <= 4:
        return "The function name must start with udf_, e.g. udf_%s (%s, line %d)" % (
            fn.name.lower().lstrip("_") or "name", USER_FILE, fn.lineno)
    a = fn.args
    for arg in a.posonlyargs + a.args + a.kwonlyargs + [x for x in (a.vararg, a.kwarg) if x is not None]:
        if not _annotation_ok(arg.annotation):
            return "Unsupported type %s of parameter %s; use int, float, str, bool or datetime (%s, line %d)" % (
                ast.unparse(arg.annotation), arg.arg, USER_FILE, arg.lineno)
    if not _annotation_ok(fn.returns):
        return "Unsupported return type %s; use int, float, str, bool or datetime (%s, line %d)" % (
            ast.unparse(fn.returns), USER_FILE, fn.returns.lineno)
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            mods = [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom):
            mods = ["." * node.level + (node.module or "")]
        else:
            continue
        for mod in mods:
            if mod.split(".")[0] not in UDF_IMPORTS:
                return "Import of %s is not allowed; use math, re, datetime, statistics, json or decimal (%s, line %d)" % (
                    mod, USER_FILE, node.lineno)
    return ""


def job_validate(d, job):
    write_json(d, "result.json", {"result": validate_udf(read_code(d))})


JOBS = {"RUN_CODE": job_run_code, "UDF_COLUMNS": job_udf_columns, "TEST_UDF": job_test_udf,
        "VALIDATE": job_validate}


def main(argv):
    if len(argv) != 3 or argv[1] not in JOBS:
        sys.stderr.write("usage: vnt_runner.py RUN_CODE|UDF_COLUMNS|TEST_UDF|VALIDATE DIR\n")
        return 2
    kind, d = argv[1], argv[2]
    console = CappedWriter(os.path.join(d, "console.txt"))
    real_out, real_err = sys.stdout, sys.stderr
    sys.stdout = sys.stderr = console
    sys.stdin = io.StringIO("")
    error = None
    try:
        job = load_json(d, "job.json")
        JOBS[kind](d, job)
    except UserCodeError as exc:
        error = {"text": exc.text, "details": exc.details, "stage": exc.stage}
    except BaseException as exc:  # a failure of the runner itself, or a MemoryError
        error = {"text": error_text(exc), "details": error_details(exc), "stage": "runner"}
    finally:
        sys.stdout, sys.stderr = real_out, real_err
        console.close_file()
    if error is not None:
        write_json(d, "error.json", error)
    else:
        write_json(d, "done.json", {"ok": True})
    return 0


if __name__ == "__main__":
    # os._exit: threads or atexit hooks left by the user's code must not keep the process alive.
    code = main(sys.argv)
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(code)
