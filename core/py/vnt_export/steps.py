# The step kinds that take more than one line, on one pandas frame (or one Dask partition).

import math
import os
import re
import warnings

import numpy as np
import pandas as pd

from ._common import exact_column, grid_kind, Halves, int_parts, int_results, int_top, isna, node_path, _pairs, _put_together, _text, _totals
from .formulas import _first_value
from .readers import read_saved_frame


# The row number a Dask partition carries (dask_forms.ROW): no column of the worksheet's.
_ROW = '__vnt_row'


def rename_columns(df, pairs):
    # pairs: (from, to) in the step's order, renamed at once. The grid's refusals, in its words: pandas would
    # pass over a missing column and make two columns of one name.
    if not pairs:
        raise ValueError('No column to rename')
    columns = [c for c in df.columns if c != _ROW]
    to = {}
    for old, new in pairs:
        if old not in columns:
            raise ValueError('Column not found: %s' % old)
        if not new.strip():
            raise ValueError('The new name of column %s is blank' % old)
        if any(t.lower() == new.lower() for t in to.values()):
            raise ValueError('Two columns cannot both be renamed to %s' % new)
        to[old] = new
    targets = {t.lower() for t in to.values()}
    for c in columns:
        if c not in to and c.lower() in targets:
            raise ValueError('Column %s already exists' % c)
    return df.rename(columns=to)


def delete_columns(df, columns):
    # As the grid: every column named must be there, and one column at least must stay.
    for c in columns:
        if c not in df.columns or c == _ROW:
            raise ValueError('Column not found: %s' % c)
    if not [c for c in df.columns if c not in columns and c != _ROW]:
        raise ValueError('A worksheet needs at least one column; not every column can be deleted')
    return df.drop(columns=list(columns))


def check_new_names(kept, names):
    # New columns beside the kept ones: a name met before, in any case, is refused as the grid refuses it.
    taken = {c.lower() for c in kept if c != _ROW}
    for name in names:
        if name.lower() in taken:
            raise ValueError('Column %s already exists' % name)
        taken.add(name.lower())


MAX_ONE_HOT_VALUES = 1000


def check_one_hot(columns, column, names):
    # The grid's refusals of a one-hot whose new columns are `names` (those pandas made).
    if column not in columns:
        raise ValueError('Column not found: %s' % column)
    if len(names) > MAX_ONE_HOT_VALUES:
        raise ValueError('Column %s has more than %d distinct values; one-hot encoding would add too many columns'
                         % (column, MAX_ONE_HOT_VALUES))
    kept = [c for c in columns if c != column and c != _ROW]
    check_new_names(kept, names)
    if not kept and not names:
        raise ValueError('Column %s holds no value to encode' % column)


def one_hot(df, column, prefix):
    # pandas get_dummies on one column: the column leaves, its values come last as uint8, sorted.
    if column not in df.columns:
        raise ValueError('Column not found: %s' % column)
    out = pd.get_dummies(df, columns=[column], prefix=[prefix], prefix_sep='_', dtype='uint8')
    check_one_hot(list(df.columns), column, list(out.columns[len(df.columns) - 1:]))
    return out


def group_by(df, keys, aggs):
    # aggs: [(column, [code, ...])]; result columns <key...>, <column>_<code> (named by _group_names), groups
    # sorted by key. A row with a blank key belongs to no group, as in the grid.
    names = _group_names(keys, aggs)
    check_group_aggregates(df, names)
    df = _with_keys(df, keys)
    # observed: a category key (a join's _merge) makes groups of the values its rows hold alone, as the grid's.
    grouped = df.groupby(keys, sort=True, dropna=True, observed=True)
    # pandas' own value of an aggregate worked out exactly below would be thrown away: a count holds its place.
    out = grouped.agg(**{name: (column, 'size' if _worked_out(df, column, code) else
                                _text_extreme(code) if _is_text_extreme(df, column, code) else _agg(code))
                         for name, (column, code) in names.items()})
    exact = dict(_exact_int_aggregates(df, grouped, names, out), **_exact_int_products(df, keys, names, out))
    for name, values in exact.items():
        out[name] = values
    for name, (column, code) in names.items():
        if code in ('sum', 'mean') and df[column].dtype.kind == 'f':
            out[name] = infinite_totals(df[column].to_numpy(), lambda: _group_numbers(grouped), out[name].to_numpy())
        elif code == 'skew':
            out[name] = skew_noise(out[name].to_numpy(dtype='float64'), grouped[column].count().to_numpy())
        elif code in ('std', 'var') and df[column].dtype.kind == 'f':
            out[name] = spreads_past_squares(df[column].to_numpy(), lambda: _group_numbers(grouped), out[name].to_numpy(), code)
    return keys_as_their_columns(_whole_sums(out.reset_index(), names, exact), df, keys)


SKEW_NOISE = 1e-14


def skew_noise(skew, n):
    # The grid's skew: 0 where the third moment is below SKEW_NOISE of m2^1.5 (pandas' rule for rounding noise,
    # free of the values' scale). skew: the groups' skews, n their counts of values.
    n = np.asarray(n, dtype='float64')
    with np.errstate(invalid='ignore', divide='ignore'):
        ratio = np.abs(skew) * (n - 2) / (n * np.sqrt(n - 1))
    return np.where(ratio <= SKEW_NOISE, 0.0, skew)


