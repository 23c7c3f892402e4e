"""Generated files for the differential test of loads and aggregations (tests/test_core_differential.cpp).

  gen.py load OUT --seed S --count N   text files across encodings, separators, line ends, quoting, blank
                                       lines, value shapes, columns that fill late and rows of another
                                       length, and pandas' own reading of each; every eighth file a table in a
                                       single-byte code page of another script, a spreadsheet's "Unicode
                                       Text" export or a file of 1 000 to 5 000 columns
  gen.py agg OUT --seed S --count N    grouped tables and each group's aggregates in exact arithmetic
  gen.py xlsx OUT --seed S --count N   workbooks with cells of every kind (numbers, texts shared, inline and
                                       rich, numbers and true/false words stored as text, booleans, errors,
                                       formulas with and without their cached value, dates, date-times, times
                                       of day and durations under many formats, ISO date cells, the 1904
                                       system, blank rows), and pandas' read_excel of each

Each run writes OUT/manifest.json: one entry per file with what the suite compares it with, and the open faults
(below) whose shape it has, by road ("grid", "worker", "pandas", "dask", "groupby", "pivot").
"""
import argparse
import csv
import io
import json
import math
import os
import random
import re
import statistics
import sys
from fractions import Fraction

import pandas as pd
from hypothesis import HealthCheck, Phase, given, seed, settings
from hypothesis import strategies as st

SAMPLE_ROWS = 20480  # read_csv's and read_json's sniffing sample (core/src/sources/README.md)
NA_STRINGS = ['', '#N/A', '#N/A N/A', '#NA', '-1.#IND', '-1.#QNAN', '-NaN', '-nan', '1.#IND', '1.#QNAN',
              '<NA>', 'N/A', 'NA', 'NULL', 'NaN', 'None', 'n/a', 'nan', 'null']

# Faults being mended elsewhere: each a shape the suite expects may differ on the roads named, with why. Remove an
# entry once its mend has landed; the suite then compares those files like any other.
OPEN_FAULTS = [
    # Deliberate: pandas refuses such a file ("Value is too small"); the grid reads floats and says so.
    ('json_below_int64', ('grid', 'worker', 'pandas', 'dask'), 'a JSON integer below -2^63',
     lambda s: s['format'] == 'json' and any(c.get('below_int64') for c in s['columns'])),
    # Deliberate: a workbook's number stored as text with more than 17 digits, in a float column, is the double
    # nearest its text; pandas' parser (and so the exported code) can be a unit off in the last place.
    ('xlsx_long_text_number', ('grid', 'worker'), 'a number stored as text past 17 digits in a workbook',
     lambda s: s['format'] == 'xlsx' and any(c.get('long_text_number') for c in s['columns'])),
    # Deliberate: pandas takes the first fields of a first row longer than the header for index columns and reads
    # the rest shifted; the grid refuses the file, naming that line.
    ('long_first_row', ('grid', 'worker'), 'a first row of more fields than the header',
     lambda s: s['format'] == 'csv' and s.get('ragged') == 'long' and s.get('ragged_at') == 0),
]


def open_faults(shape):
    out = {}
    for name, roads, _why, applies in OPEN_FAULTS:
        try:
            hit = applies(shape)
        except KeyError:  # a shape of the other mode
            hit = False
        if hit:
            for road in roads:
                out.setdefault(road, []).append(name)
    return out


# ---- values as the grid shows them (kHarness's text(), tests/codegen_cases.h) ----

def text(v):
    if v is None or v is pd.NaT:
        return None
    if isinstance(v, float) and math.isnan(v):
        return None
    if isinstance(v, bool) or type(v).__name__ == 'bool_':
        return 'True' if v else 'False'
    if isinstance(v, float) or type(v).__name__.startswith('float'):
        return repr(float(v))
    if isinstance(v, pd.Timestamp):
        # A zoned value as the grid shows it: in UTC, with its offset.
        zoned = v.tzinfo is not None
        v = v.tz_convert('UTC') if zoned else v
        s = v.strftime('%Y-%m-%d %H:%M:%S') + ('.%06d' % v.microsecond if v.microsecond else '')
        return s + '+00:00' if zoned else s
    return str(v)


def frame_json(df):
    cols = list(df.columns)
    short = []
    for c in cols:
        s = df[c]
        v = s.dropna()
        short.append(str(s.dtype).startswith('datetime64') and s.dt.tz is None and bool((v == v.dt.normalize()).all()))
    rows = [[(text(v)[:10] if short[i] and text(v) is not None else text(v)) for i, v in enumerate(row)]
            for row in df.itertuples(index=False, name=None)]
    return {'columns': [str(c) for c in cols], 'dtypes': [str(df[c].dtype) for c in cols], 'rows': rows}


# ---- deliberate differences: pandas' reading made the grid's where the application reads otherwise on purpose ----
# 1. The missing-value words are pandas 2's list: `None` is missing (pandas 1.5 keeps it as text) - NA_STRINGS.
# 2. A text column whose every value is an ISO date, or (CSV only: read_json keeps them as text) every value an
#    ISO date-time, or every value one with its seconds and a zone, is loaded as dates (the zoned ones in UTC,
#    [ns, UTC]): DuckDB types it, and the exported code pins the worksheet's types. Dates mixed with date-times,
#    or zoned date-times with unzoned ones, stay text, as pandas reads them, and so does a column holding anything else DuckDB's
#    date casts take (infinity, epoch, 2020-1-1). The load's rule (core/src/sources/file_scan.h): a date
#    YYYY-MM-DD; a date-time that date, a blank or T, HH:MM, then :SS and a fraction if any; a zoned one that
#    date-time with its seconds, then Z, +HH, +HHMM or +HH:MM (or -).
# 3. Times finer than a microsecond are read to the microsecond, the digits past it dropped (toward zero).
# 4. Floats are the correctly rounded doubles of their texts, as the exported code reads them (read_csv's
#    float_precision='round_trip', read_json's precise_float): pandas' default parsers are a unit off in the last
#    place for some (3e23, 2^63 + 9).
# 5. A whole number that rounds to -2^63 in a float column is that float: pandas 1.5 takes it for its own int64
#    missing marker and reads it missing.
# 6. A blank field is missing in a text column too: pandas 1.5 keeps it as '' in a column it first tried to read
#    as integers past int64 (the NA list holds '').
# 7. A number past the double's range keeps its column's texts, as pandas' default parser reads it: its round-trip
#    parser (the one read here and in the exported code) reads one below -1.8e308 as -inf, one above as text.
_ISO = re.compile(r'^(\d{4}-\d{2}-\d{2}([ T]\d{2}:\d{2}(:\d{2}(\.\d+)?)?)?)(Z|[-+]\d{2}(:?\d{2})?)?$')
_WHOLE = re.compile(r'^[-+]?\d+$')


# 8. A column pandas reads as numbers that holds one written with leading zeros (007, -01, 00.5), at any row, keeps
#    its texts so no zero is lost (told in the activity log).
_LEADING_ZERO = re.compile(r'^[ \t]*[-+]?0[0-9]')


# 9. A CSV column DuckDB's sniffer types as booleans stays booleans (told in the activity log; the exported code
#    reads the same words with true_values): the sniffer's rows (its first SAMPLE_ROWS) hold, besides missing
#    values, only true/false, t/f and yes/no in any case, and the rows after them those or y/n, 1/0. pandas reads
#    all but True/False in its own three cases as text.
SNIFFED_TRUE, SNIFFED_FALSE = {'true', 't', 'yes'}, {'false', 'f', 'no'}
CAST_TRUE, CAST_FALSE = SNIFFED_TRUE | {'y', '1'}, SNIFFED_FALSE | {'n', '0'}


def read_as_booleans(texts):
    words = [t for t in texts if t not in NA_STRINGS]
    sample = [t for t in texts[:SAMPLE_ROWS] if t not in NA_STRINGS]
    if not sample or any(t.lower() not in SNIFFED_TRUE | SNIFFED_FALSE for t in sample):
        return None
    if any(t.lower() not in CAST_TRUE | CAST_FALSE for t in words):
        return None
    values = [None if t in NA_STRINGS else t.lower() in CAST_TRUE for t in texts]
    return pd.Series(values, dtype=object if None in values else bool)


def deliberate(df, raw=None, times=True):
    for c in df.columns:
        s = df[c]
        if raw is not None and s.dtype == object:
            as_bool = read_as_booleans(list(raw[c].fillna('')))
            if as_bool is not None:
                df[c] = as_bool.values
                s = df[c]
        if raw is not None and str(s.dtype) == 'float64' and raw[c].fillna('').map(past_double_range).any():
            df[c] = s = raw[c].map(lambda t: None if not isinstance(t, str) or t in NA_STRINGS else t)
        if raw is not None and s.dtype != object and str(s.dtype) != 'bool' and not str(s.dtype).startswith('datetime'):
            texts = raw[c].fillna('')  # fields a short row left out
            if texts.map(lambda t: bool(_LEADING_ZERO.match(t))).any():
                df[c] = s = texts.map(lambda t: None if t in NA_STRINGS else t).astype(object)
        if raw is not None and str(s.dtype) == 'float64':
            texts = raw[c].fillna('')
            fix = s.isna() & texts.map(lambda t: bool(_WHOLE.match(t)) and float(t) == -2.0 ** 63)
            if fix.any():
                df.loc[fix, c] = -2.0 ** 63
        if s.dtype != object:
            continue
        if raw is not None:
            df[c] = s = s.map(lambda x: None if isinstance(x, str) and x == '' else x)
        v = s.dropna()
        iso = v.map(lambda x: _ISO.match(x) if isinstance(x, str) else None)
        # Each value's kind: a date, a date-time, a zoned date-time (a zone but no seconds is none of them).
        kinds = {None if m is None or (m.group(5) and not m.group(3)) else 'zoned' if m.group(5) else 'time' if m.group(2) else 'date'
                 for m in iso}
        if len(v) and len(kinds) == 1 and None not in kinds and (times or kinds == {'date'}):
            cut = s.map(lambda x: _ISO.sub(lambda m: m.group(1)[:26] + (m.group(5) or ''), x) if isinstance(x, str) else x)
            df[c] = pd.to_datetime(cut, utc=kinds == {'zoned'})
    return df


