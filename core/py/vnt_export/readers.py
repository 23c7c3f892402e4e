# The loads: CSV and other files by their recorded types and encoding, databases (whole or in ranges of row
# positions), bucket objects, and the files a worksheet's export step wrote.

import codecs
import decimal
import os
import re

import pandas as pd

NA_STRINGS = ['', '#N/A', '#N/A N/A', '#NA', '-1.#IND', '-1.#QNAN', '-NaN', '-nan', '1.#IND', '1.#QNAN',
              '<NA>', 'N/A', 'NA', 'NULL', 'NaN', 'None', 'n/a', 'nan', 'null']


def _latin1_for_undefined(error):
    # The bytes a single-byte code page leaves undefined (Windows-1252's 0x81, 0x8D, 0x8F, 0x90, 0x9D,
    # Windows-1251's 0x98, ...) read as their Latin-1 code points, as the readers take them. Registered on import,
    # so on each Dask worker that imports this module.
    if isinstance(error, UnicodeDecodeError):
        return ''.join(chr(b) for b in error.object[error.start:error.end]), error.end
    raise error


codecs.register_error('vnt_latin1_undefined', _latin1_for_undefined)

# The single-byte code pages a load records (core/src/sources/text_encoding.h): one byte a character, ASCII kept.
SINGLE_BYTE = ('windows-1252', 'windows-1250', 'windows-1251', 'windows-1253', 'windows-1254', 'windows-1255',
               'windows-1256', 'windows-1257', 'koi8-r', 'iso-8859-2', 'iso-8859-5', 'iso-8859-6', 'iso-8859-7',
               'iso-8859-8', 'iso-8859-9', 'iso-8859-13')


def single_byte(encoding):
    # Whether the encoding is one of those pages, by its Python codec ('cp1251' and 'windows-1251' alike).
    if not encoding:
        return False
    try:
        name = codecs.lookup(encoding).name
    except LookupError:
        return False
    return name in _SINGLE_BYTE_CODECS


_SINGLE_BYTE_CODECS = {codecs.lookup(e).name for e in SINGLE_BYTE}


def _decode_args(encoding):
    if single_byte(encoding):
        return dict(encoding=encoding, errors='vnt_latin1_undefined')
    return dict(encoding=encoding or 'utf-8-sig')


def _quote_after_blank(path, sep, encoding):
    # Whether a field opens with one blank and then a quote ('a, "x"') or blanks follow a closing quote ('"x" ,'):
    # the readers skip those blanks and read the quoted text (not two blanks before it: those stay, quotes and
    # all), pandas keeps them and the quotes. Checked on the bytes (a separator, a blank and a quote are never
    # part of a longer character in the encodings read here); a match inside a value only costs the slow road.
    if (encoding or '').replace('_', '-').lower().startswith('utf-16'):
        return False
    b = re.escape(sep.encode('ascii'))
    pattern = re.compile(b'(?:^|[\n\r' + b + b']) "|" +(?:[\n\r' + b + b']|$)')
    tail = b''
    with open(path, 'rb') as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                return False
            # Most files hold no blank beside a quote at all: a plain byte search rules a block out.
            text = tail + block
            if (b' "' in text or b'" ' in text) and pattern.search(text):
                return True
            tail = block[-4096:]


def _blank_before_quote_dropped(path, sep, encoding):
    # The text with the one blank before each opening quote dropped. Read field by field as the readers read
    # it: a quote opens a quoted value only where a field starts (one blank allowed before it); inside an
    # unquoted field ('5" pipe') it is a sign like any other and opens nothing.
    with open(path, **_decode_args(encoding)) as f:
        text = f.read()
    s = re.escape(sep)
    # Blanks after the closing quote, up to the separator or the line's end, go too: the readers drop them.
    token = re.compile(r'(?:(?<=[' + s + r'\n\r])|(?<![\s\S])) ?("(?:[^"]|"")*") *(?=[' + s + r'\n\r]|(?![\s\S]))'
                       r'|[^' + s + r'\n\r]+|[' + s + r'\n\r]')
    return token.sub(lambda m: m.group(1) if m.group(1) is not None else m.group(0), text)


def csv_source(path, sep, encoding):
    # What read_csv reads: the path, or the text when a blank stands before a quote; and the encoding to pass.
    if _quote_after_blank(path, sep, encoding):
        import io
        return io.StringIO(_blank_before_quote_dropped(path, sep, encoding)), None
    return path, encoding


def _ascii_lower(name):
    # The engine compares names without case in ASCII letters only ('Ä' and 'ä' are two names).
    return name.translate(_ASCII_LOWER)


_ASCII_LOWER = str.maketrans('ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')


def grid_names(header):
    # The names the load gives a header line: blank names "column<i>" (i padded to the widest position), spaces
    # around a name dropped, and a name taken before (in any case) gets "_<k>", k counting the names that met
    # it, again until the name is free: 'a,a_1,a' -> a, a_1, a_1_1; 'b,b_1,b,b_1' -> b, b_1, b_1_1, b_1_2.
    width = len(str(max(len(header) - 1, 0)))
    out, met = [], {}
    for i, raw in enumerate(header):
        name = raw.strip(' ') or 'column' + str(i).zfill(width)
        while _ascii_lower(name) in met:
            key = _ascii_lower(name)
            met[key] += 1
            name = '%s_%d' % (name, met[key])
        met[_ascii_lower(name)] = 0
        out.append(name)
    return out