def scaled_variance(x):
    # The variance of float values x as pandas works it out, of x / 2**e (exact) for the e of the largest: (v, e),
    # the variance v * 4**e. Values near 1e300 have squares past the float range where the deviation has not.
    x = x[~np.isnan(x)]
    if not len(x) or not np.isfinite(x).all():
        return np.nan, 0
    e = int(np.frexp(np.abs(x).max())[1])
    return float(pd.Series(np.ldexp(x, -e)).var()), e


def spreads_past_squares(values, group, spreads, code):
    # The groups' deviations or variances `spreads` (pandas', by group number) as the grid gives them where
    # pandas' squares passed the float range: an infinite deviation of finite values is worked out again on the
    # values scaled (scaled_variance), and a variance too, which may then be finite. group(): each value's group
    # number, asked only when some result is infinite.
    out = np.array(spreads, dtype='float64')
    over = np.flatnonzero(np.isinf(out))
    if not len(over):
        return spreads
    group = np.asarray(group())
    for g in over:
        v, e = scaled_variance(values[group == g])
        if not np.isnan(v):
            with np.errstate(over='ignore'):
                out[g] = np.ldexp(v, 2 * e) if code == 'var' else np.ldexp(np.sqrt(v), e)
    return out


def infinite_totals(values, group, totals):
    # The groups' float sums or means `totals` (pandas', by group number) as the grid's plain sums give them where a
    # group holds an infinity: pandas' compensated group sum makes NaN of any such group (inf - inf in its
    # correction). A group holding inf and -inf has none (a blank), one holding one of them that infinity; a group
    # whose total is not NaN has the right one already. group(): each value's group number (-1 for none), asked
    # only when some total is NaN and some value infinite.
    out = np.array(totals, dtype='float64')
    lost = np.isnan(out)
    if not lost.any():
        return totals
    with np.errstate(invalid='ignore'):
        infinite = np.isinf(values)
    if not infinite.any():
        return totals
    group, n = np.asarray(group()), len(out)
    held = group >= 0
    up = lost & (np.bincount(group[held & infinite & (values > 0)], minlength=n) > 0)
    down = lost & (np.bincount(group[held & infinite & (values < 0)], minlength=n) > 0)
    out[up], out[down], out[up & down] = np.inf, -np.inf, np.nan
    return out


def keys_as_their_columns(out, df, keys):
    # A key keeps its column's kind: pandas makes a bool index of an object column of True and False (a boolean
    # column that held a missing value, object in the grid), an int64 one of smaller ints (a categorical map's
    # int8 codes), and an object one of any column when no group is left.
    for k in keys:
        if out[k].dtype != df[k].dtype:
            out[k] = out[k].astype(df[k].dtype)
    return out


_FLOAT = '__vnt_float__'
_EXACT_EDGE = 2.0 ** 53  # below it a float product of integers is exact
_INFINITE = 2 ** 1024    # a product this large is an infinite float; nonzero integers never shrink it
EXACT_INT_CODES = ('sum', 'mean', 'std', 'var')  # aggregates of integers worked out by int_aggregate


def exact_prod(values):
    # The exact product; past 2**1024 only its sign counts (the float is infinite), unless a zero comes.
    p = 1
    for v in values:
        v = int(v)
        if v == 0:
            return 0
        p *= v
        if abs(p) >= _INFINITE:
            p = _INFINITE if p > 0 else -_INFINITE
    return p


def _with_keys(df, keys):
    # The rows whose keys are all present; the frame itself when no key is missing (integer keys never are),
    # without the copy dropna makes.
    maybe = [k for k in keys if df[k].dtype.kind not in 'iub']
    if maybe and df[maybe].isna().to_numpy().any():
        return df.dropna(subset=keys)
    return df


def _worked_out(df, column, code):
    # Integers, and the deviations of true/false (as 1 and 0: the grid's are exact for them too).
    kind = df[column].dtype.kind
    return code in EXACT_INT_CODES and (kind in 'iu' or (kind == 'b' and code in ('std', 'var')))


