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
    # NaT is a date column's missing value (a float NaN a number column's).
    return x is None or x is _NAT or (isinstance(x, float) and math.isnan(x))


_NAT = pd.NaT


def grid_kind(s, bools=(), ints=()):
    # The kind of column the grid holds `s` as: 'b' for a true/false column with a blank (object here: True,
    # False, None), 'i' for an int column with one (float64 here), else the dtype's kind. bools, ints: the
    # columns the code knows to be such (a partition may hold a column's blanks alone); otherwise an object
    # column is true/false when its first value is.
    kind = s.dtype.kind
    if kind == 'O':
        if s.name in bools:
            return 'b'
        present = s.notna().to_numpy()
        if present.any() and isinstance(s.iloc[int(present.argmax())], (bool, np.bool_)):
            return 'b'
    elif kind == 'f' and s.name in ints:
        return 'i'
    return kind


def made_up_rows(df, n=2, bools=(), ints=()):
    # Rows of values of each column's kind, none blank (as Dask makes its frames' kinds of rows): what a step
    # gives over them says the kinds of its columns where no row is there to tell. bools, ints: true/false and
    # int columns shown as object and float64 for a blank, made up as their own kinds.
    cols = {}
    for c in df.columns:
        t = df[c].dtype
        if c in ints and t.kind == 'f':
            t = np.dtype('int64')
        elif c in bools and t == object:
            t = np.dtype(bool)
        if t.kind in 'iu':
            values = pd.Series([1] * n, dtype=t)
        elif t.kind == 'f':
            values = pd.Series([1.0] * n, dtype=t)
        elif t.kind == 'b':
            values = pd.Series([True] * n, dtype=t)
        elif t.kind == 'M':
            values = pd.Series(pd.to_datetime(['2000-01-01'] * n))
            if getattr(t, 'tz', None) is not None:
                values = values.dt.tz_localize(t.tz)
            values = values.astype(t)
        elif t.kind == 'm':
            values = pd.Series([pd.Timedelta(seconds=1)] * n).astype(t)
        elif isinstance(t, pd.CategoricalDtype) and len(t.categories):
            values = pd.Series([t.categories[0]] * n, dtype=t)
        else:
            values = pd.Series(['foo'] * n, dtype=object)
        cols[c] = values
    return pd.DataFrame(cols, index=pd.RangeIndex(n))


def _text(v):
    if isinstance(v, (bool, np.bool_)):
        return 'True' if v else 'False'
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, pd.Timestamp):
        # As the grid shows it: a zoned time in UTC with its +00:00.
        zoned = v.tzinfo is not None
        if zoned:
            v = v.tz_convert('UTC')
        s = v.strftime('%Y-%m-%d %H:%M:%S')
        return s + ('.%06d' % v.microsecond if v.microsecond else '') + ('+00:00' if zoned else '')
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
        v = values.astype('int64', copy=False)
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


def int_top(values):
    # The largest size of integer `values`, exact (and without a copy of them).
    values = np.asarray(values)
    return max(abs(int(values.min())), abs(int(values.max()))) if len(values) else 0


def whole_sums_fit(values, squares=False):
    # True when the sums of `values` (and of their squares) cannot leave int64, however the rows are grouped.
    top = int_top(values)
    return top * len(values) < 2 ** 62 and (not squares or top * top * len(values) < 2 ** 62)


def _pairs(pieces):
    return [(i, j) for i in range(pieces) for j in range(i, pieces)]


def int_aggregate(code, counts, part_sums):
    # Each group's sum, mean, var or std (n - 1 degrees of freedom) from its row count and the sums of
    # int_parts' columns.
    pieces, totals = _totals(part_sums)
    squares = None
    if code in ('std', 'var'):
        squares = _put_together(part_sums[pieces:], [(1 if i == j else 2) << (16 * (i + j)) for i, j in _pairs(pieces)])
    return int_results(code, counts, totals, squares)