# ---- load files ----

WORDS = {
    'ascii': ['alpha', 'Bravo', 'x y', 'zeta'],
    'utf': ['Kraków', 'Ça va', '東京', 'naïve ✓', 'Ünïcödé'],
    'cp1252': ['Café', 'Müller', '€5 off', 'Straße', 'œuvre'],
    'latin-1': ['Café', 'Müller', 'Straße', 'Ærø', 'ÿes'],
}
# UTF-16 files hold characters past U+FFFF too (surrogate pairs, some of whose halves hold a NUL byte).
WORDS['utf16'] = WORDS['utf'] + ['\U0001F600', 'ok \U0001F680', '\U00010000\U0001F600 x']
ENCODINGS = {  # name: (python codec written, byte order mark, python codec pandas reads with, word set)
    'utf-8': ('utf-8', b'', 'utf-8', 'utf'),
    'utf-8-sig': ('utf-8', b'\xef\xbb\xbf', 'utf-8-sig', 'utf'),
    'utf-16-le': ('utf-16-le', b'\xff\xfe', 'utf-16', 'utf'),
    'utf-16-be': ('utf-16-be', b'\xfe\xff', 'utf-16', 'utf'),
    'cp1252': ('cp1252', b'', 'cp1252', 'cp1252'),
    'latin-1': ('latin-1', b'', 'latin-1', 'latin-1'),
}
BASE_KINDS = ['int', 'bigint', 'float', 'exp', 'date', 'datetime', 'bool', 'text']
ODD_KINDS = ['int', 'past64', 'float', 'exp', 'nan', 'inf', 'hex', 'thousands', 'percent', 'currency', 'blank',
             'date', 'datetime', 'bool', 'text', 'longtext', 'quoted', 'none', 'zeros']
PLACES = ['first', 'inside', 'past', 'last']

# Texts the engine reads as kinds of its own, which pandas keeps as written: times of day (H:MM or HH:MM, seconds
# and a fraction of 1 to 9 digits or not, a zone or not) and UUIDs in either case; and numbers past the double's
# range, whose column pandas keeps as texts (or below it, which read as 0.0).
TEXT_KINDS = ['timeofday', 'uuid', 'pastdouble']
BASE_KINDS += ['timeofday', 'uuid']
ODD_KINDS += TEXT_KINDS
# Columns of the true/false words other readers write (single letters, yes/no, in either case).
BASE_KINDS += ['boolword']
ODD_KINDS += ['boolword', 'boolcast']


def past_double_range(t):
    return bool(re.match(r'^\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?\s*$', t)) and math.isinf(float(t))


def text_kind_value(kind, rng):
    if kind == 'timeofday':
        h = rng.randint(0, 23)
        t = ('%d' % h if rng.random() < 0.5 else '%02d' % h) + ':%02d' % rng.randint(0, 59)
        if rng.random() < 0.6:
            t += ':%02d' % rng.randint(0, 59)
            if rng.random() < 0.5:
                t += '.' + ''.join(rng.choice('0123456789') for _ in range(rng.randint(1, 9)))
        if rng.random() < 0.25:
            t += rng.choice(['Z', '+02:00', '-05', '+0530'])
        return t
    if kind == 'uuid':
        u = '%032x' % rng.getrandbits(128)
        u = '-'.join((u[:8], u[8:12], u[12:16], u[16:20], u[20:]))
        return u.upper() if rng.random() < 0.5 else u
    if kind == 'pastdouble':
        return rng.choice(['1e400', '-1e400', '1.8e308', '2E+999', '-3.5e310', '1e-400'])
    raise ValueError(kind)


def value(kind, rng, words):
    if kind in TEXT_KINDS:
        return text_kind_value(kind, rng)
    if kind == 'int':
        return str(rng.randint(-10 ** 6, 10 ** 6))
    if kind == 'bigint':
        return str(rng.choice([1, -1]) * (2 ** 63 - 1 - rng.randint(0, 1000))) if rng.random() < 0.3 else str(rng.randint(-99, 99))
    if kind == 'past64':
        return str(rng.choice([2 ** 63 + rng.randint(0, 9), 2 ** 64 - 1 - rng.randint(0, 9), -(2 ** 63) - 1 - rng.randint(0, 9)]))
    if kind == 'float':
        return rng.choice(['%.*f' % (rng.randint(1, 6), rng.uniform(-1e4, 1e4)), '0.1', '-2.5', '1e-7', '.5'])
    if kind == 'exp':
        return '%d%s%s%d' % (rng.randint(-9, 9), rng.choice('eE'), rng.choice(['', '+', '-']), rng.randint(0, 30))
    if kind == 'nan':
        return rng.choice(['nan', 'NaN', '-nan', 'NA', 'N/A', 'null', 'NULL', '#N/A', 'n/a', '<NA>'])
    if kind == 'inf':
        return rng.choice(['inf', '-inf', '+inf', 'Infinity', '-Infinity', 'INF'])
    if kind == 'hex':
        return rng.choice(['0x1F', '0xff', '0X10'])
    if kind == 'thousands':
        return rng.choice(['1,234', '12,345,678', '1.234,5'])
    if kind == 'percent':
        return rng.choice(['12%', '3.5%', '-1%'])
    if kind == 'currency':
        return rng.choice(['$3.50', '$1,200', '£2' if words != 'ascii' else 'USD 4'])
    if kind == 'blank':
        return ''
    if kind == 'date':
        return '%04d-%02d-%02d' % (rng.randint(1970, 2030), rng.randint(1, 12), rng.randint(1, 28))
    if kind == 'datetime':
        digits = rng.choice([0, 0, 3, 6, rng.randint(1, 9)])
        frac = ('.' + ''.join(rng.choice('0123456789') for _ in range(digits))) if digits else ''
        return '%04d-%02d-%02d %02d:%02d:%02d%s' % (rng.randint(1970, 2030), rng.randint(1, 12), rng.randint(1, 28),
                                                    rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59), frac)
    if kind == 'bool':
        return rng.choice(['True', 'False', 'true', 'false', 'TRUE', 'FALSE'])
    if kind in ('boolword', 'boolcast'):  # the true/false words DuckDB's sniffer takes, then those only its casts take
        w = rng.choice(['t', 'f', 'yes', 'no', 'true', 'false'] if kind == 'boolword' else ['y', 'n', '1', '0', 'on', 'off'])
        return rng.choice([w, w.upper(), w.capitalize()])
    if kind == 'text':
        return rng.choice(WORDS[words] + WORDS['ascii'])
    if kind == 'longtext':
        return ' '.join(rng.choice(WORDS[words]) for _ in range(600))
    if kind == 'quoted':
        return rng.choice(['a,b', 'say "hi"', 'two\nlines', 'semi;colon', 'pi|pe', 'tab\there'])
    if kind == 'none':
        return 'None'
    if kind == 'zeros':
        return rng.choice(['007', '0123', '-01', '00', '00.5'])
    if kind == 'negative':
        return str(-rng.randint(1, 10 ** 5))
    if kind == 'zoned':
        return '%04d-%02d-%02d %02d:%02d:%02d%s' % (rng.randint(1970, 2030), rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23),
                                                    rng.randint(0, 59), rng.randint(0, 59), rng.choice(['Z', '+02:00', '-0530', '+01']))
    raise ValueError(kind)


@st.composite
def load_specs(draw):
    fmt = draw(st.sampled_from(['csv'] * 5 + ['json']))
    encoding = draw(st.sampled_from(list(ENCODINGS))) if fmt == 'csv' else draw(st.sampled_from(['utf-8', 'utf-8-sig']))
    small_rows = draw(st.integers(1, 60))
    big_rows = draw(st.integers(SAMPLE_ROWS + 1, SAMPLE_ROWS + 40))
    ncols = draw(st.integers(1, 5))
    columns = []
    for i in range(ncols):
        base = draw(st.sampled_from(BASE_KINDS))
        odd = draw(st.sampled_from(ODD_KINDS + [None] * 4))
        places = draw(st.sets(st.sampled_from(PLACES), min_size=1, max_size=2)) if odd else set()
        columns.append({'name': draw(st.sampled_from(['c%d' % i, 'Größe%d' % i, 'v %d' % i])), 'base': base, 'odd': odd,
                        'places': sorted(places), 'blanks': draw(st.booleans())})
    return {
        'format': fmt, 'encoding': encoding, 'small_rows': small_rows, 'big_rows': big_rows, 'columns': columns,
        'sep': draw(st.sampled_from([',', ',', '\t', ';', '|'])),
        'eol': draw(st.sampled_from(['\n', '\r\n'])),
        'quoting': draw(st.sampled_from(['minimal', 'minimal', 'all'])),
        'blank_lines': draw(st.sampled_from([0, 0, 0, 1, 3])),
        'json_lines': draw(st.booleans()),
        'rng': draw(st.integers(0, 2 ** 32)),
        'late': draw(st.lists(st.sampled_from(LATE_KINDS), max_size=2)),
        'ragged': draw(st.sampled_from([None] * 6 + RAGGED)),
        'ragged_place': draw(st.sampled_from(PLACES)),
    }