def source_names(path, columns, sep, encoding):
    # The file's own header, named as the load names it. Columns are taken by these names, so a source whose
    # columns moved or that gained some still gives the worksheet's; one that lost a column stops here.
    source, encoding = csv_source(path, sep, encoding) if isinstance(path, str) else (path, None)
    args = dict(sep=sep, encoding=encoding, header=None, nrows=1, dtype=object, keep_default_na=False,
                na_filter=False, quotechar='"', doublequote=True)
    if single_byte(encoding):
        args['encoding_errors'] = 'vnt_latin1_undefined'
    head = pd.read_csv(source, **args)
    names = grid_names(['' if v is None else str(v) for v in head.iloc[0]] if len(head) else list(map(str, head.columns)))
    for name, _ in columns:
        if name not in names:
            raise ValueError('The source %s has no column %s, which the worksheet loaded' % (os.path.basename(str(path)), name))
    return names


def csv_read_args(columns, sep, encoding, file_names=None):
    # read_csv arguments that pin each column to the type the worksheet loaded it with; `file_names`: the
    # header's names by the load's rule (source_names), of which only the worksheet's columns are read.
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
    # The header line is replaced by the names the load gives it: pandas names an empty, padded or repeated
    # header its own way ('Unnamed: 0', ' b', 'a.1'), the grid as the load did.
    names = [name for name, _ in columns]
    # Floats as the load reads them, each the double nearest its text: pandas' default parser is a unit off in
    # the last place for some (3e23, 9223372036854775817).
    args = dict(sep=sep, encoding=encoding, **_na_args(), dtype=dtypes, float_precision='round_trip',
                parse_dates=dates, quotechar='"', doublequote=True, header=0, names=file_names or names)
    if file_names is not None and file_names != names:
        args['usecols'] = names
    if single_byte(encoding):
        args['encoding_errors'] = 'vnt_latin1_undefined'
    if 'bool' in dtypes.values():
        # The readers take these words as booleans too; pandas alone knows only True/False.
        args['true_values'] = _case_forms(['true', 't', 'yes', 'y', '1'])
        args['false_values'] = _case_forms(['false', 'f', 'no', 'n', '0'])
    return args


def _na_args():
    # The missing-value texts as pandas' own set plus the rest of NA_STRINGS when its set lies within them: its
    # parser checks its own set faster than a list in its place. Another pandas' set: the list alone.
    try:
        from pandas._libs.parsers import STR_NA_VALUES
        defaults = set(STR_NA_VALUES)
    except ImportError:
        defaults = None
    if defaults and defaults <= set(NA_STRINGS):
        return dict(keep_default_na=True, na_values=[v for v in NA_STRINGS if v not in defaults])
    return dict(keep_default_na=False, na_values=NA_STRINGS)


def _case_forms(words):
    # Every spelling of each word in any case ('tRuE' too), as the readers take them.
    import itertools
    return sorted({''.join(p) for w in words for p in itertools.product(*({c.lower(), c.upper()} for c in w))})


_TRUE_WORDS = ('true', 't', 'yes', 'y', '1')
_FALSE_WORDS = ('false', 'f', 'no', 'n', '0')


def booleans_back(df, booleans):
    # Boolean columns that held a missing value when loaded are object in the grid: True, False and None. They are
    # read as their texts (a bool dtype refuses a missing value) and each word taken back in any case.
    for name in booleans or ():
        if name in df.columns and df[name].dtype == object:
            df[name] = _as_booleans(df[name], name)
    return df


def _as_booleans(s, name):
    import numpy as np
    codes, words = pd.factorize(s)  # missing values get -1: the None at the table's end
    table = []
    for w in words:
        if isinstance(w, (bool, np.bool_)):
            table.append(bool(w))
            continue
        key = str(w).lower()
        if key in _TRUE_WORDS:
            table.append(True)
        elif key in _FALSE_WORDS:
            table.append(False)
        else:
            raise ValueError('Column %s holds %s, which is neither true nor false: the worksheet loaded it as booleans'
                             % (name, str(w)[:40]))
    table.append(None)
    return pd.Series(np.array(table, dtype=object)[codes], index=s.index, name=s.name, dtype=object)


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


def read_csv(path, columns, sep, encoding, booleans=()):
    encoding = _unmarked_utf16(path, encoding)
    names = source_names(path, columns, sep, encoding)
    source, encoding = csv_source(path, sep, encoding)
    args = csv_read_args(columns, sep, encoding, names)
    if source is not path:
        args.pop('encoding_errors', None)
    df = pd.read_csv(source, **args)
    wanted = [name for name, _ in columns]
    # Selecting columns copies every one of them: only when the file's order is not already the worksheet's.
    return booleans_back(times_to_microseconds(zoned_to_utc(df if list(df.columns) == wanted else df[wanted], columns)), booleans)