def group_sums(group, counts, values, squares, split=None):
    # Each group's exact sum of integer `values` and (squares) sum of their squares: int64 arrays while they
    # fit, else Python integers. group: each row's group number, counts: each group's rows. Values whose sums
    # surely fit are summed as they are (with their squares packed beside them in one float sum when even that
    # stays below 2**53); larger ones in two halves, or in int_parts' pieces when their sum may leave int64.
    # split: the sums of squares as (upper, lower), upper * 2**split + lower with 0 <= lower < 2**split, each
    # int64 where it fits.
    ngroups = len(counts)
    most = int(counts.max()) if ngroups else 0
    top = int_top(values)

    def summed(column, size):
        return _group_totals(group, ngroups, most, column, size)

    def result(totals, terms, shifts):
        # the squares are sum(terms[k] * 2**shifts[k])
        if split:
            parts = _split_int64(terms, shifts, split)
            if parts is not None:
                return totals, parts
        q = _put_together(terms, [1 << s for s in shifts])
        if not split:
            return totals, q
        q = np.array(list(q) + [None], dtype=object)[:-1] if not isinstance(q, np.ndarray) else q
        upper = q >> split
        return totals, (upper, q - (upper << split))

    if top * most >= 2 ** 62 // 4:
        parts = int_parts(values, squares)
        sums = [summed(p, 2 ** 32) for p in parts]
        pieces, totals = _totals(sums)
        if not squares:
            return totals, None
        return result(totals, sums[pieces:], [16 * (i + j) + (i != j) for i, j in _pairs(pieces)])
    v = np.asarray(values).astype('int64', copy=False)
    if not squares:
        return summed(v, top), None
    shift = (top * most).bit_length() + 1  # each group's sum lies within +-2**(shift - 1)
    if most * (top * top * 2 ** shift + top) < 2 ** 53:
        # one float sum of x*x * 2**shift + x per group: every partial sum is an integer below 2**53
        packed = np.multiply(v, v, dtype='float64')
        packed *= float(2 ** shift)
        np.add(packed, v, out=packed, casting='unsafe')
        t = np.bincount(group, weights=packed, minlength=ngroups).astype('int64')
        low = ((t + (1 << (shift - 1))) & ((1 << shift) - 1)) - (1 << (shift - 1))
        return result(low, [(t - low) >> shift], [0])
    if top * top * most < 2 ** 62:
        return result(summed(v, top), [summed(lambda r: v[r] * v[r], top * top)], [0])
    # x = hi * 2**b + lo (0 <= lo < 2**b): hi*hi, hi*lo and lo*lo are each below 4 * top
    b = (top.bit_length() + 1) // 2
    if not split and 4 * top * most < 2 ** 53 and 4 * (most * max((top >> b) + 1, 1 << b)) ** 2 < 2 ** 62:
        # Float sums of the halves and their products (each exact), and the deviations without Python
        # integers (Halves); the arrays made once, in place where they can be.
        part = v >> b
        high = part.astype('float64')
        np.bitwise_and(v, (1 << b) - 1, out=part)
        low = part.astype('float64')
        del part
        sums = [summed(high, top), summed(low, 1 << b)]
        product = high * high
        sums.append(summed(product, 4 * top))
        np.multiply(high, low, out=product)
        sums.append(summed(product, 4 * top))
        np.multiply(low, low, out=product)
        sums.append(summed(product, 4 * top))
        return (sums[0] << b) + sums[1], Halves(b, *sums)
    mask = (1 << b) - 1
    terms = [summed(lambda r: np.square(v[r] >> b), 4 * top), summed(lambda r: (v[r] >> b) * (v[r] & mask), 4 * top),
             summed(lambda r: np.square(v[r] & mask), 4 * top)]
    return result(summed(v, top), terms, [2 * b, b + 1, 0])


# Rows a group total takes at a time (or the groups' number, when larger): its floats are a block's, not a column's.
_BLOCK_ROWS = 1 << 20


def _group_totals(group, ngroups, most, values, size):
    # Each group's exact sum of integers as int64 (the callers' totals fit it). np.bincount sums floats, exact while
    # no group's sum can reach 2**53 (values of at most `size` in size, groups of at most `most` rows); past that the
    # values are summed in pieces of their bits, low ones first, each piece's group sums below 2**53 (a group far
    # larger than the rest makes that so for small values too). values: an array, or a function of a slice of rows
    # giving theirs, so that no column of them all is made. The pieces' totals add up modulo 2**64 (uint64): only
    # the whole total has to fit.
    n, block = len(group), max(_BLOCK_ROWS, ngroups)
    whole = size * most < 2 ** 53
    if whole and n <= block and not callable(values):
        return np.bincount(group, weights=values, minlength=ngroups).astype('int64')
    bits = 53 - max(most, 1).bit_length()
    total = np.zeros(ngroups, dtype='uint64')
    for start in range(0, n, block):
        rows = slice(start, start + block)
        x, g = values(rows) if callable(values) else values[rows], group[rows]
        if whole:
            total += np.bincount(g, weights=x, minlength=ngroups).astype('int64').view('uint64')
            continue
        x = x.astype('int64', copy=False)
        shift, bound = 0, size
        while bound * most >= 2 ** 53:
            piece = np.bincount(g, weights=x & ((1 << bits) - 1), minlength=ngroups).astype('int64')
            total += piece.view('uint64') << np.uint64(shift)
            x = x >> bits
            shift, bound = shift + bits, (bound >> bits) + 1
        total += np.bincount(g, weights=x, minlength=ngroups).astype('int64').view('uint64') << np.uint64(shift)
    return total.view('int64')


def _split_int64(terms, shifts, at):
    # sum(terms[k] * 2**shifts[k]) (int64 arrays, the sum never below zero) as (upper, lower) int64 arrays,
    # upper * 2**at + lower with 0 <= lower < 2**at; None when the upper part might not fit.
    if not all(isinstance(t, np.ndarray) and t.dtype.kind == 'i' for t in terms):
        return None
    upper, lower = np.zeros(len(terms[0]), dtype='int64'), np.zeros(len(terms[0]), dtype='int64')
    for t, s in zip(terms, shifts):
        if s >= at:
            if int_top(t) << (s - at) >= 2 ** 60:
                return None
            upper += t << (s - at)
        else:
            high = t >> (at - s)  # the callers' terms are small enough that these add up inside int64
            upper += high
            lower += (t - (high << (at - s))) << s  # in [0, 2**at)
    upper += lower >> at
    lower &= (1 << at) - 1
    return upper, lower


