# Helpers of exported worksheet code: the loader, the operators and functions of the formula language, and
# the step kinds that take more than one line. Written for the pandas API; the frame module is passed in so
# the same helpers serve pandas and its look-alikes (cuDF, pandas on Spark) and Dask partitions.
import decimal
import math
import os
import re
from pathlib import Path

import numpy as np
import pandas as pd

NA_STRINGS = ['', '#N/A', '#N/A N/A', '#NA', '-1.#IND', '-1.#QNAN', '-NaN', '-nan', '1.#IND', '1.#QNAN',
              '<NA>', 'N/A', 'NA', 'NULL', 'NaN', 'None', 'n/a', 'nan', 'null']
NODE_HOME_PATH = '/home/ubuntu'


def _latin1_for_undefined(error):
    # The five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) read as their Latin-1 code
    # points, as the readers take them. Registered on import, so on each Dask worker that imports this module.
    if isinstance(error, UnicodeDecodeError):
        return ''.join(chr(b) for b in error.object[error.start:error.end]), error.end
    raise error


import codecs  # noqa: E402
codecs.register_error('vnt_latin1_undefined', _latin1_for_undefined)


def home_dir(here):
    # The worker home: set by VANTORA_HOME, else the folder holding exports/<name>/<engine>/.
    env = os.environ.get('VANTORA_HOME')
    if env:
        return Path(env)
    return Path(here).resolve().parents[3]


def node_path(path, here):
    # A worker path ("/home/ubuntu/...") on the machine the code runs on.
    if path == NODE_HOME_PATH or path.startswith(NODE_HOME_PATH + '/'):
        return str(home_dir(here)) + path[len(NODE_HOME_PATH):]
    return path


def load_env_file(here):
    # A .env file next to the code (written only when the user asked for it) fills variables not yet set.
    path = os.path.join(os.path.dirname(os.path.abspath(here)), '.env')
    if not os.path.exists(path):
        return
    with open(path, encoding='utf-8') as f:
        for line in f:
            name, sep, value = line.rstrip('\n').partition('=')
            if not sep or not name or name.startswith('#'):
                continue
            if len(value) >= 2 and value[0] == value[-1] == '"':
                value = value[1:-1].replace('\\"', '"').replace('\\\\', '\\')
            os.environ.setdefault(name.strip(), value)


def csv_read_args(columns, sep, encoding):
    # read_csv arguments that pin each column to the type the worksheet loaded it with.
    dtypes, dates = {}, []
    for name, dtype in columns:
        if dtype.startswith('datetime64'):
            dates.append(name)
        elif dtype.startswith('int') or dtype.startswith('uint'):
            dtypes[name] = dtype
        elif dtype in ('float64', 'float32'):
            dtypes[name] = dtype
        elif dtype == 'bool':
            dtypes[name] = 'bool'
        else:
            dtypes[name] = object
    # The header line is replaced by the names the load gave the columns, in order: pandas names an empty, padded
    # or repeated header its own way ('Unnamed: 0', ' b', 'a.1'), the grid as the load recorded.
    args = dict(sep=sep, encoding=encoding, keep_default_na=False, na_values=NA_STRINGS, dtype=dtypes,
                parse_dates=dates, quotechar='"', doublequote=True, header=0, names=[name for name, _ in columns])
    if encoding and encoding.replace('_', '-').lower() in ('windows-1252', 'cp1252'):
        args['encoding_errors'] = 'vnt_latin1_undefined'
    if 'bool' in dtypes.values():
        # The readers take these words as booleans too; pandas alone knows only True/False.
        args['true_values'] = _case_forms(['true', 't', 'yes', 'y', '1'])
        args['false_values'] = _case_forms(['false', 'f', 'no', 'n', '0'])
    return args


def _case_forms(words):
    return sorted({f(w) for w in words for f in (str.lower, str.upper, str.title)})


def _unmarked_utf16(path, encoding):
    # UTF-16 without a byte order mark, as the readers tell it by its ASCII characters: Python's 'utf-16' would
    # take the machine's order.
    if (encoding or '').replace('_', '-').lower() != 'utf-16':
        return encoding
    with open(path, 'rb') as f:
        head = f.read(1 << 16)
    if head[:2] in (b'\xff\xfe', b'\xfe\xff'):
        return encoding
    units = len(head) // 2
    first = sum(1 for i in range(units) if head[2 * i] == 0 and head[2 * i + 1] != 0)
    return 'utf-16-be' if units and first * 2 >= units else 'utf-16-le'


def read_csv(path, columns, sep, encoding):
    df = pd.read_csv(path, **csv_read_args(columns, sep, _unmarked_utf16(path, encoding)))
    return df[[name for name, _ in columns]]


def pin_types(df, columns):
    # Columns read from a database or bucket take the types the worksheet loaded them with.
    df = df[[name for name, _ in columns]].copy()
    for name, dtype in columns:
        if dtype.startswith('datetime64'):
            # A zoned column as the worker holds it: in UTC, whatever offset the driver gave each value.
            df[name] = pd.to_datetime(df[name], utc=dtype.endswith('UTC]'))
        elif dtype != 'object' and str(df[name].dtype) != dtype:
            df[name] = df[name].astype(dtype)
    return df


def read_object_file(path, columns, sep, encoding):
    # A file by its suffix, as the worker's readers take it: CSV and text by the recorded separator, TSV by tabs,
    # JSON as an array of records or one record per line, Parquet and workbooks through pandas' own readers.
    suffix = os.path.splitext(path)[1].lower()
    if suffix in ('.csv', '.txt'):
        return read_csv(path, columns, sep, encoding)
    if suffix == '.tsv':
        return read_csv(path, columns, '\t', encoding)
    if suffix in ('.json', '.jsonl', '.ndjson'):
        # In the encoding the load recorded, as the worker decoded it.
        with open(path, encoding=encoding or 'utf-8-sig') as f:
            text = f.read()
        import io
        if text.lstrip().startswith('['):
            df = pd.read_json(io.StringIO(text), orient='records', dtype=False, convert_dates=False)
        else:
            df = pd.read_json(io.StringIO(text), orient='records', lines=True, dtype=False, convert_dates=False)
        return pin_types(df, columns)
    if suffix == '.parquet':
        return pin_types(_with_package('pyarrow', lambda: pd.read_parquet(path)), columns)
    if suffix == '.xlsx':
        return pin_types(_with_package('openpyxl', lambda: _read_first_visible_sheet(path)), columns)
    raise ValueError('This kind of file cannot be read: ' + os.path.basename(path))


def _read_first_visible_sheet(path):
    # The worker reads a workbook's first visible sheet, pandas' NA texts taken as missing values as in a CSV.
    import openpyxl
    book = openpyxl.load_workbook(path, read_only=True)
    try:
        visible = [sheet.title for sheet in book.worksheets if sheet.sheet_state == 'visible']
    finally:
        book.close()
    if not visible:
        raise ValueError('The workbook has no visible sheet')
    return pd.read_excel(path, sheet_name=visible[0], engine='openpyxl', keep_default_na=False, na_values=NA_STRINGS)


def _with_package(package, read):
    try:
        return read()
    except ImportError:
        raise RuntimeError('Reading this file needs the %s Python package' % package) from None


def table_statement(schema, table):
    # SELECT * of a table, its names quoted by the database's own dialect when the statement runs.
    import sqlalchemy
    from sqlalchemy.sql import quoted_name
    source = sqlalchemy.table(quoted_name(table, True), schema=quoted_name(schema, True) if schema else None)
    return sqlalchemy.select(sqlalchemy.literal_column('*')).select_from(source)


_DB_KEYS = ('SOURCE_DRIVER', 'SOURCE_USER', 'SOURCE_PASSWORD_ENV', 'SOURCE_HOST', 'SOURCE_PORT', 'SOURCE_DATABASE',
            'SOURCE_QUERY', 'SOURCE_SCHEMA', 'SOURCE_TABLE', 'SOURCE_COLUMNS')


def _db_spec(spec):
    # What reading the database needs (no secret: the password comes from the environment of the process reading).
    return {k: spec[k] for k in _DB_KEYS}


def _db_engine(spec):
    import sqlalchemy
    url = sqlalchemy.engine.URL.create(spec['SOURCE_DRIVER'], username=spec['SOURCE_USER'] or None,
                                       password=os.environ.get(spec['SOURCE_PASSWORD_ENV']),
                                       host=spec['SOURCE_HOST'] or None, port=spec['SOURCE_PORT'],
                                       database=spec['SOURCE_DATABASE'] or None)
    return sqlalchemy.create_engine(url)


def _db_run(con, sql):
    # A statement as written, handed to the driver untouched: no bind markers read into ":x", and no parameters,
    # so the driver reads no "%" as one.
    return con.execution_options(no_parameters=True).exec_driver_sql(sql)


def _db_query_text(spec, engine):
    # The source's query; a table alone as its SELECT in the database's own quoting.
    if spec['SOURCE_QUERY']:
        return spec['SOURCE_QUERY']
    return str(table_statement(spec['SOURCE_SCHEMA'], spec['SOURCE_TABLE']).compile(dialect=engine.dialect))


def _db_value_text(v):
    # The worker keeps a decimal of more digits than a double holds as the server's text, and bytes in
    # PostgreSQL's hex form.
    if isinstance(v, decimal.Decimal):
        return str(v)
    if isinstance(v, (bytes, bytearray, memoryview)):
        return '\\x' + bytes(v).hex()
    return v


def db_frame(result, columns):
    # Rows as the worker stores them: decimals become numbers only in the columns it loaded as numbers.
    df = pd.DataFrame.from_records(result.fetchall(), columns=list(result.keys()))
    for name, dtype in columns:
        if name in df.columns and dtype == 'object':
            df[name] = df[name].map(_db_value_text)
    return df