# ---- columns that fill late, rows of another length ----
# A late column is empty through the sniffers' sample (its first SAMPLE_ROWS rows; in a small file its first half)
# and then holds values of its kind; 'code' is a column of whole numbers with one written with leading zeros past
# it. A ragged row has fewer fields than the header ('short', 'one': a single field), or more ('long'); at the
# last row it ends the file without a line end. A big file holds a late column of every kind, and the big CSV files
# take the ragged rows in turn, so that the seeded run's few hold them.
LATE_KINDS = ['int', 'float', 'negative', 'bool', 'date', 'datetime', 'zoned', 'text', 'zeros', 'code']
RAGGED = ['short', 'one', 'long']
BIG_RAGGED = [('short', 'past'), (None, 'past'), ('one', 'last'), ('long', 'past'), ('short', 'first')]
BIG_TURNS = [0]


def late_shapes(spec, big):
    if not big:  # specs of other shapes (the code pages' extra files) hold none
        return list(spec.get('late', [])), spec.get('ragged'), spec.get('ragged_place', 'past')
    ragged, place = None, 'past'
    if spec['format'] == 'csv':
        ragged, place = BIG_RAGGED[BIG_TURNS[0] % len(BIG_RAGGED)]
        BIG_TURNS[0] += 1
    return list(LATE_KINDS), ragged, place


def late_values(kind, rows, rng, words):
    start = SAMPLE_ROWS + rng.randint(0, min(8, rows - SAMPLE_ROWS - 1)) if rows > SAMPLE_ROWS else rows // 2
    if kind == 'code':
        out = [str(rng.randint(1, 10 ** 4)) for _ in range(rows)]
        out[min(start, rows - 1)] = value('zeros', rng, words).replace('00.5', '007')
        return out
    return ['' if r < start or (r > start and rng.random() < 0.1) else value(kind, rng, words) for r in range(rows)]


def ragged_row(row, ragged, rng):
    if ragged == 'short':
        return row[:rng.randint(1, len(row) - 1)]
    if ragged == 'one':
        return row[:1]
    return row + ['x'] * rng.choice([1, 1, 2])


def odd_rows(places, rows, rng):
    at = {'first': 0, 'inside': rng.randint(0, min(rows, SAMPLE_ROWS) - 1), 'past': min(SAMPLE_ROWS, rows - 1), 'last': rows - 1}
    return {at[p] for p in places}


def column_values(col, rows, rng, words):
    odd_at = odd_rows(col['places'], rows, rng) if col['odd'] else set()
    out = []
    for r in range(rows):
        if r in odd_at:
            out.append(value(col['odd'], rng, words))
        elif col['blanks'] and rng.random() < 0.1:
            out.append('')
        else:
            out.append(value(col['base'], rng, words))
    return out


def write_load_file(spec, out_dir, index, big):
    # Whether a file has rows past the sample is the run's choice (--big-every), so that a run's time is known.
    spec = dict(spec, rows=spec['big_rows'] if big else spec['small_rows'])
    rng = random.Random(spec['rng'])
    codec, mark, read_codec, words = ENCODINGS[spec['encoding']]
    if spec['format'] == 'json':
        words = 'utf'
    elif codec.startswith('utf-16'):
        words = 'utf16'
        if not spec.get('suffix') and spec['rng'] % 3 == 0:  # a third without the mark, read in its order
            mark, read_codec = b'', codec
            spec = dict(spec, encoding=spec['encoding'] + ' without a mark')
    late, ragged, ragged_place = late_shapes(spec, big)
    cols = spec['columns'] + [{'name': 'l%d_%s' % (j, k), 'base': 'late_' + k, 'odd': None, 'places': [], 'blanks': False}
                              for j, k in enumerate(late)]
    rows = spec['rows']
    names, seen = [], set()
    for c in cols:
        name = c['name']
        while name.lower() in seen:
            name += '_'
        seen.add(name.lower())
        names.append(name)
    values = [late_values(c['base'][5:], rows, rng, words) if c['base'].startswith('late_') else column_values(c, rows, rng, words)
              for c in cols]
    # A row of another length needs a header of two fields or more: a one-column file's separator is any.
    if ragged and (len(cols) < 2 or spec['format'] != 'csv'):
        ragged = None
    ragged_at = odd_rows([ragged_place], rows, rng).pop() if ragged else None
    spec = dict(spec, late=late, ragged=ragged, ragged_place=ragged_place, ragged_at=ragged_at)
    for c, vals in zip(cols, values):
        kinds = {c['base']} | ({c['odd']} if c['odd'] else set())
        c['kinds'] = sorted(kinds)
        c['nanos'] = any(re.search(r':\d\d\.\d{7,}', v) for v in vals if 'datetime' in kinds)
        ints = c['base'] in ('int', 'bigint')
        c['late_fraction'] = ints and any(('.' in v or 'e' in v.lower()) and re.match(r'^[-+0-9.eE]+$', v)
                                          for v in vals[SAMPLE_ROWS:])
        c['below_int64'] = any(re.match(r'^-\d+$', v) and int(v) < -(2 ** 63) for v in vals)
    shape = dict(spec, columns=cols)
    if spec['format'] == 'csv':
        name = 'f%05d%s' % (index, spec.get('suffix') or ('.tsv' if spec['sep'] == '\t' and rng.random() < 0.5 else '.csv'))
        buf = io.StringIO()
        w = csv.writer(buf, delimiter=spec['sep'], lineterminator=spec['eol'],
                       quoting=csv.QUOTE_ALL if spec['quoting'] == 'all' else csv.QUOTE_MINIMAL)
        w.writerow(names)
        blank_at = {rng.randint(1, rows) for _ in range(spec['blank_lines'])}
        for r in range(rows):
            if r in blank_at:
                buf.write(spec['eol'])
            row = [v[r] for v in values]
            if r == ragged_at:
                row = ragged_row(row, ragged, rng)
            w.writerow(row)
        text_out = buf.getvalue()
        if ragged and ragged_at == rows - 1:
            text_out = text_out[:-len(spec['eol'])]  # the last line, ragged, without a line end
        data = mark + text_out.encode(codec)
        path = os.path.join(out_dir, name)
        with open(path, 'wb') as f:
            f.write(data)
        try:
            df = pd.read_csv(path, sep=spec['sep'], encoding=read_codec, keep_default_na=False, na_values=NA_STRINGS,
                             float_precision='round_trip')
            raw = pd.read_csv(path, sep=spec['sep'], encoding=read_codec, dtype=str, keep_default_na=False, na_filter=False)
            expect = frame_json(deliberate(df, raw))
        except Exception as exc:  # pandas refuses the file: the grid must refuse it too
            expect = {'error': '%s: %s' % (type(exc).__name__, exc)}
        return {'file': name, 'format': 'csv', 'encoding': spec['encoding'], 'sep': spec['sep'],
                'shape': describe(shape), 'open': open_faults(shape), 'expect': expect}
    name = 'f%05d.json' % index
    records = [{n: json_field(vals[r]) for n, vals in zip(names, values)} for r in range(rows)]
    if spec['json_lines']:
        body = '\n'.join(json.dumps(rec, ensure_ascii=False) for rec in records) + '\n'
    else:
        body = json.dumps(records, ensure_ascii=False, indent=None)
    path = os.path.join(out_dir, name)
    with open(path, 'wb') as f:
        f.write(ENCODINGS[spec['encoding']][1] + body.encode('utf-8'))
    try:
        with open(path, encoding='utf-8-sig') as f:
            txt = f.read()
        df = pd.read_json(io.StringIO(txt), orient='records', lines=spec['json_lines'], dtype=False, convert_dates=False,
                          precise_float=True)
        expect = frame_json(deliberate(df, times=False))
    except Exception as exc:
        expect = {'error': '%s: %s' % (type(exc).__name__, exc)}
    return {'file': name, 'format': 'json', 'encoding': spec['encoding'], 'sep': None,
            'shape': describe(shape), 'open': open_faults(shape), 'expect': expect}


def json_field(raw):
    # A value's JSON field: whole numbers and decimals as numbers, true/false as booleans, blanks null, the rest strings.
    if raw == '':
        return None
    if re.match(r'^[-+]?\d+$', raw):
        return int(raw)
    if re.match(r'^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$', raw) and math.isfinite(float(raw)):
        return float(raw)
    if raw in ('true', 'false'):
        return raw == 'true'
    return raw


def describe(shape):
    cols = ['%s%s@%s' % (c['base'], '+' + c['odd'] if c['odd'] else '', '/'.join(c['places']) or '-') for c in shape['columns']]
    if len(cols) > 12:  # a wide file: its first columns and how many
        cols = cols[:10] + ['... %d columns in all' % len(cols)]
    ragged = ' ragged=%s@%d' % (shape['ragged'], shape['ragged_at']) if shape.get('ragged') else ''
    return '%s %s sep=%r eol=%r quoting=%s blank_lines=%d rows=%d%s [%s]' % (
        shape['format'], shape['encoding'], shape['sep'], shape['eol'], shape['quoting'], shape['blank_lines'],
        shape['rows'], ragged, ', '.join(cols))


# ---- workbooks: the sheet's XML written by hand, so that every kind of cell a spreadsheet program writes is there ----