def int_results(code, counts, totals, squares=None):
    # Each group's sum, mean, var or std from its row count, its exact total and (var, std) the exact total of
    # its squares (int64 arrays, or Python integers past int64). A division of Python integers is correctly
    # rounded; a deviation is the root of the exact variance, rounded once. Every group at once.
    counts = np.asarray(counts)
    if code == 'sum':
        return totals if isinstance(totals, np.ndarray) else exact_column(totals)
    if code == 'mean':
        if isinstance(totals, np.ndarray) and (np.abs(totals) <= 2 ** 53).all() and (counts > 0).all():
            return totals / counts  # both exact as floats: the division rounds once
        return np.array([int(s) / int(n) if n else math.nan for s, n in zip(totals, counts.tolist())], dtype='float64')
    if isinstance(squares, Halves):
        return _spreads_of_halves(code == 'std', counts.astype('int64'), squares)
    return _spreads(code == 'std', counts.astype('int64'), totals, squares)


class Halves:
    # Each group's sums of x = hi * 2**b + lo (0 <= lo < 2**b) as int64 arrays: hi and lo (`high`, `low`),
    # hi*hi, hi*lo and lo*lo (`hh`, `hl`, `ll`); small enough that n times each, less a product of two of the
    # first, stays in int64. The squares' sums of values past about 3e9 leave int64; these do not.
    __slots__ = ('b', 'high', 'low', 'hh', 'hl', 'll')

    def __init__(self, b, high, low, hh, hl, ll):
        self.b, self.high, self.low, self.hh, self.hl, self.ll = b, high, low, hh, hl, ll


def _spreads_of_halves(root, n, h):
    # n*Q - S^2 = 2^2b (n*hh - high^2) + 2^(b+1) (n*hl - high*low) + (n*ll - low^2), each bracket in int64,
    # put together as two int64 words: every group in numpy, rounded once as _spreads does.
    out = np.full(len(n), math.nan)
    many = n > 1
    if not many.any():
        return out
    n = n[many]
    high, low = h.high[many], h.low[many]
    brackets = [n * h.hh[many] - high * high, n * h.hl[many] - high * low, n * h.ll[many] - low * low]
    upper, lower = np.zeros(len(n), dtype='int64'), np.zeros(len(n), dtype='int64')
    at = 2 * h.b
    for t, shift in zip(brackets, [at, h.b + 1, 0]):
        high_part = t >> (at - shift)
        upper += high_part
        lower += (t - (high_part << (at - shift))) << shift  # in [0, 2**at)
    upper += lower >> at
    lower &= (1 << at) - 1
    out[many] = _ratio_or_root(root, (upper, lower, at), n * (n - 1))
    return out


def _spreads(root, n, totals, squares):
    # The exact variance (n*Q - S^2) / (n(n-1)) of each group, or its root, rounded once; NaN under two rows.
    if (isinstance(totals, np.ndarray) and isinstance(squares, np.ndarray) and totals.dtype.kind == 'i'
            and squares.dtype.kind == 'i' and len(n) and int(n.min()) > 1
            and int(n.max()) * int_top(squares) < 2 ** 62 and int_top(totals) ** 2 < 2 ** 62):
        # the usual case: every group has rows enough and n*Q and S^2 fit int64, no group picked out
        return _ratio_or_root(root, n * squares - totals * totals, n * (n - 1))
    out = np.full(len(n), math.nan)
    many = n > 1
    if not many.any():
        return out
    n = n[many]
    if isinstance(totals, np.ndarray) and isinstance(squares, np.ndarray):
        s, q = totals[many].astype('int64'), squares[many].astype('int64')
        # n*Q and S^2 in int64 while they surely fit: the usual case, every group in numpy
        fits = (n.astype('float64') * np.abs(q.astype('float64')) < 2.0 ** 62) & (s.astype('float64') ** 2 < 2.0 ** 62)
    else:
        s, q = _objects(totals)[many], _objects(squares)[many]
        fits = np.zeros(len(n), dtype=bool)
    result = np.empty(len(n))
    if fits.any():
        num = n[fits] * q[fits].astype('int64') - s[fits].astype('int64') ** 2
        result[fits] = _ratio_or_root(root, num, n[fits] * (n[fits] - 1))
    wide = ~fits
    if wide.any():
        nw = _objects(n[wide])
        num = nw * _objects(q[wide]) - _objects(s[wide]) * _objects(s[wide])
        result[wide] = _exact_ratio_or_root(root, num, nw * (nw - 1))
    out[many] = result
    return out