def read_database(spec):
    engine = _db_engine(spec)
    try:
        with engine.connect() as con:
            df = db_frame(_db_run(con, _db_query_text(spec, engine)), spec['SOURCE_COLUMNS'])
    finally:
        engine.dispose()
    return pin_types(df, spec['SOURCE_COLUMNS'])


# ---- a database read in ranges of the rows' positions: a small count first, then one read per range. An index
# column would give the index's order, not the source's, and a query of the user's own has none: each range read
# numbers the source's rows in the order the query yields them and keeps its own.

_DB_POSITION = 'vnt_pos__'


def _position_range_query(query, dialect, first, last):
    over = {'mssql': '(ORDER BY (SELECT NULL))', 'oracle': '(ORDER BY NULL)'}.get(dialect, '()')
    alias = ' ' if dialect == 'oracle' else ' AS '
    sql = ('SELECT * FROM (SELECT vnt_q.*, row_number() OVER %s AS %s FROM (%s)%svnt_q)%svnt_r WHERE %s > %d'
           % (over, _DB_POSITION, query, alias, alias, _DB_POSITION, int(first)))
    return sql if last is None else sql + ' AND %s <= %d' % (_DB_POSITION, int(last))


def _steady_scans(con):
    # PostgreSQL may start a table scan where another one already is, or share it among parallel workers: the
    # range reads run at once, and each must see the rows in the order one plain scan gives.
    if con.dialect.name != 'postgresql':
        return
    try:
        con.exec_driver_sql('SET synchronize_seqscans = off')
        con.exec_driver_sql('SET max_parallel_workers_per_gather = 0')
    except Exception:
        con.rollback()  # a server of this dialect without those settings


def database_row_count(spec):
    engine = _db_engine(spec)
    try:
        with engine.connect() as con:
            query = _db_query_text(spec, engine)
            alias = ' ' if engine.dialect.name == 'oracle' else ' AS '
            return int(_db_run(con, 'SELECT count(*) FROM (%s)%svnt_q' % (query, alias)).scalar())
    finally:
        engine.dispose()


def read_database_range(spec, first, last):
    # Rows first+1 .. last of the source (to its end when last is None), read by the worker running it.
    engine = _db_engine(spec)
    try:
        with engine.connect() as con:
            _steady_scans(con)
            sql = _position_range_query(_db_query_text(spec, engine), engine.dialect.name, first, last)
            df = db_frame(_db_run(con, sql), spec['SOURCE_COLUMNS'])
    finally:
        engine.dispose()
    return pin_types(df.iloc[:, :-1], spec['SOURCE_COLUMNS'])


def database_ranges(count, partition_rows):
    size = max(1, int(partition_rows))
    starts = list(range(0, max(count, 1), size))
    # The last range runs to the end: rows the source gained since the count are not lost.
    return [(a, a + size if i + 1 < len(starts) else None) for i, a in enumerate(starts)]


def load_source(spec, path):
    # spec: the module's SOURCE_* names. Secrets come from the environment only.
    kind = spec['SOURCE_KIND']
    columns = spec['SOURCE_COLUMNS']
    if kind == 'file':
        return read_csv(path, columns, spec['SOURCE_SEPARATOR'], spec['SOURCE_ENCODING'])
    if kind == 'relational':
        return read_database(_db_spec(spec))
    if kind == 's3':
        frames = [read_bucket_object(_bucket_spec(spec), key) for key in spec['SOURCE_KEYS']]
        df = frames[0] if len(frames) == 1 else pd.concat(frames, ignore_index=True)
        return pin_types(df, columns)
    raise ValueError('Unknown source kind: ' + str(kind))


def _bucket_spec(spec):
    # What reading one object needs (no secret: the keys come from the environment of the process reading).
    return {k: spec[k] for k in ('SOURCE_REGION', 'SOURCE_ENDPOINT', 'SOURCE_PATH_STYLE', 'SOURCE_BUCKET',
                                 'SOURCE_SEPARATOR', 'SOURCE_ENCODING', 'SOURCE_COLUMNS') if k in spec}


def read_bucket_object(spec, key):
    import tempfile
    import boto3
    from botocore.config import Config
    endpoint = spec['SOURCE_ENDPOINT'] or None
    # An S3-compatible store takes the bucket in the path unless its connection says otherwise.
    style = 'path' if spec.get('SOURCE_PATH_STYLE', True) else 'virtual'
    client = boto3.client('s3', region_name=spec['SOURCE_REGION'] or None, endpoint_url=endpoint,
                          config=Config(s3={'addressing_style': style}) if endpoint else None)
    with tempfile.TemporaryDirectory() as folder:
        # The local copy keeps the object's last name, whose suffix decides the reader.
        name = re.sub(r'[^A-Za-z0-9._-]', '_', key.rsplit('/', 1)[-1]).lstrip('.') or 'object'
        local = os.path.join(folder, name)
        client.download_file(spec['SOURCE_BUCKET'], key, local)
        columns = spec['SOURCE_COLUMNS']
        return pin_types(read_object_file(local, columns, spec['SOURCE_SEPARATOR'], spec['SOURCE_ENCODING']), columns)


# ---- missing values and types

def _is_series(x):
    return hasattr(x, 'dtype') and hasattr(x, 'index')


def isna(x):
    if _is_series(x):
        return x.isna()
    return x is None or (isinstance(x, float) and math.isnan(x))


def _where(cond, a, b, like):
    # Row-wise choice that keeps scalars working and gives a Series shaped like `like`.
    if not _is_series(cond) and not _is_series(a) and not _is_series(b):
        return a if cond else b
    index = None
    for x in (cond, a, b, like):
        if _is_series(x):
            index = x.index
            break
    cond_s = cond if _is_series(cond) else pd.Series(cond, index=index)
    a_s = a if _is_series(a) else pd.Series([a] * len(index), index=index, dtype=object if isinstance(a, str) or a is None else None)
    b_s = b if _is_series(b) else pd.Series([b] * len(index), index=index, dtype=object if isinstance(b, str) or b is None else None)
    return a_s.where(cond_s.fillna(False).astype(bool), b_s)


def _nan_to_none(x):
    if _is_series(x) and x.dtype.kind == 'f':
        return x.replace([np.inf, -np.inf], np.nan)
    if isinstance(x, float) and (math.isnan(x) or math.isinf(x)):
        return np.nan
    return x


def _safe_div(b):
    if _is_series(b):
        return b.where(b != 0)
    return np.nan if b == 0 else b


# ---- operators

def div(a, b):
    return _nan_to_none(a / _safe_div(b))


def floordiv(a, b):
    r = np.floor(a / _safe_div(b))
    return _int_if_whole(r, a, b)


def mod(a, b):
    q = _safe_div(b)
    r = a - b * np.floor(a / q)
    return _int_if_whole(r, a, b)


def power(a, b):
    r = np.power(_as_float(a), _as_float(b))
    return _nan_to_none(r)


def _as_float(x):
    if _is_series(x):
        return x.astype('float64')
    return float(x)


def _is_int_like(x):
    if _is_series(x):
        return x.dtype.kind in 'iub'
    return isinstance(x, (bool, int, np.integer))


def _int_if_whole(r, a, b):
    # Whole operands keep whole results unless a missing value makes pandas widen them.
    if _is_int_like(a) and _is_int_like(b):
        if _is_series(r):
            return r.astype('int64') if not r.isna().any() else r
        return r if isna(r) else int(r)
    return r


def _both_missing_safe(op, a, b):
    na = isna(a) | isna(b) if _is_series(a) or _is_series(b) else (isna(a) or isna(b))
    if _is_series(a) and a.dtype == object or _is_series(b) and b.dtype == object:
        av = a.where(~na, None) if _is_series(a) else a
        bv = b.where(~na, None) if _is_series(b) else b
        index = a.index if _is_series(a) else b.index
        out = pd.Series([False] * len(index), index=index)
        keep = ~na if _is_series(na) else pd.Series([not na] * len(index), index=index)
        la = av[keep] if _is_series(av) else av
        lb = bv[keep] if _is_series(bv) else bv
        if keep.any():
            out[keep] = op(la, lb)
        return out.astype(bool)
    r = op(a, b)
    if _is_series(r):
        return r.fillna(False).astype(bool) & ~na
    return False if na else bool(r)


def eq(a, b):
    if isinstance(b, list):
        return a.isin(b) if _is_series(a) else a in b
    return _both_missing_safe(lambda x, y: x == y, a, b)


def ne(a, b):
    return ~eq(a, b) if _is_series(a) or _is_series(b) else not eq(a, b)


def lt(a, b):
    return _both_missing_safe(lambda x, y: x < y, a, b)


def le(a, b):
    return _both_missing_safe(lambda x, y: x <= y, a, b)


def gt(a, b):
    return _both_missing_safe(lambda x, y: x > y, a, b)


def ge(a, b):
    return _both_missing_safe(lambda x, y: x >= y, a, b)


def as_bool(x):
    if _is_series(x):
        return x.fillna(False).astype(bool)
    return False if isna(x) else bool(x)


def and_(*xs):
    r = as_bool(xs[0])
    for x in xs[1:]:
        r = r & as_bool(x)
    return r


def or_(*xs):
    r = as_bool(xs[0])
    for x in xs[1:]:
        r = r | as_bool(x)
    return r


def not_(x):
    return ~as_bool(x) if _is_series(x) else not as_bool(x)


def str_method(a, name, value):
    s = a.astype(object).where(a.notna(), None)
    if name == 'startswith':
        return s.str.startswith(value, na=False).astype(bool)
    if name == 'endswith':
        return s.str.endswith(value, na=False).astype(bool)
    return s.str.contains(value, regex=False, na=False).astype(bool)


