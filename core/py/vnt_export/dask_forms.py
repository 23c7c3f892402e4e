# Dask: every step on the cluster. The frame carries its order as a hidden column (partition number, then
# place in it), renumbered after each step that moves rows; steps that reorder sort by it last, so equal keys
# keep the grid's order.

import os
import sys
import types

import numpy as np
import pandas as pd

from ._common import (col_sum_subject, column_total, exact_column, int_aggregate, int_parts, int_results, int_spread_sums, int_top, int_zscores, _is_series, isna,
                      _put_together, _totals)
from .readers import (_bucket_spec, booleans_back, single_byte, csv_read_args, times_to_microseconds, zoned_to_utc, source_names, _quote_after_blank, read_csv, database_ranges, database_row_count, _db_spec, pin_types,
                      read_bucket_object, read_database_range, _unmarked_utf16)
from .steps import (SKEW_NOISE, infinite_totals, categorical_map, check_group_aggregates, check_join_keys, check_join_names, check_one_hot, exact_prod, group_by, _group_names, _group_numbers, group_sums, scaled_variance, handle_missing, _is_text_extreme,
                    join, JOIN_KEY, joined_key, join_key_kinds, _join_key_sides, key_family, truths_back, right_frame, split_column, split_texts, _text_extreme, _whole_sums,
                    _worked_out)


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
    # A frame handed in by the flow (or as pandas) takes its row numbers here. `here` is left for callers that
    # still pass it: the helpers reach a cluster through dask_module.
    import dask.dataframe as dd
    df = host_frame(df)
    if isinstance(df, pd.DataFrame):
        df = dd.from_pandas(df.reset_index(drop=True), chunksize=1000000, sort=False)
    return df if ROW in df.columns else number_rows(df)


def dask_package():
    # This package under the name of its files' contents (shipping.package_name), for which its plain name then
    # stands in this process too. The tasks name what they call by module, and a cluster's workers may hold runs of
    # other versions of the package at the same time: under a name of its own contents no two ever meet.
    import importlib
    from . import shipping
    plain = __name__.rpartition('.')[0]
    if plain.startswith(shipping.PREFIX):
        return sys.modules[plain]
    folder = os.path.dirname(os.path.abspath(__file__))
    files = {}
    for file in sorted(os.listdir(folder)):
        if file.endswith('.py'):
            with open(os.path.join(folder, file), 'rb') as f:
                files[file] = f.read()
    name = shipping.package_name(files)
    shipping.acquire(name, files, folder, 'client')
    # Imported afresh as the plain package was (a tool that runs several folders forgets it between them).
    for module in list(sys.modules):
        if module == name or module.startswith(name + '.'):
            del sys.modules[module]
    package = importlib.import_module(name)
    for module in list(sys.modules):
        if module == name or module.startswith(name + '.'):
            sys.modules[plain + module[len(name):]] = sys.modules[module]
    return package


_CLUSTER_COPY = '__vnt_cluster__'


def dask_module(ns):
    # The worksheet module whose globals are `ns`, as it runs on a distributed cluster; None when there is no
    # cluster (Dask's own scheduler runs in this process) or `ns` is that module already. The package goes to the
    # cluster's workers under its name (dask_package), and the run goes on in a copy of the module: the copy is
    # nowhere importable, so its functions travel with the tasks by value, and the workers import nothing by the
    # worksheet's module name either.
    if ns.get(_CLUSTER_COPY):
        return None
    try:
        from distributed import get_client
        client = get_client()
    except (ImportError, ValueError):
        return None
    package = dask_package()
    _ship(client, package.__name__)
    name = ns.get('__name__')
    module = sys.modules.get(name) if name != '__main__' else None
    if module is None or vars(module) is not ns:
        # A notebook's or a script's own namespace: its functions travel by value already.
        ns['vx'] = package
        return None
    here = os.path.abspath(ns['__file__'])
    with open(here, 'rb') as f:
        code = compile(f.read(), here, 'exec', dont_inherit=True)
    copy = types.ModuleType(name + '.on_cluster')
    copy.__file__ = here
    path = list(sys.path)
    exec(code, vars(copy))
    if sys.path[1:] == path:
        del sys.path[0]  # the module's own line that put its folder on the path, run again
    # Values set on the module from outside (a partition size, a step replaced) hold in the copy too.
    for k, v in list(ns.items()):
        if k.startswith('__') or isinstance(v, types.ModuleType) or getattr(v, '__module__', None) == name:
            continue
        vars(copy)[k] = v
    copy.vx = package
    vars(copy)[_CLUSTER_COPY] = True
    return copy


def _ship(client, name):
    # The package `name` held on every worker of the client's cluster (once per client), and taken away there
    # when the client has gone.
    from . import shipping
    held = shipping.held(name)
    with held.lock:
        if client.id in held.clients:
            return
        import cloudpickle
        cloudpickle.register_pickle_by_value(shipping)  # the plugins' code: the workers have none of the package
        on_workers, client_gone = shipping.plugins()
        try:
            client.register_scheduler_plugin(client_gone(client.id), name=shipping.client_plugin_name(client.id), idempotent=True)
        except ValueError:
            pass  # a scheduler that takes no plugins: the package stays on the workers until they restart
        plugin = on_workers(name, held.files, held.origin, client.id)
        client.register_worker_plugin(plugin, name=plugin.name)
        held.clients.add(client.id)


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


def dask_rows(df, fn, *args, made=None):
    # The frame's kinds are those the step makes of rows, not of none: over no rows pandas makes a formula of
    # literals alone float64, and an IF or a comparison object. A partition of no rows takes them too, so the
    # steps after it see one kind in every partition. made: the column a formula makes, of one kind over the
    # whole frame where it is of an int or true/false kind (a blank of its values makes it float64 or object).
    return _dask_rows(df, fn, args, made=made)


def _dask_rows(df, fn, args, columns=(), made=None):
    # columns: those the step may leave blank in some partitions and not in others (a value update, a type
    # change), decided over the whole frame whatever the made-up rows tell.
    meta = fn(df._meta, *args)  # refuses what the step refuses, before any row is read
    try:
        rows = fn(df._meta_nonempty, *args)
        if list(rows.columns) == list(meta.columns):
            # A column of an int or true/false kind over no rows that the made-up rows leave blank alone (DATE_DIFF
            # of a TO_DATE that reads nothing) keeps that kind: a blank of rows says nothing of it. It is of one
            # kind over the whole frame below, widened where a blank is.
            kept = [c for c in rows.columns if c != ROW and meta[c].dtype.kind in 'biu' and rows[c].dtype != meta[c].dtype and
                    (c in columns or (made is not None and c.lower() == made.lower())) and bool(rows[c].isna().all())]
            meta = rows.iloc[:0].astype({c: meta[c].dtype for c in kept}) if kept else rows.iloc[:0]
    except Exception:
        pass
    kinds = tuple(meta.dtypes.items())  # (a frame among the arguments would be taken for a partitioned one)
    out = df.map_partitions(_rows_part, fn, kinds, *args, meta=meta)
    columns = [c for c in columns if c in meta.columns]
    if made is not None:
        columns += [c for c in meta.columns if c.lower() == made.lower() and meta[c].dtype.kind in 'biu']
    varying = list(dict.fromkeys(columns + _kinds_by_blanks(df, fn, args, meta)))
    return _of_whole_columns(out, varying) if varying else out


def _rows_part(part, fn, kinds, *args):
    if len(part):
        return fn(part, *args)
    return pd.DataFrame({c: pd.Series(dtype=t, index=part.index[:0]) for c, t in kinds}, index=part.index[:0])