XLSX_ERRORS = ['#DIV/0!', '#N/A', '#VALUE!', '#REF!', '#NAME?', '#NUM!', '#NULL!']
# Number formats: dates, date-times, times of day and durations (built-in ids and the workbook's own codes),
# and formats that only look like dates (quoted or bracketed letters).
XLSX_FORMATS = {
    'date': [14, 15, 17, 'yyyy-mm-dd', 'dd/mm/yyyy;@', '[$-409]d\\-mmm\\-yy;@', 'mmm d, yyyy'],
    'datetime': [22, 'yyyy-mm-dd hh:mm:ss', 'dd.mm.yyyy hh:mm', 'yyyy-mm-dd hh:mm:ss.000'],
    'time': [18, 19, 20, 21, 45, 47, 'h:mm', 'hh:mm:ss', 'mm:ss.0', '[$-409]h:mm AM/PM', 'h:mm:ss.000'],
    'duration': [46, '[h]:mm:ss', '[h]:mm', '[mm]:ss', '[hh]:mm:ss.00'],
    'plain': [0, 1, 2, 10, 49, '0.00%', '#,##0 "days"', '[Red]0.00', '0.0 "h"', 'd', '"Month" 0', '#,##0.00 [$EUR]'],
}
XLSX_KINDS = ['int', 'float', 'bigint', 'bool', 'text', 'inline', 'rich', 'numtext', 'boolword', 'natext', 'empty',
              'error', 'formula', 'strformula', 'nocache', 'date', 'datetime', 'time', 'duration', 'isodate',
              'plain', 'olddate', 'fardate']


def xlsx_cell(kind, rng):
    """One cell: (t, value, format) where t says how it is written (n s rich is isrich str f fnone b e fe d blank)."""
    if kind == 'int':
        return ('n', str(rng.randint(-10 ** 6, 10 ** 6)), None)
    if kind == 'float':
        return ('n', repr(rng.choice([rng.uniform(-1e4, 1e4), 0.1, -2.5, 1e-7, 1.5e300, 3.0])), None)
    if kind == 'bigint':
        return ('n', rng.choice(['1E+16', '12345678901234567', '9.2233720368547758E+18', '1E+19', '1E+20', '-1E+19']), None)
    if kind == 'bool':
        return ('b', rng.choice(['0', '1']), None)
    if kind == 'text':
        return ('s', rng.choice(WORDS['utf'] + WORDS['ascii'] + [' ', ' padded ', '2020-01-02', 'a_x005F_b']), None)
    if kind == 'inline':
        return ('is', rng.choice(WORDS['ascii'] + ['Zoë', '']), None)
    if kind == 'rich':
        return (rng.choice(['rich', 'isrich']), rng.choice([['bold ', 'plain'], ['a', 'b', 'c'], ['x']]), None)
    if kind == 'numtext':
        return ('s', rng.choice(['12', ' 7', '1.5', '1e3', '-0', '00012', '+4', 'inf', '1,234', '0x1F', '9223372036854775808',
                                 '100000000000000000000', '1.5e-400', '1e400', ' 3 ']), None)
    if kind == 'boolword':
        return ('s', rng.choice(['TRUE', 'false', 'True', 'yes']), None)
    if kind == 'natext':
        return ('s', rng.choice(['NA', 'N/A', '#N/A', 'null', 'None', 'nan', 'NaN', '']), None)
    if kind == 'empty':
        return rng.choice([None, ('blank', None, rng.choice([None, 14, 20])), ('s', '', None)])
    if kind == 'error':
        return (rng.choice(['e', 'fe']), rng.choice(XLSX_ERRORS), None)
    if kind == 'formula':
        return ('f', repr(rng.choice([2, 3.5, -1, 0.25])), rng.choice([None, 14, 20]))
    if kind == 'strformula':
        return ('str', rng.choice(['abc', '12', 'TRUE', '']), None)
    if kind == 'nocache':
        return ('fnone', None, None)
    if kind == 'date':
        return ('n', str(rng.randint(1, 60000)), rng.choice(XLSX_FORMATS['date']))
    if kind == 'datetime':
        return ('n', repr(rng.randint(20000, 60000) + rng.choice([0.5, 0.25, rng.random(), 0.999999999999])),
                rng.choice(XLSX_FORMATS['datetime']))
    if kind == 'time':
        return ('n', repr(rng.choice([0.3854166666666667, 0.0625, 0.5, 0.0, rng.random(), 0.9999999, 0.99999999999, 1e-4])),
                rng.choice(XLSX_FORMATS['time']))
    if kind == 'duration':
        return ('n', repr(rng.choice([0.0625, 1.0625, 1.25, 2.5, rng.uniform(0, 3), 0.99999999999])),
                rng.choice(XLSX_FORMATS['duration']))
    if kind == 'isodate':
        return ('d', rng.choice(['2020-01-02T03:04:05', '2020-01-03', '2021-06-07T08:09:10.123', '03:04:05', '2019-12-31T23:59:59Z']), None)
    if kind == 'plain':
        return ('n', repr(rng.choice([3, 1.5, 0.25, 45000])), rng.choice(XLSX_FORMATS['plain']))
    if kind == 'olddate':
        return ('n', repr(rng.choice([0, 1, 59, 59.5, 60, 61, -1, -0.5, -200000])), rng.choice(XLSX_FORMATS['date'] + XLSX_FORMATS['datetime']))
    if kind == 'fardate':
        return ('n', repr(rng.choice([2958465, 2958466, 3000000, 1e10, -700000])), rng.choice(XLSX_FORMATS['date']))
    raise ValueError(kind)


@st.composite
def xlsx_specs(draw):
    ncols = draw(st.integers(1, 6))
    columns = []
    for i in range(ncols):
        base = draw(st.sampled_from(XLSX_KINDS))
        odd = draw(st.sampled_from(XLSX_KINDS + [None] * 6))
        columns.append({'name': draw(st.sampled_from(['c%d' % i, 'Größe%d' % i, 'v %d' % i])), 'base': base, 'odd': odd,
                        'odd_rate': draw(st.sampled_from([0.05, 0.3, 1.0])), 'blanks': draw(st.booleans())})
    return {'columns': columns, 'rows': draw(st.integers(1, 60)), 'date1904': draw(st.sampled_from([False, False, True])),
            'blank_rows': draw(st.sampled_from([0, 0, 1, 2])), 'refs': draw(st.sampled_from([True, True, False])),
            'rng': draw(st.integers(0, 2 ** 32))}


def _xlsx_col(i):
    s = ''
    i += 1
    while i:
        i, r = divmod(i - 1, 26)
        s = chr(65 + r) + s
    return s


def write_xlsx(path, rows, date1904=False, refs=True):
    """rows: lists of cells (None or (t, value, format)); written with shared strings, styles and the sheet."""
    from xml.sax.saxutils import escape
    sst, sidx, xfs, fidx = [], {}, [0], {}

    def style(fmt):
        if fmt is None:
            return 0
        if fmt not in fidx:
            fidx[fmt] = len(xfs)
            xfs.append(fmt)
        return fidx[fmt]

    def shared(key):
        if key not in sidx:
            sidx[key] = len(sst)
            sst.append(key)
        return sidx[key]

    def runs(parts):
        return ''.join('<r>%s<t xml:space="preserve">%s</t></r>' % ('<rPr><b/></rPr>' if j % 2 else '', escape(p)) for j, p in enumerate(parts))

    out = []
    for r, row in enumerate(rows):
        cells = []
        for c, cell in enumerate(row):
            if cell is None:
                continue
            t, v, fmt = cell
            s = style(fmt)
            at = (' r="%s%d"' % (_xlsx_col(c), r + 1)) if refs else ''
            at += ' s="%d"' % s if s else ''
            body = {
                'n': lambda: '<c%s><v>%s</v></c>' % (at, v),
                'blank': lambda: '<c%s/>' % at,
                's': lambda: '<c%s t="s"><v>%d</v></c>' % (at, shared(('s', v))),
                'rich': lambda: '<c%s t="s"><v>%d</v></c>' % (at, shared(('rich',) + tuple(v))),
                'is': lambda: '<c%s t="inlineStr"><is><t xml:space="preserve">%s</t></is></c>' % (at, escape(v)),
                'isrich': lambda: '<c%s t="inlineStr"><is>%s</is></c>' % (at, runs(v)),
                'str': lambda: '<c%s t="str"><f>T("x")</f><v>%s</v></c>' % (at, escape(v)),
                'f': lambda: '<c%s><f>1+1</f><v>%s</v></c>' % (at, v),
                'fnone': lambda: '<c%s><f>1+1</f></c>' % at,
                'b': lambda: '<c%s t="b"><v>%s</v></c>' % (at, v),
                'e': lambda: '<c%s t="e"><v>%s</v></c>' % (at, escape(v)),
                'fe': lambda: '<c%s t="e"><f>1/0</f><v>%s</v></c>' % (at, escape(v)),
                'd': lambda: '<c%s t="d"><v>%s</v></c>' % (at, v),
            }[t]()
            cells.append(body)
        if cells or refs:
            out.append('<row%s>%s</row>' % (' r="%d"' % (r + 1) if refs else '', ''.join(cells)))
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    head = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    sheet = head + '<worksheet %s><sheetData>%s</sheetData></worksheet>' % (ns, ''.join(out))

    def si(key):
        return '<si>%s</si>' % (runs(key[1:]) if key[0] == 'rich' else '<t xml:space="preserve">%s</t>' % escape(key[1]))
    strings = head + '<sst %s count="%d" uniqueCount="%d">%s</sst>' % (ns, len(sst), len(sst), ''.join(si(k) for k in sst))
    custom = [f for f in xfs[1:] if isinstance(f, str)]
    codes = ''.join('<numFmt numFmtId="%d" formatCode="%s"/>' % (164 + i, escape(f, {'"': '&quot;'})) for i, f in enumerate(custom))
    ids = [f if isinstance(f, int) else 164 + custom.index(f) for f in xfs]
    styles = head + ('<styleSheet %s>%s<fonts count="1"><font/></fonts><fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
                     '<borders count="1"><border/></borders><cellStyleXfs count="1"><xf numFmtId="0"/></cellStyleXfs>'
                     '<cellXfs count="%d">%s</cellXfs></styleSheet>') % (
        ns, '<numFmts count="%d">%s</numFmts>' % (len(custom), codes) if custom else '', len(ids),
        ''.join('<xf numFmtId="%d" applyNumberFormat="1"/>' % i for i in ids))
    rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
    book = head + '<workbook %s xmlns:r="%s">%s<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>' % (
        ns, rel, '<workbookPr date1904="1"/>' if date1904 else '')
    pkg = 'http://schemas.openxmlformats.org/package/2006/relationships'
    book_rels = head + ('<Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
                        '<Relationship Id="rId2" Type="%s/styles" Target="styles.xml"/>'
                        '<Relationship Id="rId3" Type="%s/sharedStrings" Target="sharedStrings.xml"/></Relationships>') % (pkg, rel, rel, rel)
    ml = 'application/vnd.openxmlformats-officedocument.spreadsheetml.'
    types = head + ('<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                    '<Default Extension="xml" ContentType="application/xml"/>'
                    '<Override PartName="/xl/workbook.xml" ContentType="%ssheet.main+xml"/>'
                    '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="%sworksheet+xml"/>'
                    '<Override PartName="/xl/styles.xml" ContentType="%sstyles+xml"/>'
                    '<Override PartName="/xl/sharedStrings.xml" ContentType="%ssharedStrings+xml"/></Types>') % (ml, ml, ml, ml)
    root = head + '<Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % (pkg, rel)
    import zipfile
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, body in (('[Content_Types].xml', types), ('_rels/.rels', root), ('xl/workbook.xml', book),
                           ('xl/_rels/workbook.xml.rels', book_rels), ('xl/styles.xml', styles),
                           ('xl/sharedStrings.xml', strings), ('xl/worksheets/sheet1.xml', sheet)):
            z.writestr(name, body)