# ---- functions of the formula language

def _map(x, fn):
    if _is_series(x):
        return x.map(lambda v: None if isna(v) else fn(v))
    return None if isna(x) else fn(x)


def _text(v):
    if isinstance(v, (bool, np.bool_)):
        return 'True' if v else 'False'
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, pd.Timestamp):
        s = v.strftime('%Y-%m-%d %H:%M:%S')
        return s + ('.%06d' % v.microsecond if v.microsecond else '')
    return str(v)


def f_abs(x):
    return abs(x)


def f_add(a, b):
    return a + b


def f_subtract(a, b):
    return a - b


def f_multiply(a, b):
    return a * b


def f_divide(a, b):
    return div(a, b)


def f_mod(a, b):
    return mod(a, b)


def f_power(a, b):
    return power(a, b)


def f_sqrt(x):
    return _domain(x, lambda v: v >= 0, np.sqrt)


def f_exp(x):
    return _nan_to_none(np.exp(_as_float(x)))


def f_ln(x):
    return _domain(x, lambda v: v > 0, np.log)


def f_log10(x):
    return _domain(x, lambda v: v > 0, np.log10)


def f_log(x, base=10):
    ok = _where(and_(gt(x, 0), gt(base, 0), ne(base, 1)), True, False, x)
    r = np.log(_as_float(x).where(ok) if _is_series(x) else (_as_float(x) if ok else np.nan)) / np.log(_as_float(base))
    return _nan_to_none(r)


def _domain(x, ok, fn):
    xf = _as_float(x)
    if _is_series(xf):
        return fn(xf.where(ok(xf)))
    return fn(xf) if ok(xf) else np.nan


def f_round(x, decimals=0):
    # Halves away from zero, as the grid rounds.
    def one(v):
        q = 10.0 ** int(decimals)
        r = math.floor(abs(v) * q + 0.5) / q
        r = math.copysign(r, v)
        return int(r) if isinstance(v, (int, np.integer)) and int(decimals) >= 0 else r
    if _is_series(x):
        r = x.map(lambda v: np.nan if isna(v) else one(v))
        return r.astype(x.dtype) if x.dtype.kind in 'iu' else r
    return one(x)


def f_floor(x):
    return np.floor(_as_float(x))


def f_ceil(x):
    return np.ceil(_as_float(x))


def f_trunc(x):
    return np.trunc(_as_float(x))


def f_sign(x):
    r = np.sign(x)
    return r.astype('int64') if _is_series(r) and not r.isna().any() else r


def f_sin(x):
    return np.sin(_as_float(x))


def f_cos(x):
    return np.cos(_as_float(x))


def f_tan(x):
    return np.tan(_as_float(x))


def f_asin(x):
    return _domain(x, lambda v: (v >= -1) & (v <= 1), np.arcsin)


def f_acos(x):
    return _domain(x, lambda v: (v >= -1) & (v <= 1), np.arccos)


def f_atan(x):
    return np.arctan(_as_float(x))


def f_pi():
    return math.pi


def f_append(*xs):
    parts = [_map(x, _text) for x in xs]
    out = None
    for p in parts:
        p = p.fillna('') if _is_series(p) else ('' if p is None else p)
        out = p if out is None else out + p
    return out


def f_upper(x):
    return _map(x, lambda v: v.upper())


def f_lower(x):
    return _map(x, lambda v: v.lower())


def f_proper(x):
    return _map(x, lambda v: ' '.join(w[:1].upper() + w[1:] for w in v.lower().split(' ')))


def f_trim(x):
    return _map(x, lambda v: v.strip(' '))


def f_ltrim(x):
    return _map(x, lambda v: v.lstrip(' '))


def f_rtrim(x):
    return _map(x, lambda v: v.rstrip(' '))


def f_len(x):
    return _map(x, len)


def f_left(x, n):
    return _map(x, lambda v: v[:max(int(n), 0)])


def f_right(x, n):
    return _map(x, lambda v: v[len(v) - int(n):] if int(n) > 0 else '')


def f_mid(x, start, count):
    return _map(x, lambda v: v[max(int(start) - 1, 0):max(int(start) - 1, 0) + max(int(count), 0)])


def f_replace(x, old, new):
    return _map(x, lambda v: v.replace(old, new))


def _text_test(x, name, part):
    # Blank stays blank (the filter form treats it as false instead).
    if not _is_series(x):
        return None if isna(x) else bool(str_method(pd.Series([x]), name, part).iloc[0])
    r = str_method(x, name, part)
    return r if not x.isna().any() else r.astype(object).where(x.notna(), None)


def f_contains(x, part):
    return _text_test(x, 'contains', part)


def f_startswith(x, part):
    return _text_test(x, 'startswith', part)


def f_endswith(x, part):
    return _text_test(x, 'endswith', part)


def f_find(x, part):
    return _map(x, lambda v: v.find(part) + 1)


def f_split_part(x, sep, n):
    def one(v):
        parts = v.split(sep)
        return parts[int(n) - 1] if 0 < int(n) <= len(parts) else ''
    return _map(x, one)


def f_to_text(x, whole=False):
    # whole: an int column shown as float64 for its missing values; its numbers read as the grid writes them.
    if whole:
        return _map(x, lambda v: str(int(v)) if isinstance(v, float) and v == v and v == math.trunc(v) else _text(v))
    return _map(x, _text)


def _row_frame(xs):
    index = next(x.index for x in xs if _is_series(x))
    return pd.concat([x if _is_series(x) else pd.Series([x] * len(index), index=index) for x in xs], axis=1)


def f_sum(*xs):
    return _row_frame(xs).sum(axis=1, min_count=1)


def f_average(*xs):
    return _row_frame(xs).mean(axis=1)


def f_min(*xs):
    return _row_frame(xs).min(axis=1)


def f_max(*xs):
    return _row_frame(xs).max(axis=1)


def f_count(*xs):
    return _row_frame(xs).notna().sum(axis=1).astype('int64')


def _whole(v, whole):
    # whole: an int column shown as float64 for its missing values; its aggregates stay whole numbers.
    return int(v) if whole and not isna(v) else v


def f_col_sum(x, whole=False):
    return _whole(x.sum(), whole)


def f_col_mean(x):
    return x.mean()


def f_col_median(x):
    return x.median()


def f_col_std(x):
    return x.std()


def f_col_min(x, whole=False):
    return _whole(x.min(), whole)


def f_col_max(x, whole=False):
    return _whole(x.max(), whole)


def f_zscore(x):
    sd = x.std()
    return (x - x.mean()) / (sd if sd != 0 else np.nan)


def f_now():
    return pd.Timestamp.now().floor('us')


def f_today():
    return pd.Timestamp.now().normalize()


def _dt(x, fn):
    if _is_series(x):
        r = fn(x.dt)
        return r.astype('int64') if not r.isna().any() else r
    return None if isna(x) else fn(x)


def f_year(x):
    return _dt(x, lambda d: d.year)


def f_month(x):
    return _dt(x, lambda d: d.month)


def f_day(x):
    return _dt(x, lambda d: d.day)


def f_hour(x):
    return _dt(x, lambda d: d.hour)


def f_minute(x):
    return _dt(x, lambda d: d.minute)


def f_second(x):
    return _dt(x, lambda d: d.second)


def f_weekday(x):
    return _dt(x, lambda d: d.weekday if _is_series(x) else d.weekday())


def _to_ts(x):
    if _is_series(x):
        return pd.to_datetime(x)
    return pd.Timestamp(x)