def zoned_to_utc(df, columns):
    # Zoned date-times as the load holds them, in UTC: read_csv keeps each text's offset (one fixed zone, or
    # objects where the offsets differ).
    for name, dtype in columns:
        if dtype.endswith('UTC]') and name in df.columns and str(df[name].dtype) != dtype:
            df[name] = pd.to_datetime(df[name], utc=True)
    return df


def times_to_microseconds(df, toward_zero=False):
    # The grid's times are microseconds: its load drops the digits past them (and says so), so the code does too.
    # A text's digits are cut, which is the floor of the time; a Parquet nanosecond column is cut toward 1970, as
    # the load's cast does (the two differ before it).
    for name in df.columns:
        s = df[name]
        if not pd.api.types.is_datetime64_any_dtype(s.dtype):
            continue
        cut = s.dt.floor('us')
        if toward_zero:
            up = (s < pd.Timestamp(0, tz=s.dt.tz)) & (cut != s)
            cut = cut.mask(up, cut + pd.Timedelta(1, 'us'))
        if not (cut.eq(s) | s.isna()).all():
            df[name] = cut
    return df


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


def read_object_file(path, columns, sep, encoding, booleans=()):
    # A file by its suffix, as the worker's readers take it: CSV and text by the recorded separator, TSV by tabs,
    # JSON as an array of records or one record per line, Parquet and workbooks through pandas' own readers.
    suffix = os.path.splitext(path)[1].lower()
    if suffix in ('.csv', '.txt'):
        return read_csv(path, columns, sep, encoding, booleans)
    if suffix == '.tsv':
        return read_csv(path, columns, '\t', encoding, booleans)
    if suffix in ('.json', '.jsonl', '.ndjson'):
        # In the encoding the load recorded, as the worker decoded it.
        with open(path, **_decode_args(encoding)) as f:
            text = f.read()
        import io
        if text.lstrip().startswith('['):
            df = pd.read_json(io.StringIO(text), orient='records', dtype=False, convert_dates=False)
        else:
            df = pd.read_json(io.StringIO(text), orient='records', lines=True, dtype=False, convert_dates=False)
        return pin_types(df, columns)
    if suffix == '.parquet':
        return times_to_microseconds(pin_types(_with_package('pyarrow', lambda: pd.read_parquet(path)), columns), toward_zero=True)
    if suffix == '.xlsx':
        return pin_types(_with_package('openpyxl', lambda: _read_first_visible_sheet(path, columns)), columns)
    raise ValueError('This kind of file cannot be read: ' + os.path.basename(path))


def _read_first_visible_sheet(path, columns=()):
    # The worker reads a workbook's first visible sheet as pandas' read_excel does, pandas' NA texts taken as
    # missing values as in a CSV; its table starts at the first row and column holding a value (the header above
    # it), where read_excel starts at A1: blank rows above are skipped, blank columns before it dropped.
    import openpyxl
    book = openpyxl.load_workbook(path, read_only=True)
    try:
        visible = [sheet for sheet in book.worksheets if sheet.sheet_state == 'visible']
        if not visible:
            raise ValueError('The workbook has no visible sheet')
        first, name = 0, visible[0].title
        # Every cell of a row, whatever used range the sheet states (pandas' own reader does the same).
        visible[0].reset_dimensions()
        for first, row in enumerate(visible[0].iter_rows(values_only=True)):
            if any(v is not None and v != '' for v in row):
                break
    finally:
        book.close()
    df = pd.read_excel(path, sheet_name=name, engine='openpyxl', header=first, keep_default_na=False, na_values=NA_STRINGS)
    lead = 0
    while lead < len(df.columns) and str(df.columns[lead]) == 'Unnamed: %d' % lead and df.iloc[:, lead].isna().all():
        lead += 1
    if lead:
        df = df.iloc[:, lead:]
        df.columns = ['Unnamed: %d' % (i - lead) if str(c) == 'Unnamed: %d' % i else c for i, c in enumerate(df.columns, lead)]
    # The loaded names, column by column (the grid numbers names equal but for case: "Name", "name_1").
    if len(columns) == len(df.columns):
        df.columns = [c for c, _ in columns]
    # A blank cell is missing in every column, as the grid reads it (read_excel keeps '' beside whole numbers past
    # int64, among other objects).
    for c in df.columns:
        if df[c].dtype == object:
            blank = df[c].eq('')
            if blank.any():
                df[c] = df[c].mask(blank, None)
    return df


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
        return read_csv(path, columns, spec['SOURCE_SEPARATOR'], spec['SOURCE_ENCODING'], spec.get('SOURCE_BOOLEANS', ()))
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
                                 'SOURCE_SEPARATOR', 'SOURCE_ENCODING', 'SOURCE_COLUMNS', 'SOURCE_BOOLEANS') if k in spec}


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
        df = read_object_file(local, columns, spec['SOURCE_SEPARATOR'], spec['SOURCE_ENCODING'])
        # Words in a text object, True/False already in a JSON one.
        return booleans_back(pin_types(df, columns), spec.get('SOURCE_BOOLEANS', ()))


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
