# What the modules of the package share: where the code runs (the worker home, worker paths, the .env file)
# and the tests of missing values and value texts every step and formula uses.

import math
import os
from pathlib import Path

import numpy as np
import pandas as pd

NODE_HOME_PATH = '/home/ubuntu'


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


# ---- missing values and types

def _is_series(x):
    return hasattr(x, 'dtype') and hasattr(x, 'index')


def isna(x):
    if _is_series(x):
        return x.isna()
    return x is None or (isinstance(x, float) and math.isnan(x))


def _text(v):
    if isinstance(v, (bool, np.bool_)):
        return 'True' if v else 'False'
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, pd.Timestamp):
        s = v.strftime('%Y-%m-%d %H:%M:%S')
        return s + ('.%06d' % v.microsecond if v.microsecond else '')
    return str(v)


# ---- exact aggregates of integers
#
# A sum, mean, variance or deviation of integers as the grid gives it: worked out from the exact sums of the
# values and of their squares, then rounded once. Those sums come from plain int64 sums that cannot wrap: each
# value is cut into four 16-bit pieces, its square into the products of two pieces (each below 2**32 in size),
# so up to 2**31 rows a group sum exactly. pandas sums the pieces per group, Dask partition by partition. Values
# small enough that their own sums (and their squares') fit int64 are their one piece.


def int_parts(values, squares=False, whole=False):
    # The columns whose sums give the exact sum of `values` (and of their squares), as int_aggregate reads them.
    # whole: the values are their one piece (only when no sum of them or their squares can leave int64).
    values = np.asarray(values)
    if whole:
        v = values.astype('int64')
        return [v, v * v] if squares else [v]
    if values.dtype.kind == 'u':
        u = values.astype('uint64')
        pieces = [((u >> np.uint64(16 * i)) & np.uint64(0xFFFF)).astype('int64') for i in range(4)]
    else:
        v = values.astype('int64')
        pieces = [(v >> (16 * i)) & 0xFFFF for i in range(3)] + [v >> 48]  # the top piece keeps the sign
    if not squares:
        return pieces
    return pieces + [pieces[i] * pieces[j] for i, j in _pairs(4)]


def whole_sums_fit(values, squares=False):
    # True when the sums of `values` (and of their squares) cannot leave int64, however the rows are grouped.
    top = float(np.abs(np.asarray(values).astype('float64')).max()) if len(values) else 0.0
    return top * len(values) < 2.0 ** 62 and (not squares or top * top * len(values) < 2.0 ** 62)


def _pairs(pieces):
    return [(i, j) for i in range(pieces) for j in range(i, pieces)]


def int_aggregate(code, counts, part_sums):
    # Each group's sum, mean, var or std (n - 1 degrees of freedom) from its row count and the sums of
    # int_parts' columns. A division of Python integers is correctly rounded; a deviation is the root of the
    # exact variance, rounded once.
    counts = np.asarray(counts)
    pieces, totals = _totals(part_sums)
    if code == 'sum':
        return totals if isinstance(totals, np.ndarray) else exact_column(totals)
    if code == 'mean':
        if isinstance(totals, np.ndarray) and (np.abs(totals) <= 2 ** 53).all() and (counts > 0).all():
            return totals / counts  # both exact as floats: the division rounds once
        return np.array([int(s) / int(n) if n else math.nan for s, n in zip(totals, counts.tolist())], dtype='float64')
    squares = _put_together(part_sums[pieces:], [(1 if i == j else 2) << (16 * (i + j)) for i, j in _pairs(pieces)])
    spread = _variance if code == 'var' else _deviation
    return np.array([spread(int(n), int(s), int(q)) for n, s, q in zip(counts.tolist(), totals, squares)], dtype='float64')


def int_column_aggregate(code, x, subject=None):
    # A column's sum, mean, var or std by int_aggregate; its sum as column_total gives it (subject: what the
    # words name when it leaves int64).
    values = x.to_numpy()
    squares = code in ('std', 'var')
    parts = int_parts(values, squares, whole=whole_sums_fit(values, squares))
    sums = [np.array([int(p.sum())], dtype=object) for p in parts]
    if code == 'sum':
        return column_total(_totals(sums)[1][0], subject)
    return int_aggregate(code, [len(values)], sums)[0]


def column_total(total, subject):
    # A column-wide or row-wise integer sum as the grid gives it: its exact int64 total; the grid refuses the
    # formula with these words when the total leaves int64 (pandas and Dask would wrap it).
    total = int(total)
    if not -2 ** 63 <= total < 2 ** 63:
        raise OverflowError('%s is past the range of whole numbers (about \u00b19.22e18)' % subject)
    return np.int64(total)


def col_sum_subject(column):
    # What the words of a COL_SUM name: its column, when its argument is one.
    return 'COL_SUM' if column is None else 'COL_SUM of %s' % column


def _totals(part_sums):
    # How many pieces the values were cut in, and each group's exact total of them.
    pieces = 1 if len(part_sums) <= 2 else 4
    return pieces, _put_together(part_sums[:pieces], [1 << (16 * i) for i in range(pieces)])


def _put_together(sums, weights):
    # Each group's total of sums[k] * weights[k]: int64 while it surely fits, else Python integers.
    sums = [np.asarray(s) for s in sums]
    size = sum(np.abs(s.astype('float64')) * float(w) for s, w in zip(sums, weights))
    if all(s.dtype.kind == 'i' for s in sums) and (size < 2.0 ** 62).all():
        total = np.zeros(len(sums[0]), dtype='int64')
        for s, w in zip(sums, weights):
            if s.any():
                total += s * np.int64(w)  # every term is below 2**62 here
        return total
    return [sum(int(s) * w for s, w in zip(row, weights)) for row in zip(*(s.tolist() for s in sums))]


def _variance(n, total, squares):
    return (n * squares - total * total) / (n * (n - 1)) if n > 1 else math.nan


def _deviation(n, total, squares):
    return _root_of_ratio(n * squares - total * total, n * (n - 1)) if n > 1 else math.nan


def _root_of_ratio(num, den):
    # The correctly rounded square root of num / den: the integer root of the ratio scaled to over 60 bits,
    # with a last half bit when it is not exact, rounded once to a float.
    if num <= 0:
        return 0.0
    k = max(0, (120 - num.bit_length() + den.bit_length()) // 2 + 1)
    q, rest = divmod(num << (2 * k), den)
    r = math.isqrt(q)
    exact = rest == 0 and r * r == q
    return (2 * r + (0 if exact else 1)) / (1 << (k + 1))


def _int_as_float(v):
    # The correctly rounded float of an exact integer (Python rounds int to float exactly).
    try:
        return float(v)
    except OverflowError:
        return math.inf if v > 0 else -math.inf


def exact_column(totals):
    # Exact integer totals as the grid gives them: int64 while every one fits, else each correctly rounded.
    totals = [int(v) for v in totals]
    if all(-2 ** 63 <= v < 2 ** 63 for v in totals):
        return np.array(totals, dtype='int64')
    return np.array([_int_as_float(v) for v in totals], dtype='float64')