def f_date_diff(a, b, unit='day'):
    a, b = _to_ts(a), _to_ts(b)
    unit = unit.lower()

    def one(x, y):
        if isna(x) or isna(y):
            return None
        if unit == 'year':
            return y.year - x.year
        if unit == 'quarter':
            return (y.year * 4 + (y.month - 1) // 3) - (x.year * 4 + (x.month - 1) // 3)
        if unit == 'month':
            return (y.year * 12 + y.month) - (x.year * 12 + x.month)
        if unit == 'week':
            return (y.normalize() - pd.Timedelta(days=y.weekday()) - (x.normalize() - pd.Timedelta(days=x.weekday()))).days // 7
        width = {'day': 'D', 'hour': 'H', 'minute': 'T', 'second': 'S'}[unit]
        return int((y.floor(width) - x.floor(width)) / pd.Timedelta(1, unit=width))
    if _is_series(a) or _is_series(b):
        index = a.index if _is_series(a) else b.index
        sa = a if _is_series(a) else pd.Series([a] * len(index), index=index)
        sb = b if _is_series(b) else pd.Series([b] * len(index), index=index)
        r = pd.Series([one(x, y) for x, y in zip(sa, sb)], index=index)
        return r.astype('int64') if not r.isna().any() else r.astype('float64')
    return one(a, b)


def f_date_add(x, n, unit='day'):
    unit = unit.lower()
    offsets = {'year': lambda k: pd.DateOffset(years=k), 'quarter': lambda k: pd.DateOffset(months=3 * k),
               'month': lambda k: pd.DateOffset(months=k), 'week': lambda k: pd.Timedelta(weeks=k),
               'day': lambda k: pd.Timedelta(days=k), 'hour': lambda k: pd.Timedelta(hours=k),
               'minute': lambda k: pd.Timedelta(minutes=k), 'second': lambda k: pd.Timedelta(seconds=k)}
    x = _to_ts(x)
    if _is_series(n):
        return pd.Series([None if isna(v) or isna(k) else v + offsets[unit](int(k)) for v, k in zip(x, n)],
                         index=n.index, dtype='datetime64[ns]')
    return x + offsets[unit](int(n))


ISO_FORMATS = ['%Y-%m-%d %H:%M:%S.%f', '%Y-%m-%d %H:%M:%S', '%Y-%m-%dT%H:%M:%S', '%Y-%m-%d']


def f_to_date(x, fmt=None):
    formats = [fmt] if fmt else ISO_FORMATS

    def one(v):
        for f in formats:
            try:
                return pd.Timestamp(pd.to_datetime(v, format=f))
            except (ValueError, TypeError):
                continue
        return pd.NaT
    if _is_series(x):
        return pd.to_datetime(x.map(lambda v: pd.NaT if isna(v) else one(v)))
    return one(x)


def f_format_date(x, fmt):
    return _map(x, lambda v: v.strftime(fmt))


def f_if(cond, a, b=None):
    return _where(as_bool(cond), a, b, cond)


def f_and(*xs):
    return and_(*xs)


def f_or(*xs):
    return or_(*xs)


def f_not(x):
    return not_(x)


def f_isblank(x):
    return isna(x)


def f_ifblank(x, other, whole=False):
    # whole: x is an int column shown as float64 for its missing values; a whole number filling every gap
    # makes it int64 again, as in the grid.
    if _is_series(x):
        out = x.where(x.notna(), other)
        if whole and isinstance(other, (int, np.integer)) and not isinstance(other, (bool, np.bool_)) \
                and out.dtype.kind == 'f' and out.notna().all():
            return out.astype('int64')
        return out
    return other if isna(x) else x


def f_equal(a, b):
    return eq(a, b)


def f_greater(a, b):
    return gt(a, b)


def f_less(a, b):
    return lt(a, b)


def formula_result(df, value):
    # A formula's value as a column of the frame: scalars repeated, floats without NaN/inf surprises.
    if not _is_series(value):
        value = pd.Series([value] * len(df), index=df.index)
    return _nan_to_none(value)


# ---- step kinds

def one_hot(df, column, prefix):
    # pandas get_dummies on one column: the column leaves, its values come last as uint8, sorted.
    return pd.get_dummies(df, columns=[column], prefix=[prefix], prefix_sep='_', dtype='uint8')


def group_by(df, keys, aggs):
    # aggs: [(column, [code, ...])]; result columns <key...>, <column>_<code>, groups sorted by key.
    names = _group_names(keys, aggs)
    grouped = df.groupby(keys, sort=True, dropna=True)
    out = grouped.agg(**{name: (column, _text_extreme(code) if _is_text_extreme(df, column, code) else _agg(code))
                         for name, (column, code) in names.items()})
    return _whole_sums(out.reset_index(), names)


def _is_text_extreme(df, column, code):
    # pandas compares a text with a missing value (NaN) and stops; the grid leaves missing values out.
    return code in ('min', 'max') and df[column].dtype == object


def _text_extreme(code):
    def extreme(s):
        v = s.dropna()
        return (v.min() if code == 'min' else v.max()) if len(v) else None
    return extreme


def _whole_sums(out, names):
    # Sums and products of unsigned or boolean columns are int64, as the grid gives them.
    wide = {name: 'int64' for name, (_, code) in names.items() if code in ('sum', 'prod') and out[name].dtype.kind in 'ub'}
    if not wide:
        return out
    return out.astype(wide)


def _agg(code):
    return {'mean': 'mean', 'sum': 'sum', 'count': 'count', 'min': 'min', 'max': 'max', 'median': 'median',
            'std': 'std', 'var': 'var', 'first': 'first', 'last': 'last', 'nunique': 'nunique',
            'size': 'size'}.get(code, code)


def _fit(value, dtype):
    # The value as it goes into a column of `dtype`; a ValueError when it does not fit.
    kind = dtype.kind
    if value is None:
        return None
    if kind == 'O':
        return value if isinstance(value, str) else _text(value)
    if kind in 'iu':
        if isinstance(value, bool):
            raise ValueError(value)
        if isinstance(value, float):
            if not math.isfinite(value) or value != math.trunc(value):
                raise ValueError(value)
            return int(value)
        if isinstance(value, str):
            return int(value.strip())
        return int(value)
    if kind == 'f':
        if isinstance(value, str):
            v = float(value.strip())
            if math.isnan(v):
                raise ValueError(value)
            return v
        return float(value)
    if kind == 'b':
        if isinstance(value, str):
            t = value.strip().lower()
            if t in ('true', 'false'):
                return t == 'true'
            raise ValueError(value)
        return bool(value)
    if kind == 'M':
        return pd.Timestamp(value)
    raise ValueError(value)


def handle_missing(df, columns, technique, custom=None, fills=None):
    # fills: the column-wide values by column, when they were computed over more rows than `df` holds.
    listed = list(columns or [])
    targets = listed or list(df.columns)
    if technique == 'delete':
        return df.dropna(subset=targets)
    out = df.copy()
    for c in targets:
        s = out[c]
        if not s.isna().any():
            continue
        if technique in ('average', 'minimum', 'maximum'):
            if s.dtype.kind not in 'iuf':
                continue
            if fills is not None:
                fill = fills[c]
            else:
                fill = {'average': s.mean, 'minimum': s.min, 'maximum': s.max}[technique]()
            out[c] = s.fillna(fill)
        elif technique == 'custom':
            if custom is None:
                raise ValueError('No custom value was given for the missing values')
            try:
                value = _fit(custom, s.dtype)
            except (ValueError, TypeError):
                if listed:
                    raise ValueError('Cannot put %r into column %s' % (custom, c))
                continue
            out[c] = s.fillna(value)
        else:
            raise ValueError('Unknown technique for missing values: ' + str(technique))
    return out



def _fill_targets(df, columns):
    listed = list(columns or [])
    for c in listed:
        if c not in df.columns:
            raise KeyError('Column %s is not in the frame' % c)
    return listed or list(df.columns)


def _is_number(s):
    return pd.api.types.is_numeric_dtype(s) and not pd.api.types.is_bool_dtype(s)


def fill_polynomial(df, columns):
    # As the worker fills them: a degree-2 fit (fewer known points: their count - 1) over the row position.
    out = df.copy()
    x = np.arange(len(out), dtype=float)
    for c in _fill_targets(out, columns):
        s = out[c]
        if not _is_number(s):
            continue
        miss = s.isna().to_numpy()
        known = int((~miss).sum())
        if not miss.any() or known == 0:
            continue
        y = s.astype(float).to_numpy()
        coef = np.polyfit(x[~miss], y[~miss], min(2, known - 1))
        out[c] = np.where(miss, np.polyval(coef, x), y)
    return out


def fill_infer(df, columns):
    # As the worker fills them: numbers take the mean of the 5 nearest rows having the value (nan-euclidean
    # distance over the numeric columns), texts the most frequent value (the smallest of equals).
    out = df.copy()
    targets = _fill_targets(out, columns)
    num = [c for c in out.columns if _is_number(out[c])]
    X = out[num].astype(float).to_numpy() if num else np.empty((len(out), 0))
    filled = X.copy()
    for c in targets:
        s = out[c]
        if _is_number(s):
            j = num.index(c)
            miss = np.isnan(X[:, j])
            donors = np.where(~miss)[0]
            if not miss.any() or len(donors) == 0:
                continue
            B = X[donors]
            for i in np.where(miss)[0]:
                a = X[i]
                present = ~np.isnan(B) & ~np.isnan(a)
                cnt = present.sum(axis=1)
                sq = (np.where(present, B - a, 0.0) ** 2).sum(axis=1)
                d = np.where(cnt > 0, np.sqrt(sq * X.shape[1] / np.maximum(cnt, 1)), np.inf)
                order = np.argsort(d, kind='stable')[:5]
                order = order[np.isfinite(d[order])]
                filled[i, j] = B[order, j].mean() if len(order) else B[:, j].mean()
            out[c] = filled[:, j]
        elif s.dtype == object:
            m = s.dropna().mode()
            if len(m):
                out[c] = s.where(s.notna(), m.iloc[0])
    return out


def _sha256_of(path):
    import hashlib
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
    return h.hexdigest()


def _read_json(path):
    import json
    try:
        with open(path, encoding='utf-8') as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def _checked_model(folder):
    # Fitted models are pickles and run code when loaded: only a finished folder whose every file matches the
    # SHA-256 its model.json records.
    unusable = 'This model cannot be used: '
    record = _read_json(os.path.join(folder, 'model.json'))
    if record is None:
        raise ValueError(unusable + 'the folder holds no model record')
    if not isinstance(record, dict) or record.get('finished') is not True:
        raise ValueError(unusable + 'the model build did not finish')
    files = record.get('files') or {}
    if 'model.joblib' not in files:
        raise ValueError(unusable + 'the folder holds no fitted model')
    for name, want in files.items():
        path = os.path.join(folder, *name.split('/'))
        if os.path.realpath(path) != path or not os.path.isfile(path):
            raise ValueError(unusable + 'a file of the model is missing')
        if _sha256_of(path) != want:
            raise ValueError(unusable + 'a file of the model was changed')
    return record


def model_folder(model_dir, here):
    # A model folder of this home: under its models/, reached without symlinks, checked as above.
    unusable = 'This model cannot be used: '
    prefix = NODE_HOME_PATH + '/models/'
    rel = model_dir[len(prefix):] if model_dir.startswith(prefix) else ''
    parts = rel.split('/')
    if not rel or any(p in ('', '.', '..') or '\\' in p or '\0' in p for p in parts):
        raise ValueError(unusable + 'the folder is not a model folder of this home')
    home = os.path.realpath(str(home_dir(here)))
    folder = os.path.join(home, 'models', *parts)
    if os.path.realpath(folder) != folder or not os.path.isdir(folder):
        raise ValueError(unusable + 'the folder is not a model folder of this home')
    return folder, _checked_model(folder)


def _predict_with(df, folder, record, features, columns, new_column):
    columns = list(columns or [])
    used = [columns[i] if i < len(columns) else '' for i in range(len(features))]
    missing = [f for f, c in zip(features, used) if not c or c not in df.columns]
    if missing:
        raise ValueError('Missing features: ' + ', '.join(missing))
    import vnt_models
    problem_type = (record.get('model_config') or {}).get('problem_type', '')
    return vnt_models.predict(df.copy(), os.path.join(folder, 'model.joblib'), record['files']['model.joblib'],
                              list(features), used, new_column, problem_type)


def predict(df, model_dir, features, columns, new_column, here):
    # The worker's prediction: vnt_models.py (shipped beside this file) on a checked model folder.
    folder, record = model_folder(model_dir, here)
    return _predict_with(df, folder, record, features, columns, new_column)


# ---- registered models: the file tracking store the worker keeps (<store>/<short name>/<N>/ with meta.json)

TRACKING_URI_ENV = 'VANTORA_TRACKING_URI'
_NUMBER = re.compile(r'[0-9]+')


def tracking_store(here):
    # The store VANTORA_TRACKING_URI names ("file:<absolute folder>"), else the home's own.
    text = os.environ.get(TRACKING_URI_ENV, '').strip()
    if not text:
        return os.path.join(os.path.realpath(str(home_dir(here))), '.vantora', 'registry')
    scheme, colon, rest = text.partition(':')
    if not colon or scheme.lower() != 'file':
        # The address may hold a database password: only its scheme is named.
        shown = scheme if colon and re.fullmatch(r'[A-Za-z][A-Za-z0-9+.-]{0,31}', scheme) else '(no scheme)'
        raise ValueError('Tracking server %s is not supported by the exported code' % shown)
    path = rest
    if path.startswith('//'):
        from urllib.parse import unquote, urlparse
        path = unquote(urlparse(text).path)
    if not path.startswith('/') or '\0' in path or '..' in path.split('/'):
        raise ValueError('A file tracking store needs an absolute folder path')
    path = os.path.normpath(path)
    if os.path.realpath(path) != path:
        raise ValueError("The tracking store's path may not pass through a symbolic link")
    return path


def _versions(model_root):
    # (number, folder, meta) of the versions that have a meta.json, lowest first.
    out = []
    try:
        names = os.listdir(model_root)
    except OSError:
        return out
    for name in names:
        folder = os.path.join(model_root, name)
        if not _NUMBER.fullmatch(name) or str(int(name)) != name or int(name) <= 0:
            continue
        if os.path.islink(folder) or not os.path.isdir(folder):
            continue
        meta = _read_json(os.path.join(folder, 'meta.json'))
        if isinstance(meta, dict):
            out.append((int(name), folder, meta))
    out.sort(key=lambda v: v[0])
    return out


def _newest_in_stage(versions, stage):
    best = None
    for v in versions:
        if not stage or str(v[2].get('stage', '')).lower() == stage:
            best = v
    return best


def _model_name_of(folder):
    record = _read_json(os.path.join(folder, 'model.json'))
    config = record.get('model_config') if isinstance(record, dict) else None
    return str(config.get('model_name', '')) if isinstance(config, dict) else ''


def registered_folder(store, model_uri, short_name):
    # "models:/<name>/<latest|production|staging|N>" or "runs:/<run id>/model", read as the worker reads them.
    uri = model_uri.strip()
    form = 'A model URI reads models:/<name>/<version> or runs:/<run id>/model'
    if uri.startswith('runs:/'):
        parts = uri[len('runs:/'):].split('/')
        if len(parts) != 2 or not parts[0] or parts[1] != 'model':
            raise ValueError("A run's model URI reads runs:/<run id>/model")
        try:
            roots = sorted(os.listdir(store))
        except OSError:
            roots = []
        for root in roots:
            if os.path.islink(os.path.join(store, root)):
                continue
            for v in _versions(os.path.join(store, root)):
                if str(v[2].get('run_id', '')) == parts[0]:
                    return v[1]
        raise ValueError('Model run %s is not in the tracking store' % parts[0])
    if not uri.startswith('models:/'):
        raise ValueError(form)
    rest = uri[len('models:/'):]
    slash = rest.rfind('/')
    if slash <= 0 or slash == len(rest) - 1:
        raise ValueError(form)
    name, which = rest[:slash], rest[slash + 1:]
    versions = _versions(os.path.join(store, short_name))
    if not versions or _model_name_of(versions[-1][1]).casefold() != name.casefold():
        raise ValueError('Model %s is not in the tracking store' % name)
    lower = which.lower()
    if lower == 'latest':
        v = _newest_in_stage(versions, '')
    elif lower in ('production', 'staging'):
        v = _newest_in_stage(versions, lower)
    else:
        v = next((x for x in versions if _NUMBER.fullmatch(which) and x[0] == int(which)), None)
    if v is None:
        raise ValueError('Model %s version %s is not in the tracking store' % (name, which))
    return v[1]


def _conf_features(path):
    # The feature names of a model.conf ([features] f1, f2, ... until the first gap).
    import configparser
    conf = configparser.ConfigParser(interpolation=None, delimiters=('=',), strict=False)
    try:
        with open(path, encoding='utf-8') as f:
            conf.read_file(f)
    except (OSError, configparser.Error):
        raise ValueError('This model cannot be used: its model.conf cannot be read')
    features = []
    while conf.has_option('features', 'f%d' % (len(features) + 1)):
        features.append(conf.get('features', 'f%d' % (len(features) + 1)))
    return features


def predict_registered(df, model_uri, short_name, columns, new_column, here):
    # A prediction with a registered model: the version the URI names when the code runs.
    folder = registered_folder(tracking_store(here), model_uri, short_name)
    record = _checked_model(folder)
    return _predict_with(df, folder, record, _conf_features(os.path.join(folder, 'model.conf')), columns, new_column)


# ---- model builds: what the worker's build step writes

def _one_line(text):
    t = str(text or '').replace('\r\n', ' ').replace('\n', ' ').replace('\r', ' ')
    return t.strip()


def model_conf_text(config, features):
    # model.conf in the form the worker writes and reads: [model] and numbered [features] keys.
    lines = ['[model]',
             'name = ' + _one_line(config.get('model_name')),
             'desc = ' + _one_line(config.get('model_desc')),
             'contact = ' + _one_line(config.get('user_name')),
             'predicted_label_name = ' + _one_line(config.get('target'))]
    if config.get('model_dir'):
        lines.append('model_dir = ' + _one_line(config['model_dir']))
    lines += ['', '[features]']
    for i, f in enumerate(features, start=1):
        lines += ['f%d = %s' % (i, _one_line(f)), 'h%d = ' % i]
    return '\n'.join(lines) + '\n'


def _write_text(path, text):
    with open(path + '.part', 'w', encoding='utf-8') as f:
        f.write(text)
    os.replace(path + '.part', path)


def _finish_folder(folder, config):
    # model.json: finished, the filled settings and the SHA-256 of every other file (symlinks never followed).
    import json
    files = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames[:] = [d for d in dirnames if not os.path.islink(os.path.join(dirpath, d))]
        for name in filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, folder).replace(os.sep, '/')
            if rel != 'model.json' and not os.path.islink(path) and os.path.isfile(path):
                files[rel] = _sha256_of(path)
    _write_text(os.path.join(folder, 'model.json'),
                json.dumps({'finished': True, 'model_config': config, 'files': files}, indent=4, ensure_ascii=False))


