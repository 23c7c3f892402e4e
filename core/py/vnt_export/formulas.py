# The operators and functions of the formula language, on pandas Series and scalars alike, and the
# user-defined functions a formula calls.

import math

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


def _never_missing(x):
    # Plain NumPy integers and booleans hold no missing value (the nullable kinds can).
    if _is_series(x):
        return isinstance(x.dtype, np.dtype) and x.dtype.kind in 'iub'
    return isinstance(x, (bool, int, np.integer, np.bool_))


def _both_missing_safe(op, a, b):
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
    frame = _row_frame(xs)
    total = frame.sum(axis=1, min_count=1)
    if total.dtype.kind == 'i' and len(total):
        # int64 sums wrap; a wrapped one is right exactly when the true sum fits, which only rows whose float
        # sum comes near 2**63 may not: those are added up as Python integers.
        near = np.abs(frame.astype('float64').sum(axis=1).to_numpy()) >= 2.0 ** 63 * (1 - 2.0 ** -20)
        for row in frame.to_numpy()[near].tolist():
            column_total(sum(int(v) for v in row), 'SUM of a row')
    return total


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


def f_col_sum(x, whole=False, column=None):
    # An integer column's exact total (pandas would wrap int64), refused past int64 as the grid refuses it;
    # whole: the int column shown as float64 for its missing values. column: the argument's name, when a column.
    if x.dtype.kind in 'iu' or whole:
        values = x.dropna().astype('int64') if x.dtype.kind == 'f' else x
        return _whole(int_column_aggregate('sum', values, col_sum_subject(column)), whole)
    return x.sum()


def _exact_if_int(x, code):
    # An integer column's mean or deviation as the grid gives it (pandas works them out through floats).
    if x.dtype.kind in 'iu':
        return int_column_aggregate(code, x)
    return x.mean() if code == 'mean' else x.std()


def f_col_mean(x):
    return _exact_if_int(x, 'mean')


def f_col_median(x):
    return x.median()


def f_col_std(x):
    return _exact_if_int(x, 'std')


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
