# The operators and functions of the formula language, on pandas Series and scalars alike, and the
# user-defined functions a formula calls.

import _strptime
import contextlib
import datetime
import math
import threading

import numpy as np
import pandas as pd

from ._common import col_sum_subject, column_total, int_column_aggregate, int_zscores, _is_series, isna, _text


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
    if (a is None) != (b is None):
        # A blank on one side takes the other side's kind, as the grid's: an int with blanks is float64 (NaN),
        # a date-time NaT, a text or true/false value None.
        keep = cond_s.fillna(False).astype(bool)
        other = _as_column(b if a is None else a, index)
        keep = ~keep if a is None else keep
        if other.dtype.kind in 'iufMm':
            return other.where(keep)
        return other.astype(object).where(keep, None)
    a_s = a if _is_series(a) else pd.Series([a] * len(index), index=index, dtype=object if isinstance(a, str) or a is None else None)
    b_s = b if _is_series(b) else pd.Series([b] * len(index), index=index, dtype=object if isinstance(b, str) or b is None else None)
    return a_s.where(cond_s.fillna(False).astype(bool), b_s)


def _as_column(x, index):
    if _is_series(x):
        return x
    return pd.Series([x] * len(index), index=index, dtype=object if isinstance(x, str) else None)


def _nan_to_none(x):
    # NaN is the frame's blank (the grid's formula makes a NaN result one); an infinite value stays, as in the grid.
    if isinstance(x, float) and math.isnan(x):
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
    if _is_int_like(a) and _is_int_like(b):
        return _int_mod(a, b)
    q = _safe_div(b)
    r = a - b * np.floor(a / q)
    return _int_if_whole(r, a, b)


def _int_mod(a, b):
    # Whole numbers' remainder exact, as the grid's (a float division rounds near 2^63), with the divisor's sign;
    # missing where the divisor is 0, and 0 by -1 (-2^63 % -1 would overflow).
    if not _is_series(a) and not _is_series(b):
        return np.nan if b == 0 else (0 if b == -1 else int(a) % int(b))
    index = a.index if _is_series(a) else b.index
    x = a.astype('int64') if _is_series(a) else pd.Series(np.int64(a), index=index)
    y = b.astype('int64') if _is_series(b) else pd.Series(np.int64(b), index=index)
    odd = (y == 0) | (y == -1)
    if not odd.any():
        return np.mod(x, y)
    r = np.mod(x, y.where(~odd, 1)).where(y != -1, 0)
    return r.astype('float64').where(y != 0) if (y == 0).any() else r


def power(a, b):
    af, bf = _as_float(a), _as_float(b)
    r = np.power(af, bf)
    # NumPy's NaN ** 0 and 1 ** NaN are 1; the grid's power of a blank is blank.
    na = isna(af) | isna(bf)
    if _is_series(r):
        return r.where(~na)
    return np.nan if na else _nan_to_none(r)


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


def _never_missing(x):
    # Plain NumPy integers and booleans hold no missing value (the nullable kinds can).
    if _is_series(x):
        return isinstance(x.dtype, np.dtype) and x.dtype.kind in 'iub'
    return isinstance(x, (bool, int, np.integer, np.bool_))


def _kind_of(x):
    # The grid's kind of a value or column: 'num', 'bool', 'text', 'date', 'span', or None where pandas cannot
    # tell (a column of blanks alone, a category, a user-defined function's values). An object column takes its
    # first value's kind: a true/false or int column with a blank is object or float64 here.
    if _is_series(x):
        k = x.dtype.kind
        if k == 'f' and not len(x):
            return None  # Dask's frame of no rows (its meta) holds a column of unknown kind as float64
        if k in 'iuf':
            return 'num'
        if k in 'bMm':
            return {'b': 'bool', 'M': 'date', 'm': 'span'}[k]
        if k != 'O':
            return None
        x = _first_value(x)
    if isinstance(x, (bool, np.bool_)):
        return 'bool'
    if isinstance(x, (int, float, np.integer, np.floating)):
        return None if isinstance(x, float) and math.isnan(x) else 'num'
    if isinstance(x, str):
        return 'text'
    if isinstance(x, (pd.Timestamp, np.datetime64)) or x is pd.NaT:
        return 'date'  # NaT too: a date function's blank (TO_DATE of a text it cannot read) is a date to the grid
    if isinstance(x, (pd.Timedelta, np.timedelta64)):
        return 'span'
    return None