def _new_version_folder(root):
    # v1, v2, ... by exclusive mkdir: two builds never share a version.
    os.makedirs(root, exist_ok=True)
    if os.path.realpath(root) != root:
        raise ValueError('The model folder may not pass through a symbolic link')
    numbers = [int(m.group(1)) for m in (re.fullmatch(r'v([0-9]{1,9})', e) for e in os.listdir(root)) if m]
    highest = max(numbers, default=0)
    for n in range(highest + 1, highest + 1000):
        try:
            os.mkdir(os.path.join(root, 'v%d' % n))
        except FileExistsError:
            continue
        return 'v%d' % n
    raise RuntimeError('The model folder cannot be made')


def build_model(df, config_json, short_name, here):
    # The worker's build step: a new version under the home's models/, built by the vnt_models.py beside this
    # file, then model.conf and the finished record. A build that fails stops the run with its errors and
    # leaves its folder unfinished (never used); the frame passes on unchanged.
    import json
    import shutil
    import uuid
    import vnt_models
    config = json.loads(config_json)
    home = os.path.realpath(str(home_dir(here)))
    root = os.path.join(home, 'models', short_name)
    version = _new_version_folder(root)
    folder = os.path.join(root, version)
    config.update(model_dir=NODE_HOME_PATH + '/models/' + short_name + '/' + version, short_model_name=short_name,
                  version_name=version, state='')
    shutil.copyfile(os.path.join(os.path.dirname(os.path.abspath(here)), 'vnt_models.py'),
                    os.path.join(folder, 'vnt_models.py'))
    out = vnt_models.build(df, config, folder)
    if not out['errors']:
        vnt_models.write_notebook(folder, config, '')
    progress = os.path.join(folder, vnt_models.PROGRESS_FILE)
    if os.path.exists(progress):
        os.remove(progress)
    config.update(errors=out['errors'], score=out.get('score'), model_signature_json=out.get('model_signature_json', ''),
                  state='COMPLETED', percent_complete=100)
    if out['errors']:
        raise ValueError(out['errors'])
    if config.get('build_for_excel'):
        config['excel_errors'] = out.get('excel_errors') or ''
        config['excel_score'] = out.get('excel_score')
        described = _read_json(os.path.join(folder, vnt_models.EXCEL_FILE))
        if not config['excel_errors'] and isinstance(described, dict):
            try:
                vnt_models.write_workbook(os.path.join(folder, 'model.xlsx'), described)
            except ImportError:
                config['excel_errors'] = 'The spreadsheet model needs the xlsxwriter Python package'
            except Exception as exc:
                config['excel_errors'] = 'The spreadsheet model could not be written: %s' % exc
    _write_text(os.path.join(folder, 'model.conf'), model_conf_text(config, out.get('features') or []))
    if config.get('log_experiments'):
        config['log_exp_id'] = uuid.uuid4().hex
        config['log_exp_full_final_run_id'] = uuid.uuid4().hex
        import time
        run = {'experiment_id': config['log_exp_id'],
               'experiment_name': config.get('log_exp_name') or config.get('model_name'),
               'full_final_run_id': config['log_exp_full_final_run_id'], 'score': config.get('score'),
               'created_ms': int(time.time() * 1000)}
        _write_text(os.path.join(folder, 'experiments', 'run.json'), json.dumps(run, indent=4))
    _finish_folder(folder, config)
    return df