def _group_numbers(grouped):
    # Each row's group number, as ngroup() gives it: the grouper's own codes where it has them (no copy).
    try:
        with warnings.catch_warnings():
            warnings.simplefilter('ignore', FutureWarning)  # later pandas renames what it keeps them in
            grouper = getattr(grouped, '_grouper', None)
            ids = (grouper if grouper is not None else grouped.grouper).group_info[0]
        if isinstance(ids, np.ndarray) and len(ids) == len(grouped.obj) and (len(ids) == 0 or ids.min() >= 0):
            return ids
    except AttributeError:
        pass
    return grouped.ngroup().to_numpy()


def _exact_int_aggregates(df, grouped, names, out):
    # name -> the groups' values, for the sums, means, deviations and variances of integer columns, which
    # pandas would wrap in int64 or work out through floats: by int_results from each group's exact sums (a
    # column's are summed once for all its aggregates). `out` holds each group's row count in their places.
    wanted = {}
    for column, code in names.values():
        if _worked_out(df, column, code):
            wanted[column] = wanted.get(column, False) or code in ('std', 'var')
    if not wanted:
        return {}
    group = _group_numbers(grouped)
    counts = next(out[name].to_numpy() for name, (column, code) in names.items() if _worked_out(df, column, code))
    sums = {column: group_sums(group, counts, df[column].to_numpy(), squares) for column, squares in wanted.items()}
    return {name: int_results(code, counts, *sums[column]) for name, (column, code) in names.items()
            if _worked_out(df, column, code)}


def _exact_int_products(df, keys, names, out):
    # name -> the groups' values, for the integer products where pandas' own could be wrong (it wraps int64 and
    # multiplies unsigned and large values through floats): the groups whose size reaches 2**53 are multiplied
    # exactly, the others keep pandas' value, which is exact there. `df` holds no row with a blank key.
    res = {}
    for name, (column, code) in names.items():
        if code != 'prod' or df[column].dtype.kind not in 'iu':
            continue
        by = df[keys].assign(**{_FLOAT: df[column].astype('float64').abs()}).groupby(keys, sort=True, dropna=True, observed=True)
        size = by[_FLOAT].prod().values
        large = ~(size < _EXACT_EDGE)
        if not large.any():
            continue
        group = df.groupby(keys, sort=True, dropna=True, observed=True).ngroup().to_numpy()
        rows = large[group]
        totals = [int(v) for v in out[name].values]
        for g, part in pd.Series(df[column].values[rows]).groupby(group[rows]):
            totals[int(g)] = exact_prod(part.tolist())
        res[name] = exact_column(totals)
    return res


def _group_names(keys, aggs):
    # The result columns <column>_<code>, each (column, code) once; a name that meets a key or an earlier column
    # in any case takes "_1", "_2", ... until free, as the grid names them.
    names, taken = {}, {k.lower() for k in keys}
    for column, codes in aggs:
        for code in codes:
            code = code.strip().lower()
            if (column, code) in names.values():
                continue
            base = column + '_' + code
            name, k = base, 1
            while name.lower() in taken:
                name, k = '%s_%d' % (base, k), k + 1
            taken.add(name.lower())
            names[name] = (column, code)
    return names


# The group-by's aggregation kinds; all but min, max and count take numbers (true/false as 1 and 0) only.
GROUP_AGGREGATES = ('sum', 'mean', 'median', 'min', 'max', 'count', 'std', 'var', 'prod', 'skew', 'mad')


def check_group_aggregates(df, names):
    # The grid's refusals, in its words: pandas would compute some of these (a mean of timestamps), fail on
    # others in its own words, or take aggregation names the grid does not know.
    for column, code in names.values():
        if code not in GROUP_AGGREGATES:
            raise ValueError("Unknown aggregation '%s'" % code)
        if code not in ('min', 'max', 'count') and df[column].dtype.kind not in 'iufb':
            raise ValueError('Cannot compute %s of column %s (%s)' % (code, column, df[column].dtype))


def _is_text_extreme(df, column, code):
    # pandas compares a text with a missing value (NaN) and stops; the grid leaves missing values out.
    return code in ('min', 'max') and df[column].dtype == object


def _text_extreme(code):
    def extreme(s):
        v = s.dropna()
        return (v.min() if code == 'min' else v.max()) if len(v) else None
    return extreme


_FLOAT_RESULTS = ('mean', 'median', 'std', 'var', 'skew', 'mad')


def _whole_sums(out, names, floats=()):
    # Result kinds as the grid gives them: sums and products of unsigned, boolean or small int columns (a
    # categorical map's int8 codes) are int64 (but those past int64); means, medians, deviations, skews and mads
    # float64 whatever pandas makes of a group of true/false or of no group at all (an empty Dask partition's
    # object column would make the union object).
    wide = {name: 'int64' for name, (_, code) in names.items()
            if code in ('sum', 'prod') and name not in floats and
            (out[name].dtype.kind in 'ub' or (out[name].dtype.kind == 'i' and out[name].dtype.itemsize < 8))}
    wide.update({name: 'float64' for name, (_, code) in names.items() if code in _FLOAT_RESULTS and out[name].dtype != 'float64'})
    if not wide:
        return out
    return out.astype(wide)