def _first_value(s):
    # The first value that is not blank (None when there is none); the head first, which is most often enough.
    for v in s.iloc[:64]:
        if not isna(v):
            return v
    present = s.iloc[64:].notna().to_numpy()
    return s.iloc[64 + int(present.argmax())] if present.any() else None


def _desc(x, kind):
    if _is_series(x):
        return 'column %s (%s)' % (x.name, {'bool': 'bool', 'text': 'object'}.get(kind, str(x.dtype)))
    if kind == 'text':
        return "text '%s'" % x
    return {'num': 'number %s' % _text(x), 'bool': 'boolean %s' % _text(x)}.get(kind, 'value %s' % _text(x))


def _comparable(a, b):
    # The grid compares numbers and true/false values with each other, and a kind with itself; a date with a
    # text written out (read as a date); anything else it refuses in these words before a row is read.
    ka, kb = _kind_of(a), _kind_of(b)
    if ka is None or kb is None or ka == kb or {ka, kb} == {'num', 'bool'}:
        return
    if {ka, kb} == {'date', 'text'} and not _is_series(b if kb == 'text' else a):
        return
    raise TypeError('Cannot compare %s with %s' % (_desc(a, ka), _desc(b, kb)))


def param(x, types, name, fn, written=False):
    # A function's value of the kind the catalogue names (types: Integer, Decimal, Text, Boolean, DateTime),
    # else the grid's refusal. A float64 column may be an int column with a blank; a text written out
    # (written) may be a date (the date functions read it).
    k = _kind_of(x)
    if k is None or ('Decimal' in types and k == 'num') or ('Integer' in types and k == 'num' and (_is_series(x) or _int_valued(x))) \
            or ('Text' in types and k == 'text') or ('Boolean' in types and k == 'bool') \
            or ('DateTime' in types and (k == 'date' or k == 'text' and written)):
        return x
    raise TypeError('Parameter %s of %s must be %s, not %s' % (name, fn, types, _desc(x, k)))


def _first_time(x):
    # A date-time column's first value: pandas holds one of zoned and naive times as object.
    if _is_series(x):
        if x.dtype.kind == 'M':
            return pd.Timestamp(0, tz=x.dt.tz)
        if x.dtype == object:
            v = x.dropna()
            return v.iloc[0] if len(v) and isinstance(v.iloc[0], pd.Timestamp) else None
        return None
    return x if isinstance(x, pd.Timestamp) and x is not pd.NaT else None


def _dates_beside(a, b):
    # A text compared with a date-time is the date it writes, as the grid reads a text literal beside a date
    # (a zoned one's in UTC when the text names no zone).
    def as_date(text, other):
        t = _date_of(text)
        zone = _first_time(other).tz
        if zone is None:
            return t.tz_localize(None) if t.tz is not None else t
        return t.tz_localize('UTC').tz_convert(zone) if t.tz is None else t.tz_convert(zone)
    if isinstance(b, str) and _first_time(a) is not None:
        return a, as_date(b, a)
    if isinstance(a, str) and _first_time(b) is not None:
        return as_date(a, b), b
    return a, b


def _both_missing_safe(op, a, b):
    _comparable(a, b)
    a, b = _dates_beside(a, b)
    if (_is_series(a) or _is_series(b)) and _never_missing(a) and _never_missing(b):
        # Nothing to mask: the comparison as it stands, without the passes over the missing values.
        r = op(a, b)
        return r if r.dtype == bool else r.astype(bool)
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
        return in_list(a, b)
    return _both_missing_safe(lambda x, y: x == y, a, b)


def ne(a, b):
    return ~eq(a, b) if _is_series(a) or _is_series(b) else not eq(a, b)


def in_list(a, items):
    # The grid's IN: a missing value is in the list only when BLANK is; texts beside a date column are its
    # timestamps.
    blank = any(v is None for v in items)
    items = [v for v in items if v is not None]
    for v in items:
        _comparable(a, v)
    if not _is_series(a):
        return blank if isna(a) else any(_equal(a, v) for v in items)
    if items and a.dtype.kind == 'M':
        items = [pd.Timestamp(v) if isinstance(v, str) else v for v in items]
    hit = a.isin(items) if items else pd.Series(False, index=a.index)
    return hit | a.isna() if blank else hit & a.notna()


def _equal(a, b):
    return not isna(b) and bool(eq(a, b))