def update_values(df, column, old, new, whole=False):
    # whole: an int column shown as float64 for its missing values; once none is left it is int64 again.
    # Lists of old and new values apply at once: each row's new value follows from the value it held before.
    s = df[column]
    pairs = list(zip(old, new)) if isinstance(old, list) else [(old, new)]
    fitted = []
    for o, n in pairs:
        value = _fit(n, s.dtype)
        try:
            fitted.append((_fit(o, s.dtype), value))
        except (ValueError, TypeError):
            continue
    if not fitted:
        return df
    out = df.copy()
    col = s
    taken = pd.Series(False, index=s.index)
    for old_value, value in fitted:
        hit = (s.isna() if old_value is None else (s == old_value)) & ~taken
        col = col.where(~hit, value)
        taken = taken | hit
    out[column] = col
    if (s.dtype.kind in 'iu' or whole) and not out[column].isna().any():
        out[column] = out[column].astype(s.dtype if s.dtype.kind in 'iu' else 'int64')
    return out


WHOLE_NUMBER = r'^\s*[+-]?\d+\s*$'
DATE_FORMATS = ['%Y-%m-%d %H:%M:%S.%f', '%Y-%m-%d %H:%M:%S', '%Y-%m-%dT%H:%M:%S.%f', '%Y-%m-%dT%H:%M:%S',
                '%Y-%m-%d %H:%M', '%Y-%m-%dT%H:%M', '%Y-%m-%d', '%m/%d/%Y %H:%M:%S', '%m/%d/%Y %H:%M', '%m/%d/%Y',
                '%d.%m.%Y %H:%M:%S', '%d.%m.%Y', '%Y/%m/%d %H:%M:%S', '%Y/%m/%d', '%d-%b-%Y', '%d %B %Y',
                '%B %d, %Y', '%b %d, %Y']


def change_column_type(df, column, type_word):
    s = df[column]
    kind = s.dtype.kind
    word = type_word.strip().lower()
    present = s.notna()
    if word == 'text':
        conv = s.map(lambda v: None if isna(v) else _text(v))
    elif word == 'integer':
        if kind in 'iub':
            conv = s.astype('float64') if s.isna().any() else s.astype('int64')
        elif kind == 'f':
            conv = s.where(np.isfinite(s) & (s == np.trunc(s)))
        elif kind == 'O':
            conv = s.map(lambda v: int(str(v).strip()) if not isna(v) and re.match(WHOLE_NUMBER, str(v)) else None)
        else:
            conv = pd.Series([None] * len(s), index=s.index)
    elif word == 'decimal':
        if kind in 'iufb':
            conv = s.astype('float64')
        elif kind == 'O':
            conv = pd.to_numeric(s.map(lambda v: None if isna(v) else str(v).strip()), errors='coerce')
        else:
            conv = pd.Series([np.nan] * len(s), index=s.index)
    elif word == 'boolean':
        if kind == 'b':
            conv = s
        elif kind in 'iuf':
            conv = s.map(lambda v: None if isna(v) else v != 0)
        elif kind == 'O':
            table = {'true': True, 't': True, 'yes': True, 'y': True, '1': True,
                     'false': False, 'f': False, 'no': False, 'n': False, '0': False}
            conv = s.map(lambda v: None if isna(v) else table.get(str(v).strip().lower()))
        else:
            conv = pd.Series([None] * len(s), index=s.index)
    elif word == 'date time':
        if kind == 'M':
            conv = s
        elif kind == 'O':
            def one(v):
                for f in DATE_FORMATS:
                    try:
                        return pd.Timestamp(pd.to_datetime(str(v).strip(), format=f))
                    except (ValueError, TypeError):
                        continue
                return pd.NaT
            conv = pd.to_datetime(s.map(lambda v: pd.NaT if isna(v) else one(v)))
        else:
            conv = pd.Series([pd.NaT] * len(s), index=s.index, dtype='datetime64[ns]')
    else:
        raise ValueError('Unknown column type: ' + type_word)
    failed = present & conv.isna()
    if failed.any():
        raise ValueError('Cannot convert %d values of column %s to %s, e.g. %r'
                         % (int(failed.sum()), column, type_word, _text(s[failed].iloc[0])))
    out = df.copy()
    if word == 'integer' and not conv.isna().any():
        conv = conv.astype('int64')
    elif word == 'integer':
        conv = conv.astype('float64')
    elif word == 'boolean':
        conv = conv.astype(bool) if not conv.isna().any() else conv.astype(object)
    out[column] = conv
    return out


def categorical_map(df, column, suffix, values=None):
    # values: every distinct value of the column, when `df` holds only some of its rows.
    s = df[column]
    values = sorted(s.dropna().unique()) if values is None else values
    codes = {v: i for i, v in enumerate(values)}
    width = 'int8' if len(values) < 127 else 'int16' if len(values) < 32767 else 'int32'
    mapped = s.map(lambda v: -1 if isna(v) else codes[v]).astype(width)
    target = column + suffix
    out = df.copy()
    same = [c for c in out.columns if c.lower() == target.lower()]
    if same:
        out[same[0]] = mapped
        return out.rename(columns={same[0]: target})
    out[target] = mapped
    return out


def split_column(df, column, delimiter, splits=None, count=None):
    # count: the number of parts over every row, when `df` holds only some of them.
    if not delimiter:
        raise ValueError('The split delimiter is empty')
    s = df[column].map(lambda v: None if isna(v) else _text(v))
    n = int(splits) if splits is not None and int(splits) > 0 else -1
    parts = s.map(lambda v: None if v is None else (v.split(delimiter, n) if n > 0 else v.split(delimiter)))
    if count is None:
        count = n + 1 if n > 0 else max([len(p) for p in parts if p is not None] or [1])
    out = df.copy()
    for k in range(1, count + 1):
        name = column + '_' + str(k)
        if any(c.lower() == name.lower() for c in df.columns):
            raise ValueError('Column %s already exists' % name)
        out[name] = parts.map(lambda p: None if p is None or len(p) < k else p[k - 1]).astype(object)
    return out


_SAVED_DATE = r'^\d{4}-\d{2}-\d{2}([ T]\d{2}:\d{2}(:\d{2}(\.\d+)?)?)?$'


def _dates_back(df):
    # A text file keeps no types: columns whose every value is an ISO date or time were dates when written.
    for c in df.columns:
        col = df[c]
        if col.dtype != object:
            continue
        present = col.dropna()
        if len(present) and present.map(lambda v: isinstance(v, str)).all() and present.str.match(_SAVED_DATE).all():
            df[c] = pd.to_datetime(col)
    return df


def read_saved_frame(path, kind):
    # A file a worksheet's export step wrote (the worker writes pandas' value texts).
    if kind == 'csv':
        return _dates_back(pd.read_csv(path))
    if kind == 'tsv':
        return _dates_back(pd.read_csv(path, sep='\t'))
    if kind == 'json':
        return _dates_back(pd.read_json(path, orient='records', dtype=False, convert_dates=False))
    if kind == 'parquet':
        return pd.read_parquet(path)
    raise ValueError('Cannot read a saved %s file' % kind)


def right_frame(inputs, name, module, here, saved=None):
    # The right side of a join: the frame the flow already made, else the file that worksheet's export step
    # wrote, else that worksheet's own exported code.
    given = (inputs or {}).get(name)
    if given is not None and not isinstance(given, str):
        return given
    if saved is not None:
        path = node_path(saved[0], here)
        if not os.path.isfile(path):
            raise RuntimeError('Right worksheet %s was exported to %s, which cannot be read' % (name, path))
        return read_saved_frame(path, saved[1])
    import importlib
    folder = os.path.dirname(os.path.abspath(here))
    if os.path.exists(os.path.join(folder, module + '.py')):
        frame = importlib.import_module(module).run(inputs)
        return frame.compute() if hasattr(frame, 'compute') else frame
    raise RuntimeError('Right worksheet %s is not in this export: export it to the same name first' % name)