def _agg(code):
    return {'mean': 'mean', 'sum': 'sum', 'count': 'count', 'min': 'min', 'max': 'max', 'median': 'median',
            'std': 'std', 'var': 'var', 'first': 'first', 'last': 'last', 'nunique': 'nunique',
            'size': 'size'}.get(code, code)


WHOLE_NUMBER = r'^\s*[+-]?\d+\s*$'
# A text as DuckDB's cast reads a timestamp (the grid fills and updates date-time columns by it): a year, month
# and day split by one of "-", "/", "\\" or a blank, each part of one or two digits; then, after a blank or a T,
# hours, minutes and perhaps seconds with a fraction (digits past microseconds dropped; 24:00:00 is the next day);
# then perhaps a Z or an offset, which it passes over; or the word "epoch".
TIMESTAMP_TEXT = re.compile(r'(\d+)([-/\\ ])(\d{1,2})\2(\d{1,2})'
                            r'(?:[ T](\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.(\d*))?)?)?'
                            r'\s*(Z?(?:[+-]\d{2}(?::?\d{2})?)?)\s*')


def timestamp_of_text(text, zoned=False):
    # The timestamp DuckDB reads from `text` (TIMESTAMP_TEXT), else None. One pandas cannot hold (before 1677 or
    # after 2262) stops the run in words: the grid holds it. zoned: as a zoned date-time (TIMESTAMPTZ) reads it,
    # in UTC, the text's offset taken (none is UTC); a naive one passes the offset over.
    t = text.strip()
    if t.lower() == 'epoch':
        return pd.Timestamp(0, tz='UTC') if zoned else pd.Timestamp(0)
    m = TIMESTAMP_TEXT.fullmatch(t)
    if not m:
        return None
    year, _, month, day, hour, minute, second, fraction, zone = m.groups()
    stamp = _naive_stamp(t, year, month, day, hour, minute, second, fraction)
    if stamp is None or not zoned:
        return stamp
    offset = re.fullmatch(r'Z?(?:([+-])(\d{2}):?(\d{2})?)?', zone)
    if offset.group(1):
        sign = 1 if offset.group(1) == '+' else -1
        stamp -= sign * pd.Timedelta(hours=int(offset.group(2)), minutes=int(offset.group(3) or 0))
    return stamp.tz_localize('UTC')


def _naive_stamp(t, year, month, day, hour, minute, second, fraction):
    hour, minute, second = int(hour or 0), int(minute or 0), int(second or 0)
    micros = int(((fraction or '') + '000000')[:6])
    if hour > 24 or minute > 59 or second > 59 or (hour == 24 and (minute or second or micros)):
        return None
    year, month, day = int(year), int(month), int(day)
    leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
    if not 1 <= month <= 12 or not 1 <= day <= [31, 29 if leap else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1]:
        return None
    try:
        return (pd.Timestamp(year=year, month=month, day=day)
                + pd.Timedelta(hours=hour, minutes=minute, seconds=second, microseconds=micros))
    except (ValueError, OverflowError):
        raise RuntimeError("The date-time '%s' is outside the years pandas holds (1677 to 2262)" % t)


def _fit(value, kind, dtype=None):
    # The value as it goes into a column the grid holds as `kind` (grid_kind), by the grid's rules: a text column
    # takes the value's text; numbers are never rounded into an int column, which takes whole numbers and their
    # texts; a float column numbers and number texts (not NaN); a true/false one True, False and those words; a
    # date-time one timestamps and date texts. A ValueError when it does not fit.
    if value is None:
        return None
    if kind == 'O':
        return value if isinstance(value, str) else _text(value)
    flag = isinstance(value, (bool, np.bool_))
    if kind in 'iu':
        if flag or isinstance(value, pd.Timestamp):
            raise ValueError(value)
        if isinstance(value, float):
            if not math.isfinite(value) or value != math.trunc(value):
                raise ValueError(value)
            v = int(value)
        elif isinstance(value, str):
            if not re.match(WHOLE_NUMBER, value):
                raise ValueError(value)
            v = int(value.strip())
        else:
            v = int(value)
        limits = np.iinfo(dtype) if dtype is not None and dtype.kind in 'iu' else np.iinfo('int64')
        if not int(limits.min) <= v <= int(limits.max):
            raise ValueError(value)
        return v
    if kind == 'f':
        if flag or isinstance(value, pd.Timestamp):
            raise ValueError(value)
        if isinstance(value, str):
            text = value.strip()
            v = float(text) if '_' not in text else math.nan
            if math.isnan(v):
                raise ValueError(value)
            return v
        return float(value)
    if kind == 'b':
        if flag:
            return bool(value)
        if isinstance(value, str) and value.strip().lower() in ('true', 'false'):
            return value.strip().lower() == 'true'
        raise ValueError(value)
    if kind == 'M':
        zone = getattr(dtype, 'tz', None)
        if isinstance(value, pd.Timestamp):
            # A zoned column takes zoned times only, a naive one naive times, as the grid's.
            if (value.tz is None) != (zone is None):
                raise ValueError(value)
            return value if zone is None else value.tz_convert(zone)
        stamp = timestamp_of_text(value, zone is not None) if isinstance(value, str) else None
        if stamp is None:
            raise ValueError(value)
        return stamp if zone is None else stamp.tz_convert(zone)
    raise ValueError(value)


def _fit_text(value):
    # A value as the grid's words name it.
    return value if isinstance(value, str) else _text(value)