def blank_like(x):
    # Arithmetic with BLANK: blanks of x's kind (numbers as float64 NaN, as an int column with blanks is).
    if not _is_series(x):
        return None
    if x.dtype.kind in 'iufb':
        return pd.Series(np.nan, index=x.index, dtype='float64')
    if x.dtype.kind in 'Mm':
        return x.where(pd.Series(False, index=x.index))
    return pd.Series([None] * len(x), index=x.index, dtype=object)


def is_blank(x):
    # BLANK == x: the grid's IS NULL (NaN and NaT are the frame's missing values).
    return x.isna() if _is_series(x) else isna(x)


def not_blank(x):
    return x.notna() if _is_series(x) else not isna(x)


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
        if x.dtype == bool:
            return x
        return x.fillna(False).astype(bool)
    return False if isna(x) else bool(x)


def rows_where(df, cond):
    # A filter's rows; a condition without a column (BLANK == BLANK, 1 < 2) keeps every row or none.
    if not _is_series(cond):
        return df if as_bool(cond) else df.iloc[:0]
    return df[as_bool(cond)]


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
    if _kind_of(a) not in (None, 'text'):
        raise TypeError('Cannot use %s on %s' % (name, _desc(a, _kind_of(a))))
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


PAST_RANGE = 'a result is past the range its kind can hold'

# The grid works out an IF or IFBLANK branch only for the rows it is taken for (its CASE is lazy): a branch
# runs here with the rows it is taken for in force, and an overflow counts only on those rows. Per thread, as
# Dask runs partitions side by side.
_taken = threading.local()


def _rows_taken():
    return getattr(_taken, 'rows', None)


@contextlib.contextmanager
def _on_rows(rows):
    outer = _rows_taken()
    if outer is not None and np.shape(outer) == np.shape(rows):
        rows = outer & rows
    elif outer is not None and not np.shape(rows):
        rows = outer & bool(rows)
    _taken.rows = rows
    try:
        yield
    finally:
        _taken.rows = outer


def _branch(value, rows):
    # A branch given as a callable is worked out with `rows` (a bool array, or one bool for every row) taken.
    if not callable(value):
        return value
    with _on_rows(rows):
        return value()


def _counted(wrapped):
    # The rows of a refusal that count: those of the branches in force.
    rows = _rows_taken()
    if rows is None:
        return wrapped
    if not np.shape(rows):
        return wrapped if rows else False
    if np.shape(wrapped) == np.shape(rows):
        return np.asarray(wrapped) & rows
    return wrapped if np.any(rows) else False


def _int64_of(x):
    # The int64 values of an int column or a whole number, else None (floats, texts, true/false columns).
    if _is_series(x):
        return x.to_numpy() if x.dtype == np.int64 else None
    if isinstance(x, (int, np.integer)) and not isinstance(x, (bool, np.bool_)) and -2 ** 63 <= int(x) < 2 ** 63:
        return np.int64(x)
    return None


def _exact_or_refused(r, a, b, op):
    # NumPy's int64 arithmetic wraps past 2^63; the grid refuses such a result (DuckDB's overflow), so the code
    # stops in its words. Float operands (and widened int columns, float64 here) are left as they are.
    if not (_is_series(r) or _is_series(a) or _is_series(b)):
        return r
    x, y = _int64_of(a), _int64_of(b)
    if x is None or y is None:
        return r
    z = r.to_numpy() if _is_series(r) else np.int64(r)
    if op == '+':
        wrapped = ((x ^ z) & (y ^ z)) < 0
    elif op == '-':
        wrapped = ((x ^ y) & (x ^ z)) < 0
    else:
        near = np.abs(np.asarray(x, dtype='float64') * np.asarray(y, dtype='float64')) >= 2.0 ** 62
        wrapped = False
        if np.any(near):
            xs = np.broadcast_to(x, np.shape(near))[near].tolist()
            ys = np.broadcast_to(y, np.shape(near))[near].tolist()
            rows = _counted(near)
            rows = np.broadcast_to(rows, np.shape(near))[near] if np.shape(rows) else [bool(rows)] * len(xs)
            wrapped = any(r and not -2 ** 63 <= int(p) * int(q) < 2 ** 63 for p, q, r in zip(xs, ys, rows))
    if np.any(_counted(wrapped)):
        raise OverflowError(PAST_RANGE)
    return r


