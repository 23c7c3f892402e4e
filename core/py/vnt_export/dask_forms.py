# Dask: every step on the cluster. The frame carries its order as a hidden column (partition number, then
# place in it), renumbered after each step that moves rows; steps that reorder sort by it last, so equal keys
# keep the grid's order.

import os

import numpy as np
import pandas as pd

from ._common import (col_sum_subject, column_total, exact_column, int_aggregate, int_parts, int_results, int_spread_sums, int_top, int_zscores, _is_series, isna,
                      _put_together, _text, _totals)
from .readers import (_bucket_spec, csv_read_args, source_names, _quote_after_blank, read_csv, database_ranges, database_row_count, _db_spec, pin_types,
                      read_bucket_object, read_database_range, _unmarked_utf16)
from .steps import (categorical_map, check_group_aggregates, exact_prod, group_by, _group_names, _group_numbers, group_sums, handle_missing, _is_text_extreme,
                    join, right_frame, split_column, _whole_sums, _worked_out)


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
    import tempfile
    folder = os.path.dirname(os.path.abspath(here))
    with tempfile.TemporaryDirectory() as scratch:
        package = os.path.join(folder, 'vnt_export')
        if os.path.isfile(os.path.join(package, '__init__.py')):
            client.upload_file(_package_zip(package, scratch))
    for name in ('vnt_models.py', os.path.basename(here)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            client.upload_file(path)


def _package_zip(package, scratch):
    # A worker takes a package as one zip, which it puts on its path. Its bytes depend on the files alone: a
    # worker that had the zip already reads the new one in its place.
    import zipfile
    path = os.path.join(scratch, 'vnt_export.zip')
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_STORED) as z:
        for name in sorted(os.listdir(package)):
            if name.endswith('.py'):
                with open(os.path.join(package, name), 'rb') as f:
                    z.writestr(zipfile.ZipInfo('vnt_export/' + name, date_time=(1980, 1, 1, 0, 0, 0)), f.read())
    return path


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
    if _quote_after_blank(path, sep, encoding):
        # The blank before a quote is dropped from the text first, which this process reads whole.
        pdf = read_csv(path, columns, sep, encoding)
        parts = max(1, min(64, os.path.getsize(path) // max(int(blocksize or 1), 1) + 1))
        return number_rows(dd.from_pandas(pdf, npartitions=parts, sort=False))
    args = csv_read_args(columns, sep, encoding, source_names(path, columns, sep, encoding))
    # A block that starts no row (inside a line longer than itself, the file's last one say) reads its date
    # columns as empty texts, which Dask takes for dates that failed to parse: the texts are read and each
    # partition parses its own, as read_csv would have.
    dates = args.pop('parse_dates', [])
    if dates:
        args['dtype'] = dict(args['dtype'], **{name: object for name in dates})
    df = dd.read_csv(path, blocksize=csv_blocksize(path, encoding, _cluster_blocksize(path, blocksize)), **args)
    if dates:
        meta = df._meta.copy()
        for name, dtype in columns:
            if name in dates:
                meta[name] = pd.Series([], dtype=dtype, index=meta.index)
        df = df.map_partitions(_parse_dates, dates, meta=meta)
    return number_rows(df[[name for name, _ in columns]])


def _parse_dates(pdf, dates):
    pdf = pdf.copy()
    for name in dates:
        # read_csv's own conversion of a parse_dates column.
        pdf[name] = pd.to_datetime(pdf[name], errors='ignore')
    return pdf


def _cluster_blocksize(path, blocksize):
    # Blocks small enough that every thread of the cluster reads some (two each, so a slow one is shared out):
    # a file of a few blocks would leave most workers idle through every step after the read.
    try:
        from distributed import get_client
        threads = sum(w.get('nthreads', 1) for w in get_client().scheduler_info().get('workers', {}).values())
    except (ImportError, ValueError):
        return blocksize
    if not blocksize or threads <= 0:
        return blocksize
    blocksize = int(blocksize)
    return max(min(blocksize, os.path.getsize(path) // (2 * threads) + 1), min(blocksize, 4 << 20))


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
    held = _held(df)
    if held is None:
        return number_rows(_sorted(df, keys, asc))
    if df.npartitions > 1 and held.memory_usage(deep=True).sum().compute() <= _ONE_WORKER_SORT_BYTES:
        # A frame this small (a group-by's result, say) is sorted faster by one worker than by Dask's range
        # partitioning and shuffle; it is split again afterwards so later steps still run spread out.
        one = held.repartition(npartitions=1).map_partitions(_sort_part(keys, asc), meta=held._meta)
        return number_rows(one.repartition(npartitions=df.npartitions))
    return number_rows(_sorted(held, keys, asc))


# What one worker sorts alone: well under a worker's memory, however many the cluster has.
_ONE_WORKER_SORT_BYTES = 256 << 20


def _held(df):
    # Dask finds the key ranges by computing the frame once, and the sort computes it again: held on the
    # workers, every step before the sort (the reads, filters, joins) runs once instead of twice. None without
    # a cluster (Dask's own scheduler in this process has nothing to hold it on but the client).
    try:
        from distributed import get_client
        get_client()
    except (ImportError, ValueError):
        return None
    return df.persist()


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


# What each partition can sum up for a group and the partial results then combine; the others (median,
# skew, mad, text extremes) need each group's rows together.
_PARTIAL_AGGS = ('sum', 'mean', 'min', 'max', 'count', 'std', 'var', 'prod')


def dask_group_by(df, keys, aggs):
    # Dask's own tree of partial aggregates (split over several partitions when the frame is large) when every
    # aggregate has partial results; else the rows are sent by key to their group's partition, where the pandas
    # step aggregates each group whole: one road for any mix, with the pandas step's values.
    keys = list(keys)
    names = _group_names(keys, aggs)
    df = dask_finish(df).dropna(subset=keys)
    check_group_aggregates(df._meta, names)
    # Many groups make a result nearly as large as the rows: one result partition per two of them keeps
    # each as small as its input (one per 8 killed 1.5 GB workers at 50M rows of 1M keys).
    split = max(1, (df.npartitions + 1) // 2)
    if all(code in _PARTIAL_AGGS and not _is_text_extreme(df._meta, column, code) for column, code in names.values()):
        # Integer sums, means, deviations and variances from each group's exact count, sum and sum of squares
        # (_int_sums_aggregation: int64 while they fit, else Python integers), products as
        # the digits of the exact products of each part. exact: name -> (code, the result columns it is worked
        # out from).
        aggs, labels, exact = {}, {}, {}
        for name, (column, code) in names.items():
            integer = df._meta[column].dtype.kind in 'iu'
            if _worked_out(df._meta, column, code):
                aggs.setdefault(column, []).append(_int_sums_aggregation(code))
                labels.setdefault(column, []).append(name)
                continue
            if integer and code == 'prod':
                digits = '__vnt_digits_%d__' % len(exact)
                df = df.assign(**{digits: df[column]})
                aggs[digits], labels[digits] = [_exact_prod_aggregation()], [digits]
                exact[name] = (code, [digits])
                continue
            aggs.setdefault(column, []).append(code)
            labels.setdefault(column, []).append(name)
        out = df.groupby(keys, dropna=True, sort=False).agg(aggs, split_out=split)
        # Dask orders the result by input column, then by aggregation code, as the mapping lists them.
        out.columns = [label for column in aggs for label in labels[column]]
        out = out.reset_index()
        if exact:
            out = out.map_partitions(_exact_totals, list(names), exact, meta=_exact_totals(out._meta, list(names), exact))
        else:
            out = out[keys + list(names)]
        out = _whole_sums(out, names, exact)
    else:
        # (Dask's own shuffle road for a median hands every aggregation to pandas by name, so the exact ones,
        # which are Dask aggregation objects, cannot go with it.)
        out = df.shuffle(on=keys, npartitions=split).map_partitions(group_by, keys, aggs, meta=group_by(df._meta, keys, aggs))
    return dask_sort(out, keys, [True] * len(keys))


_COUNT_BITS, _SQUARES_SPLIT = 40, 56


def _int_sums_chunk(squares):
    def chunk(g):
        # One partition's groups: their row counts, sums and (squares) sums of squares, exact: int64 while
        # they fit, else Python integers.
        values, size = g.obj.to_numpy(), g.size()
        totals, q = group_sums(_group_numbers(g), size.to_numpy(), values, squares, split=_SQUARES_SPLIT if squares else None)
        count = size.to_numpy().astype('int64')
        columns = [count, _exact_array(totals)]
        if squares:
            # Three columns, as Dask's own deviation sends (a fourth made every partial result a third larger):
            # the squares' part from 2**56 up rides in the count's column from 2**40 up. Both are plain sums
            # across partitions; only squares of values past about 3e8 have such a part.
            upper, lower = q
            if upper.dtype.kind == 'i' and int_top(upper) >= 2 ** (62 - _COUNT_BITS):
                upper = upper.astype(object)  # Python integers: shifted, it would wrap
            columns = [_exact_array(count + (upper << _COUNT_BITS)), columns[1], np.asarray(lower).astype('int64')]
        return tuple(pd.Series(c, index=size.index) for c in columns)
    return chunk


def _exact_array(totals):
    # int64 while every total fits, else Python integers.
    if isinstance(totals, np.ndarray) and totals.dtype.kind == 'i':
        return totals
    values = np.array(list(totals) + [None], dtype=object)[:-1]
    if all(-2 ** 63 <= v < 2 ** 63 for v in values):
        return values.astype('int64')
    return values


def _exact_group_sum(g):
    # The groups' sums of exact totals: in int64 when even the sum of them all in size stays below 2**62, else
    # as Python integers.
    v = g.obj
    if v.dtype.kind == 'i' and float(np.abs(v.to_numpy().astype('float64')).sum()) < 2.0 ** 62:
        return g.sum()
    levels = list(range(v.index.nlevels))
    return v.astype(object).groupby(level=levels, sort=False).sum()


def _int_sums_add(*parts):
    return tuple(_exact_group_sum(p) for p in parts)


def _exact_values(s):
    return s.to_numpy() if s.dtype.kind == 'i' else [int(v) for v in s.tolist()]


def _int_sums_finalize(code):
    def finalize(count, totals, lower=None):
        index, count, squares = count.index, _exact_values(count), None
        if lower is not None:
            count = np.asarray(count, dtype='int64' if isinstance(count, np.ndarray) else object)
            upper, count = count >> _COUNT_BITS, (count & ((1 << _COUNT_BITS) - 1)).astype('int64')
            squares = _put_together([upper, _exact_values(lower)], [1 << _SQUARES_SPLIT, 1])
        return pd.Series(int_results(code, np.asarray(count).astype('int64'), _exact_values(totals), squares), index=index)
    return finalize


def _int_sums_aggregation(code):
    # A group's exact sum, mean, var or std of integers (int_results): Dask's own sums of the values and their
    # squares wrap int64 (squares of values past about 3.04e9) and its deviation goes through floats.
    import dask.dataframe as dd
    squares = code in ('std', 'var')
    return dd.Aggregation('vnt_exact_' + code, _int_sums_chunk(squares), _int_sums_add, _int_sums_finalize(code))


def _prod_digits(values):
    return str(exact_prod(values.tolist()))


def _prod_of_digits(digits):
    try:
        return str(exact_prod(int(v) for v in digits))
    except ValueError:
        return '1'  # Dask infers the result's type from made-up texts ('foo')


def _exact_prod_aggregation():
    # A group's exact product, as its digits (pandas would squeeze large integers into uint64 or floats).
    import dask.dataframe as dd
    return dd.Aggregation('vnt_exact_prod', lambda g: g.agg(_prod_digits), lambda g: g.agg(_prod_of_digits))


def _exact_totals(part, order, exact):
    # The exact products of a partition of groups as the grid gives them: int64 while each fits, else floats,
    # each correctly rounded (the partitions holding such a group say so, and their union is float64).
    part = part.copy()
    for name, (_, columns) in exact.items():
        part[name] = exact_column([int(v) for v in part[columns[0]].tolist()])
    helpers = {c for _, columns in exact.values() for c in columns}
    keys = [c for c in part.columns if c not in order and c not in helpers]
    return part[keys + order]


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


def _int_part_sums(s, squares):
    if s.dtype.kind == 'f':
        s = s.dropna().astype('int64')  # an int column shown as float64 for its missing values
    return [len(s)] + [int(p.sum()) for p in int_parts(s.to_numpy(), squares)]


def _int_column_result(code, partition_sums, subject):
    # The partitions' sums added up as Python integers: no number of rows makes them wrap.
    totals = [sum(t) for t in zip(*partition_sums)]
    sums = [np.array([t], dtype=object) for t in totals[1:]]
    if code == 'sum':
        return column_total(_totals(sums)[1][0], subject)
    return int_aggregate(code, [totals[0]], sums)[0]


def _dask_int_aggregate(s, code, subject=None):
    # An integer column's sum, mean or deviation by int_aggregate (Dask's own would sum the values and their
    # squares in int64, which wraps past 2**63: squares of values past about 3.04e9); a sum as column_total
    # gives it.
    import dask
    sums = [dask.delayed(_int_part_sums)(p, code == 'std') for p in s.to_delayed()]
    return dask.delayed(_int_column_result)(code, sums, subject)


def _column_of(value, df):
    if _is_series(value):
        return value
    return pd.Series([value] * len(df), index=df.index)


def _pandas_aggregate(s, kind):
    if kind == 'zsums':
        return int_spread_sums(s.to_numpy()) if s.dtype.kind in 'iu' else None
    return {'sum': s.sum, 'mean': s.mean, 'median': s.median, 'std': s.std, 'min': s.min, 'max': s.max}[kind]()


def with_aggregates(df, specs, fn):
    # Column-wide values (sums, means, medians, deviations, extremes) as small aggregates of the cluster's
    # partitions, computed once and handed to each partition's step. A spec is (kind, argument) or, for a
    # COL_SUM, (kind, argument, {'column': its argument's name, 'whole': an int column shown as float64}).
    import dask
    values = []
    for kind, arg, *about in specs:
        about = about[0] if about else {}
        meta_col = _column_of(arg(df._meta), df._meta)
        col = df.map_partitions(lambda p, arg=arg: _column_of(arg(p), p), meta=meta_col)
        integer = meta_col.dtype.kind in 'iu' or about.get('whole', False)
        if kind == 'zsums':
            parts = [dask.delayed(int_spread_sums)(p) for p in col.to_delayed()] if meta_col.dtype.kind in 'iu' else []
            values.append(dask.delayed(_spread_sums_total)(parts) if parts else None)
        elif kind == 'median':
            values.append(_dask_median(col))
        elif kind in ('mean', 'std', 'sum') and integer:
            values.append(_dask_int_aggregate(col, kind, col_sum_subject(about.get('column'))))
        else:
            values.append(getattr(col, kind)())
    agg = dask.delayed(list)(values)
    meta = fn(df._meta, [_pandas_aggregate(_column_of(spec[1](df._meta), df._meta), spec[0]) for spec in specs])
    return df.map_partitions(fn, agg, meta=meta)


def _spread_sums_total(parts):
    return tuple(sum(t) for t in zip(*parts))


def zscore_with(x, mean, sd, sums=None):
    if sums is not None and _is_series(x) and x.dtype.kind in 'iu':
        return pd.Series(int_zscores(x.to_numpy(), sums), index=x.index)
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