def workbook_deliberate(df):
    # Deliberate differences (core/src/sources/README.md): `None` is missing (NA_STRINGS); a blank is missing in a
    # text column too (pandas 1.5 keeps '' in a column of whole numbers past int64 beside a missing or negative
    # value); a sheet without data rows is refused, as every source without rows is.
    if len(df) == 0:
        raise ValueError('the sheet holds no data rows')
    for c in df.columns:
        if df[c].dtype == object:
            blank = df[c].eq('')
            if blank.any():
                df.loc[blank, c] = None
    return df


def write_xlsx_file(spec, out_dir, index, _big):
    import warnings
    rng = random.Random(spec['rng'])
    cols = spec['columns']
    names = []
    for c in cols:
        name = c['name']
        while name.lower() in {n.lower() for n in names}:
            name += '_'
        names.append(name)
    rows = [[('s', n, None) for n in names]]
    for _ in range(spec['rows']):
        row = []
        for c in cols:
            if c['blanks'] and rng.random() < 0.1:
                row.append(None)
            else:
                row.append(xlsx_cell(c['odd'] if c['odd'] and rng.random() < c['odd_rate'] else c['base'], rng))
        rows.append(row)
    for i, c in enumerate(cols):
        c['long_text_number'] = any(cell and cell[0] == 's' and re.match(r'^\s*[-+]?\d{18,}\s*$', str(cell[1])) for cell in (r[i] for r in rows[1:]))
    for _ in range(spec['blank_rows']):
        rows.insert(rng.randint(2, len(rows)), [])
    name = 'w%05d.xlsx' % index
    path = os.path.join(out_dir, name)
    write_xlsx(path, rows, spec['date1904'], spec['refs'])
    try:
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            df = pd.read_excel(path, engine='openpyxl', keep_default_na=False, na_values=NA_STRINGS)
        expect = frame_json(workbook_deliberate(df))
    except Exception as exc:
        expect = {'error': '%s: %s' % (type(exc).__name__, exc)}
    shape = 'xlsx%s%s blank_rows=%d rows=%d [%s]' % (' 1904' if spec['date1904'] else '', '' if spec['refs'] else ' no-refs',
                                                   spec['blank_rows'], spec['rows'],
                                                   ', '.join('%s%s%s' % (c['base'], '+' + c['odd'] if c['odd'] else '', '~' if c['blanks'] else '')
                                                             for c in cols))
    return {'file': name, 'format': 'xlsx', 'encoding': None, 'sep': None, 'shape': shape,
            'open': open_faults({'format': 'xlsx', 'columns': cols}), 'expect': expect}


# ---- single-byte code pages of other scripts, and a spreadsheet's "Unicode Text" export ----
# Tables of names and places written in each script's code pages (rows drawn from real words: uchardet weighs the
# letter pairs of a language), from 40 rows up, and tab separated UTF-16 `.txt` files of the value shapes above.
# Each file is read by pandas in the page it was written in.

CODEPAGES = {  # language: the pages its text is written in (Python codecs)
    'ru': ['cp1251', 'koi8_r', 'iso8859_5'], 'pl': ['cp1250', 'iso8859_2'], 'cs': ['cp1250', 'iso8859_2'],
    'hu': ['cp1250', 'iso8859_2'], 'el': ['cp1253', 'iso8859_7'], 'tr': ['cp1254', 'iso8859_9'],
    'he': ['cp1255', 'iso8859_8'], 'ar': ['cp1256', 'iso8859_6'], 'lt': ['cp1257', 'iso8859_13'],
    'de': ['cp1252'], 'fr': ['cp1252'], 'es': ['cp1252'],
}
# uchardet's names of each page's look-alikes (core/src/sources/text_encoding.cpp): a file whose sample it names
# otherwise is read as Windows-1252 by the grid and the exported code alike, on purpose.
CODEPAGE_FAMILIES = [{'WINDOWS-1251', 'KOI8-R', 'ISO-8859-5'}, {'WINDOWS-1250', 'ISO-8859-2'}, {'WINDOWS-1253', 'ISO-8859-7'},
                     {'WINDOWS-1254', 'ISO-8859-9'}, {'WINDOWS-1255', 'ISO-8859-8'}, {'WINDOWS-1256', 'ISO-8859-6'},
                     {'WINDOWS-1257', 'ISO-8859-13'}]
# Signs of a Windows page's 0x80-0x9F (its ISO twin has control characters there), written in some of its files.
CODEPAGE_SIGNS = {'cp1250': '„”–€', 'cp1251': '«»–№€', 'cp1253': '“”–€', 'cp1254': '“”–€', 'cp1255': '“”–€',
                  'cp1256': '“”–€', 'cp1257': '„“–€', 'cp1252': '“”–€'}