def handle_missing(df, columns, technique, custom=None, fills=None, bools=(), ints=()):
    # fills: the column-wide values by column, when they were computed over more rows than `df` holds.
    # bools, ints: the true/false and int columns the code knows to hold a blank (grid_kind).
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
                value = _fit(custom, grid_kind(s, bools, ints), s.dtype)
            except (ValueError, TypeError, OverflowError):
                if listed:
                    raise ValueError("Value '%s' does not fit column %s (%s)" % (_fit_text(custom), c, s.dtype))
                continue
            # A true/false column keeps None for its blanks, never a NaN.
            out[c] = s.where(s.notna(), value) if s.dtype == object else s.fillna(value)
        else:
            raise ValueError('Unknown technique for missing values: ' + str(technique))
    return out


def update_values(df, column, old, new, whole=False, boolean=False):
    # whole: an int column shown as float64 for its missing values; once none is left it is int64 again.
    # boolean: a true/false column shown as object for its missing values; once none is left it is bool again.
    # Lists of old and new values apply at once: each row's new value follows from the value it held before.
    s = df[column]
    if s.dtype.name == 'category':
        # The grid's category is a text to an update, which makes it a text column (whatever values it is given).
        s = s.astype(object).where(s.notna(), None)
    kind = grid_kind(s, [column] if boolean else (), [column] if whole else ())
    pairs = list(zip(old, new)) if isinstance(old, list) else [(old, new)]
    fitted = []
    for o, n in pairs:
        try:
            value = _fit(n, kind, s.dtype)
        except (ValueError, TypeError, OverflowError):
            raise ValueError("Value '%s' does not fit column %s (%s)" % (_fit_text(n), column, s.dtype))
        try:
            fitted.append((_fit(o, kind, s.dtype), value))
        except (ValueError, TypeError, OverflowError):
            continue
    if not fitted:
        return df
    out = df.copy()
    col = s.astype(object) if kind == 'b' else s
    taken = pd.Series(False, index=s.index)
    for old_value, value in fitted:
        hit = (s.isna() if old_value is None else (s == old_value)) & ~taken
        col = col.where(~hit, value)
        taken = taken | hit
    missing = col.isna()
    if kind == 'b':
        col = col.astype(bool) if not missing.any() else col.where(~missing, None)
    elif kind in 'iu' and not missing.any():
        col = col.astype(s.dtype if s.dtype.kind in 'iu' else 'int64')
    out[column] = col
    return out


DATE_FORMATS = ['%Y-%m-%d %H:%M:%S.%f', '%Y-%m-%d %H:%M:%S', '%Y-%m-%dT%H:%M:%S.%f', '%Y-%m-%dT%H:%M:%S',
                '%Y-%m-%d %H:%M', '%Y-%m-%dT%H:%M', '%Y-%m-%d', '%m/%d/%Y %H:%M:%S', '%m/%d/%Y %H:%M', '%m/%d/%Y',
                '%d.%m.%Y %H:%M:%S', '%d.%m.%Y', '%Y/%m/%d %H:%M:%S', '%Y/%m/%d', '%d-%b-%Y', '%d %B %Y',
                '%B %d, %Y', '%b %d, %Y']


def change_column_type(df, column, type_word, boolean=False):
    # boolean: a true/false column shown as object for its missing values (grid_kind).
    s = df[column]
    if s.dtype.name == 'category':
        # A category (a join's _merge) converts as its texts, as the grid's does.
        s = s.astype(object)
    kind = grid_kind(s, [column] if boolean else ())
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
    elif word == 'decimal':
        conv = conv.astype('float64', copy=False)  # over no rows to_numeric gives int64
    elif word == 'text':
        conv = conv.astype(object, copy=False)  # over no rows map() keeps a number column's kind
    out[column] = conv
    return out


def categorical_map(df, column, suffix, values=None):
    # values: every distinct value of the column in order, when `df` holds only some of its rows. Each value's
    # code is its place among them (timestamps and numbers compared as values, not as Python objects), a blank's -1.
    s = df[column]
    values = sorted(s.dropna().unique()) if values is None else values
    width = 'int8' if len(values) < 127 else 'int16' if len(values) < 32767 else 'int32'
    kinds = pd.Index(values, dtype=s.dtype if s.dtype.kind in 'Mmf' else None)
    mapped = pd.Series(pd.Categorical(s, categories=kinds).codes, index=s.index).astype(width)
    target = column + suffix
    out = df.copy()
    same = [c for c in out.columns if c.lower() == target.lower()]
    if same:
        out[same[0]] = mapped
        return out.rename(columns={same[0]: target})
    out[target] = mapped
    return out


def split_texts(s, whole=False):
    return s.map(lambda v: None if isna(v) else _text(int(v) if whole else v))


def split_column(df, column, delimiter, splits=None, count=None, whole=False):
    # count: the number of parts over every row, when `df` holds only some of them. whole: an int column shown as
    # float64 for its blanks, split by the text of its whole numbers as the grid's.
    if not delimiter:
        raise ValueError('The split delimiter is empty')
    s = split_texts(df[column], whole)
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