def _objects(values):
    # Python integers in a numpy array: their products and sums never wrap.
    if isinstance(values, np.ndarray) and values.dtype == object:
        return values
    if isinstance(values, np.ndarray) and values.dtype.kind in 'iu':
        return values.astype(object)  # Python integers
    out = np.empty(len(values), dtype=object)
    out[:] = [int(v) for v in values]
    return out


_LONG = np.finfo(np.longdouble).nmant >= 63  # an 80-bit long double (x86): int64 ratios and roots to 64 bits


def _ratio_or_root(root, num, den):
    # num / den (int64, num >= 0, den > 0) or its root, correctly rounded. Computed to 64 bits in long doubles,
    # the double nearest is certain unless that value lies next to a midpoint between two doubles; those few
    # (and every one without such long doubles) are worked out exactly. num may be (upper, lower, at): the int64
    # words of upper * 2**at + lower.
    if isinstance(num, tuple):
        upper, lower, at = num
        exact = lambda rows: _objects(upper[rows]) * (1 << at) + _objects(lower[rows])
        wide_num = upper.astype(np.longdouble) * np.longdouble(2.0 ** at) + lower.astype(np.longdouble)  # rounded once
    else:
        if not root and (num <= 2 ** 53).all() and (den <= 2 ** 53).all():
            return num / den  # both exact as floats: the division rounds once
        exact = lambda rows: _objects(num[rows])
        wide_num = num.astype(np.longdouble)
    if not _LONG:
        return _exact_ratio_or_root(root, exact(slice(None)), _objects(den))
    wide = wide_num / den.astype(np.longdouble)
    if root:
        np.sqrt(wide, out=wide)
    out = wide.astype('float64')
    # How far the long double value lies from `out` (exact in long doubles), against the midpoints beside it:
    # half of out's spacing away, or a quarter below a power of two.
    off = wide - out.astype(np.longdouble)
    np.abs(off, out=off)
    mantissa, _ = np.frexp(out)
    half = np.spacing(out)
    half *= np.where((mantissa == 0.5) & (wide < out), 0.25, 0.5)
    # the long double value is within 2 of its last places (2^-64 apart) of the exact one
    off += wide * np.longdouble(2.0 ** -61)
    unsure = (off >= half) & (wide > 0)  # a zero is exact: only a zero numerator gives it
    if unsure.any():
        out[unsure] = _exact_ratio_or_root(root, exact(unsure), _objects(den[unsure]))
    return out


def _exact_ratio_or_root(root, num, den):
    # num / den (Python integers in numpy arrays) or its root, correctly rounded: the division of Python
    # integers rounds once; a root starts from the root of that and moves to the double whose midpoints with its
    # neighbours hold the exact root between them (compared as integers).
    ratio = (num / den).astype('float64')
    if not root:
        return ratio
    out = np.sqrt(ratio)  # within an ulp of the exact root
    at = np.arange(len(out))  # the groups still to check
    for _ in range(4):
        x, n, d = out[at], num[at], den[at]
        above = _against_midpoint(n, d, x)
        below = _against_midpoint(n, d, np.nextafter(x, 0.0))
        odd = (x.view('int64') & 1) == 1
        higher = (above > 0) | ((above == 0) & odd)
        lower = ~higher & (x > 0) & ((below < 0) | ((below == 0) & odd))
        moved = higher | lower
        if not moved.any():
            break
        out[at] = np.where(higher, np.nextafter(x, np.inf), np.where(lower, np.nextafter(x, 0.0), x))
        at = at[moved]
    return out