CODEPAGE_WORDS = {  # language: places, first names, last names (a '_' stands for a space)
    'ru': (
        ('Москва Санкт-Петербург Новосибирск Екатеринбург Казань Нижний_Новгород Челябинск Самара Омск '
         'Ростов-на-Дону Уфа Красноярск Воронеж Пермь Волгоград Краснодар Саратов Тюмень Тольятти Ижевск '
         'Барнаул Ульяновск Иркутск Хабаровск Ярославль Владивосток Махачкала Томск Оренбург Кемерово Рязань '
         'Астрахань Пенза Липецк Тула Киров'),
        ('Иван Мария Алексей Ольга Дмитрий Елена Сергей Наталья Андрей Татьяна Михаил Светлана Николай Ирина '
         'Владимир Анна Павел Юлия Артём Екатерина'),
        ('Петров Иванова Смирнов Кузнецова Попов Васильева Соколов Михайлова Новиков Фёдорова Морозов Волкова '
         'Алексеев Лебедева Семёнов Егорова Павлов Козлова Степанов Николаева Орлов Андреева Макаров Никитина'),
    ),
    'pl': (
        ('Kraków Łódź Wrocław Poznań Gdańsk Szczecin Bydgoszcz Lublin Białystok Katowice Gdynia Częstochowa '
         'Radom Toruń Rzeszów Kielce Gliwice Zabrze Olsztyn Bielsko-Biała Bytom Zielona_Góra Rybnik '
         'Ruda_Śląska Opole Tychy Gorzów_Wielkopolski Elbląg Płock Wałbrzych Włocławek Tarnów Chorzów Koszalin '
         'Kalisz Legnica'),
        ('Łukasz Małgorzata Paweł Agnieszka Krzysztof Katarzyna Michał Józef Grzegorz Zofia Tomasz Anna '
         'Wojciech Magdalena Jerzy Barbara Stanisław Elżbieta Mikołaj Joanna'),
        ('Wójcik Kowalczyk Zieliński Woźniak Kamiński Lewandowska Dąbrowski Szymański Jankowski Mazur '
         'Wojciechowski Kwiatkowska Krawczyk Kaczmarek Piotrowski Grabowska Nowakowski Pawłowska Michalski '
         'Nowicka Adamczyk Dudek Zając Wieczorek Jabłoński Król Majewska Olszewski Jaworska Wróbel'),
    ),
    'cs': (
        ('Praha Brno Ostrava Plzeň Liberec Olomouc České_Budějovice Hradec_Králové Ústí_nad_Labem Pardubice '
         'Zlín Havířov Kladno Most Opava Frýdek-Místek Karviná Jihlava Teplice Děčín Karlovy_Vary Chomutov '
         'Jablonec_nad_Nisou Mladá_Boleslav Prostějov Přerov Česká_Lípa Třebíč Třinec Tábor Znojmo Příbram '
         'Cheb Kolín Trutnov Písek'),
        ('Jiří Petr Jana Lucie Tomáš Kateřina Jan Marie Josef Eva Pavel Hana Martin Anna František Věra '
         'Jaroslav Alena Miroslav Lenka Zdeněk Ivana Václav Michaela'),
        ('Novák Svoboda Dvořáková Černá Procházka Kučerová Veselý Horáková Němec Marková Pokorný Pospíšilová '
         'Hájek Králová Jelínek Růžičková Beneš Fialová Sedláček Doležalová Zeman Kolářová Navrátil Čermáková'),
    ),
    'hu': (
        ('Budapest Debrecen Szeged Miskolc Pécs Győr Nyíregyháza Kecskemét Székesfehérvár Szombathely Szolnok '
         'Érd Tatabánya Kaposvár Sopron Veszprém Békéscsaba Zalaegerszeg Eger Nagykanizsa Dunaújváros '
         'Hódmezővásárhely Dunakeszi Szigetszentmiklós Cegléd Baja Salgótarján Vác Gödöllő Ózd Szekszárd '
         'Mosonmagyaróvár Pápa Gyöngyös Hajdúböszörmény Esztergom'),
        ('László Éva István Zsófia Gábor Katalin Péter Erzsébet Ádám Tünde Gyöngyi Zoltán Ilona Sándor Mária '
         'József Ágnes Ferenc Judit Tibor Krisztina Attila Andrea Balázs'),
        ('Nagy Kovács Tóth Szabó Horváth Kiss Molnár Németh Farkas Balogh Papp Takács Juhász Lakatos Mészáros '
         'Oláh Simon Rácz Fekete Szilágyi Török Fehér Balázs Gál Kis Szűcs Kocsis Orsós Pintér Fodor'),
    ),
    'el': (
        ('Αθήνα Θεσσαλονίκη Πάτρα Ηράκλειο Λάρισα Βόλος Ιωάννινα Τρίκαλα Χαλκίδα Σέρρες Αλεξανδρούπολη Ξάνθη '
         'Κατερίνη Καλαμάτα Καβάλα Χανιά Λαμία Κομοτηνή Ρόδος Άγιος_Νικόλαος Αγρίνιο Δράμα Βέροια Κοζάνη '
         'Καρδίτσα Ρέθυμνο Πτολεμαΐδα Τρίπολη Κόρινθος Γιαννιτσά Μυτιλήνη Χίος Σαλαμίνα Ελευσίνα Κέρκυρα '
         'Πύργος'),
        ('Γιώργος Μαρία Νίκος Ελένη Κώστας Αικατερίνη Δημήτρης Σοφία Γιάννης Αναστασία Παναγιώτης Βασιλική '
         'Χρήστος Ευαγγελία Αθανάσιος Γεωργία Μιχάλης Δέσποινα Ευάγγελος Χριστίνα'),
        ('Παπαδόπουλος Παπαδοπούλου Γεωργίου Δημητρίου Νικολάου Ιωάννου Κωνσταντίνου Αθανασίου Βασιλείου '
         'Χριστοδούλου Παπαγεωργίου Οικονόμου Μακρής Αντωνίου Καραγιάννης Πετρίδης Αλεξίου Σταθόπουλος '
         'Μιχαηλίδης Ζαχαρίου'),
    ),
    'tr': (
        ('İstanbul Ankara İzmir Bursa Antalya Konya Gaziantep Şanlıurfa Kocaeli Mersin Diyarbakır Hatay Manisa '
         'Kayseri Samsun Balıkesir Kahramanmaraş Van Aydın Denizli Sakarya Muğla Eskişehir Tekirdağ Trabzon '
         'Elazığ Çorum Düzce Iğdır Kırşehir Uşak Malatya Erzurum Ordu Afyonkarahisar Sivas Adıyaman Tokat '
         'Zonguldak Kütahya Çanakkale Osmaniye Isparta Edirne'),
        ('Mehmet Ayşe Mustafa Fatma Ahmet Emine Ali Hatice Hüseyin Zeynep İbrahim Elif Hasan Özlem Murat '
         'Gülşen Ömer Büşra Yusuf Şule İsmail Meryem Osman Şerife Ramazan Sultan Halil Hacer Süleyman Gülsüm'),
        ('Yılmaz Kaya Demir Şahin Çelik Yıldız Yıldırım Öztürk Aydın Özdemir Arslan Doğan Kılıç Aslan Çetin '
         'Kara Koç Kurt Özkan Şimşek Polat Özcan Korkmaz Çakır Erdoğan Yavuz Can Acar Şen Aktaş'),
    ),
    'he': (
        ('ירושלים תל_אביב חיפה ראשון_לציון פתח_תקווה אשדוד נתניה באר_שבע בני_ברק חולון רמת_גן אשקלון רחובות '
         'בת_ים הרצליה כפר_סבא חדרה מודיעין נצרת לוד רעננה רמלה גבעתיים נהריה קריית_גת עכו אילת טבריה צפת '
         'דימונה'),
        'משה שרה דוד רחל יוסף מרים אברהם לאה יעקב אסתר חיים רבקה דניאל נועה מיכאל תמר אריאל יעל נתן שירה',
        ('כהן לוי מזרחי פרץ ביטון דהן אברהם פרידמן אזולאי מלכה כץ יוסף עמר שפירא חדד גבאי אוחיון בן_דוד '
         'רוזנברג גולדברג'),
    ),
    'ar': (
        ('القاهرة الإسكندرية الرياض جدة مكة_المكرمة المدينة_المنورة دبي أبو_ظبي الدوحة الكويت بغداد البصرة '
         'دمشق حلب بيروت عمان الدار_البيضاء الرباط تونس الجزائر طرابلس الخرطوم مسقط المنامة صنعاء الموصل أربيل '
         'حمص اللاذقية طنجة'),
        ('محمد فاطمة أحمد عائشة علي خديجة عمر مريم حسن زينب يوسف نور خالد سارة إبراهيم ليلى عبد_الله هدى مصطفى '
         'سلمى'),
        ('أحمد علي حسن محمود إبراهيم عبد_الله يوسف خالد سعيد مصطفى عبد_الرحمن الحسيني العلي الخطيب النجار '
         'الحداد الشامي المصري البغدادي العمري'),
    ),
    'lt': (
        ('Vilnius Kaunas Klaipėda Šiauliai Panevėžys Alytus Marijampolė Mažeikiai Jonava Utena Kėdainiai '
         'Telšiai Tauragė Ukmergė Visaginas Plungė Kretinga Šilutė Radviliškis Palanga Gargždai Druskininkai '
         'Rokiškis Biržai Elektrėnai Kuršėnai Garliava Jurbarkas Vilkaviškis Raseiniai Anykščiai Lentvaris '
         'Grigiškės Prienai Joniškis Kelmė'),
        ('Jonas Ona Tomas Rūta Mindaugas Aušra Žydrūnas Eglė Vytautas Jūratė Darius Giedrė Algirdas Birutė '
         'Gintaras Dalia Saulius Rasa Kęstutis Vaida'),
        ('Kazlauskas Jankauskienė Petrauskas Stankevičiūtė Vasiliauskas Žukauskaitė Butkus Paulauskienė '
         'Urbonas Kavaliauskienė Kairys Navickaitė Ramanauskas Savickienė Žemaitis Rimkutė Adomaitis Šimkus '
         'Baranauskienė Černiauskas'),
    ),
    'de': (
        ('München Köln Düsseldorf Nürnberg Mönchengladbach Lübeck Würzburg Göttingen Saarbrücken Berlin '
         'Hamburg Frankfurt Stuttgart Dortmund Essen Bremen Dresden Leipzig Hannover Duisburg Bochum Wuppertal '
         'Bielefeld Bonn Münster Karlsruhe Mannheim Augsburg Wiesbaden Gelsenkirchen Braunschweig Kiel '
         'Chemnitz Aachen Halle Magdeburg'),
        ('Jürgen Bärbel Günther Jörg Käthe Björn Sören Hans Anna Peter Maria Klaus Ursula Wolfgang Monika '
         'Stefan Petra Michael Sabine Thomas Andrea Uwe Renate Dieter Helga Jan Lena Lukas Sophie Felix'),
        ('Müller Schröder Schmidt Schneider Fischer Weber Meyer Wagner Becker Schulz Hoffmann Schäfer Koch '
         'Bauer Richter Klein Wolf Neumann Schwarz Zimmermann Braun Krüger Hofmann Hartmann Lange Schmitt '
         'Werner Schmitz Krause Meier Lehmann Schmid Schulze Maier Köhler Herrmann König Walter Mayer Huber'),
    ),
    'fr': (
        ('Besançon Orléans Nîmes Périgueux Béziers Angoulême Paris Marseille Lyon Toulouse Nice Nantes '
         'Strasbourg Montpellier Bordeaux Lille Rennes Reims Saint-Étienne Toulon Grenoble Dijon Angers '
         'Villeurbanne Clermont-Ferrand Le_Mans Aix-en-Provence Brest Tours Amiens Limoges Perpignan Metz '
         'Boulogne-Billancourt Rouen Mulhouse'),
        ('Hélène François Zoé Jérôme Cécile Gaëlle Marie Jean Pierre Michel André Philippe René Louis Alain '
         'Jacques Bernard Claude Nathalie Isabelle Sylvie Catherine Françoise Valérie Christine Élodie Théo '
         'Chloé Léa Noémie'),
        ('Martin Bernard Dubois Thomas Robert Richard Petit Durand Leroy Moreau Simon Laurent Lefèbvre Michel '
         'Garcia David Bertrand Roux Vincent Fournier Morel Girard André Lefèvre Mercier Dupont Lambert Bonnet '
         'François Martinez Legrand Garnier Faure Rousseau Blanc Guérin Muller Henry Roussel Nicolas'),
    ),
    'es': (
        ('Málaga Córdoba León Cádiz Logroño Madrid Barcelona Valencia Sevilla Zaragoza Murcia Palma Bilbao '
         'Alicante Valladolid Vigo Gijón Hospitalet Vitoria A_Coruña Granada Elche Oviedo Badalona Cartagena '
         'Terrassa Jerez Sabadell Móstoles Alcalá Pamplona Fuenlabrada Almería Leganés Donostia Santander'),
        ('José María Begoña Íñigo Jesús Ángel Raúl Andrés Julián Sofía Lucía Martín Hugo Álvaro Adrián Rubén '
         'Iván Óscar Inés Nuria Mónica Verónica Raquel Patricia Carmen Pilar Dolores Rocío Concepción Ramón'),
        ('Martínez Pérez Núñez García González Rodríguez Fernández López Sánchez Gómez Díaz Hernández Muñoz '
         'Álvarez Romero Alonso Gutiérrez Navarro Torres Domínguez Vázquez Ramos Gil Ramírez Serrano Blanco '
         'Molina Morales Suárez Ortega Delgado Castro Ortiz Rubio Marín Sanz Iglesias Medina Garrido Cortés'),
    ),
}