def _made_up_blanks(rows):
    # The made-up rows with a blank in the first row, and in every row, of each column that can hold one: an int
    # or true/false column holds none (its partitions are of one kind).
    some, every = rows.copy(), rows.copy()
    first = np.arange(len(rows)) != 0
    for c in rows.columns:
        s = rows[c]
        if c == ROW or s.dtype.kind in 'biu':
            continue
        other = None if s.dtype == object else np.nan
        some[c] = s.where(first, other)
        every[c] = s.where(np.zeros(len(rows), dtype=bool), other)
    return some, every


def _kinds_by_blanks(df, fn, args, meta):
    # The columns a row-wise step makes whose kind follows the blanks a partition holds (a formula's whole
    # numbers int64 where it holds none, float64 where it does; a text test bool or object), told by the step
    # over made-up rows with blanks and without. Each takes one kind over the whole frame (_of_whole_columns),
    # as the grid's column has one. A step that refuses blank made-up rows: the columns it makes of an int or
    # true/false kind.
    rows = df._meta_nonempty
    made = [c for c in meta.columns if c != ROW and (c not in df._meta.columns or df._meta[c].dtype != meta[c].dtype)]
    varying = []
    for variant in _made_up_blanks(rows):
        try:
            got = fn(variant, *args)
        except Exception:
            varying += [c for c in made if meta[c].dtype.kind in 'biu']
            continue
        varying += [c for c in meta.columns if c != ROW and c in got.columns and got[c].dtype != meta[c].dtype]
    return list(dict.fromkeys(varying))


def _with_blank(dtype):
    # The kind a column of `dtype` is once it holds a blank, as pandas holds the grid's column.
    return np.dtype('float64') if dtype.kind in 'iu' else np.dtype(object) if dtype.kind == 'b' else dtype


def _of_whole_columns(out, columns):
    # Each of `columns` of one kind in every partition and in the frame's kinds: the kind of rows, widened
    # (int64 to float64, bool to object) where a blank is anywhere in the column, as the grid's whole column is.
    # Dask's partitions would else keep kinds of their own, and a frame of no rows take the first one's. Every
    # partition finishes first, once for these columns, and is held for the steps after (on the workers, or
    # without a cluster in this process, which gathers the result anyway): else every step before ran twice.
    out = out.persist()
    blank = out[list(columns)].isna().any().compute()
    kinds, widen = {}, []
    for c in columns:
        of_rows = out._meta[c].dtype
        if of_rows.kind in 'biu':
            kinds[c] = _with_blank(of_rows) if bool(blank[c]) else of_rows
        elif bool(blank[c]):
            widen.append(c)  # made-up rows told no kind of rows: each partition's own, widened
    if not kinds and not widen:
        return out
    return out.map_partitions(_in_kinds, kinds, widen, meta=out._meta.astype(kinds))


def _of_union_kinds(out, columns):
    # Each of `columns` in the kind of every partition's put together (int64 and float64 as float64), in every
    # partition and in the frame's kinds. Every partition finishes first, held as _of_whole_columns holds it.
    if not columns:
        return out
    import dask
    out = out.persist()
    parts = [k for k in dask.compute(*[_delayed(_part_kinds)(p, columns) for p in out.to_delayed()]) if k]
    from pandas.core.dtypes.cast import find_common_type  # pandas' own rule for putting kinds together
    kinds = {c: find_common_type([p[c] for p in parts] + [out._meta[c].dtype]) for c in columns}
    kinds = {c: t for c, t in kinds.items() if t != out._meta[c].dtype or any(p[c] != t for p in parts)}
    if not kinds:
        return out
    return out.map_partitions(_in_kinds, kinds, meta=out._meta.astype(kinds))


def _part_kinds(part, columns):
    # The kinds of a partition holding rows (an empty one was given the frame's).
    return {c: part[c].dtype for c in columns} if len(part) else {}


def _in_kinds(part, kinds, widen=()):
    changed = {c: t for c, t in kinds.items() if part[c].dtype != t and _holds_as(part[c], t)}
    changed.update({c: _with_blank(part[c].dtype) for c in widen if part[c].dtype.kind in 'biu'})
    return part.astype(changed) if changed else part


def _holds_as(s, kind):
    # Whether the values of `s` are those of `kind` (an int or true/false one takes no blank and no other value).
    if kind.kind in 'iu' and s.dtype.kind == 'f':
        x = s.to_numpy()
        return bool(np.isfinite(x).all() and (np.floor(x) == x).all())
    if kind.kind == 'b' and s.dtype == object:
        return bool(s.map(lambda v: isinstance(v, (bool, np.bool_))).all())
    return True


def dask_type_change(df, fn, column, type_word):
    # A column changed to Integer or Boolean is int64 or bool where no row is blank, else float64 or object, as
    # the grid's is over the whole frame: each partition takes the whole column's kind (one whose blanks all sit in
    # partitions a later filter empties would else be bool, where the grid's stays object). A value that does not
    # convert stops the run as on one frame.
    if type_word.strip().lower() not in ('integer', 'boolean'):
        return dask_rows(df, fn)
    return dask_widened(df, fn, column, True)


def dask_widened(df, fn, column, widened):
    # A step that may leave blanks in an int or true/false column (a value update, a type change) in some
    # partitions and not in others: every partition takes the kind of the whole column (int64 or bool without a
    # blank anywhere, else float64 or object), as the grid's, and so do the frame's kinds. widened: the column
    # held blanks before the step.
    if not widened and df._meta[column].dtype.kind not in 'biu':
        return dask_rows(df, fn)
    return _dask_rows(df, fn, (), [column])


def dask_gather(df, fn):
    # Only for the steps that need every row in one pandas frame; the frame comes back numbered.
    import dask.dataframe as dd
    n = max(df.npartitions, 1)
    pdf = dask_finish(df).compute().reset_index(drop=True)
    return number_rows(dd.from_pandas(fn(pdf).reset_index(drop=True), npartitions=n, sort=False))


def csv_blocksize(path, encoding, blocksize):
    # Dask splits a text file at line breaks: a file where a quoted field holds one (or whose encoding is not
    # a superset of ASCII) is read as one block.
    if encoding.replace('_', '-').lower() not in ('utf-8', 'utf-8-sig', 'ascii', 'latin-1', 'iso-8859-1',
                                                   'iso-8859-15') and not single_byte(encoding):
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


def _utf16_order(path, encoding):
    # The byte order of a UTF-16 file ('utf-16-le' or '-be') and the length of its byte order mark; None for
    # any other encoding.
    name = (encoding or '').replace('_', '-').lower()
    if name in ('utf-16-le', 'utf-16le'):
        return 'utf-16-le', 0
    if name in ('utf-16-be', 'utf-16be'):
        return 'utf-16-be', 0
    if name != 'utf-16':
        return None
    with open(path, 'rb') as f:
        mark = f.read(2)
    # A marked file ('utf-16' is only passed on for one): its mark says the order.
    if mark == b'\xfe\xff':
        return 'utf-16-be', 2
    return 'utf-16-le', 2 if mark == b'\xff\xfe' else 0