def check_join_names(left_columns, right_columns, tech, left_key, right_key, suffix, summary):
    # The joined frame's names as the grid makes them, and its refusals in its words: pandas would add _x and
    # _y to a name both sides hold, or give two columns of one name.
    lcols = [c for c in left_columns if c != _ROW]
    rcols = [c for c in right_columns if c != _ROW]
    if tech != 'cross':
        if not left_key:
            raise ValueError('Please select left worksheet column to join on')
        if not right_key:
            raise ValueError('Please select right worksheet column to join on')
        for key, columns in ((left_key, lcols), (right_key, rcols)):
            if key not in columns:
                raise ValueError('Column not found: %s' % key)
    merge_keys = tech != 'cross' and left_key == right_key
    lower = {c.lower() for c in lcols}
    names = list(lcols)
    for c in rcols:
        if merge_keys and c == right_key:
            continue
        if c.lower() in lower:
            if not suffix:
                raise ValueError('Columns %s are in both worksheets; a suffix for the right one is needed' % c)
            c = c + suffix
        names.append(c)
    check_new_names([], names + (['_merge'] if summary else []))


def key_family(s):
    # The grid joins keys of one family: numbers and true/false values, texts, naive date-times, zoned ones,
    # durations. A column's kind tells it (a float column is a number one whatever it holds, blanks alone too, as
    # the grid's); an object column's is its first value's; None where nothing tells (blanks alone, a category).
    k = s.dtype.kind
    if k in 'iufb':
        return 'number'
    if k == 'M':
        return 'zoned' if s.dt.tz is not None else 'date'
    if k == 'm':
        return 'span'
    if k != 'O':
        return None
    v = _first_value(s)
    if isinstance(v, (bool, int, float, np.bool_, np.integer, np.floating)):
        return 'number'
    if isinstance(v, str):
        return 'text'
    if isinstance(v, pd.Timestamp):
        return 'zoned' if v.tz is not None else 'date'
    if isinstance(v, pd.Timedelta):
        return 'span'
    return None


def check_join_keys(left_family, right_family, left_key, left_dtype, right_key, right_dtype):
    if left_family is not None and right_family is not None and left_family != right_family:
        raise TypeError('Cannot join column %s (%s) with column %s (%s)' % (left_key, left_dtype, right_key, right_dtype))


def join(left, right, technique, left_key, right_key, suffix, summary, made_up=False):
    # made_up: Dask's frames of made-up values (its meta), whose object columns tell no kind.
    tech = technique.strip().lower()
    if tech not in ('left', 'right', 'inner', 'outer', 'cross'):
        raise ValueError('Unknown join technique: ' + technique)
    check_join_names(left.columns, right.columns, tech, left_key, right_key, suffix, summary)
    if tech != 'cross' and not made_up:
        check_join_keys(key_family(left[left_key]), key_family(right[right_key]), left_key, left[left_key].dtype, right_key, right[right_key].dtype)
    lcols = [c.lower() for c in left.columns]
    if tech == 'cross':
        renamed = {c: c + suffix for c in right.columns if c.lower() in lcols}
        out = left.reset_index(drop=True).merge(right.reset_index(drop=True).rename(columns=renamed), how='cross')
        if summary:
            out['_merge'] = pd.Categorical(['both'] * len(out), categories=['left_only', 'right_only', 'both'])
        return out
    merge_keys = left_key == right_key
    renamed = {c: c + suffix for c in right.columns if c.lower() in lcols and not (merge_keys and c == right_key)}
    r = right.rename(columns=renamed) if renamed else right
    right_name = renamed.get(right_key, right_key)
    # The grid's columns: the left side's, then the right side's (pandas moves a merged key when a side is empty).
    columns = list(left.columns) + [renamed.get(c, c) for c in right.columns if not (merge_keys and c == right_key)]
    sides = _join_key_sides(left, right, tech, left_key, right_key, right_name)
    left, r, truths = numbers_beside_truths(left, r, left_key, right_name, made_up)
    # Rows in the grid's order: the kept side first, matches in the other side's order. A left or right merge
    # gives that order itself; an inner one groups the rows by key (in the order keys first appear on the
    # left) and keeps each left row's matches together in the right's order, so only the left positions are
    # put back; an outer one is ordered by key, then both sides' positions.
    lpos, rpos = '__vnt_left_row', '__vnt_right_row'
    if tech in ('inner', 'outer'):
        left = left.assign(**{lpos: np.arange(len(left))})
    if tech == 'outer':
        r = r.assign(**{rpos: np.arange(len(r))})
    if merge_keys:
        out = left.merge(r, how=tech, on=left_key, indicator=summary)
    else:
        out = left.merge(r, how=tech, left_on=left_key, right_on=right_name, indicator=summary)
    out = truths_back(join_key_kinds(out, sides), truths)
    if tech == 'inner':
        positions = out.pop(lpos).to_numpy()
        if len(positions) > 1 and not (positions[1:] >= positions[:-1]).all():
            out = out.take(np.argsort(positions, kind='stable'))
    elif tech == 'outer':
        key = JOIN_KEY if not merge_keys else left_key
        if not merge_keys:
            out[key] = joined_key(out, left_key, right_name)
        out = out.sort_values([key, lpos, rpos], kind='mergesort', na_position='last')
        out = out.drop(columns=[lpos, rpos] + ([key] if not merge_keys else []))
    if list(out.columns[:len(columns)]) != columns:
        out = out[columns + [c for c in out.columns if c not in columns]]
    if summary:
        merged = out.pop('_merge')
        out['_merge'] = pd.Categorical(merged, categories=['left_only', 'right_only', 'both'])
    # A new index rather than reset_index, which would copy every column once more.
    out.index = pd.RangeIndex(len(out))
    return out