OPEN_FAULTS.append(
    # Deliberate: uchardet names the sample another family (a Polish ISO-8859-2 table as Big5 now and then): the
    # grid reads Windows-1252 and says so, and the exported code reads as the grid recorded.
    ('codepage_unnamed', ('grid', 'worker', 'pandas', 'dask'), 'uchardet names no page of the text\'s script',
     lambda s: s.get('codepage') not in (None, 'cp1252') and s.get('uchardet') is not None and
     not any(s['uchardet'] in f for f in CODEPAGE_FAMILIES)))


def _uchardet():
    # libuchardet, the detector the grid asks, through ctypes; None where it is not installed.
    import ctypes
    try:
        lib = ctypes.CDLL('libuchardet.so.0')
    except OSError:
        return None
    lib.uchardet_new.restype = ctypes.c_void_p
    lib.uchardet_get_charset.restype = ctypes.c_char_p
    lib.uchardet_get_charset.argtypes = [ctypes.c_void_p]
    lib.uchardet_handle_data.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
    lib.uchardet_data_end.argtypes = [ctypes.c_void_p]
    lib.uchardet_delete.argtypes = [ctypes.c_void_p]

    def answer(data):
        d = lib.uchardet_new()
        lib.uchardet_handle_data(d, data, len(data))
        lib.uchardet_data_end(d)
        name = lib.uchardet_get_charset(d).decode('ascii', 'replace')
        lib.uchardet_delete(d)
        return name
    return answer


def uchardet_of_sample(data):
    # uchardet's answer over the grid's sample: the lines holding a byte above 0x7F, up to 256 KiB.
    answer = _uchardet()
    if answer is None:
        return None
    lines, size = [], 0
    for line in data.split(b'\n'):
        if size >= 256 * 1024:
            break
        if any(b >= 0x80 for b in line):
            lines.append(line + b'\n')
            size += len(line) + 1
    return answer(b''.join(lines)[:256 * 1024])


def codepage_spec(rng):
    language = rng.choice(sorted(CODEPAGES))
    return {'language': language, 'codepage': rng.choice(CODEPAGES[language]), 'rows': rng.choice([40, 41, 60, 100, 300, 1000, 5000]),
            'sep': rng.choice([',', ',', ';', '\t']), 'eol': rng.choice(['\n', '\r\n']), 'signs': rng.random() < 0.5,
            'quoting': rng.choice(['minimal', 'all']), 'rng': rng.randint(0, 2 ** 32)}


def write_codepage_file(spec, out_dir, index):
    rng = random.Random(spec['rng'])
    places, first, last = ([w.replace('_', ' ') for w in part.split()] for part in CODEPAGE_WORDS[spec['language']])
    signs = CODEPAGE_SIGNS.get(spec['codepage'], '') if spec['signs'] else ''
    rows = [['id', 'name', 'city', 'amount', 'note']]
    for i in range(spec['rows']):
        note = '' if rng.random() < 0.2 else rng.choice(places) + (' ' + rng.choice(signs) + ' ' + str(i) if signs and rng.random() < 0.3 else '')
        rows.append([str(i + 1), rng.choice(first) + ' ' + rng.choice(last), rng.choice(places),
                     '%d.%02d' % (rng.randint(0, 99999), rng.randint(0, 99)), note])
    buf = io.StringIO()
    csv.writer(buf, delimiter=spec['sep'], lineterminator=spec['eol'],
               quoting=csv.QUOTE_ALL if spec['quoting'] == 'all' else csv.QUOTE_MINIMAL).writerows(rows)
    data = buf.getvalue().encode(spec['codepage'])
    name = 'p%05d%s' % (index, '.tsv' if spec['sep'] == '\t' else '.csv')
    path = os.path.join(out_dir, name)
    with open(path, 'wb') as f:
        f.write(data)
    shape = dict(spec, uchardet=uchardet_of_sample(data))
    try:
        df = pd.read_csv(path, sep=spec['sep'], encoding=spec['codepage'], keep_default_na=False, na_values=NA_STRINGS,
                         float_precision='round_trip')
        raw = pd.read_csv(path, sep=spec['sep'], encoding=spec['codepage'], dtype=str, keep_default_na=False, na_filter=False)
        expect = frame_json(deliberate(df, raw))
    except Exception as exc:
        expect = {'error': '%s: %s' % (type(exc).__name__, exc)}
    return {'file': name, 'format': 'csv', 'encoding': spec['codepage'], 'sep': spec['sep'],
            'shape': 'codepage %s %s sep=%r eol=%r quoting=%s signs=%s rows=%d uchardet=%s' % (
                spec['language'], spec['codepage'], spec['sep'], spec['eol'], spec['quoting'], spec['signs'], spec['rows'],
                shape['uchardet']), 'open': open_faults(shape), 'expect': expect}


def unicode_text_spec(rng):
    # A spreadsheet's "Unicode Text" export: UTF-16LE with its mark, tab separated, CR LF, a .txt name.
    columns = []
    for i in range(rng.randint(1, 5)):
        odd = rng.choice(ODD_KINDS + [None] * 4)
        columns.append({'name': rng.choice(['c%d' % i, 'Größe%d' % i, 'v %d' % i]), 'base': rng.choice(BASE_KINDS), 'odd': odd,
                        'places': sorted(rng.sample(PLACES, rng.randint(1, 2))) if odd else [], 'blanks': rng.random() < 0.5})
    return {'format': 'csv', 'encoding': 'utf-16-le', 'small_rows': rng.randint(1, 60), 'big_rows': rng.randint(SAMPLE_ROWS + 1, SAMPLE_ROWS + 40),
            'columns': columns, 'sep': '\t', 'eol': '\r\n', 'quoting': 'minimal', 'blank_lines': 0, 'json_lines': False,
            'rng': rng.randint(0, 2 ** 32), 'suffix': '.txt'}


def wide_spec(rng):
    # A survey's or a sensor's export: 1 000 to 5 000 columns of every kind over a few rows, now and then an odd value.
    columns = []
    for i in range(rng.randint(1000, 5000)):
        odd = rng.choice(ODD_KINDS + [None] * 30)
        if odd == 'longtext':
            odd = 'text'
        columns.append({'name': rng.choice(['c%d' % i, 'Q%d' % i, 'v %d' % i]), 'base': rng.choice(BASE_KINDS), 'odd': odd,
                        'places': sorted(rng.sample(PLACES, 1)) if odd else [], 'blanks': rng.random() < 0.3})
    # A third of them hold one odd kind in most columns (an export whose every answer may be "None", every reading
    # an infinity), where a check over every column costs what the columns' square does. Drawn apart, so the
    # other files of a seed stay as they were. Not past64: thousands of such columns still load in minutes (the
    # text of each one's first odd value is read from the file alone).
    # Half of those hold missing-value words ("None", "NA", "n/a" ...) in a few rows of each column, where the
    # words' retype of every column at once costs what their square does.
    side = random.Random(rng.getstate()[1][0] ^ len(columns))
    if side.random() < 1 / 3:
        words = side.random() < 0.5
        theme = side.choice(['none', 'nan']) if words else side.choice([k for k in ODD_KINDS if k not in ('longtext', 'past64')])
        for c in columns:
            if side.random() < 0.8:
                c['odd'], c['places'] = theme, sorted(side.sample(PLACES, side.randint(1, 3) if words else 1))
    fmt = rng.choice(['csv', 'csv', 'json'])
    return {'format': fmt, 'encoding': 'utf-8', 'small_rows': rng.randint(1, 30), 'big_rows': 0, 'columns': columns,
            'sep': rng.choice([',', '\t']) if fmt == 'csv' else ',', 'eol': '\n', 'quoting': 'minimal', 'blank_lines': 0,
            'json_lines': rng.random() < 0.5, 'rng': rng.randint(0, 2 ** 32)}