def join(left, right, technique, left_key, right_key, suffix, summary):
    tech = technique.strip().lower()
    if tech not in ('left', 'right', 'inner', 'outer', 'cross'):
        raise ValueError('Unknown join technique: ' + technique)
    right = right.reset_index(drop=True)
    left = left.reset_index(drop=True)
    lcols = [c.lower() for c in left.columns]
    if tech == 'cross':
        renamed = {c: c + suffix for c in right.columns if c.lower() in lcols}
        out = left.merge(right.rename(columns=renamed), how='cross')
        if summary:
            out['_merge'] = pd.Categorical(['both'] * len(out), categories=['left_only', 'right_only', 'both'])
        return out
    merge_keys = left_key == right_key
    renamed = {c: c + suffix for c in right.columns if c.lower() in lcols and not (merge_keys and c == right_key)}
    r = right.rename(columns=renamed)
    lpos, rpos = '__vnt_left_row', '__vnt_right_row'
    left = left.assign(**{lpos: range(len(left))})
    r = r.assign(**{rpos: range(len(r))})
    if merge_keys:
        out = left.merge(r, how=tech, on=left_key, indicator=summary)
    else:
        out = left.merge(r, how=tech, left_on=left_key, right_on=renamed.get(right_key, right_key), indicator=summary)
    # Rows in the grid's order: the kept side first, matches in the other side's order.
    if tech in ('left', 'inner'):
        out = out.sort_values([lpos, rpos], kind='mergesort', na_position='last')
    elif tech == 'right':
        out = out.sort_values([rpos, lpos], kind='mergesort', na_position='last')
    else:
        out = out.sort_values([left_key, lpos, rpos], kind='mergesort', na_position='last')
    out = out.drop(columns=[lpos, rpos])
    if summary:
        merged = out.pop('_merge')
        out['_merge'] = pd.Categorical(merged.astype(str), categories=['left_only', 'right_only', 'both'])
    return out.reset_index(drop=True)


def run_sql(df, sql, table_name):
    try:
        import duckdb
    except ImportError:
        raise RuntimeError('This step needs the duckdb Python package')
    # As the worker's SQL engine: no extension is fetched or loaded; once the frame is in, no file, network or
    # database outside it is reached, and the statement cannot change that.
    con = duckdb.connect(config={'autoinstall_known_extensions': False, 'autoload_known_extensions': False,
                                 'allow_community_extensions': False, 'allow_unsigned_extensions': False})
    try:
        con.register('__vnt_frame', df)
        con.execute('CREATE TABLE "%s" AS SELECT * FROM __vnt_frame' % table_name.replace('"', '""'))
        con.unregister('__vnt_frame')
        con.execute("SET enable_external_access = false")
        con.execute("SET lock_configuration = true")
        return con.execute(sql).df()
    finally:
        con.close()


def run_code(df, code, name):
    # The step's code as written, compiled and run in a namespace of its own, as the worker runs it.
    ns = {'__name__': '__vnt_code__', '__builtins__': __builtins__}
    exec(compile(code, '<step code>', 'exec'), ns)
    fn = ns.get(name)
    if not callable(fn):
        raise NameError('function %r is not defined by the code' % name)
    result = fn(df)
    if not isinstance(result, pd.DataFrame):
        raise TypeError('%s() must return a pandas DataFrame, not %s' % (name, type(result).__name__))
    return result


def udf_namespace(codes):
    # User-defined functions as written, each text run in one shared namespace.
    ns = {'__name__': '__vnt_udf__'}
    for code in codes:
        exec(compile(code, '<udf>', 'exec'), ns)
    return ns


def udf_call(ns, name, df, *args):
    fn = ns.get(name)
    if fn is None:
        for key, value in ns.items():
            if key.lower() == name.lower() and callable(value):
                fn = value
    if not callable(fn):
        raise NameError('user-defined function %r is not defined' % name)
    cols = [a if _is_series(a) else pd.Series([a] * len(df), index=df.index) for a in args]
    rows = zip(*[[None if isna(v) else v for v in c] for c in cols]) if cols else [()] * len(df)
    return pd.Series([fn(*row) for row in rows], index=df.index)


# ---- Dask: every step on the cluster. The frame carries its order as a hidden column (partition number, then
# place in it), renumbered after each step that moves rows; steps that reorder sort by it last, so equal keys
# keep the grid's order.

ROW = '__vnt_row'
_ROW_SHIFT = 32  # rows per partition stay far below 2**32


def _number_part(p, partition_info=None):
    n = partition_info['number'] if partition_info else 0
    p = p.copy()
    p[ROW] = (np.int64(n) << _ROW_SHIFT) + np.arange(len(p), dtype='int64')
    return p


def number_rows(df):
    meta = df._meta.copy()
    meta[ROW] = np.array([], dtype='int64')
    return df.map_partitions(_number_part, meta=meta)


def host_frame(df):
    # A cuDF or dask_cudf frame handed in by the flow: the same rows as pandas partitions, which the steps take.
    if hasattr(df, 'to_dask_dataframe'):
        return df.to_dask_dataframe()
    if hasattr(df, 'to_pandas') and not isinstance(df, pd.DataFrame):
        return df.to_pandas()
    return df


def dask_start(df, here=None):
    # A frame handed in by the flow (or as pandas) takes its row numbers here. The cluster's workers import
    # these helpers and the worksheet's module by name: they are sent to them first.
    import dask.dataframe as dd
    if here is not None:
        ship_modules(here)
    df = host_frame(df)
    if isinstance(df, pd.DataFrame):
        df = dd.from_pandas(df.reset_index(drop=True), chunksize=1000000, sort=False)
    return df if ROW in df.columns else number_rows(df)