def _against_midpoint(num, den, x):
    # 1, 0 or -1 as the root of num / den is above, at or below the midpoint between x (> 0) and the double above.
    f, e = np.frexp(x)
    m = _objects((f * 2.0 ** 53).astype('int64') * 2 + 1)  # the midpoint is m * 2^(e - 54)
    shift = 2 * (e.astype('int64') - 54)
    lhs = num << _objects(np.maximum(-shift, 0))
    rhs = (m * m * den) << _objects(np.maximum(shift, 0))
    return (lhs > rhs).astype('int64') - (lhs < rhs).astype('int64')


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
    total = np.zeros(len(sums[0]), dtype=object)
    for s, w in zip(sums, weights):
        total = total + _objects(s) * w  # Python integers, every group at once
    return list(total)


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


def int_spread_sums(values):
    # An integer column's count, sum and sum of squares as Python integers (no size makes them wrap).
    values = np.asarray(values)
    if values.dtype.kind == 'f':
        values = values[~np.isnan(values)].astype('int64')
    if len(values) == 0:
        return 0, 0, 0
    # Taken from the smallest value so that close large values give small numbers.
    base = int(values.min())
    dev = values.astype('uint64') - np.uint64(base % (1 << 64))
    n, span = len(values), int(dev.max())
    if n * span * span < (1 << 63):
        s, q = int(dev.sum(dtype='uint64')), int(np.square(dev).sum(dtype='uint64'))
    else:
        obj = dev.astype(object)
        s, q = int(obj.sum()), int((obj * obj).sum())
    return n, s + n * base, q + 2 * base * s + n * base * base


def _rounded_root(p, q):
    # sqrt(p / q) for integers p, q > 0, correctly rounded: a root of 56 bits or more and a sticky bit.
    k = max(0, (120 - (p.bit_length() - q.bit_length())) // 2)
    t, rest = divmod(p << (2 * k), q)
    m = math.isqrt(t)
    if rest or m * m != t:
        m, k = 2 * m + 1, k + 1
    return m / (1 << k) if k < 1000 else float(m * 2.0 ** -k)


def int_zscores(x, sums=None):
    # The z-score of each value of an integer column, as the grid gives it: (n*x - S) / (n * std), whose square
    # (n*x - S)^2 (n - 1) / (n * (n*Q - S^2)) is a ratio of integers, its root rounded once. A long double settles
    # nearly every row; the rest are worked out exactly. `sums`: the whole column's (int_spread_sums), for a part.
    values = np.asarray(x)
    n, s, q = sums if sums is not None else int_spread_sums(values)
    out = np.full(len(values), np.nan)
    num = n * q - s * s
    if n < 2 or num == 0 or len(values) == 0:
        return out
    den = n * num
    base = s // n
    # d = n*x - S = n*(x - base) - (S - n*base), with |x - base| small for close values
    rest = s - n * base
    lo, hi = int(values.min()) - base, int(values.max()) - base
    if n * max(abs(lo), abs(hi)) + abs(rest) < (1 << 62):
        shifted = (values.astype('uint64') - np.uint64(base % (1 << 64))).view('int64')
        d = shifted * np.int64(n) - np.int64(rest)
        mag = np.abs(d).astype(np.longdouble)
        exact_d = lambda i: int(d[i])
    else:
        objs = values.astype(object) * n - s
        d = objs
        mag = np.array([abs(int(v)) for v in objs], dtype=np.longdouble)
        exact_d = lambda i: int(objs[i])
    # sqrt((n - 1) / den) to 64 bits
    k = max(0, (140 - ((n - 1).bit_length() - den.bit_length())) // 2)
    c_int = math.isqrt(((n - 1) << (2 * k)) // den)
    shift = max(0, c_int.bit_length() - 64)
    c = np.ldexp(np.longdouble(c_int >> shift), shift - k)
    approx = mag * c
    near = approx.astype('float64')
    below = (near.astype(np.longdouble) + np.nextafter(near, 0).astype(np.longdouble)) / 2
    above = (near.astype(np.longdouble) + np.nextafter(near, np.inf).astype(np.longdouble)) / 2
    err = approx * np.longdouble(2.0 ** -56)
    settled = (approx - err > below) & (approx + err < above)
    sign = np.sign(np.asarray(d, dtype='float64'))
    out = sign * near
    for i in np.flatnonzero(~settled):
        di = exact_d(i)
        out[i] = 0.0 if di == 0 else math.copysign(_rounded_root(di * di * (n - 1), den), di)
    return out