def extra_load_count(count):
    # Every eighth file of a batch is one of these: code page tables and "Unicode Text" exports in turn, and one
    # file of 1 000 to 5 000 columns.
    return count // 8


def extra_load_files(seed, count, first_index, big_every, out_dir):
    rng = random.Random('extra-%d' % seed)
    out = []
    for k in range(count):
        index = first_index + len(out)
        if k == 2:  # one wide file a batch: its thousands of columns cost what a hundred small files do
            out.append(write_load_file(wide_spec(rng), out_dir, index, False))
        elif k % 2 == 0:
            out.append(write_codepage_file(codepage_spec(rng), out_dir, index))
        else:
            out.append(write_load_file(unicode_text_spec(rng), out_dir, index, big_every > 0 and index % big_every == big_every - 1))
    return out


# ---- aggregations in exact arithmetic ----

CODES = ['sum', 'mean', 'median', 'min', 'max', 'count', 'std', 'var', 'prod', 'skew', 'mad']


@st.composite
def agg_specs(draw):
    return {
        'key_kind': draw(st.sampled_from(['int', 'text', 'float'])),
        'key_name': draw(st.sampled_from(['k', 'k', 'g', 'Key'])),
        'offset': draw(st.sampled_from([0, 0, 1.7e9, 1e6, -3.5e4, 2 ** 40])),
        'groups': draw(st.integers(1, 8)),
        'sizes': draw(st.sampled_from(['ones', 'twos', 'mixed', 'big'])),
        'ties': draw(st.booleans()),
        'blank_keys': draw(st.booleans()),
        'blank_values': draw(st.booleans()),
        'rng': draw(st.integers(0, 2 ** 32)),
    }


def exact(code, xs):
    """pandas' aggregate of the non-missing Fractions xs, as a float (None when missing)."""
    n = len(xs)
    if code == 'count':
        return n
    if code == 'sum':
        return sum(xs, Fraction(0))
    if code == 'prod':
        p = Fraction(1)
        for x in xs:
            p *= x
        return p
    if n == 0:
        return None
    if code == 'min':
        return min(xs)
    if code == 'max':
        return max(xs)
    mean = sum(xs, Fraction(0)) / n
    if code == 'mean':
        return mean
    if code == 'median':
        return statistics.median(xs)
    if code == 'mad':
        return sum((abs(x - mean) for x in xs), Fraction(0)) / n
    m2 = sum(((x - mean) ** 2 for x in xs), Fraction(0))
    if code in ('var', 'std'):
        if n < 2:
            return None
        var = m2 / (n - 1)
        return var if code == 'var' else math.sqrt(var)  # sqrt of an exact fraction: correctly rounded enough
    if code == 'skew':
        if n < 3:
            return None
        m3 = sum(((x - mean) ** 3 for x in xs), Fraction(0))
        # pandas' nanskew takes sums of powers below 1e-14 for rounding noise: such a skew is 0.0 (the grid's too).
        if abs(m2) < 1e-14 or abs(m3) < 1e-14:
            return 0.0
        # G1 = sqrt(n (n-1)) / (n-2) * (m3/n) / (m2/n)^1.5, m2 and m3 exact
        g = (m3 / n) / ((m2 / n) ** 1) / math.sqrt(m2 / n)
        return math.sqrt(n * (n - 1)) / (n - 2) * float(g)
    raise ValueError(code)


def cell(v, integer):
    if v is None:
        return None
    if integer and isinstance(v, Fraction) and v.denominator == 1 and -(2 ** 63) <= v < 2 ** 63:
        return str(v.numerator)
    if isinstance(v, int) and integer:
        return str(v)
    try:
        return repr(float(v))
    except OverflowError:
        return 'inf' if v > 0 else '-inf'


def write_agg_file(spec, out_dir, index, _big):
    rng = random.Random(spec['rng'])
    kk = spec['key_kind']
    keys = []
    for g in range(spec['groups']):
        keys.append({'int': lambda: rng.randint(-50, 50), 'text': lambda: rng.choice(['a', 'b', 'Zed', 'é', 'x y', 'b2', '10', '9']),
                     'float': lambda: rng.choice([0.1, 2.5, -1.75, 1e-3, 3.0, 1.7e9 + 0.5])}[kk]())
    keys = list(dict.fromkeys(keys))
    rows = []
    for key in keys:
        n = {'ones': 1, 'twos': 2, 'mixed': rng.choice([1, 2, 3, 5, 9]), 'big': rng.randint(20, 300)}[spec['sizes']]
        pool = [rng.randint(-5, 5) for _ in range(3)]
        for _ in range(n):
            xi = rng.choice(pool) if spec['ties'] else rng.randint(-10 ** 6, 10 ** 6)
            xf = Fraction(repr(spec['offset'] + (rng.choice(pool) if spec['ties'] else rng.randint(-999999, 999999)) / 1000))
            small = rng.randint(-3, 3)
            rows.append([key, None if spec['blank_values'] and rng.random() < 0.15 else xi,
                         None if spec['blank_values'] and rng.random() < 0.15 else xf, small])
    if spec['blank_keys']:
        rows.insert(rng.randint(0, len(rows)), [None, 7, Fraction(1), 1])
    rng.shuffle(rows)
    name = 'a%05d.csv' % index
    kname = spec['key_name']
    lines = ['%s,i,x,s' % kname]
    for key, xi, xf, small in rows:
        ks = '' if key is None else (repr(key) if kk == 'float' else str(key))
        lines.append('%s,%s,%s,%d' % (ks, '' if xi is None else xi, '' if xf is None else repr(float(xf)), small))
    with open(os.path.join(out_dir, name), 'w', encoding='utf-8', newline='') as f:
        f.write('\n'.join(lines) + '\n')
    # The keys as pandas reads them (a text key of digits alone is an integer column, an integer key with a
    # blank a float column): grouping is the loads' matter, the aggregates' arithmetic this one's.
    df = pd.read_csv(os.path.join(out_dir, name), keep_default_na=False, na_values=NA_STRINGS)
    read_keys = [None if pd.isna(k) else k for k in df[kname]]
    spec = dict(spec, key_float=str(df[kname].dtype) == 'float64')
    rows = [[k] + r[1:] for k, r in zip(read_keys, rows)]
    groups = sorted({r[0] for r in rows if r[0] is not None})
    has_blank_i = any(r[1] is None for r in rows)
    results = {}
    for col, idx in (('i', 1), ('x', 2), ('s', 3)):
        integer = col == 's' or (col == 'i' and not has_blank_i)
        per_code = {}
        # A group of three or more equal values (the small column's often are).
        constant = any(len(v) >= 3 and len(set(v)) == 1 for v in (
            [r[idx] for r in rows if r[0] == key and r[idx] is not None] for key in groups))
        for code in CODES:
            if col == 'x' and code == 'prod':
                continue  # products of offset values overflow every float
            out = []
            for key in groups:
                xs = [Fraction(float(r[idx])) if col == 'x' else Fraction(r[idx]) for r in rows if r[0] == key and r[idx] is not None]
                v = exact(code, xs)
                keep_int = integer and code in ('sum', 'prod', 'min', 'max', 'count')
                out.append(cell(v, keep_int or code == 'count'))
            shape = dict(spec, code=code, offset=spec['offset'] if col == 'x' else 0, constant=constant)
            per_code[code] = {'values': out, 'open': open_faults(shape)}
        results[col] = per_code
    key_text = [text(k) for k in groups]
    return {'file': name, 'shape': 'groups=%d sizes=%s key=%s(%s) offset=%r ties=%s blank_keys=%s blank_values=%s' % (
        len(groups), spec['sizes'], kk, kname, spec['offset'], spec['ties'], spec['blank_keys'], spec['blank_values']),
        'key': kname, 'keys': key_text, 'open': open_faults(spec), 'results': results}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('mode', choices=['load', 'agg', 'xlsx'])
    ap.add_argument('out')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--count', type=int, default=40)
    ap.add_argument('--big-every', type=int, default=10, help='every n-th load file has rows past the sample (0: none)')
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    entries = []
    strategy, write = {'load': (load_specs, write_load_file), 'agg': (agg_specs, write_agg_file),
                       'xlsx': (xlsx_specs, write_xlsx_file)}[a.mode]
    strategy = strategy()
    extra = extra_load_count(a.count) if a.mode == 'load' else 0
    drawn = a.count - extra

    seen = set()

    @seed(a.seed)
    @settings(max_examples=a.count * 4, database=None, deadline=None, phases=[Phase.generate],
              suppress_health_check=list(HealthCheck))
    @given(strategy)
    def generate(spec):
        # Hypothesis draws its simplest example more than once: each spec gives one file.
        key = json.dumps(spec, sort_keys=True, default=str)
        if len(entries) < drawn and key not in seen:
            seen.add(key)
            n = len(entries)
            entries.append(write(spec, a.out, n, a.big_every > 0 and n % a.big_every == a.big_every - 1))

    generate()
    entries += extra_load_files(a.seed, extra, len(entries), a.big_every, a.out) if extra else []
    with open(os.path.join(a.out, 'manifest.json'), 'w', encoding='utf-8') as f:
        json.dump(entries, f, ensure_ascii=False)
    print('%d files in %s' % (len(entries), a.out))


if __name__ == '__main__':
    sys.exit(main())