def ship_modules(here):
    try:
        from distributed import get_client
        client = get_client()
    except (ImportError, ValueError):
        return  # no cluster: Dask's own scheduler runs in this process
    folder = os.path.dirname(os.path.abspath(here))
    for name in ('vnt_export.py', 'vnt_models.py', os.path.basename(here)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            client.upload_file(path)


def dask_source(spec, path, partition_rows):
    # A bucket: each object read by a worker, one partition per object, in the keys' order. A database: one
    # partition per range of row positions, read by a worker.
    import dask
    import dask.dataframe as dd
    if spec['SOURCE_KIND'] == 's3':
        parts = [dask.delayed(read_bucket_object)(_bucket_spec(spec), key) for key in spec['SOURCE_KEYS']]
        return number_rows(dd.from_delayed(parts, meta=_empty_source(spec['SOURCE_COLUMNS']), verify_meta=False))
    if spec['SOURCE_KIND'] == 'relational':
        # Only the count is read here; each range of rows is read by the worker that runs its partition.
        db = _db_spec(spec)
        parts = [dask.delayed(read_database_range)(db, first, last)
                 for first, last in database_ranges(database_row_count(db), partition_rows)]
        return number_rows(dd.from_delayed(parts, meta=_empty_source(db['SOURCE_COLUMNS']), verify_meta=False))
    raise ValueError('Unknown source kind: ' + str(spec['SOURCE_KIND']))


def _empty_source(columns):
    return pin_types(pd.DataFrame({name: pd.Series([], dtype=object) for name, _ in columns}), columns)


def dask_finish(df):
    return df.drop(columns=[ROW]) if ROW in df.columns else df


def dask_rows(df, fn, *args):
    return df.map_partitions(fn, *args, meta=fn(df._meta, *args))


def dask_gather(df, fn):
    # Only for the steps that need every row in one pandas frame; the frame comes back numbered.
    import dask.dataframe as dd
    n = max(df.npartitions, 1)
    pdf = dask_finish(df).compute().reset_index(drop=True)
    return number_rows(dd.from_pandas(fn(pdf).reset_index(drop=True), npartitions=n, sort=False))


def csv_blocksize(path, encoding, blocksize):
    # Dask splits a text file at line breaks: a file where a quoted field holds one (or whose encoding is not
    # a superset of ASCII) is read as one block.
    if encoding.replace('_', '-').lower() not in ('utf-8', 'utf-8-sig', 'ascii', 'windows-1252', 'cp1252',
                                                   'latin-1', 'iso-8859-1', 'iso-8859-15'):
        return None
    odd = False  # inside a quoted field where the block starts
    with open(path, 'rb') as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            if not odd and b'"' not in block:
                continue
            a = np.frombuffer(block, dtype=np.uint8)
            quotes = np.cumsum(a == 34, dtype=np.int32) + (1 if odd else 0)
            if np.any(quotes[a == 10] % 2 == 1):
                return None
            odd = bool(quotes[-1] % 2)
    return blocksize


def dask_read_csv(path, columns, sep, encoding, blocksize):
    import dask.dataframe as dd
    encoding = _unmarked_utf16(path, encoding)
    args = csv_read_args(columns, sep, encoding)
    df = dd.read_csv(path, blocksize=csv_blocksize(path, encoding, blocksize), **args)
    return number_rows(df[[name for name, _ in columns]])


def _sort_part(keys, ascending):
    def sort(p, **_ignored):
        return p.sort_values(keys, ascending=ascending, kind='mergesort', na_position='last')
    return sort


def dask_sort(df, by, ascending):
    # Rows are sent to partitions by ranges of the first key, then each partition sorts by every key and the
    # row number: the grid's stable order.
    by = list(by)
    ascending = list(ascending)
    keys = by + ([ROW] if ROW in df.columns else [])
    asc = ascending + [True] * (len(keys) - len(ascending))
    return number_rows(_sorted(df, keys, asc))


def _sorted(df, keys, asc):
    import dask.dataframe as dd
    first = keys[0]
    if df._meta[first].dtype.kind in 'iub':
        return df.sort_values(first, ascending=bool(asc[0]), na_position='last', sort_function=_sort_part(keys, asc))
    # Dask finds no ranges over missing values: the rows missing the first key come last, sorted by the others.
    has = df[first].notnull()
    present = df[has].sort_values(first, ascending=bool(asc[0]), na_position='last', sort_function=_sort_part(keys, asc))
    missing = df[~has]
    if len(keys) > 1:
        missing = _sorted(missing, keys[1:], asc[1:])
    return dd.concat([present, missing])


_DASK_AGGS = ('sum', 'mean', 'median', 'min', 'max', 'count', 'std', 'var', 'prod')


def _group_names(keys, aggs):
    names = {}
    for column, codes in aggs:
        for code in codes:
            code = code.strip().lower()
            name = column + '_' + code
            if name in keys or name in names:
                continue
            names[name] = (column, code)
    return names


def dask_group_by(df, keys, aggs):
    # Dask's own tree of partial aggregates (split over several partitions when the frame is large); kinds
    # it has none for (skew, mad) group the rows by a shuffle on the keys and aggregate each group whole.
    keys = list(keys)
    names = _group_names(keys, aggs)
    df = dask_finish(df).dropna(subset=keys)
    if all(code in _DASK_AGGS and not _is_text_extreme(df._meta, column, code) for column, code in names.values()):
        spec = {}
        for column, code in names.values():
            spec.setdefault(column, []).append(code)
        # Many groups make a result nearly as large as the rows: one result partition per two of them keeps
        # each as small as its input (one per 8 killed 1.5 GB workers at 50M rows of 1M keys).
        split = max(1, (df.npartitions + 1) // 2)
        # A median needs each group's values together: those groups come through a shuffle.
        shuffle = 'tasks' if any(code == 'median' for _, code in names.values()) else None
        out = df.groupby(keys, dropna=True, sort=False).agg(spec, split_out=split, shuffle=shuffle)
        out.columns = list(names)
        out = _whole_sums(out.reset_index(), names)
    else:
        out = df.shuffle(on=keys).map_partitions(group_by, keys, aggs, meta=group_by(df._meta, keys, aggs))
    return dask_sort(out, keys, [True] * len(keys))


def dask_one_hot(df, column, prefix):
    import dask.dataframe as dd
    df = df.categorize(columns=[column])
    values = sorted(df[column].cat.categories)
    df = df.assign(**{column: df[column].cat.reorder_categories(values)})
    return dd.get_dummies(df, columns=[column], prefix=[prefix], prefix_sep='_', dtype='uint8')


def dask_categorical_map(df, column, suffix):
    # The codes follow every distinct value: those are read first (Dask's categorize), then each partition maps.
    values = sorted(df[[column]].categorize(columns=[column])[column].cat.categories)
    return dask_rows(df, categorical_map, column, suffix, values)


def _split_count(s, delimiter):
    t = s.map(lambda v: None if isna(v) else len(_text(v).split(delimiter)))
    return pd.Series([int(t.max()) if t.notna().any() else 1])


def dask_split_column(df, column, delimiter, splits=None):
    n = int(splits) if splits is not None and int(splits) > 0 else -1
    count = None
    if n <= 0 and delimiter:
        # The number of new columns is the most parts of any row: one number per partition, then their maximum.
        count = int(df[column].map_partitions(_split_count, delimiter, meta=(None, 'int64')).max().compute())
    return dask_rows(df, split_column, column, delimiter, splits, count)


def _median_pick(part, index, counts):
    n = sum(counts)
    start = sum(counts[:index])
    picks = []
    for rank in sorted({(n - 1) // 2, n // 2}) if n else []:
        if start <= rank < start + len(part):
            picks.append(float(part.iloc[rank - start, 0]))
    return picks


def _median_of(picks):
    values = [v for p in picks for v in p]
    return float(np.mean(values)) if values else np.nan


def _dask_median(s):
    # Exact: the values sorted across the cluster, then the middle ones taken from the partitions holding them.
    import dask
    v = s.dropna().astype('float64').to_frame('v')
    v = v.sort_values('v')
    parts = v.to_delayed()
    counts = dask.delayed(list)([dask.delayed(len)(p) for p in parts])
    return dask.delayed(_median_of)([dask.delayed(_median_pick)(p, i, counts) for i, p in enumerate(parts)])


def _column_of(value, df):
    if _is_series(value):
        return value
    return pd.Series([value] * len(df), index=df.index)


def _pandas_aggregate(s, kind):
    return {'sum': s.sum, 'mean': s.mean, 'median': s.median, 'std': s.std, 'min': s.min, 'max': s.max}[kind]()


def with_aggregates(df, specs, fn):
    # Column-wide values (sums, means, medians, deviations, extremes) as small aggregates of the cluster's
    # partitions, computed once and handed to each partition's step.
    import dask
    values = []
    for kind, arg in specs:
        meta_col = _column_of(arg(df._meta), df._meta)
        col = df.map_partitions(lambda p, arg=arg: _column_of(arg(p), p), meta=meta_col)
        if kind == 'median':
            values.append(_dask_median(col))
        else:
            values.append(getattr(col, kind)())
    agg = dask.delayed(list)(values)
    meta = fn(df._meta, [_pandas_aggregate(_column_of(arg(df._meta), df._meta), kind) for kind, arg in specs])
    return df.map_partitions(fn, agg, meta=meta)


def zscore_with(x, mean, sd):
    return (x - mean) / (sd if sd != 0 else np.nan)


def _missing_fill_targets(df, columns):
    targets = list(columns or []) or [c for c in df.columns if c != ROW]
    return [c for c in targets if df[c].dtype.kind in 'iuf']


def dask_handle_missing(df, columns, technique, custom=None):
    if technique not in ('average', 'minimum', 'maximum'):
        return dask_rows(df, handle_missing, columns, technique, custom)
    targets = _missing_fill_targets(df._meta, columns)
    kind = {'average': 'mean', 'minimum': 'min', 'maximum': 'max'}[technique]
    specs = [(kind, lambda p, c=c: p[c]) for c in targets]

    def fill(p, values):
        return handle_missing(p, columns, technique, custom, fills=dict(zip(targets, values)))
    return with_aggregates(df, specs, fill)


def dask_right_frame(inputs, name, module, here, saved=None):
    # The right side of a join as a Dask frame when the flow or the right worksheet's code makes one.
    given = (inputs or {}).get(name)
    if given is not None and not isinstance(given, str):
        return host_frame(given)
    if saved is not None:
        return right_frame(inputs, name, module, here, saved)
    import importlib
    folder = os.path.dirname(os.path.abspath(here))
    if os.path.exists(os.path.join(folder, module + '.py')):
        return host_frame(importlib.import_module(module).run(inputs))
    raise RuntimeError('Right worksheet %s is not in this export: export it to the same name first' % name)


def _join_part(part, right, technique, left_key, right_key, suffix, summary):
    return join(part, right.reset_index(drop=True), technique, left_key, right_key, suffix, summary)


def dask_join(left, right, technique, left_key, right_key, suffix, summary):
    # A right side held in memory (a saved file) is sent whole to every partition for left, inner and cross
    # joins, which keeps the left order as it is; the others merge by a shuffle on the keys and restore the
    # grid's order by the row numbers of both sides.
    import dask.dataframe as dd
    tech = technique.strip().lower()
    if tech not in ('left', 'right', 'inner', 'outer', 'cross'):
        raise ValueError('Unknown join technique: ' + technique)
    if tech in ('left', 'inner', 'cross') and (isinstance(right, pd.DataFrame) or right.npartitions == 1):
        # Small: computed once on the cluster and handed to every partition, never through this process.
        import dask
        if isinstance(right, pd.DataFrame):
            # One key of the graph: map_partitions would split a pandas frame like the left side.
            whole_right, right_meta = dask.delayed(right.reset_index(drop=True)), right.iloc[:0]
        else:
            right = dask_finish(right)
            whole_right, right_meta = right.to_delayed()[0], right._meta
        # pandas places a key differently when both sides are empty: the types from two made-up rows.
        from dask.dataframe.utils import meta_nonempty
        meta = _join_part(left._meta_nonempty, meta_nonempty(right_meta), tech, left_key, right_key, suffix, summary).iloc[:0]
        out = left.map_partitions(_join_part, whole_right, tech, left_key, right_key, suffix, summary, meta=meta)
        return number_rows(out)
    lpos, rpos = '__vnt_left_row', '__vnt_right_row'
    if isinstance(right, pd.DataFrame):
        right = dd.from_pandas(right.reset_index(drop=True), chunksize=1000000, sort=False)
    right = dask_start(right)
    l = left.rename(columns={ROW: lpos})
    lcols = [c.lower() for c in l.columns if c != lpos]
    rcols = [c for c in right.columns if c != ROW]
    merge_keys = left_key == right_key
    if tech == 'cross':
        renamed = {c: c + suffix for c in rcols if c.lower() in lcols}
        r = right.rename(columns=dict(renamed, **{ROW: rpos}))
        key = '__vnt_cross'
        out = l.assign(**{key: 0}).merge(r.assign(**{key: 0}), on=key).drop(columns=[key])
        if summary:
            out = out.assign(_merge='both')
        order = [lpos, rpos]
    else:
        renamed = {c: c + suffix for c in rcols if c.lower() in lcols and not (merge_keys and c == right_key)}
        r = right.rename(columns=dict(renamed, **{ROW: rpos}))
        if merge_keys:
            out = l.merge(r, how=tech, on=left_key, indicator=summary)
        else:
            out = l.merge(r, how=tech, left_on=left_key, right_on=renamed.get(right_key, right_key), indicator=summary)
        order = {'left': [lpos, rpos], 'inner': [lpos, rpos], 'right': [rpos, lpos]}.get(tech, [left_key, lpos, rpos])
    out = dask_sort(out, order, [True] * len(order))
    out = out.drop(columns=[lpos, rpos])
    if summary:
        kinds = pd.CategoricalDtype(['left_only', 'right_only', 'both'])
        out = out.assign(_merge=out['_merge'].astype(str).astype(kinds))
        # the indicator leaves its place for the end, as the grid shows it
        out = out[[c for c in out.columns if c not in ('_merge', ROW)] + ['_merge', ROW]]
    return out