JOIN_KEY = '__vnt_join_key'


def joined_key(out, left_key, right_name):
    # An outer join of keys of other names is ordered by the key of either side, as the grid's coalesce.
    l, r = out[left_key], out[right_name]
    if l.dtype != r.dtype or l.dtype.name == 'category':
        l, r = l.astype(object), r.astype(object)
    return l.where(l.notna(), r)


def _join_key_sides(left, right, tech, left_key, right_key, right_name):
    # The key columns whose values one side alone gives (the left key of a left or inner join, the right key of
    # a right or inner one, when not merged) and that side's kind: pandas makes a key of a bool and an object
    # side object (over no rows a bool one, where the grid's key is the kept side's true/false column with a
    # blank), and an int and a float side float, where the grid keeps each side's column as it was.
    # A number key merged from both sides is of both sides' kind, as the grid's coalesce of them: pandas gives a
    # right join's the right side's kind (int64 beside a float64 left key).
    sides = {}
    if tech in ('left', 'inner'):
        sides[left_key] = left[left_key].dtype
    if tech in ('right', 'inner') and right_name != left_key:
        sides[right_name] = right[right_key].dtype
    elif tech == 'right' and left[left_key].dtype.kind in 'iuf' and right[right_key].dtype.kind in 'iuf':
        sides[left_key] = np.result_type(left[left_key].dtype, right[right_key].dtype)
    return {c: t for c, t in sides.items() if t.kind in 'biufO'}


def numbers_beside_truths(left, right, left_key, right_name, made_up=False):
    # The grid joins a number key with a true/false one (true is 1); pandas refuses to merge a number column with
    # an object one (a true/false column with a blank): that side meets the other as 1.0, 0.0 and NaN, and its
    # own column is true/false again after (truths_back), unless it is the merged key. Made-up values (Dask's
    # meta) tell no kind: blanks.
    def numbers(s):
        return pd.Series(np.nan, index=s.index) if made_up else s.astype('float64')
    lt, rt = left[left_key].dtype, right[right_name].dtype
    back = [] if left_key == right_name else None
    if lt == object and rt.kind in 'iuf' and (made_up or key_family(left[left_key]) in ('number', None)):
        return left.assign(**{left_key: numbers(left[left_key])}), right, [left_key] if back is None else back
    if rt == object and lt.kind in 'iuf' and (made_up or key_family(right[right_name]) in ('number', None)):
        return left, right.assign(**{right_name: numbers(right[right_name])}), [right_name] if back is None else back
    return left, right, []


def truths_back(out, columns):
    for c in columns:
        v = out[c]
        out[c] = v.astype(object).where(v.notna(), None).map(lambda x: x if x is None else bool(x))
    return out


def join_key_kinds(out, sides):
    changed = {c: t for c, t in sides.items() if c in out.columns and out[c].dtype != t}
    return out.astype(changed) if changed else out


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


def run_code(df, code, name, bools=()):
    # The step's code as written, compiled and run in a namespace of its own, as the worker runs it; handed the
    # frame as the worker's runner hands it: a true/false column without a blank as bool (bools: those the code
    # knows to be true/false, a frame of no rows holding no value to tell).
    ns = {'__name__': '__vnt_code__', '__builtins__': __builtins__}
    exec(compile(code, '<step code>', 'exec'), ns)
    fn = ns.get(name)
    if not callable(fn):
        raise NameError('function %r is not defined by the code' % name)
    known = [c for c in df.columns if df[c].dtype == object and not df[c].isna().any() and grid_kind(df[c], bools) == 'b']
    if known:
        df = df.astype({c: bool for c in known})
    result = fn(df)
    if not isinstance(result, pd.DataFrame):
        raise TypeError('%s() must return a pandas DataFrame, not %s' % (name, type(result).__name__))
    return as_the_grid_reads(result)


def as_the_grid_reads(result):
    # The frame custom code returns, in the kinds the grid reads it back in (the worker's runner writes it out by
    # kind): an object column of True and False alone is true/false, a category its texts, a zoned date-time in
    # UTC; names are texts, and two of one name are refused.
    names = [str(c) for c in result.columns]
    if len(set(names)) != len(names):
        twice = next(n for i, n in enumerate(names) if n in names[:i])
        raise ValueError('the returned DataFrame has two columns named %r' % twice)
    changed = {}
    for i, name in enumerate(names):
        s = result.iloc[:, i]
        if s.dtype == object:
            present = s.notna()
            if len(s) and present.all() and all(isinstance(v, (bool, np.bool_)) for v in s):
                changed[i] = s.astype(bool)
        elif isinstance(s.dtype, pd.CategoricalDtype):
            changed[i] = s.astype(object).where(s.notna(), None)
        elif getattr(s.dtype, 'tz', None) is not None and str(s.dtype.tz) != 'UTC':
            changed[i] = s.dt.tz_convert('UTC')
    if not changed and names == list(result.columns):
        return result
    out = result.copy()
    out.columns = names
    for i, values in changed.items():
        out[names[i]] = values
    return out