def add(a, b):
    return _exact_or_refused(a + b, a, b, '+')


def sub(a, b):
    return _exact_or_refused(a - b, a, b, '-')


def mul(a, b):
    return _exact_or_refused(a * b, a, b, '*')


def neg(x):
    return sub(0, x) if _int64_of(x) is not None and _is_series(x) else -x


def f_abs(x):
    if _is_series(x) and x.dtype == np.int64 and bool(np.any(_counted((x == np.iinfo(np.int64).min).to_numpy()))):
        raise OverflowError(PAST_RANGE)
    return abs(x)


def f_add(a, b):
    return add(a, b)


def f_subtract(a, b):
    return sub(a, b)


def f_multiply(a, b):
    return mul(a, b)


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
    if _is_series(decimals):
        # Decimals of each row: row by row, a blank in either a blank.
        r = _each(lambda v, d: f_round(v, d), x, decimals, empty='float64')
        return r.astype('float64') if r.dtype == object else r
    if isna(decimals):
        return blank_like(x) if _is_series(x) else None
    if int(decimals) >= 0 and (x.dtype.kind in 'iu' if _is_series(x) else _int_valued(x)):
        return x  # a whole number rounds to itself (no pass through floats, which lose digits near 2^63)

    def one(v):
        if isinstance(v, float) and not math.isfinite(v):
            return v  # an infinite value rounds to itself, as in the grid
        if isinstance(v, (int, np.integer)) and not isinstance(v, (bool, np.bool_)):
            # to tens, hundreds, ...: a whole number still, worked out exactly (DuckDB keeps the integer's kind)
            q = 10 ** -int(decimals)
            r = (abs(int(v)) + q // 2) // q * q
            return r if v >= 0 else -r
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
    # Integer, as the catalogue gives it (NumPy's sign of a float is a float).
    r = np.sign(x)
    if _is_series(r):
        return r.astype('int64') if not r.isna().any() else r
    return r if isna(r) else int(r)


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
    return _blank_number(_map(x, len))


def _each(fn, x, *rest, empty=object):
    # fn of each row's values where any argument may be a column's (the grid takes a column anywhere a value
    # goes); a blank in any of them gives a blank, as the grid's functions of NULL. empty: the kind over no rows.
    if not any(_is_series(a) for a in rest):
        if any(isna(a) for a in rest):
            return _map(x, lambda v: None)
        return _map(x, lambda v: fn(v, *rest))
    index = next(a.index for a in (x,) + rest if _is_series(a))
    cols = [a.tolist() if _is_series(a) else [a] * len(index) for a in (x,) + rest]
    values = [None if any(isna(v) for v in row) else fn(*row) for row in zip(*cols)]
    out = pd.Series(values, index=index, dtype=None if values else empty)
    return _blank_number(out) if empty in ('int64', 'float64') else out


# Positions as the grid counts them (DuckDB's left, right and split_part): a negative count leaves that many
# characters out from the other end, a negative position counts from the end.
def _left(v, n):
    n = int(n)
    return v[:n] if n >= 0 else v[:max(len(v) + n, 0)]


def _right(v, n):
    n = int(n)
    return v[len(v) - min(n, len(v)):] if n >= 0 else v[-n:]


def _substring(v, start, count):
    # The grid's MID: from the start (from the end when negative, one before the first character when 0) for
    # the count (backwards when negative), the characters of that window inside the text.
    start, count, size = int(start), int(count), len(v)
    begin = start - 1 if start > 0 else size + start if start < 0 else 0
    end = begin + (count - 1 if start == 0 else count)
    begin, end = min(begin, end), max(begin, end)
    return v[min(max(begin, 0), size):min(max(end, 0), size)]


def _split_part(v, sep, n):
    # An empty delimiter splits into characters; a negative index counts from the last part.
    parts = list(v) if sep == '' else v.split(sep)
    n = int(n)
    if n < 0:
        n += len(parts) + 1
    return parts[n - 1] if 1 <= n <= len(parts) else ''


def _one_value(*xs):
    # Arguments of one value each, none blank: the function's road without a pass over rows of arguments.
    return not any(_is_series(a) or isna(a) for a in xs)


def f_left(x, n):
    if _one_value(n):
        n = int(n)
        return _map(x, (lambda v: v[:n]) if n >= 0 else (lambda v: v[:max(len(v) + n, 0)]))
    return _each(_left, x, n)


def f_right(x, n):
    if _one_value(n):
        n = int(n)
        return _map(x, (lambda v: v[len(v) - min(n, len(v)):]) if n >= 0 else (lambda v: v[-n:]))
    return _each(_right, x, n)


def f_mid(x, start, count):
    if _one_value(start, count):
        start, count = int(start), int(count)
        return _map(x, lambda v: _substring(v, start, count))
    return _each(_substring, x, start, count)


def f_replace(x, old, new):
    # DuckDB's replace of an empty text changes nothing (Python's would put `new` between every character).
    return _each(lambda v, o, w: v.replace(o, w) if o else v, x, old, new)


def _text_test(x, name, part):
    # Blank stays blank (the filter form treats it as false instead).
    if _is_series(part):
        test = {'contains': lambda v, p: p in v, 'startswith': lambda v, p: v.startswith(p),
                'endswith': lambda v, p: v.endswith(p)}[name]
        return _each(test, x, part, empty=bool)
    if isna(part):
        return _map(x, lambda v: None)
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
    if _one_value(part):
        return _blank_number(_map(x, lambda v: v.find(part) + 1))
    return _each(lambda v, p: v.find(p) + 1, x, part, empty='int64')


def f_split_part(x, sep, n):
    if _one_value(sep, n) and sep != '' and int(n) > 0:
        n = int(n)
        return _map(x, lambda v: (lambda parts: parts[n - 1] if n <= len(parts) else '')(v.split(sep)))
    return _each(_split_part, x, sep, n)


def f_to_text(x, whole=False):
    # whole: an int column shown as float64 for its missing values; its numbers read as the grid writes them.
    if whole:
        return _map(x, lambda v: str(int(v)) if isinstance(v, float) and math.isfinite(v) and v == math.trunc(v) else _text(v))
    return _map(x, _text)


def _row_frame(xs):
    # The values of a row function side by side; of literals alone, one row of them.
    index = next((x.index for x in xs if _is_series(x)), pd.RangeIndex(1))
    return pd.concat([x if _is_series(x) else pd.Series([x] * len(index), index=index) for x in xs], axis=1)


def _row_result(xs, r):
    # A row function of literals alone is one value, as the grid's.
    return r if any(_is_series(x) for x in xs) else r.iloc[0]


def f_sum(*xs, whole=()):
    # whole: the places of the values that are int columns shown as float64 for their missing values.
    return _row_result(xs, _sum_rows(xs, whole))


def _sum_rows(xs, whole=()):
    frame = _row_frame(xs)
    total = frame.sum(axis=1, min_count=1)
    if whole and total.dtype.kind == 'f' and len(total) and all(_int_valued(x, i in whole) for i, x in enumerate(xs)):
        # A sum of whole numbers: past int64 the grid refuses it; int64 where no row is blank.
        near = np.abs(total.to_numpy()) >= 2.0 ** 63 * (1 - 2.0 ** -20)
        for row in frame.to_numpy()[near].tolist():
            column_total(sum(int(v) for v in row if v == v), 'SUM of a row')
        return total.astype('int64') if total.notna().all() else total
    if total.dtype.kind == 'i' and len(total):
        # int64 sums wrap; a wrapped one is right exactly when the true sum fits, which only rows whose float
        # sum comes near 2**63 may not: those are added up as Python integers.
        near = np.abs(frame.astype('float64').sum(axis=1).to_numpy()) >= 2.0 ** 63 * (1 - 2.0 ** -20)
        for row in frame.to_numpy()[near].tolist():
            column_total(sum(int(v) for v in row), 'SUM of a row')
    return total


def f_average(*xs):
    return _row_result(xs, _row_frame(xs).mean(axis=1))


def _whole_extreme(xs, r, whole):
    # whole: the places of int columns shown as float64; whole numbers alone give int64 where no row is blank.
    if whole and r.dtype.kind == 'f' and r.notna().all() and all(_int_valued(x, i in whole) for i, x in enumerate(xs)):
        return r.astype('int64')
    return r


def f_min(*xs, whole=()):
    return _row_result(xs, _whole_extreme(xs, _row_frame(xs).min(axis=1), whole))


def f_max(*xs, whole=()):
    return _row_result(xs, _whole_extreme(xs, _row_frame(xs).max(axis=1), whole))


def f_count(*xs):
    return _row_result(xs, _row_frame(xs).notna().sum(axis=1).astype('int64'))


def _whole(v, whole):
    # whole: an int column shown as float64 for its missing values; its aggregates stay whole numbers.
    return int(v) if whole and not isna(v) else v


def f_col_sum(x, whole=False, column=None):
    # An integer column's exact total (pandas would wrap int64), refused past int64 as the grid refuses it;
    # whole: the int column shown as float64 for its missing values. column: the argument's name, when a column.
    if not x.notna().any():
        return np.nan  # a sum of no values is blank, as the grid's
    if x.dtype.kind in 'iu' or whole:
        values = x.dropna().astype('int64') if x.dtype.kind == 'f' else x
        return _whole(int_column_aggregate('sum', values, col_sum_subject(column)), whole)
    return x.sum()


def _exact_if_int(x, code, whole=False):
    # An integer column's mean or deviation as the grid gives it (pandas works them out through floats);
    # whole: an int column shown as float64 for its missing values.
    if whole and x.dtype.kind == 'f' and x.notna().any():
        x = x.dropna().astype('int64')
    if x.dtype.kind in 'iu':
        return int_column_aggregate(code, x)
    return x.mean() if code == 'mean' else x.std()


def f_col_mean(x, whole=False):
    return _exact_if_int(x, 'mean', whole)


def f_col_median(x):
    return x.median()


def f_col_std(x, whole=False):
    return _exact_if_int(x, 'std', whole)


def f_col_min(x, whole=False):
    return _whole(x.min(), whole)


def f_col_max(x, whole=False):
    return _whole(x.max(), whole)


def f_zscore(x):
    if x.dtype.kind in 'iu':
        return pd.Series(int_zscores(x.to_numpy()), index=x.index)
    sd = _exact_if_int(x, 'std')
    return (x - _exact_if_int(x, 'mean')) / (sd if sd != 0 else np.nan)


def f_now():
    return pd.Timestamp.now().floor('us')


def f_today():
    return pd.Timestamp.now().normalize()


def _date_of(x):
    # A text where a date goes is the date it writes, as the grid reads a date literal (its forms are checked
    # before the code is written): a scalar text becomes a timestamp; columns and other values pass as they are.
    if isinstance(x, str):
        try:
            return pd.Timestamp(x)
        except (ValueError, OverflowError):
            raise RuntimeError("The date-time '%s' is outside the years pandas holds (1677 to 2262)" % x)
    return x


def _dt(x, fn):
    x = _date_of(x)
    if _is_series(x):
        r = fn(x.dt)
        return r.astype('int64') if not r.isna().any() else r
    return np.nan if isna(x) else fn(x)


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
    return pd.Timestamp(_date_of(x))


def f_date_diff(a, b, unit='day'):
    # A zoned time beside a naive one counts in UTC, as the grid's.
    a, b = _naive_utc(_to_ts(a)), _naive_utc(_to_ts(b))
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
            # DuckDB's weeks: the days between the dates, in whole weeks toward zero (no weekday is a boundary).
            days = (y.normalize() - x.normalize()).days
            return days // 7 if days >= 0 else -(-days // 7)
        width = {'day': 'D', 'hour': 'H', 'minute': 'T', 'second': 'S'}[unit]
        return int((y.floor(width) - x.floor(width)) / pd.Timedelta(1, unit=width))
    if _is_series(a) or _is_series(b):
        index = a.index if _is_series(a) else b.index
        sa = a if _is_series(a) else pd.Series([a] * len(index), index=index)
        sb = b if _is_series(b) else pd.Series([b] * len(index), index=index)
        r = pd.Series([one(x, y) for x, y in zip(sa, sb)], index=index)
        return r.astype('int64') if not r.isna().any() else r.astype('float64')
    return _blank_number(one(a, b))


def _blank_number(v):
    # A number function's blank of literals alone is NaN, as an int column's blank is (None would make an
    # object column, and arithmetic of it stops); so is its column over blanks alone (a Dask partition's),
    # float64 as the rest of its partitions.
    if _is_series(v):
        return v.astype('float64') if v.dtype == object and len(v) and v.isna().all() else v
    return np.nan if v is None else v


def f_date_add(x, n, unit='day'):
    unit = unit.lower()
    offsets = {'year': lambda k: pd.DateOffset(years=k), 'quarter': lambda k: pd.DateOffset(months=3 * k),
               'month': lambda k: pd.DateOffset(months=k), 'week': lambda k: pd.Timedelta(weeks=k),
               'day': lambda k: pd.Timedelta(days=k), 'hour': lambda k: pd.Timedelta(hours=k),
               'minute': lambda k: pd.Timedelta(minutes=k), 'second': lambda k: pd.Timedelta(seconds=k)}
    # The grid's result is a naive timestamp: a zoned time moves in UTC and drops its zone.
    x = _naive_utc(_to_ts(x))
    if _is_series(n):
        xs = x.tolist() if _is_series(x) else [x] * len(n)
        return pd.Series([None if isna(v) or isna(k) else v + offsets[unit](int(k)) for v, k in zip(xs, n)],
                         index=n.index, dtype='datetime64[ns]')
    if isna(n):
        return x.where(pd.Series(False, index=x.index)) if _is_series(x) else pd.NaT
    return x + offsets[unit](int(n))


def _naive_utc(x):
    if _is_series(x):
        return x.dt.tz_convert('UTC').dt.tz_localize(None) if getattr(x.dt, 'tz', None) is not None else x
    if isinstance(x, pd.Timestamp) and x.tz is not None:
        return x.tz_convert('UTC').tz_localize(None)
    return x


ISO_FORMATS = ['%Y-%m-%d %H:%M:%S.%f', '%Y-%m-%d %H:%M:%S', '%Y-%m-%dT%H:%M:%S', '%Y-%m-%d']

# Python's strptime with a year of one to four digits, as DuckDB's %Y reads one.
_SHORT_YEARS = _strptime.TimeRE()
_SHORT_YEARS['Y'] = r'(?P<Y>\d{1,4})'


def _strptime_as_grid(v, fmt):
    # DuckDB's strptime (the grid's TO_DATE): the whole text in the format, blanks around it passed over, ASCII
    # digits only; pandas' parser would read a year alone for an ISO format. A year before 1000 (DuckDB reads
    # one of fewer digits) or past 2262 is a date pandas cannot hold: the run stops in words.
    t = v.strip()
    if not t.isascii():
        return pd.NaT
    try:
        found = datetime.datetime.strptime(t, fmt)
    except ValueError:
        m = _SHORT_YEARS.compile(fmt).fullmatch(t) if '%Y' in fmt else None
        if not m:
            return pd.NaT
        # The same day in a year of the same leap rule (2000 divides by 400): a real date, else blank.
        start, end = m.span('Y')
        try:
            datetime.datetime.strptime(t[:start] + str(int(m.group('Y')) + 2000) + t[end:], fmt)
        except ValueError:
            return pd.NaT
        raise RuntimeError("The date-time '%s' is outside the years pandas holds (1677 to 2262)" % t)
    try:
        return pd.Timestamp(found)
    except (ValueError, OverflowError):
        raise RuntimeError("The date-time '%s' is outside the years pandas holds (1677 to 2262)" % t)


def f_to_date(x, fmt=None):
    formats = [fmt] if fmt else ISO_FORMATS

    def one(v):
        for f in formats:
            found = _strptime_as_grid(v, f)
            if found is not pd.NaT:
                return found
        return pd.NaT
    if _is_series(x):
        return pd.to_datetime(x.map(lambda v: pd.NaT if isna(v) else one(v)))
    return pd.NaT if isna(x) else one(x)


def f_format_date(x, fmt):
    return _map(_date_of(x), lambda v: v.strftime(fmt))


def _int_valued(x, whole=False):
    if _is_series(x):
        # A float64 column of whole numbers with a blank is taken for an int one (a function's integers with a
        # blank, DATE_DIFF's say), as pandas holds them.
        return whole or x.dtype.kind in 'iu' or (x.dtype.kind == 'f' and bool(x.isna().any()) and bool((x.dropna() % 1 == 0).all()))
    return isinstance(x, (int, np.integer)) and not isinstance(x, (bool, np.bool_))


def _as_text(x):
    return _map(x, _text) if _is_series(x) else (None if isna(x) else _text(x))


def _one_kind(a, b, whole_a=False, whole_b=False, fraction_a=False, fraction_b=False):
    # The grid's result of IF's two values and IFBLANK's: both of one kind, a whole number and a fraction a
    # fraction, two other kinds text. whole_a, whole_b: an int column shown as float64 for its missing values;
    # fraction_a, fraction_b: a function the catalogue gives fractions, whatever its values.
    ka, kb = _kind_of(a), _kind_of(b)
    if ka == kb == 'num' and (fraction_a or fraction_b or not (_int_valued(a, whole_a) and _int_valued(b, whole_b))):
        return _as_float(a), _as_float(b)
    if ka is not None and kb is not None and (ka != kb or ka == 'date' and _zoned(a) != _zoned(b)):
        return _as_text(a), _as_text(b)
    return a, b


def _zoned(x):
    if _is_series(x):
        if x.dtype.kind == 'M':
            return getattr(x.dtype, 'tz', None) is not None
        x = _first_value(x)
    return getattr(x, 'tz', None) is not None


def f_if(cond, a, b=None, whole=(), fraction=()):
    # whole: the values (1, 2) that are int columns shown as float64 for their missing values; whole numbers
    # on both sides give int64 where no blank is chosen, as the grid's. fraction: those of a function the
    # catalogue gives fractions.
    taken = as_bool(cond)
    rows = taken.to_numpy() if _is_series(taken) else taken
    a, b = _branch(a, rows), _branch(b, ~rows if _is_series(taken) else not rows)
    a, b = _one_kind(a, b, 1 in whole, 2 in whole, 1 in fraction, 2 in fraction)
    r = _where(taken, a, b, cond)
    if whole and _is_series(r) and r.dtype.kind == 'f' and all(_int_valued(v, i in whole) or v is None for i, v in ((1, a), (2, b))) \
            and r.notna().all():
        return r.astype('int64')
    return r


def f_and(*xs):
    return and_(*xs)


def f_or(*xs):
    return or_(*xs)


def f_not(x):
    return not_(x)


def f_isblank(x):
    return isna(x)


def f_ifblank(x, other, whole=False, fraction=()):
    # whole: x is an int column shown as float64 for its missing values; a whole number filling every gap
    # makes it int64 again, as in the grid. fraction: the values (0, 1) of a function the catalogue gives fractions.
    other = _branch(other, x.isna().to_numpy() if _is_series(x) else isna(x))
    x, other = _one_kind(x, other, whole, False, 0 in fraction, 1 in fraction)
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


def formula_result(df, value, whole=False, of_rows=None, bools=(), ints=()):
    # A formula's value as a column of the frame: scalars repeated, a NaN a blank. whole: the grid's result is
    # an integer (of int columns shown as float64): int64 again where no blank is left. of_rows: the formula over
    # a frame. The grid's column is of the kind its compiler gives the formula, widened only where it holds a
    # blank: that kind is the formula's over made-up rows (bools, ints: the true/false and int columns shown as
    # object and float64 for a blank, made up as their own kind), which a result of no rows takes, and one of
    # whole numbers or true/false values without a blank (pandas would keep float64 or object, or take a float
    # function's whole values for integers).
    if not _is_series(value):
        # The value's own kind over no rows too (a list of none would be float64).
        value = pd.Series(value, index=df.index, dtype=object if value is None or isinstance(value, str) else None)
    if whole and value.dtype.kind == 'f' and value.notna().all():
        return value.astype('int64')
    if of_rows is not None and (len(df) == 0 or (value.dtype.kind in 'fOiu' and value.notna().all())):
        kind = _kind_of_rows(df, of_rows, bools, ints)
        if kind is not None and kind != value.dtype:
            if len(df) == 0:
                return pd.Series([], dtype=kind, index=df.index)
            if kind.kind == 'i' and value.dtype.kind == 'f':
                x = value.to_numpy()
                if np.isfinite(x).all() and (np.floor(x) == x).all() and (np.abs(x) < 2.0 ** 63).all():
                    return value.astype(kind)
            elif kind.kind == 'f' and value.dtype.kind in 'iu':
                return value.astype(kind)  # a fraction's kind, whose values here happen to be whole
            elif kind.kind == 'b' and value.dtype == object and value.map(lambda v: isinstance(v, (bool, np.bool_))).all():
                return value.astype(kind)
    return _nan_to_none(value)


def _kind_of_rows(df, of_rows, bools, ints):
    # The formula's kind over made-up rows without a blank; None when it gives them a blank or refuses them (a
    # blank of rows says nothing of its kind).
    from ._common import made_up_rows
    try:
        rows = made_up_rows(df, bools=bools, ints=ints)
        got = formula_result(rows, of_rows(rows))
    except Exception:
        return None
    if not _is_series(got) or got.isna().any():
        return None
    return got.dtype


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