def _utf16_units(block, order):
    return np.frombuffer(block, dtype='>u2' if order == 'utf-16-be' else '<u2', count=len(block) // 2)


def _utf16_breaks_quoted(path, order, start):
    # Whether a line break stands inside a quoted field, counted in whole units.
    odd = False
    with open(path, 'rb') as f:
        f.seek(start)
        while True:
            block = f.read(1 << 20)
            if not block:
                return False
            if not odd and b'"' not in block:  # every quote unit holds the byte 0x22
                continue
            u = _utf16_units(block, order)
            quotes = np.cumsum(u == 34, dtype=np.int32) + (1 if odd else 0)
            if np.any(quotes[u == 10] % 2 == 1):
                return True
            odd = bool(quotes[-1] % 2) if len(quotes) else odd


def _utf16_block_ends(path, order, start, blocksize):
    # Block ends just past a line break unit, near each multiple of the block size: Dask's own split looks for
    # the byte 0x0A, which cuts a unit in two (and its byte sample is cut the same way).
    size = os.path.getsize(path)
    if not blocksize or size - start <= blocksize:
        return [size]
    step = max(2, int(blocksize) // 2 * 2)
    probe = min(1 << 16, max(4096, step))  # bytes read at a time looking for the break: a small block reads little
    ends = []
    with open(path, 'rb') as f:
        pos = start + step
        while pos < size:
            f.seek(pos)
            found = None
            at = pos
            while found is None:
                block = f.read(probe)
                if len(block) < 2:
                    break
                hits = np.flatnonzero(_utf16_units(block, order) == 10)
                if len(hits):
                    found = at + 2 * int(hits[0]) + 2
                at += len(block) // 2 * 2
                f.seek(at)
            if found is None or found >= size:
                break
            ends.append(found)
            pos = found + step
    ends.append(size)
    return ends


def _utf16_part(start, end, first, path, order, args, head=b''):
    # One block as UTF-8 text for pandas' reader, the header line first (which `names` replaces): a later block
    # is given `head`, the file's header line, as Dask's own reader gives it, since pandas refuses a block whose
    # lines all have fewer fields than the names ("Too many columns specified": a short last line alone).
    with open(path, 'rb') as f:
        f.seek(start)
        data = f.read(end - start)
    import io
    a = dict(args, encoding='utf-8')
    a.pop('encoding_errors', None)
    return pd.read_csv(io.BytesIO((b'' if first else head) + data.decode(order).encode('utf-8')), **a)


def _utf16_head(path, order, start):
    # The header line (up to and with its line break unit) as UTF-8; a block list of more than one means no
    # quoted field holds a break, so the header line ends at the first.
    with open(path, 'rb') as f:
        f.seek(start)
        data = b''
        while True:
            block = f.read(1 << 16)
            if len(block) < 2:
                break
            data += block
            hits = np.flatnonzero(_utf16_units(data, order) == 10)
            if len(hits):
                data = data[:2 * int(hits[0]) + 2]
                break
    return data[:len(data) // 2 * 2].decode(order).encode('utf-8')


def _dask_read_utf16(path, args, order, mark, blocksize):
    import dask.dataframe as dd
    start = mark
    ends = _utf16_block_ends(path, order, start, blocksize)
    if len(ends) > 1 and _utf16_breaks_quoted(path, order, start):
        ends = ends[-1:]
    starts = [start] + ends[:-1]
    # The types from the first lines, as Dask's own reader takes them (each column's is pinned in `args`).
    head_end = _utf16_block_ends(path, order, start, 1 << 16)[0]
    meta = _utf16_part(start, head_end, True, path, order, dict(args, nrows=10)).iloc[:0]
    head = _utf16_head(path, order, start) if len(ends) > 1 else b''
    return dd.from_map(_utf16_part, starts, ends, [i == 0 for i in range(len(ends))], args=[path, order, args, head], meta=meta,
                       label='read-csv-utf16', enforce_metadata=False)


DASK_SAMPLE = 256000  # dd.read_csv's own sample of the file's head, in bytes


def csv_sample_bytes(path):
    # Dask reads its first rows from a sample of the file's head cut at the first line break past DASK_SAMPLE
    # bytes: one inside a quoted field (a wide file's long rows put the cut anywhere) leaves pandas the sample's
    # last record open ("EOF encountered while reading header"). The sample ends at the first break outside quotes.
    odd, at = False, 0
    with open(path, 'rb') as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                return DASK_SAMPLE
            a = np.frombuffer(block, dtype=np.uint8)
            quotes = np.cumsum(a == 34, dtype=np.int64) + (1 if odd else 0)
            ends = np.flatnonzero((a == 10) & (quotes % 2 == 0) & (np.arange(len(a)) + at >= DASK_SAMPLE - 1))
            if len(ends):
                return max(DASK_SAMPLE, int(ends[0]) + at)
            odd, at = bool(quotes[-1] % 2), at + len(block)


def dask_read_csv(path, columns, sep, encoding, blocksize, booleans=()):
    import dask.dataframe as dd
    encoding = _unmarked_utf16(path, encoding)
    if _quote_after_blank(path, sep, encoding):
        # The blank before a quote is dropped from the text first, which this process reads whole.
        pdf = read_csv(path, columns, sep, encoding, booleans)
        parts = max(1, min(64, os.path.getsize(path) // max(int(blocksize or 1), 1) + 1))
        return number_rows(dd.from_pandas(pdf, npartitions=parts, sort=False))
    args = csv_read_args(columns, sep, encoding, source_names(path, columns, sep, encoding))
    utf16 = _utf16_order(path, encoding)
    if utf16:
        df = _dask_read_utf16(path, args, utf16[0], utf16[1], _cluster_blocksize(path, blocksize))[[name for name, _ in columns]]
        if any(dtype.startswith('datetime64') for _, dtype in columns):
            meta = zoned_to_utc(df._meta.copy(), columns)
            df = df.map_partitions(lambda pdf: times_to_microseconds(zoned_to_utc(pdf, columns)), meta=meta)
        return number_rows(_booleans_back(df, booleans))
    # A block that starts no row (inside a line longer than itself, the file's last one say) reads its date
    # columns as empty texts, which Dask takes for dates that failed to parse: the texts are read and each
    # partition parses its own, as read_csv would have.
    dates = args.pop('parse_dates', [])
    if dates:
        args['dtype'] = dict(args['dtype'], **{name: object for name in dates})
    df = dd.read_csv(path, blocksize=csv_blocksize(path, encoding, _cluster_blocksize(path, blocksize)), sample=csv_sample_bytes(path), **args)
    if dates:
        meta = df._meta.copy()
        for name, dtype in columns:
            if name in dates:
                meta[name] = pd.Series([], dtype=dtype, index=meta.index)
        df = df.map_partitions(_parse_dates, dates, columns, meta=meta)
    df = df[[name for name, _ in columns]]
    if any(dtype.startswith('datetime64') for _, dtype in columns):
        df = df.map_partitions(times_to_microseconds, meta=df._meta)
    return number_rows(_booleans_back(df, booleans))


def _booleans_back(df, booleans):
    # Each partition takes its own words back as booleans (object, as the grid holds them with a missing value).
    booleans = [name for name in booleans or () if name in df.columns]
    return df.map_partitions(_part_booleans_back, booleans, meta=df._meta) if booleans else df


def _part_booleans_back(pdf, booleans):
    return booleans_back(pdf.copy(), booleans)


def _parse_dates(pdf, dates, columns):
    pdf = pdf.copy()
    for name in dates:
        # read_csv's own conversion of a parse_dates column.
        pdf[name] = pd.to_datetime(pdf[name], errors='ignore')
    return zoned_to_utc(pdf, columns)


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

# A group is worked out across partitions (_heavy_group_by) when it holds more rows than this and than a result
# partition of the shuffle would hold on average: the shuffle would send it whole to one worker.
HEAVY_GROUP_ROWS = 1 << 20


def dask_group_by(df, keys, aggs):
    # Dask's own tree of partial aggregates (split over several partitions when the frame is large) when every
    # aggregate has partial results; else the rows are sent by key to their group's partition, where the pandas
    # step aggregates each group whole: one road for any mix, with the pandas step's values. The groups too
    # large for one worker are kept out of that shuffle and worked out across partitions (_heavy_group_by).
    import dask.dataframe as dd
    keys = list(keys)
    names = _group_names(keys, aggs)
    df = dask_finish(df).dropna(subset=keys)
    check_group_aggregates(df._meta, names)
    floats = [k for k in keys if df._meta[k].dtype.kind == 'f']
    if floats:
        # One group of 0.0 and -0.0, as pandas' and the grid's: Dask sends the rows to partitions by a hash of the
        # key, which tells the two zeros apart.
        df = df.map_partitions(_one_zero, floats, meta=df._meta)
    # Many groups make a result nearly as large as the rows: one result partition per two of them keeps
    # each as small as its input (one per 8 killed 1.5 GB workers at 50M rows of 1M keys).
    split = max(1, (df.npartitions + 1) // 2)
    if all(code in _PARTIAL_AGGS and not _is_text_extreme(df._meta, column, code) for column, code in names.values()):
        out = _partial_group_by(df, keys, names, split)
    else:
        # (Dask's own shuffle road for a median hands every aggregation to pandas by name, so the exact ones,
        # which are Dask aggregation objects, cannot go with it.)
        meta = group_by(df._meta, keys, aggs)
        # Only the keys and the aggregated columns are moved.
        df = df[keys + [c for c in dict.fromkeys(column for column, _ in names.values()) if c not in keys]]
        held = _held(df)  # counted first, then grouped: the steps before run once
        df = df if held is None else held
        heavy = _heavy_keys(df, keys, split)
        light = df if heavy is None else df.map_partitions(_rows_of, keys, heavy, False, meta=df._meta)
        out = light.shuffle(on=keys, npartitions=split).map_partitions(group_by, keys, aggs, meta=meta)
        if heavy is not None:
            out = dd.concat([out, dd.from_pandas(_heavy_group_by(df, keys, names, heavy, meta), npartitions=1, sort=False)])
    # A sum or product past int64 makes the result partitions holding its group float64: the whole column is.
    out = _of_union_kinds(out, [name for name, (_, code) in names.items() if code in ('sum', 'prod') and out._meta[name].dtype.kind in 'iu'])
    kinds = {k: df._meta[k].dtype for k in keys}
    if any(t == object or out._meta[k].dtype != t or (t.kind in 'iu' and t.itemsize < 8) for k, t in kinds.items()):
        # Dask's own aggregates name the groups as pandas does: True and False of an object column as bools, small
        # ints as int64, a partition of no group's keys as objects. Each key keeps its column's kind.
        out = out.map_partitions(_as_kinds, kinds, meta=out._meta.astype(kinds))
    return dask_sort(out, keys, [True] * len(keys))


def _one_zero(part, columns):
    return part.assign(**{c: part[c] + 0.0 for c in columns})


def _as_kinds(part, kinds):
    return part.astype(kinds)


def _partial_group_by(df, keys, names, split, texts=False):
    # Integer sums, means, deviations and variances from each group's exact count, sum and sum of squares
    # (_int_sums_aggregation: int64 while they fit, else Python integers), products as the digits of the exact
    # products of each part; texts: a text's min and max with missing values left out (_text_extreme_aggregation).
    # exact: name -> (code, the result columns it is worked out from).
    aggs, labels, exact, infinite, squared = {}, {}, {}, {}, {}
    for name, (column, code) in names.items():
        integer = df._meta[column].dtype.kind in 'iu'
        if code in ('std', 'var') and df._meta[column].dtype.kind == 'f':
            infinite[name] = (column, code)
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
        if code == 'prod' and df._meta[column].dtype.kind == 'f':
            aggs.setdefault(column, []).append(_float_prod_aggregation())
        elif code in ('sum', 'mean') and df._meta[column].dtype.kind == 'f':
            aggs.setdefault(column, []).append(_float_sum_aggregation(code))
        elif code in ('std', 'var') and df._meta[column].dtype.kind == 'f':
            deviation = next((n for n, (c, k) in names.items() if c == column and k == 'std'), None)
            if code == 'var' and deviation is not None:
                squared[name] = deviation  # one pass for both: the variance is the deviation's square
                continue
            aggs.setdefault(column, []).append(_spread_aggregation(code))
        else:
            aggs.setdefault(column, []).append(_text_extreme_aggregation(code) if texts and _is_text_extreme(df._meta, column, code) else code)
        labels.setdefault(column, []).append(name)
    # Dask's deviation of a float group holding an infinity is a number: which infinities each group holds rides
    # beside it, as Dask's own sum of a derived column counting inf and -inf apart.
    flags = {column: '__vnt_infinities_%s__' % column for column in dict.fromkeys(column for column, _ in infinite.values())}
    if flags:
        df = df.map_partitions(_infinity_counts, flags, meta=_infinity_counts(df._meta, flags))
    for flag in flags.values():
        aggs[flag], labels[flag] = ['sum'], [flag]
    out = df.groupby(keys, dropna=True, sort=False, observed=True).agg(aggs, split_out=split)
    # Dask orders the result by input column, then by aggregation code, as the mapping lists them.
    out.columns = [label for column in aggs for label in labels[column]]
    out = out.reset_index()
    if squared:
        out = out.assign(**{name: out[deviation] ** 2 for name, deviation in squared.items()})
    if infinite:
        fixes = {name: (code, flags[column]) for name, (column, code) in infinite.items()}
        out = out.map_partitions(_infinite_results, fixes, meta=_infinite_results(out._meta, fixes))
        if exact:
            out = out.drop(columns=list(flags.values()))
    if exact:
        out = out.map_partitions(_exact_totals, list(names), exact, meta=_exact_totals(out._meta, list(names), exact))
    else:
        out = out[keys + list(names)]
    return _whole_sums(out, names, exact)


# A count of -inf as a multiple of this beside a count of inf below it, in one int64 sum per group.
_DOWN = 1 << 31


def _infinity_counts(part, flags):
    # Each value's count of inf, or of -inf as a multiple of _DOWN. The frame is copied shallow: the counts are
    # the only new columns.
    part = part.copy(deep=False)
    for column, flag in flags.items():
        values = part[column].to_numpy(dtype='float64')
        counts = (values == np.inf).astype('int64')
        counts[values == -np.inf] = _DOWN
        part[flag] = counts
    return part


def _infinities_held(counts):
    # 1: the group holds inf, 2: -inf, 3: both.
    counts = np.asarray(counts, dtype='int64')
    return (counts % _DOWN > 0).astype('int64') + 2 * (counts >= _DOWN).astype('int64')


def _infinite_results(part, fixes):
    # The sums and means of groups holding an infinity as the grid's (infinite_totals): that infinity, or a blank
    # for inf and -inf; their deviations and variances blank. fixes: name -> (code, its infinities' column). Only
    # the columns of a partition holding an infinity are written; the helper columns are left for the caller's
    # choice of columns.
    part = part.copy(deep=False)
    for name, (code, flag) in fixes.items():
        counts = part[flag].to_numpy()
        if not counts.any():
            continue
        held = _infinities_held(counts)
        value = part[name].to_numpy(dtype='float64', copy=True)
        if code in ('sum', 'mean'):
            value[held == 1], value[held == 2], value[held == 3] = np.inf, -np.inf, np.nan
        else:
            value[held != 0] = np.nan
        part[name] = value
    return part


def _plain_sums(g, sums, parts=False):
    # pandas' compensated group sum makes NaN of a group holding an infinity, and Dask's sum of the parts then
    # leaves it out: such a group's total is the grid's (infinite_totals), per part and for the parts put together.
    # sums: g.sum(), in the order of g's groups. parts: g holds partial sums, whose NaN (inf and -inf, or past the
    # float range) the group's total keeps.
    values = g.obj.to_numpy(dtype='float64')
    out = infinite_totals(values, lambda: _group_numbers(g), sums) if np.isnan(sums.to_numpy()).any() else sums
    if parts:
        lost = np.isnan(values)
        if lost.any():
            out = np.array(out, dtype='float64')
            out[_group_numbers(g)[lost]] = np.nan
    return out if out is sums else pd.Series(out, index=sums.index)


def _float_sum_aggregation(code):
    # A float group's sum or mean across partitions as the grid's plain sum: pandas' own per part and for the
    # parts put together, each group it makes NaN summed again (_plain_sums). No column beside it: Dask's own
    # sum and mean but for those few groups.
    import dask.dataframe as dd
    if code == 'sum':
        return dd.Aggregation('vnt_sum', lambda g: _plain_sums(g, g.sum()), lambda p: _plain_sums(p, p.sum(), True))
    return dd.Aggregation('vnt_mean', lambda g: (_plain_sums(g, g.sum()), g.count()),
                          lambda p, n: (_plain_sums(p, p.sum(), True), n.sum()), _mean_finalize)


def _mean_finalize(total, count):
    with np.errstate(invalid='ignore', divide='ignore'):
        return total / count.where(count > 0)


def _prod_chunk(g):
    p = g.prod()
    return p, p.isna().astype('int64')


def _prod_finalize(p, blank):
    return p.where(blank.to_numpy() == 0)


def _float_prod_aggregation():
    # A float group's product across partitions, NaN where a part's is (inf times 0): Dask's own product of the
    # parts leaves a NaN part out, as a missing value, and gives the others' product (1.0 for that part alone).
    import dask.dataframe as dd
    return dd.Aggregation('vnt_prod', _prod_chunk, lambda p, blank: (p.prod(), blank.sum()), _prod_finalize)


def _spread_chunk(g):
    # One partition's groups: their counts, means and variances as pandas works them out, each variance v with
    # an exponent e (the variance v * 4**e) for a group whose squares passed the float range (scaled_variance).
    count, mean, var = g.count(), g.mean(), g.var()
    exponent = pd.Series(np.zeros(len(var)), index=var.index)
    over = np.flatnonzero(np.isinf(var.to_numpy()))
    if len(over):
        values, group = g.obj.to_numpy(), _group_numbers(g)
        var = var.copy()
        for i in over:
            var.iloc[i], exponent.iloc[i] = scaled_variance(values[group == i])
    return count, mean, var, exponent


_SCALED_FROM = 2.0 ** 500  # means past this are put together scaled: their distances' squares could pass the range


def _spread_add(count, mean, var, exponent):
    # Partial counts, means and variances put together: each partial's squared distances from its own mean, then
    # from the whole group's mean, summed plainly (pandas' compensated group sum makes NaN of inf); all scaled by
    # 2**-E for the group's largest exponent E, so no square passes the range. A group of one partial keeps that
    # partial's values as they were.
    grouper = getattr(count, '_grouper', None)
    grouper = grouper if grouper is not None else count.grouper
    codes, index = _group_numbers(count), grouper.result_index  # the four are grouped alike
    n, m, v, e = (s.obj for s in (count, mean, var, exponent))
    k = len(index)
    n, m, v, e = n.to_numpy().astype('int64'), m.to_numpy(), v.to_numpy(), e.to_numpy().astype('int64')
    held = n > 0
    with np.errstate(invalid='ignore', over='ignore', divide='ignore'):
        total = np.bincount(codes, weights=n, minlength=k).astype('int64')
        parts = np.bincount(codes, weights=held, minlength=k)
        share = np.where(held, n / total[codes], 0.0)
        whole = np.bincount(codes, weights=np.where(held, m * share, 0.0), minlength=k)
        size = np.where(held, np.abs(m), 0.0)
        if e.any() or (size >= _SCALED_FROM).any():
            largest = np.zeros(k)
            np.maximum.at(largest, codes, size)
            big = np.where(np.isfinite(largest) & (largest >= _SCALED_FROM), np.frexp(largest)[1], 0).astype('int64')
            top = np.zeros(k, dtype='int64')
            np.maximum.at(top, codes, np.where(held, e, 0))
            scale = np.maximum(big, top)
        else:
            scale = np.zeros(k, dtype='int64')  # nothing near the range's end: no scaling
        d = np.where(held, np.ldexp(m, -scale[codes]) - np.ldexp(whole, -scale)[codes], 0.0)
        squares = np.where(n > 1, np.ldexp(v, 2 * (e - scale[codes])) * (n - 1), 0.0) + d * (d * n)
        q = np.bincount(codes, weights=squares, minlength=k)
        out_v = np.where(total > 1, q / (total - 1), np.nan)
        out_m, out_e = whole, scale
        alone = parts <= 1
        if alone.any():
            # The one partial holding values (or none): its own mean and variance.
            first = np.full(k, -1)
            rows = np.flatnonzero(held)
            first[codes[rows[::-1]]] = rows[::-1]
            pick = alone & (first >= 0)
            out_m, out_v, out_e = out_m.copy(), out_v.copy(), out_e.copy()
            out_m[pick], out_v[pick], out_e[pick] = m[first[pick]], v[first[pick]], e[first[pick]]
            out_v[alone & (first < 0)] = np.nan
    return tuple(pd.Series(c, index=index) for c in (total, out_m, out_v, out_e.astype('float64')))


def _spread_finalize(code):
    def finalize(count, mean, var, exponent):
        e = exponent.to_numpy().astype('int64')
        with np.errstate(over='ignore', invalid='ignore'):
            values = np.ldexp(var.to_numpy(), 2 * e) if code == 'var' else np.ldexp(np.sqrt(var.to_numpy()), e)
        return pd.Series(values, index=var.index)
    return finalize


def _spread_aggregation(code):
    # A float group's variance or deviation across partitions, as the pandas step's of the whole group.
    import dask.dataframe as dd
    return dd.Aggregation('vnt_spread_' + code, _spread_chunk, _spread_add, _spread_finalize(code))


def _text_extreme_aggregation(code):
    # A text's min or max as the pandas step gives it: of the present values, missing when there are none.
    import dask.dataframe as dd
    extreme = _text_extreme(code)
    return dd.Aggregation('vnt_text_' + code, lambda g: g.agg(extreme), lambda g: g.agg(extreme))


def _heavy_keys(df, keys, split):
    # The keys of the groups holding more rows than HEAVY_GROUP_ROWS and than a result partition of the shuffle
    # on average (as a pandas index), or None. Such a group holds more than a 1/split share of some partition's
    # rows: each partition names its own (split at most), then a second pass counts those in every partition.
    # Nothing is shuffled, and only those keys come back.
    import dask
    parts = df[keys].to_delayed()
    named = dask.compute(*[_delayed(_large_groups)(p, keys, split) for p in parts])
    total = sum(n for n, _ in named)
    least = max(HEAVY_GROUP_ROWS, total / split)
    found = [frame for _, frame in named if len(frame)]
    if not found or total <= least:
        return None
    candidates = _key_index(pd.concat(found, ignore_index=True).drop_duplicates(), keys)
    counts = _on_cluster(sum, [_delayed(_group_counts)(p, keys, candidates) for p in parts])
    heavy = candidates[counts > least]
    return heavy if len(heavy) else None


def _large_groups(part, keys, split):
    # The partition's rows, and the keys of its groups holding more than a 1/split share of them (as a frame).
    sizes = part.groupby(keys, sort=False, observed=True).size()
    return len(part), sizes[sizes > len(part) / split].index.to_frame(index=False)


def _key_index(frame, keys):
    return pd.Index(frame[keys[0]], name=keys[0]) if len(keys) == 1 else pd.MultiIndex.from_frame(frame[keys])


def _group_counts(part, keys, heavy):
    codes = _heavy_codes(part, keys, heavy)
    return np.bincount(codes[codes >= 0], minlength=len(heavy))


def _heavy_codes(part, keys, heavy):
    # Each row's place among the heavy groups' keys, -1 for a row of another group. The look-up is on an index of
    # its own: pandas builds an index's hash table on its first use, which a worker's threads sharing one would race
    # on (and find its keys not unique).
    if len(keys) == 1:
        return pd.Index(heavy.to_numpy(), dtype=heavy.dtype).get_indexer(part[keys[0]])
    own = pd.MultiIndex.from_arrays([heavy.get_level_values(i).to_numpy() for i in range(heavy.nlevels)])
    return own.get_indexer(pd.MultiIndex.from_frame(part[keys]))


def _rows_of(part, keys, heavy, in_heavy):
    codes = _heavy_codes(part, keys, heavy)
    return part[codes >= 0 if in_heavy else codes < 0]


def _delayed(fn):
    import dask
    return dask.delayed(fn, pure=True)


def _on_cluster(fn, parts):
    # fn of the partitions' results, worked out on the cluster (where there is one): only its value comes back.
    import dask
    return dask.compute(_delayed(fn)(parts))[0]


def _heavy_group_by(df, keys, names, heavy, meta):
    # The heavy groups' results as the pandas step gives them, each worked out across the partitions: the
    # aggregates with partial results by the partial road (a text's min and max too), the median by an exact
    # selection of its middle values (_heavy_medians), skew and mad from sums of the powers and sizes of each
    # value's distance to the group's mean (a second pass). A small pandas frame, a row per heavy group.
    partial = {name: (column, code) for name, (column, code) in names.items() if code in _PARTIAL_AGGS}
    out = heavy.to_frame(index=False).astype({k: meta[k].dtype for k in keys})
    if partial:
        rows = df.map_partitions(_rows_of, keys, heavy, True, meta=df._meta)
        got = _partial_group_by(rows, keys, partial, 1, texts=True).compute().set_index(keys).reindex(heavy)
        for name in partial:
            out[name] = got[name].to_numpy()
    whole = {name: (column, code) for name, (column, code) in names.items() if name not in partial}
    columns = list(dict.fromkeys(column for column, _ in whole.values()))
    if not columns:
        return _whole_sums(out[list(meta.columns)], names)
    parts = df.to_delayed()
    sums = _on_cluster(_added, [_delayed(_heavy_sums)(p, keys, heavy, columns) for p in parts])
    counts = {c: sums[c][0] for c in columns}
    with np.errstate(invalid='ignore', divide='ignore'):
        means = {c: sums[c][1] / counts[c] for c in columns}
    spread = [c for c in columns if any(column == c and code != 'median' for column, code in whole.values())]
    spreads = _on_cluster(_added, [_delayed(_heavy_spreads)(p, keys, heavy, spread, means) for p in parts]) if spread else {}
    medians = _heavy_medians(parts, keys, heavy, [c for c in columns if (c, 'median') in whole.values()], counts)
    with np.errstate(invalid='ignore', divide='ignore'):
        for name, (column, code) in whole.items():
            n = counts[column].astype('float64')
            if code == 'median':
                out[name] = medians[column]
            elif code == 'mad':
                out[name] = spreads[column][2] / n
            else:
                # pandas' skew (nanops.nanskew): sums of squares and cubes below 1e-14 are rounding errors
                m2, m3 = (np.where(np.abs(m) < 1e-14, 0.0, m) for m in spreads[column][:2])
                m3 = np.where(np.abs(m3) <= SKEW_NOISE * m2 ** 1.5, 0.0, m3)  # the same rule free of the scale
                skew = (n * (n - 1) ** 0.5 / (n - 2)) * (m3 / m2 ** 1.5)
                out[name] = np.where(n < 3, np.nan, np.where(m2 == 0, 0.0, skew))
    return _whole_sums(out[list(meta.columns)], names)


def _added(parts):
    # The partitions' {column: [array, ...]} added up.
    total = {}
    for part in parts:
        for column, arrays in part.items():
            total[column] = arrays if column not in total else [a + b for a, b in zip(total[column], arrays)]
    return total


def _heavy_values(part, keys, heavy, columns):
    # column -> each heavy group's present values in the partition as float64 (true/false as 1 and 0).
    codes = _heavy_codes(part, keys, heavy)
    rows = np.flatnonzero(codes >= 0)
    if len(heavy) > 1:
        rows = rows[np.argsort(codes[rows], kind='stable')]
    bounds = np.searchsorted(codes[rows], np.arange(1, len(heavy)))
    out = {}
    for column in columns:
        x = part[column].to_numpy()[rows].astype('float64')
        out[column] = [v[~np.isnan(v)] for v in np.split(x, bounds)]
    return out


def _heavy_sums(part, keys, heavy, columns):
    # Each heavy group's count and sum of present values (numpy's pairwise sums, as pandas' mean takes them).
    values = _heavy_values(part, keys, heavy, columns)
    return {c: [np.array([len(v) for v in values[c]], dtype='int64'), np.array([v.sum() for v in values[c]], dtype='float64')]
            for c in columns}


def _heavy_spreads(part, keys, heavy, columns, means):
    # Each heavy group's sums of its values' distances to its mean: squared, cubed and absolute.
    values = _heavy_values(part, keys, heavy, columns)
    out = {}
    for column in columns:
        sums = np.zeros((3, len(heavy)))
        for g, v in enumerate(values[column]):
            d = v - means[column][g]
            d2 = d * d
            sums[:, g] = d2.sum(), (d2 * d).sum(), np.abs(d).sum()
        out[column] = list(sums)
    return out


# The exact selection of a heavy group's middle values: each value stands for 64 bits that sort as the values
# do (_ordered); every round counts the candidates by their next _ROUND_BITS bits and keeps the bin holding the
# rank, until few enough are left to be sent to the client (_GATHER_VALUES) or all 64 bits are known.
_ROUND_BITS, _GATHER_VALUES = 16, 1 << 18


def _ordered(x):
    # float64 -> uint64 in the values' order (negative values' bits flipped, positive ones' sign bit set)
    b = x.view('uint64')
    return np.where(b >> np.uint64(63), ~b, b | np.uint64(1 << 63))


def _unordered(k):
    k = np.uint64(k)
    return float(np.array([k ^ np.uint64(1 << 63) if k >> np.uint64(63) else ~k], dtype='uint64').view('float64')[0])


def _candidates(part, keys, heavy, targets):
    # For each target (group, column, known bits, their value, gather): the partition's values whose top bits
    # are those (gather), else their counts by the next _ROUND_BITS bits.
    values = _heavy_values(part, keys, heavy, list(dict.fromkeys(t[1] for t in targets)))
    out = []
    for group, column, bits, prefix, gather in targets:
        x = values[column][group]
        k = _ordered(x)
        if bits:
            inside = (k >> np.uint64(64 - bits)) == np.uint64(prefix)
            k, x = k[inside], x[inside]
        if gather:
            out.append(x)
        else:
            shift = np.uint64(64 - bits - _ROUND_BITS)
            out.append(np.bincount(((k >> shift) & np.uint64((1 << _ROUND_BITS) - 1)).astype('int64'), minlength=1 << _ROUND_BITS))
    return out


def _heavy_medians(parts, keys, heavy, columns, counts):
    # column -> each heavy group's median, exact: the middle value or the mean of the two middle values, as
    # pandas gives it.
    picks = {}
    # a target: [group, column, rank, known bits, their value, values below them, candidates left]
    open_ = []
    for column in columns:
        for group in range(len(heavy)):
            n = int(counts[column][group])
            for rank in sorted({(n - 1) // 2, n // 2}) if n else []:
                open_.append([group, column, rank, 0, 0, 0, n])
    while open_:
        for t in open_:
            if t[3] == 64:  # every candidate left is this value
                picks.setdefault((t[1], t[0]), []).append(_unordered(t[4]))
        ask = [t for t in open_ if t[3] < 64]
        if not ask:
            break
        targets = [(t[0], t[1], t[3], t[4], t[6] <= _GATHER_VALUES) for t in ask]
        got = _on_cluster(_joined_candidates, [_delayed(_candidates)(p, keys, heavy, targets) for p in parts])
        open_ = []
        for (group, column, rank, bits, prefix, below, _), target, values in zip(ask, targets, got):
            if target[4]:
                values.sort()
                picks.setdefault((column, group), []).append(float(values[rank - below]))
                continue
            cum = np.cumsum(values)
            b = int(np.searchsorted(cum, rank - below, side='right'))
            open_.append([group, column, rank, bits + _ROUND_BITS, (prefix << _ROUND_BITS) | b, below + int(cum[b] - values[b]), int(values[b])])
    return {column: np.array([float(np.mean(picks[(column, g)])) if (column, g) in picks else np.nan for g in range(len(heavy))])
            for column in columns}


def _joined_candidates(parts):
    # Each target's counts added up, or its values put together.
    out = []
    for i in range(len(parts[0]) if parts else 0):
        pieces = [p[i] for p in parts]
        out.append(np.concatenate(pieces) if pieces[0].dtype.kind == 'f' else np.sum(pieces, axis=0))
    return out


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
    if column not in df.columns:
        raise ValueError('Column not found: %s' % column)
    if df._meta[column].dtype.kind in 'iu':
        # An int column by its made-up rows may be float64 in the partitions holding a blank (a formula's whole
        # numbers are int64 where a partition has none): it is a float column to the grid then, and the new
        # columns are named by floats (-100.0), as pandas names them over the whole column.
        import dask
        found = dask.compute(*[_delayed(_distinct_numbers)(p) for p in df[column].to_delayed()])
        floats = any(f for _, f in found)
        values = sorted({v for vs, _ in found for v in vs})
        if floats:
            values = [float(v) for v in values]
            df = df.assign(**{column: df[column].astype('float64')})
        df = df.assign(**{column: df[column].astype(pd.CategoricalDtype(values))})
    else:
        df = df.categorize(columns=[column])
        values = sorted(df[column].cat.categories)
        df = df.assign(**{column: df[column].cat.reorder_categories(values)})
    out = dd.get_dummies(df, columns=[column], prefix=[prefix], prefix_sep='_', dtype='uint8')
    check_one_hot(list(df.columns), column, list(out.columns[len(df.columns) - 1:]))
    return out


def _distinct_numbers(s):
    # A partition's distinct values, and whether it holds them as floats.
    return s.dropna().unique().tolist(), s.dtype.kind == 'f'


def dask_categorical_map(df, column, suffix):
    # The codes follow every distinct value: those are read first (Dask's categorize), then each partition maps.
    values = sorted(df[[column]].categorize(columns=[column])[column].cat.categories)
    return dask_rows(df, categorical_map, column, suffix, values)


def _split_count(s, delimiter, whole=False):
    t = split_texts(s, whole).map(lambda v: None if isna(v) else len(v.split(delimiter)))
    return pd.Series([int(t.max()) if t.notna().any() else 1])


def dask_split_column(df, column, delimiter, splits=None, whole=False):
    n = int(splits) if splits is not None and int(splits) > 0 else -1
    count = None
    if n <= 0 and delimiter:
        # The number of new columns is the most parts of any row: one number per partition, then their maximum.
        count = int(df[column].map_partitions(_split_count, delimiter, whole, meta=(None, 'int64')).max().compute())
    return dask_rows(df, split_column, column, delimiter, splits, count, whole)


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


def _float_part_sum(s):
    return int(s.count()), float(s.sum())


def _float_column_result(kind, parts):
    # Plain float additions of the partitions' sums: one partition's NaN (inf - inf) stays NaN, as over the whole
    # column, where Dask's own sum of the sums leaves it out and gives the other partitions' infinity.
    count, total = 0, 0.0
    for n, t in parts:
        count += n
        total += t
    if kind == 'mean':
        return total / count if count else np.nan
    return total


def _std_of_finite(sd, largest):
    return np.nan if np.isinf(largest) else sd


def _dask_float_total(s, kind):
    import dask
    parts = [dask.delayed(_float_part_sum)(p) for p in s.to_delayed()]
    return dask.delayed(_float_column_result)(kind, parts)


def _column_of(value, df):
    if _is_series(value):
        return value
    return pd.Series([value] * len(df), index=df.index)


def _pandas_aggregate(s, kind):
    if kind == 'zsums':
        return int_spread_sums(s.to_numpy()) if s.dtype.kind in 'iu' else None
    return {'sum': s.sum, 'mean': s.mean, 'median': s.median, 'std': s.std, 'min': s.min, 'max': s.max}[kind]()


def with_aggregates(df, specs, fn, made=None):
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
        elif kind in ('mean', 'sum') and meta_col.dtype.kind == 'f':
            values.append(_dask_float_total(col, kind))
        elif kind == 'std' and meta_col.dtype.kind == 'f':
            # A column holding an infinite value has no deviation (pandas' NaN; Dask's sums of squares give a number).
            values.append(dask.delayed(_std_of_finite)(col.std(), col.abs().max()))
        else:
            values.append(getattr(col, kind)())
        if kind == 'sum':
            values[-1] = dask.delayed(_sum_of_values)(values[-1], col.count())
    agg = dask.delayed(list)(values)

    def of(frame):
        return fn(frame, [_pandas_aggregate(_column_of(spec[1](frame), frame), spec[0]) for spec in specs])
    # The kinds of made-up rows, as dask_rows takes them: over no rows an aggregate is blank (a COL_MAX), which
    # ROUND and the like take for no number.
    try:
        meta = of(df._meta_nonempty).iloc[:0]
    except Exception:
        meta = of(df._meta)
    out = df.map_partitions(fn, agg, meta=meta)
    # made: the formula's column, of one kind over the whole frame (as dask_rows' made=)
    whole = [c for c in meta.columns if made is not None and c.lower() == made.lower() and meta[c].dtype.kind in 'biu']
    return _of_whole_columns(out, whole) if whole else out


def _sum_of_values(total, count):
    # A sum of no values is blank, as the grid's.
    return np.nan if count == 0 else total


def _spread_sums_total(parts):
    return tuple(sum(t) for t in zip(*parts))


def zscore_with(x, mean, sd, sums=None):
    if sums is not None and _is_series(x) and x.dtype.kind in 'iu':
        return pd.Series(int_zscores(x.to_numpy(), sums), index=x.index)
    return (x - mean) / (sd if sd != 0 else np.nan)


def _missing_fill_targets(df, columns):
    targets = list(columns or []) or [c for c in df.columns if c != ROW]
    return [c for c in targets if df[c].dtype.kind in 'iuf']


def dask_handle_missing(df, columns, technique, custom=None, bools=(), ints=()):
    if technique not in ('average', 'minimum', 'maximum'):
        return dask_rows(df, handle_missing, columns, technique, custom, None, bools, ints)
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


def _join_part(part, right, technique, left_key, right_key, suffix, summary, made_up=False):
    return join(part, right.reset_index(drop=True), technique, left_key, right_key, suffix, summary, made_up)


def _meta_family(dtype):
    # A key's family from the frame's kinds, where they tell it (an object column's values do).
    if dtype.kind in 'iufb':
        return 'number'
    if dtype.kind == 'M':
        return 'zoned' if getattr(dtype, 'tz', None) is not None else 'date'
    return 'span' if dtype.kind == 'm' else None


def _first_family(families):
    known = [f for f in families if f is not None]
    return known[0] if known else None


def _checked_join_keys(l, right, left_key, right_key):
    # The grid's refusal of keys of two families before a row is joined: from the kinds where both tell it,
    # else each left partition checks its own values against the right key's (a small reduction).
    lt, rt = l._meta[left_key].dtype, right._meta[right_key].dtype
    lf, rf = _meta_family(lt), _meta_family(rt)
    if lf is not None and rf is not None:
        check_join_keys(lf, rf, left_key, lt, right_key, rt)
        return l
    if rf is None:
        import dask
        rf = dask.delayed(_first_family)([dask.delayed(key_family)(p) for p in right[right_key].to_delayed()])
    return l.map_partitions(_join_keys_part, rf, left_key, lt, right_key, rt, meta=l._meta)


def _join_keys_part(part, right_family, left_key, left_dtype, right_key, right_dtype):
    check_join_keys(key_family(part[left_key]), right_family, left_key, left_dtype, right_key, right_dtype)
    return part


def _keys_of_one_kind(l, r, left_key, right_name):
    # Dask sends rows to partitions by a hash of the key, which differs between kinds (1 and 1.0; True of a bool
    # and of an object column): the keys meet in one kind, and each side's column takes its own again after.
    lt, rt = l._meta[left_key].dtype, r._meta[right_name].dtype
    if lt == rt:
        return l, r
    if lt.kind in 'iuf' and rt.kind in 'iuf':
        common = np.result_type(lt, rt)
    elif lt.kind in 'bO' and rt.kind in 'bO':
        common = np.dtype(object)
    elif lt == object and rt.kind in 'iuf' or rt == object and lt.kind in 'iuf':
        # A true/false key with a blank beside a number one: 1.0, 0.0 and NaN (steps.numbers_beside_truths).
        if lt == object:
            return l.map_partitions(_truths_as_numbers, left_key, meta=l._meta.astype({left_key: 'float64'})), r
        return l, r.map_partitions(_truths_as_numbers, right_name, meta=r._meta.astype({right_name: 'float64'}))
    else:
        return l, r
    return l.astype({left_key: common}), r.astype({right_name: common})


def _truths_as_numbers(part, key):
    # Another kind is left as it is, for the key check's words (_checked_join_keys).
    return part.assign(**{key: part[key].astype('float64')}) if key_family(part[key]) in ('number', None) else part


def _with_joined_key(part, left_key, right_name):
    return part.assign(**{JOIN_KEY: joined_key(part, left_key, right_name)})


def _missing_side_kinds(out, columns):
    columns = [c for c in columns if out._meta[c].dtype.kind in 'iub']
    if not columns:
        return out
    held = _held(out)
    out = out if held is None else held
    blank = out[columns].isna().any().compute()
    kinds = {c: (np.dtype(object) if out._meta[c].dtype.kind == 'b' else np.dtype('float64')) for c in columns if bool(blank[c])}
    return out.astype(kinds) if kinds else out


def _right_side_columns(out, left, tech, left_key, right_key, *hidden):
    # The int and true/false columns a left join takes from the right side: a left row with no match gives them
    # blanks in the partitions holding one, and the whole column is widened then (_of_whole_columns).
    lcols = set(left.columns) - ({left_key} if left_key == right_key else set())
    return [c for c in out.columns if c not in lcols and c not in hidden and c not in (ROW, '_merge', JOIN_KEY)
            and out._meta[c].dtype.kind in 'biu']


def dask_join(left, right, technique, left_key, right_key, suffix, summary):
    # A right side held in memory (a saved file) is sent whole to every partition for left, inner and cross
    # joins, which keeps the left order as it is; the others merge by a shuffle on the keys and restore the
    # grid's order by the row numbers of both sides.
    import dask.dataframe as dd
    tech = technique.strip().lower()
    if tech not in ('left', 'right', 'inner', 'outer', 'cross'):
        raise ValueError('Unknown join technique: ' + technique)
    check_join_names(left.columns, right.columns, tech, left_key, right_key, suffix, summary)
    if tech in ('left', 'inner', 'cross') and (isinstance(right, pd.DataFrame) or right.npartitions == 1):
        # Small: computed once on the cluster and handed to every partition, never through this process.
        import dask
        if isinstance(right, pd.DataFrame):
            # One key of the graph: map_partitions would split a pandas frame like the left side.
            whole_right, right_meta = dask.delayed(right.reset_index(drop=True)), right.iloc[:0]
        else:
            right = dask_finish(right)
            whole_right, right_meta = right.to_delayed()[0], right._meta
        # pandas places a key differently when both sides are empty: the types from two made-up rows, whose keys
        # meet (the right side's columns of rows that match, as a frame of no rows holds them in the grid).
        from dask.dataframe.utils import meta_nonempty
        lrows, rrows = left._meta_nonempty, meta_nonempty(right_meta)
        if tech != 'cross':
            try:
                lrows = lrows.assign(**{left_key: pd.Series(rrows[right_key].to_numpy()[:len(lrows)], index=lrows.index).astype(lrows[left_key].dtype)})
            except Exception:
                pass
        meta = _join_part(lrows, rrows, tech, left_key, right_key, suffix, summary, True).iloc[:0]
        out = left.map_partitions(_join_part, whole_right, tech, left_key, right_key, suffix, summary, meta=meta)
        if tech == 'left':
            out = _of_whole_columns(out, _right_side_columns(out, left, tech, left_key, right_key))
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
        right_name = renamed.get(right_key, right_key)
        sides = _join_key_sides(l._meta, right._meta, tech, left_key, right_key, right_name)
        l = _checked_join_keys(l, right, left_key, right_key)
        kinds = (l._meta[left_key].dtype, r._meta[right_name].dtype)
        l, r = _keys_of_one_kind(l, r, left_key, right_name)
        if merge_keys:
            out = l.merge(r, how=tech, on=left_key, indicator=summary)
        else:
            out = l.merge(r, how=tech, left_on=left_key, right_on=right_name, indicator=summary)
        out = join_key_kinds(out, sides)
        truths = [] if merge_keys else [c for c, before, after in ((left_key, kinds[0], l), (right_name, kinds[1], r))
                                        if before == object and after._meta[c].dtype != object]
        if truths:
            out = out.map_partitions(truths_back, truths, meta=out._meta.astype({c: object for c in truths}))
        order = {'left': [lpos, rpos], 'inner': [lpos, rpos], 'right': [rpos, lpos]}.get(tech, [left_key, lpos, rpos])
        if tech == 'outer' and not merge_keys:
            meta = out._meta.assign(**{JOIN_KEY: joined_key(out._meta, left_key, right_name)})
            out = out.map_partitions(_with_joined_key, left_key, right_name, meta=meta)
            order = [JOIN_KEY, lpos, rpos]
        if tech in ('right', 'outer'):
            # The side a row may miss gives its int and true/false columns blanks in some partitions and not in
            # others: every partition takes the kind of the whole column, as the grid's.
            can_miss = [c for c in l.columns if c != lpos and not (merge_keys and c == left_key)] if tech == 'right' else \
                [c for c in out.columns if c not in (lpos, rpos) and not (merge_keys and c == left_key)]
            out = _missing_side_kinds(out, can_miss)
        elif tech == 'left':
            out = _of_whole_columns(out, _right_side_columns(out, l, tech, left_key, right_key, lpos, rpos))
    out = dask_sort(out, order, [True] * len(order))
    out = out.drop(columns=[lpos, rpos] + ([JOIN_KEY] if JOIN_KEY in out.columns else []))
    # The grid's columns: the left side's, then the right side's.
    columns = [c for c in left.columns if c != ROW] + [renamed.get(c, c) for c in rcols if not (merge_keys and c == right_key)]
    if list(out.columns[:len(columns)]) != columns:
        out = out[columns + [c for c in out.columns if c not in columns]]
    if summary:
        kinds = pd.CategoricalDtype(['left_only', 'right_only', 'both'])
        out = out.assign(_merge=out['_merge'].astype(str).astype(kinds))
        # the indicator leaves its place for the end, as the grid shows it
        out = out[[c for c in out.columns if c not in ('_merge', ROW)] + ['_merge', ROW]]
    return out
