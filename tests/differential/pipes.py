"""Generated pipelines for the differential test (tests/test_core_differential.cpp, slot generated_pipelines).

  pipes.py tables OUT --seed S --count N   small tables (2 to 8 rows, every tenth larger) with blanks, duplicates
                                           and edge values in every column kind, some with a second table to join
  pipes.py steps OUT --seed S --count N    once the suite has loaded each table in the grid (OUT/schemas.json: each
                                           column's kind and values as the grid holds them), N pipelines of 1 to 5
                                           steps, three over each table, every step's parameters as the worksheet
                                           records them (the dialogs', the column commands' and the spreadsheet
                                           round trip's), a few of them invalid on purpose
  pipes.py shrink CASE --suite BIN --kind K   a difference kept by the suite (VNT_DIFFTEST_KEEP) made small: fewer
                                           steps, rows and columns, while a difference of kind K stays

OUT/tables.json lists the tables; OUT/manifest.json the pipelines, each with its steps (step dicts; a typed value of
OLD_VALUE/NEW_VALUE as {"$int"|"$double"|"$bool"|"$datetime": text}, as the column commands hold it in memory), the
step drawn invalid (which the grid must refuse in words) and the open faults (below) whose shape it has, by road
("grid", "pandas", "dask"). Every table has a pipeline of no steps too: its load alone.

The steps drawn: filters of every operator against values, the dialog's Is Blank / Is Not Blank (== BLANK,
!= BLANK), lists (negative, float, text and date values, BLANK), text methods, arithmetic and the quick filters'
texts; formulas of every function of the catalogue but NOW and TODAY (those only where their value cannot
change the result), nested; missing values deleted, filled by average, minimum, maximum or a custom value, for
listed columns or every one; value changes (one value, a blank, or several at once); each column type; renames
and deletes; one-hot and categorical maps; splits; sorts on up to three keys; group-bys of every aggregation;
joins of every technique with a second table; dedupe (the code tab's drop_duplicates, there being no step of its
own). The quick pivot is no step the worksheet records or the export writes: the aggregation files cover it.
"""
import argparse
import base64
import csv
import io
import json
import os
import random
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen import WORDS  # noqa: E402  (the load generator's words)

# Faults not yet mended, each a shape whose differences are counted apart, not failed: the roads it differs on,
# why, and which pipelines and differences it covers (`shape`: a test of the pipeline's step tags; `kinds` and
# `words`: patterns of the difference's kind and words; None for any). Each has a shrunk case in
# test_core_differential's found_pipelines, marked to fail until mended; remove the entry with the mark once its
# mend has landed: the suite then compares those pipelines like any other.
CODE = ('pandas', 'dask')


def fault(name, why, shape=None, kinds=None, words=None, roads=CODE):
    return {'name': name, 'roads': roads, 'why': why, 'shape': shape, 'kinds': kinds, 'words': words}


def tagged(*patterns):
    return lambda p: any(re.match(pat, t) for pat in patterns for step in p['tags'] + [p.get('table_tags', [])] for t in step)


OPEN_FAULTS = [
    # Faults of the exported code (a shrunk case of each in found_pipelines).
    fault('code_average_fill_of_no_blank', "a fill by the average listing an int column with a blank at its load but none left: the grid "
          "keeps it an int column, the export takes it for a float one (which column still holds a blank is known only when it runs)",
          lambda p: tagged('fill:average')(p) and tagged('update')(p), kinds='unrefused|kind', words=r'does not fit column|float64 != int64'),
    # Faults of the grid (with the exported code's side of them).
    fault('grid_query_failed', "the grid refuses an int64 result past its range over an int column with a blank past 2^53, which the "
          'exported code holds as float64 and works out as a float, giving a frame there',
          tagged('table:wint-big'), kinds='words|unrefused', words='The query failed|past the range its kind can hold',
          roads=('grid', 'pandas', 'dask')),
]

# Differences kept on purpose (core/src/codegen/README.md), counted apart like the open faults.
DELIBERATE = [
    fault('deliberate_libm_last_place', "a one-hot of computed floats: NumPy's SIN, ATAN, EXP, ... are a unit in the last place "
          "apart from the C library's (DuckDB's), which the new columns' names show", tagged('onehot'), kinds='columns',
          words=r'_-?[0-9]+\.[0-9]{12,}'),
    fault('deliberate_past_2_53', 'an int column with a blank past 2^53: the float64 column the code holds has lost the digits the grid keeps',
          tagged('table:wint-big'), kinds='cell|kind|order|rows|unrefused'),
    fault('deliberate_past_2_53_sums', 'a row SUM of an int column with a blank near 2^63: the float64 values the code holds have lost the '
          "digits that keep the grid's exact sum within int64, so the code stops where the grid gives the sum",
          tagged('table:wint-big'), kinds='refusal', words='SUM of a row is past the range of whole numbers'),
    fault('deliberate_made_int_columns', "a column a step makes, whole numbers with a blank, is a float column to the code: a fraction "
          "(or a number past int64) into it is taken where the grid refuses it", tagged('update', 'fill:custom'), kinds='unrefused',
          words=r'does not fit column .* \(float64\)'),
    fault('deliberate_dates_past_pandas_years', "a date outside pandas' years (1677 to 2262) that the grid holds, read by TO_DATE: "
          'the exported run stops in words', tagged('formula:fn:TO_DATE'), kinds='refusal', words='outside the years pandas holds'),
]


def open_faults(pipeline):
    out = {}
    for f in OPEN_FAULTS + DELIBERATE:
        if f['shape'] is None or f['shape'](pipeline):
            for road in f['roads']:
                out.setdefault(road, []).append({'name': f['name'], 'kinds': f['kinds'] or '', 'words': f['words'] or ''})
    return out


# ---- tables

POOLS = {
    'int': ['-3', '-1', '0', '1', '2', '7', '42', '100', '-100', '123456789', '2'],
    'bigint': ['9223372036854775807', '-9223372036854775808', '9223372036854775806', '-9223372036854775807',
               '4611686018427387904', '1', '0', '-1'],
    'float': ['1.5', '-2.25', '0.1', '0.0', '-0.0', '1e300', '-1e-300', 'inf', '-inf', 'nan', '3.0', '2.5', '1.5'],
    'bool': ['true', 'false', 'True', 'FALSE', 'false'],
    'yesno': ['yes', 'no', 'Yes', 'NO'],
    'text': ['Ana', 'Bo', 'Ça va', 'Kraków', 'x y', "O'Brien", 'a,b', 'NA', 'None', 'n/a', 'null', 'Ana', 'b', 'B',
             'say "hi"', 'a-b-c'] + WORDS['utf'],
    'digits': ['007', '12', '-3', '0', '10', '12'],
    'date': ['2020-01-01', '1970-01-01', '2038-01-19', '1999-12-31', '2024-02-29', '2020-01-01', '1900-03-01'],
    'datetime': ['2020-01-01 10:00:00', '2020-01-01 00:00:00', '1999-12-31 23:59:59', '2024-02-29 12:30:45.500000',
                 '2038-01-19 03:14:07', '2020-01-01 10:00:00'],
    'zoned': ['2020-01-01 10:00:00+02:00', '2021-06-30 23:59:59Z', '2020-01-01 08:00:00+00:00'],
}
TABLE_KINDS = ['int', 'int', 'bigint', 'float', 'float', 'bool', 'bool', 'yesno', 'text', 'text', 'text', 'digits',
               'date', 'date', 'datetime', 'zoned']
PLAIN_NAMES = ['a', 'b', 'n', 'x', 'name', 'city', 'flag', 'day', 'ts', 'k', 'v', 'score', 'qty', 'note']
ODD_NAMES = ['Größe', 'v 1', 'a]b', 'say "hi"', 'ÉTÉ', 'x.y', "it's"]


def column_name(rng, taken):
    while True:
        name = rng.choice(ODD_NAMES) if rng.random() < 0.12 else rng.choice(PLAIN_NAMES)
        if name.lower() not in taken:
            taken.add(name.lower())
            return name


def column_values(kind, rows, rng, blanks):
    pool = POOLS[kind]
    # A small pool of each column's own: values repeat, as keys of groups and joins do.
    own = rng.sample(pool, min(len(pool), rng.randint(2, 5)))
    out = [rng.choice(own) for _ in range(rows)]
    if blanks:
        for r in rng.sample(range(rows), max(1, int(rows * rng.uniform(0.15, 0.4)))):
            out[r] = ''
        if all(v == '' for v in out):
            out[0] = own[0]
    return out


def write_csv(path, names, columns, rows):
    buf = io.StringIO()
    w = csv.writer(buf, lineterminator='\n')
    w.writerow(names)
    for r in range(rows):
        w.writerow([c[r] for c in columns])
    with open(path, 'w', encoding='utf-8', newline='') as f:
        f.write(buf.getvalue())


def make_table(index, rng, out_dir):
    rows = rng.randint(20, 60) if index % 10 == 9 else rng.randint(2, 8)
    ncols = rng.randint(3, 6)
    taken = set()
    kinds = [rng.choice(TABLE_KINDS) for _ in range(ncols)]
    # Every table has a number and a text to work with.
    if not any(k in ('int', 'bigint', 'float') for k in kinds):
        kinds[0] = rng.choice(['int', 'float'])
    if not any(k in ('text', 'digits') for k in kinds):
        kinds[-1] = 'text'
    names = [column_name(rng, taken) for _ in kinds]
    columns = [column_values(k, rows, rng, rng.random() < 0.6) for k in kinds]
    # Whole rows repeated (for dedupe).
    if rows > 2 and rng.random() < 0.4:
        for c in columns:
            c[rows - 1] = c[0]
    name = 't%05d.csv' % index
    write_csv(os.path.join(out_dir, name), names, columns, rows)
    table = {'file': name, 'rows': rows, 'names': names, 'kinds': kinds, 'right': None}
    if rng.random() < 0.3:
        table['right'] = make_right(index, rng, out_dir, names, kinds, columns, rows)
    return table


def make_right(index, rng, out_dir, names, kinds, columns, rows):
    # A second table sharing the values of one of the left's columns (its join key), some under the same names.
    at = rng.randrange(len(names))
    key_values = [v for v in columns[at] if v != ''] or POOLS[kinds[at]][:1]
    rrows = rng.randint(2, 7)
    key = [rng.choice(key_values + POOLS[kinds[at]][:2]) for _ in range(rrows)]
    if rng.random() < 0.3:
        key[rng.randrange(rrows)] = ''
    taken = set()
    key_name = names[at] if rng.random() < 0.6 else column_name(rng, taken | {n.lower() for n in names})
    taken.add(key_name.lower())
    rnames, rcols, rkinds = [key_name], [key], [kinds[at]]
    for _ in range(rng.randint(1, 3)):
        kind = rng.choice(TABLE_KINDS)
        # Some names the left has too (the suffix), in another case at times.
        if rng.random() < 0.35:
            n = rng.choice(names)
            n = n.upper() if rng.random() < 0.2 else n
            if n.lower() in taken:
                continue
            taken.add(n.lower())
        else:
            n = column_name(rng, taken)
        rnames.append(n)
        rkinds.append(kind)
        rcols.append(column_values(kind, rrows, rng, rng.random() < 0.4))
    name = 'r%05d.csv' % index
    write_csv(os.path.join(out_dir, name), rnames, rcols, rrows)
    return {'file': name, 'rows': rrows, 'names': rnames, 'kinds': rkinds, 'left_key': names[at], 'right_key': key_name}


# ---- the schema as the grid holds it, carried through the steps

NUMERIC = ('int', 'wint', 'float', 'uint8', 'code')
TIMES = ('date', 'datetime', 'tz')


class Col:
    def __init__(self, name, kind, values, blank, duck):
        self.name, self.kind, self.values, self.blank, self.duck = name, kind, values, blank, duck

    def copy(self, **kw):
        c = Col(self.name, self.kind, list(self.values), self.blank, self.duck)
        for k, v in kw.items():
            setattr(c, k, v)
        return c


def kind_of(column):
    duck, widened = column['duck'], column['widened']
    if duck == 'Bool':
        return 'wbool' if widened else 'bool'
    if duck.startswith(('Int', 'UInt')):
        return 'wint' if widened else ('uint8' if duck == 'UInt8' else 'code' if duck in ('Int8', 'Int16') else 'int')
    if duck.startswith('Float'):
        return 'float'
    if duck == 'DateTime':
        return 'date' if all(len(shown) == 10 for _raw, shown in column['values']) else 'datetime'
    if duck == 'DateTimeTZ':
        return 'tz'
    if duck == 'Category':
        return 'category'
    return 'text'


def schema_of(loaded):
    return [Col(c['name'], kind_of(c), [tuple(v) for v in c['values']], c['blank'], c['duck']) for c in loaded['columns']]


def find(schema, name):
    for c in schema:
        if c.name == name:
            return c
    return None


def quote(text):
    # FilterText::quote
    return "'" + text.replace('\\', '\\\\').replace("'", "\\'") + "'"


def col_ref(name):
    # FilterText::col_ref
    return 'col[' + name.replace('\\', '\\\\').replace(']', ']]') + ']'


def typed(col, raw):
    # A cell's value as the column commands hold it (Value::to_qvariant): by the stored column's kind.
    if raw is None:
        return None
    d = col.duck
    if d == 'Bool':
        return {'$bool': raw}
    if d.startswith(('Int', 'UInt')):
        return {'$int': raw}
    if d.startswith('Float'):
        return {'$double': raw}
    if d == 'DateTime':
        return {'$datetime': raw}
    if d == 'DateTimeTZ':
        return {'$datetime': raw[:19]}
    return raw


def change_value_answer(typed_text, text_column):
    # The change value command's reading of what the user typed (sheet_pane_column_commands.cpp).
    if typed_text == '':
        return None
    if text_column:
        return typed_text
    t = typed_text.strip()
    try:
        d = float(t)
    except ValueError:
        return typed_text
    if t.lower().lstrip('+-') in ('inf', 'infinity', 'nan') or d != d or d in (float('inf'), float('-inf')):
        return typed_text
    if float(int(d)) == d:
        if -9223372036854775808.0 <= d < 9223372036854775808.0:
            return {'$int': str(int(d))}
        return {'$double': repr(d)}
    return {'$double': repr(d)}


def value_kind(v):
    if v is None:
        return 'none'
    if isinstance(v, dict):
        return next(iter(v))[1:]
    return 'text'


def step(kind, **params):
    return {'step_type': kind, 'step_params': params}


def ordered(pairs):
    return {'__ordered__': [[k, v] for k, v in pairs]}


class Draw:
    """One pipeline's drawing: the schema as it goes, the steps, each step's shape tags."""

    def __init__(self, rng, schema, right):
        self.rng, self.schema, self.right = rng, schema, right
        self.steps, self.tags, self.invalid = [], [], None
        self.ftags = set()
        self.unknown_columns = False  # columns the schema does not follow (a one-hot's, a split's)

    def cols(self, kinds=None):
        return [c for c in self.schema if kinds is None or c.kind in kinds]

    def pick(self, kinds=None):
        cs = self.cols(kinds)
        return self.rng.choice(cs) if cs else None

    def fresh_name(self, stem):
        names = {c.name.lower() for c in self.schema}
        for i in range(100):
            n = stem if i == 0 else '%s_%d' % (stem, i)
            if n.lower() not in names:
                return n
        return stem + '_x'

    def shown(self, col):
        return [s for _r, s in col.values]

    # -- filters

    def number_text(self, col):
        r = self.rng
        vals = self.shown(col)
        if vals and r.random() < 0.6:
            return r.choice(vals)
        return r.choice(['0', '1', '2', '-1', '2.5', '-0.5', '1e3', '100', '9223372036854775807', '3.0'])

    def time_text(self, col):
        r = self.rng
        vals = self.shown(col)
        if vals and r.random() < 0.5:
            v = r.choice(vals)
            # The date edit's text (yyyy-MM-dd hh:mm:ss), or a quick filter's cell text.
            return v if r.random() < 0.5 else (v[:10] + ' 00:00:00' if len(v) == 10 else v[:19])
        return r.choice(['2020-01-01 00:00:00', '2020-01-01', '2000-06-15 12:00:00', '2030-12-31 23:59:59'])

    def condition(self, tags):
        r = self.rng
        col = self.pick()
        ref = col_ref(col.name)
        k = col.kind
        roll = r.random()
        if roll < 0.14:
            tags.append('filter:blank:' + k)
            return ref + r.choice([' == BLANK', ' != BLANK'])
        if roll < 0.30:
            return self.list_condition(col, tags)
        if k == 'bool':
            tags.append('filter:cmp:bool')
            return ref + r.choice([' == True', ' == False'])
        if k in NUMERIC:
            if r.random() < 0.2:
                tags.append('filter:arith')
                return self.arith_condition(col)
            v = self.number_text(col)
            tags.append('filter:cmp:' + k)
            if not v.lstrip('-').replace('.', '', 1).replace('e+', '', 1).replace('e-', '', 1).replace('e', '', 1).isdigit():
                tags.append('filter:word-number')  # a cell's text that is no number of the language (nan; inf is one)
            return '%s %s %s' % (ref, r.choice(['==', '!=', '>', '<', '>=', '<=']), v)
        if k in TIMES:
            tags.append('filter:cmp:' + k)
            return '%s %s %s' % (ref, r.choice(['==', '!=', '>', '<', '>=', '<=']), quote(self.time_text(col)))
        if k == 'category':
            tags.append('filter:cmp:category')
            return '%s %s %s' % (ref, r.choice(['==', '!=']), quote(r.choice(['both', 'left_only', 'right_only'])))
        # Text (and a true/false column with a blank: the dialog and the quick filter write True and False, a
        # user may type its values as texts).
        vals = self.shown(col) or ['x']
        v = r.choice(vals + ['zzz', 'A', ''])
        if k == 'wbool' and r.random() < 0.7:
            tags.append('filter:cmp:wbool-bool')
            return ref + r.choice([' == True', ' == False'])
        m = r.random()
        if m < 0.35 and v:
            part = v[:r.randint(1, len(v))] if r.random() < 0.5 else v[-r.randint(1, len(v)):]
            method = r.choice(['startswith', 'endswith', 'contains'])
            tags.append('filter:method:' + k)
            return '%s.%s(%s)' % (ref, method, quote(part))
        op = r.choice(['==', '!=', '==', '!=', '<', '>='])
        tags.append('filter:cmp:' + k + (':empty' if v == '' else ''))
        return '%s %s %s' % (ref, op, quote(v))

    def list_condition(self, col, tags):
        r = self.rng
        k = col.kind
        quoted = k in ('text', 'wbool', 'category') + TIMES
        vals = self.shown(col)
        items = []
        tags.append('filter:list:' + k)
        for _ in range(r.randint(1, 3)):
            if k in NUMERIC or k == 'bool':
                v = r.choice(vals + ['-1', '2', '-2.5', '0.5', '-3']) if vals else r.choice(['-1', '2', '0.5'])
                if k == 'bool':
                    v = r.choice(['True', 'False'])
                items.append(v)
                if v.startswith('-'):
                    tags.append('filter:list-negative')
            elif quoted:
                # A text typed by hand among a date column's values is rare.
                other = 'zzz' if k not in TIMES or r.random() < 0.1 else '2020-01-01'
                v = r.choice(vals + [other]) if vals else other
                if k in TIMES and not v[:1].isdigit():
                    tags.append('filter:list:%s:word' % k)
                items.append(quote(v))
        if r.random() < 0.3 or not items:
            items.append('BLANK')
            tags.append('filter:list-blank:' + k)
        op = r.choice([' == ', ' != '])
        return col_ref(col.name) + op + '[' + ', '.join(items) + ']'

    def arith_condition(self, col):
        r = self.rng
        ref = col_ref(col.name)
        other = self.pick(('int', 'wint', 'float'))
        # A number on both sides of a comparison too (DuckDB's optimizer would move it across: x * 3 < 0 as x < 0).
        form = r.choice(['%s + %s > 3', '%s * 2 <= %s', '%s %% 3 == 1', '-%s < 0', '%s ** 2 > 4', '%s // 2 == 1',
                         '%s > %s', '%s - %s != 0', '2 * %s < %s / 3', '%s * 3 < 0', '%s - 2 >= 9223372036854775806'])
        n = form.count('%s')
        args = [ref] + [col_ref(other.name) if other else '1'] * (n - 1)
        return form % tuple(args)

    def filter(self):
        r = self.rng
        tags = ['filter']
        conds = [self.condition(tags) for _ in range(r.choice([1, 1, 1, 2, 2, 3]))]
        text = conds[0]
        for c in conds[1:]:
            text += r.choice([' and\n', ' and\n', ' or ', ' and not '])
            text += c
        if r.random() < 0.08:
            text = 'not (' + text + ')'
        self.add(step('RUN_FILTER', FILTER_EXPRESSION=text), tags)

    # -- formulas

    def leaf(self, kind):
        r = self.rng
        if kind == 'num':
            c = self.pick(('int', 'wint', 'float')) if r.random() < 0.7 else None
            if c:
                return col_ref(c.name), c
            return r.choice(['2', '3', '0', '-1', '0.5', '1e3', '10', '7', '1.5']), None
        if kind == 'int':
            return r.choice(['1', '2', '3', '0', '-1']), None
        if kind == 'text':
            c = self.pick(('text',)) if r.random() < 0.75 else None
            if c:
                return col_ref(c.name), c
            return quote(r.choice(['x', '', 'É', "O'", ' a ', 'b-c'])), None
        if kind == 'date':
            c = self.pick(TIMES) if r.random() < 0.8 else None
            if c:
                return col_ref(c.name), c
            return quote(r.choice(['2020-01-01', '2023-06-15 12:00:00'])), None
        if kind == 'bool':
            c = self.pick(('bool', 'wbool')) if r.random() < 0.5 else None
            if c:
                return col_ref(c.name), c
            return self.expr('bool', 1)[0], None
        raise ValueError(kind)

    FUNCS = {
        'num': [('ABS', ['num']), ('ADD', ['num', 'num']), ('SUBTRACT', ['num', 'num']), ('MULTIPLY', ['num', 'num']),
                ('DIVIDE', ['num', 'num']), ('MOD', ['num', 'num']), ('POWER', ['num', 'int']), ('SQRT', ['num']),
                ('EXP', ['num']), ('LN', ['num']), ('LOG10', ['num']), ('LOG', ['num', 'int']), ('LOG', ['num']),
                ('ROUND', ['num', 'int']), ('ROUND', ['num']), ('FLOOR', ['num']), ('CEIL', ['num']),
                ('TRUNC', ['num']), ('SIGN', ['num']), ('SIN', ['num']), ('COS', ['num']), ('TAN', ['num']),
                ('ASIN', ['num']), ('ACOS', ['num']), ('ATAN', ['num']), ('PI', []), ('LEN', ['text']),
                ('FIND', ['text', 'text']), ('SUM', ['num', 'num']), ('SUM', ['num', 'num', 'num']),
                ('AVERAGE', ['num', 'num']), ('MIN', ['num', 'num']), ('MAX', ['num', 'num']),
                ('COUNT', ['any', 'any']), ('COL_SUM', ['col']), ('COL_MEAN', ['col']), ('COL_MEDIAN', ['col']),
                ('COL_STD', ['col']), ('COL_MIN', ['col']), ('COL_MAX', ['col']), ('ZSCORE', ['col']),
                ('YEAR', ['date']), ('MONTH', ['date']), ('DAY', ['date']), ('HOUR', ['date']), ('MINUTE', ['date']),
                ('SECOND', ['date']), ('WEEKDAY', ['date']), ('DATE_DIFF', ['date', 'date', 'unit']),
                ('DATE_DIFF', ['date', 'date'])],
        'text': [('APPEND', ['any', 'any']), ('APPEND', ['any', 'text', 'any']), ('UPPER', ['text']),
                 ('LOWER', ['text']), ('PROPER', ['text']), ('TRIM', ['text']), ('LTRIM', ['text']),
                 ('RTRIM', ['text']), ('LEFT', ['text', 'int']), ('RIGHT', ['text', 'int']),
                 ('MID', ['text', 'int', 'int']), ('REPLACE', ['text', 'text', 'text']),
                 ('SPLIT_PART', ['text', 'text', 'int']), ('TO_TEXT', ['any']), ('FORMAT_DATE', ['date', 'fmt'])],
        'date': [('DATE_ADD', ['date', 'int', 'unit']), ('TO_DATE', ['text']), ('TO_DATE', ['text', 'fmt'])],
        'bool': [('CONTAINS', ['text', 'text']), ('STARTSWITH', ['text', 'text']), ('ENDSWITH', ['text', 'text']),
                 ('ISBLANK', ['any']), ('EQUAL', ['num', 'num']), ('EQUAL', ['text', 'text']),
                 ('GREATER', ['num', 'num']), ('LESS', ['num', 'num']), ('AND', ['bool', 'bool']),
                 ('OR', ['bool', 'bool']), ('NOT', ['bool'])],
    }

    def arg(self, kind, depth):
        r = self.rng
        if kind == 'col':
            c = self.pick(('int', 'wint', 'float', 'bool'))
            return (col_ref(c.name), c) if c else self.expr('num', depth)
        if kind == 'unit':
            return quote(r.choice(['year', 'quarter', 'month', 'week', 'day', 'hour', 'minute', 'second'])), None
        if kind == 'fmt':
            return quote(r.choice(['%Y-%m-%d', '%d/%m/%Y', '%d.%m.%Y %H:%M', '%Y'])), None
        if kind == 'any':
            kind = r.choice(['num', 'text', 'date', 'bool'])
        return self.expr(kind, depth)

    def expr(self, kind, depth):
        r = self.rng
        if depth <= 0 or r.random() < 0.3:
            if kind == 'bool':
                c = self.pick(('int', 'wint', 'float'))
                if c:
                    return '%s %s %s' % (col_ref(c.name), r.choice(['>', '<', '==', '!=', '>=']), self.number_text(c)), c
                t = self.pick(('text',))
                if t:
                    return 'ISBLANK(%s)' % col_ref(t.name), t
                return 'True', None
            return self.leaf(kind)
        if kind == 'num' and r.random() < 0.25:
            a, _ = self.expr('num', depth - 1)
            b, _ = self.expr('num', depth - 1)
            return '(%s %s %s)' % (a, r.choice(['+', '-', '*', '/', '//', '%', '**']), b), None
        if kind != 'bool' and r.random() < 0.1:
            cond, _ = self.expr('bool', depth - 1)
            a, _ = self.expr(kind, depth - 1)
            b, _ = self.expr(kind, depth - 1)
            return 'IF(%s, %s, %s)' % (cond, a, b), None
        if kind != 'bool' and r.random() < 0.08:
            a, c = self.leaf(kind)
            b, _ = self.expr(kind, depth - 1)
            return 'IFBLANK(%s, %s)' % (a, b), c
        if kind == 'bool' and r.random() < 0.05:
            return r.choice(['YEAR(NOW()) >= 2024', "TODAY() > '2000-01-01'"]), None
        if kind == 'int':
            if r.random() < 0.85:
                return self.leaf('int')
            name, args = r.choice([('LEN', ['text']), ('FIND', ['text', 'text']), ('SIGN', ['num']), ('YEAR', ['date']),
                                   ('COUNT', ['any', 'any'])])
        else:
            name, args = r.choice(self.FUNCS[kind])
        if 'col' in args and not self.cols(('int', 'wint', 'float', 'bool')):
            name, args = 'ABS', ['num']
        texts = [self.arg(a, depth - 1)[0] for a in args]
        # The call's shape: over literals alone (a constant), or a column's values where the others take one value.
        if texts and not any('col[' in t for t in texts):
            self.ftags.add('formula:const:' + name)
        for i, t in enumerate(texts[1:], 1):
            if 'col[' in t:
                self.ftags.add('formula:seriesarg:%s:%d' % (name, i))
            if name in ('LEFT', 'RIGHT', 'MID', 'SPLIT_PART') and re.search(r'(^|\()(0|-1)\b', t):
                self.ftags.add('formula:%s:%s' % ('zero' if re.search(r'(^|\()0\b', t) else 'negative', name))
        return '%s(%s)' % (name, ', '.join(texts)), None

    def formula(self):
        r = self.rng
        kind = r.choice(['num', 'num', 'num', 'text', 'text', 'bool', 'date'])
        self.ftags = set()
        text, _ = self.expr(kind, r.choice([1, 2, 2, 3]))
        # A new column, or one that is there (replaced in place, in any case of its name).
        if r.random() < 0.25 and self.schema:
            target = r.choice(self.schema).name
            if r.random() < 0.3:
                target = target.swapcase()
        else:
            target = self.fresh_name(r.choice(['f', 'calc', 'Résultat', 'new col', 'm']))
        out_kind = {'num': 'float', 'text': 'text', 'bool': 'bool', 'date': 'datetime'}[kind]
        # Every function the formula calls, and the grid's operators between values.
        bare = re.sub(r"'(\\.|[^'\\])*'", "''", re.sub(r'col\[(\]\]|[^\]])*\]', 'C', text))
        tags = ['formula'] + sorted({'formula:fn:' + f for f in re.findall(r'([A-Z_][A-Z0-9_]*)\(', bare)})
        tags += sorted({'formula:op:' + o for o in re.findall(r' (\+|-|\*|/|//|%|\*\*) ', bare)}) + sorted(self.ftags)
        if 'col[' not in text:
            tags.append('formula:constant')
        old = [c for c in self.schema if c.name.lower() == target.lower()]
        if old:
            tags.append('formula:replace:' + old[0].kind)
        self.add(step('RUN_FORMULA', NEW_COLUMN_NAME=target, FORMULA_EXPRESSION=text), tags)
        col = Col(target, out_kind, [], True, 'Float64' if out_kind == 'float' else 'Object')
        if old:
            self.schema[self.schema.index(old[0])] = col
        else:
            self.schema.append(col)

    # -- missing values

    def fill(self):
        r = self.rng
        tech = r.choice(['delete', 'average', 'minimum', 'maximum', 'custom', 'custom'])
        if r.random() < 0.3:
            listed = []  # every column (the only form the command records with no selection is delete)
            if tech != 'delete' and r.random() < 0.5:
                tech = 'delete'
        else:
            listed = [c.name for c in r.sample(self.schema, r.randint(1, min(3, len(self.schema))))]
        custom = None
        tags = ['fill:%s:%s' % (tech, 'listed' if listed else 'all')]
        targets = [find(self.schema, n) for n in listed] if listed else self.schema
        if tech == 'custom':
            kinds = {c.kind for c in targets}
            if 'wint' in kinds or 'int' in kinds or 'float' in kinds:
                custom = r.choice(['0', '-1', '2.5', '7', 'x'])
            elif kinds & set(TIMES):
                custom = r.choice(['2021-05-05', '2021-05-05 10:00:00', 'x'])
            elif kinds & {'wbool', 'bool'}:
                custom = r.choice(['True', 'false', 'x', '1'])
            else:
                custom = r.choice(['none', 'NA', '', '0', 'Ünïcödé'])
            if not listed:
                custom = r.choice(['0', 'x', 'True', '2021-05-05', '-1', 'none'])

        tags += sorted({'fill:%s:%s:%s' % (tech, 'listed' if listed else 'all', c.kind) for c in targets if c.blank})
        self.add(step('HANDLE_MISSING', HANDLE_MISSING_TECHNIQUE=tech, COLUMN_LIST=listed, HANDLE_MISSING_CUSTOM_VALUE=custom), tags)
        for c in targets:
            if tech == 'delete' or (tech != 'custom' and c.kind in NUMERIC):
                c.blank = False
                if c.kind == 'wint' and tech == 'average':
                    c.kind = 'float'

    # -- change values

    def update(self):
        r = self.rng
        col = self.pick()
        text_column = col.kind in ('text', 'wbool')
        tags = ['update', 'update:' + col.kind]
        vals = list(col.values)
        if r.random() < 0.25 and len(vals) >= 2:
            # The spreadsheet round trip's change of several values at once: a swap, or a chain.
            pairs = r.sample(vals, 2)
            olds = [typed(col, raw) for raw, _s in pairs]
            news = [self.new_value(col, text_column, pairs[1][1]), self.new_value(col, text_column, pairs[0][1])]
            self.add(step('UPDATE_VALUES', COLUMN_NAME=col.name, OLD_VALUE=olds, NEW_VALUE=news),
                     tags + ['update:list'] + ['update:new:%s:%s' % (value_kind(v), col.kind) for v in news])
            return
        if col.blank and (r.random() < 0.3 or not vals):
            old = None
            tags.append('update:old:none:' + col.kind)
        elif vals:
            old = typed(col, r.choice(vals)[0])
        else:
            old = None
        new = self.new_value(col, text_column)
        self.add(step('UPDATE_VALUES', COLUMN_NAME=col.name, OLD_VALUE=old, NEW_VALUE=new), tags + ['update:new:%s:%s' % (value_kind(new), col.kind)])
        if old is None:
            col.blank = False

    def new_value(self, col, text_column, other=None):
        r = self.rng
        k = col.kind
        if other is not None and r.random() < 0.5:
            choices = [other]
        elif k in NUMERIC:
            choices = ['0', '-1', '2.5', '1e3', '', '9223372036854775807', '42']
        elif k in ('bool', 'wbool'):
            choices = ['True', 'False', 'true', '', '1']
        elif k in TIMES:
            choices = ['2021-05-05', '2021-05-05 10:00:00', '']
        else:
            choices = ['Zoë', 'NA', '', '007', 'x y']
        return change_value_answer(r.choice(choices), text_column)

    # -- column types

    def change_type(self):
        r = self.rng
        col = self.pick()
        k = col.kind
        allowed = ['Text']
        if k in ('int', 'wint', 'bool', 'wbool', 'uint8', 'code'):
            allowed += ['Integer', 'Decimal', 'Boolean']
        if k == 'float':
            allowed += ['Decimal', 'Boolean']
            if all(s.endswith('.0') for s in self.shown(col)):
                allowed.append('Integer')
        if k in TIMES:
            allowed.append('Date Time')
        if k == 'text':
            shown = self.shown(col)
            if shown and all(s.strip().lstrip('-+').isdigit() for s in shown):
                allowed += ['Integer', 'Decimal']
            if shown and all(s.strip().lower() in ('true', 'false', 'yes', 'no', 't', 'f', 'y', 'n', '1', '0') for s in shown):
                allowed.append('Boolean')
            if shown and all(len(s) >= 10 and s[4] == '-' and s[7] == '-' for s in shown):
                allowed.append('Date Time')
        word = r.choice(allowed)
        tags = ['type', 'type:%s:%s' % (word.lower(), k)] + (['type:%s:%s:blank' % (word.lower(), k)] if col.blank else [])
        if word == 'Text' and k in TIMES and col.blank:
            tags.append('type:text:time-blank')
        self.add(step('CHANGE_COLUMN_TYPE', COLUMN_NAME=col.name, COLUMN_TYPE=word), tags)
        col.kind = {'Text': 'text', 'Integer': 'wint' if col.blank else 'int', 'Decimal': 'float',
                    'Boolean': 'wbool' if col.blank else 'bool', 'Date Time': 'datetime'}[word]
        col.duck = {'text': 'Object', 'int': 'Int64', 'wint': 'Int64', 'float': 'Float64', 'bool': 'Bool',
                    'wbool': 'Bool', 'datetime': 'DateTime'}[col.kind]
        if word == 'Text':
            col.values = [(s, s) for _r, s in col.values]

    # -- names

    def rename(self):
        r = self.rng
        picked = r.sample(self.schema, r.randint(1, min(2, len(self.schema))))
        new = []
        for c in picked:
            n = self.fresh_name(r.choice(['renamed', 'Név', 'town\'s', c.name + '2', 'z z', c.name.upper()]))
            if n.lower() in (x.lower() for x in new):
                n += '_b'
            new.append(n)
        if len(picked) == 1:
            self.add(step('RENAME_COLUMN', FROM_COLUMN_NAME=picked[0].name, TO_COLUMN_NAME=new[0]), ['rename'])
        else:
            self.add(step('RENAME_COLUMNS', COLUMNS_DICT=ordered([(c.name, n) for c, n in zip(picked, new)])), ['rename'])
        for c, n in zip(picked, new):
            c.name = n

    def delete(self):
        r = self.rng
        if len(self.schema) < 2:
            return self.sort()
        picked = r.sample(self.schema, r.randint(1, len(self.schema) - 1))
        self.add(step('DELETE_COLUMNS', COLUMN_LIST=[c.name for c in picked]), ['delete'])
        self.schema = [c for c in self.schema if c not in picked]

    # -- maps

    def one_hot(self):
        r = self.rng
        col = self.pick()
        prefix = r.choice([col.name, col.name, 'oh', ''])
        self.add(step('ONE_HOT', COLUMN_NAME=col.name, COLUMN_PREFIX=prefix), ['onehot', 'onehot:' + col.kind])
        # The new columns' names follow the values the rows hold: later steps leave them alone.
        self.schema.remove(col)
        self.unknown_columns = True

    def categorical_map(self):
        r = self.rng
        col = self.pick()
        suffix = r.choice(['category', 'category', '_code', ''])
        tags = ['catmap', 'catmap:' + col.kind]
        if col.kind in TIMES:
            tags.append('catmap:time')
        self.add(step('CATEGORICAL_MAP', COLUMN_NAME=col.name, COLUMN_SUFFIX=suffix), tags)
        target = col.name + suffix
        same = [c for c in self.schema if c.name.lower() == target.lower()]
        new = Col(target, 'code', [], False, 'Int8')
        if same:
            self.schema[self.schema.index(same[0])] = new
        else:
            self.schema.append(new)

    def split(self):
        r = self.rng
        col = self.pick(('text',)) or self.pick()
        vals = ''.join(self.shown(col))
        delim = r.choice([',', ',', ' ', '-', 'a', '.', 'é'] + ([r.choice(vals)] if vals else []))
        self.add(step('SPLIT_COLUMN', COLUMN_NAME=col.name, SPLIT_USING=delim, NUMBER_OF_SPLITS=-1), ['split', 'split:' + col.kind])
        if not any(c.name.lower() == (col.name + '_1').lower() for c in self.schema):
            self.schema.append(Col(col.name + '_1', 'text', [], True, 'Object'))
        self.unknown_columns = True

    # -- rows

    def sort(self):
        r = self.rng
        keys = r.sample(self.schema, r.randint(1, min(3, len(self.schema))))
        asc = [r.random() < 0.6 for _ in keys]
        if r.random() < 0.3:
            asc = [asc[0]] * len(keys)  # the quick sort: every key one way
        self.add(step('SORT', COLUMN_LIST=[c.name for c in keys], ASCENDING_LIST=asc), ['sort'] + sorted({'sort:' + c.kind for c in keys}))

    CODES = ['sum', 'mean', 'median', 'min', 'max', 'count', 'std', 'var', 'prod', 'skew', 'mad']

    def group_by(self):
        r = self.rng
        numeric = self.cols(NUMERIC)
        keys = [c for c in r.sample(self.schema, r.randint(1, min(2, len(self.schema))))]
        values = [c for c in numeric if c not in keys]
        if not values:
            return self.sort()
        aggs = []
        for c in r.sample(values, r.randint(1, min(3, len(values)))):
            aggs.append((c, r.sample(self.CODES, r.randint(1, 3))))
        self.add(step('GROUP_BY', COLUMN_LIST=[k.name for k in keys],
                      GROUP_BY_AGG_DICT=ordered([(c.name, codes) for c, codes in aggs])),
                 ['groupby'] + sorted({'groupby:%s:%s' % (code, c.kind) for c, codes in aggs for code in codes} |
                                      {'groupby:key:' + k.kind for k in keys}))
        out = [k.copy(blank=False) for k in keys]
        taken = {k.name.lower() for k in keys}
        for c, codes in aggs:
            for code in codes:
                name = '%s_%s' % (c.name, code)
                n, i = name, 0
                while n.lower() in taken:
                    i += 1
                    n = '%s_%d' % (name, i)
                taken.add(n.lower())
                kind = 'int' if code == 'count' or (code in ('sum', 'min', 'max', 'prod') and c.kind in ('int', 'uint8', 'code')) else 'float'
                out.append(Col(n, kind, [], code not in ('count', 'sum'), 'Int64' if kind == 'int' else 'Float64'))
        self.schema = out

    def join(self):
        r = self.rng
        right = self.right
        lkey = find(self.schema, right['left_key']) if right else None
        if not right or right.get('schema') is None:
            return self.sort()
        tech = r.choice(['left', 'left', 'inner', 'inner', 'right', 'outer', 'cross'])
        suffix = r.choice(['_right', '_right', '_r', '_p'])
        summary = r.random() < 0.4
        if tech != 'cross' and lkey is None:
            tech = 'cross'
        lk = '' if tech == 'cross' else lkey.name
        rk = '' if tech == 'cross' else right['right_key']
        self.add(step('JOIN', RIGHT_WS_NAME='rt', RIGHT_WS_UUID='rt-uuid', LEFT_KEY_COLUMN_NAME=lk, RIGHT_KEY_COLUMN_NAME=rk,
                      JOIN_TECHNIQUE=tech, JOIN_SUFFIX_FOR_OVERLAP=suffix, JOIN_SUMMARY_COLUMN=summary),
                 ['join', 'join:' + tech, 'join:key:' + (lkey.kind if lkey and tech != 'cross' else '-')])
        lnames = {c.name.lower() for c in self.schema}
        for c in right['schema']:
            if tech != 'cross' and lk == rk and c.name == rk:
                continue
            n = c.name + suffix if c.name.lower() in lnames else c.name
            self.schema.append(c.copy(name=n, blank=True))
        for c in self.schema:
            c.blank = c.blank or tech in ('right', 'outer')
        if summary:
            self.schema.append(Col('_merge', 'category', [('both', 'both')], False, 'Category'))
        self.right = None  # one join a pipeline: the right table's columns are now the left's

    def dedupe(self):
        # No step kind of its own: the code tab's drop_duplicates.
        r = self.rng
        code = r.choice(['def dedupe(df):\n    return df.drop_duplicates()\n',
                         "def dedupe(df):\n    return df.drop_duplicates(keep='last')\n"])
        self.add(step('RUN_CODE', CODE_BLOCK=base64.b64encode(code.encode()).decode(), CODE_BLOCK_IS_ENCODED=True), ['dedupe'])

    # -- invalid steps: the grid must refuse each in words

    def invalid_step(self):
        r = self.rng
        col = self.pick()
        gone = self.fresh_name('gone')
        text = self.pick(('text',))
        choices = [
            ('a missing column in a filter', step('RUN_FILTER', FILTER_EXPRESSION='%s > 1' % col_ref(gone))),
            ('a malformed filter', step('RUN_FILTER', FILTER_EXPRESSION=r.choice(['%s >' % col_ref(col.name), '%s == \'x' % col_ref(col.name),
                                                                                  '(%s == 1' % col_ref(col.name), '%s ==== 2' % col_ref(col.name),
                                                                                  '%s.strip()' % col_ref(col.name)]))),
            ('a malformed formula', step('RUN_FORMULA', NEW_COLUMN_NAME='bad',
                                         FORMULA_EXPRESSION=r.choice(['NO_SUCH(%s)' % col_ref(col.name), 'ABS(', '1 +', 'LEFT(%s)' % col_ref(col.name),
                                                                      'UPPER(%s, 1, 2)' % col_ref(col.name)]))),
            ('a formula over a missing column', step('RUN_FORMULA', NEW_COLUMN_NAME='bad', FORMULA_EXPRESSION='%s * 2' % col_ref(gone))),
            ('a sort by a missing column', step('SORT', COLUMN_LIST=[gone], ASCENDING_LIST=[True])),
            ('a missing column deleted', step('DELETE_COLUMNS', COLUMN_LIST=[gone])),
        ]
        # Only while every column is known (a one-hot's or a split's new columns are not).
        if not self.unknown_columns:
            choices.append(('every column deleted', step('DELETE_COLUMNS', COLUMN_LIST=[c.name for c in self.schema])))
        others = [c.name for c in self.schema if c is not col]
        if others:
            choices.append(('a rename onto a column there', step('RENAME_COLUMN', FROM_COLUMN_NAME=col.name, TO_COLUMN_NAME=r.choice(others).upper())))
        choices += [
            ('a missing column renamed', step('RENAME_COLUMN', FROM_COLUMN_NAME=gone, TO_COLUMN_NAME='x_' + gone)),
            ('a missing column mapped', step('CATEGORICAL_MAP', COLUMN_NAME=gone, COLUMN_SUFFIX='_code')),
            ('a missing column one-hot', step('ONE_HOT', COLUMN_NAME=gone, COLUMN_PREFIX=gone)),
            ('a missing column split', step('SPLIT_COLUMN', COLUMN_NAME=gone, SPLIT_USING=',', NUMBER_OF_SPLITS=-1)),
            ('a split by nothing', step('SPLIT_COLUMN', COLUMN_NAME=col.name, SPLIT_USING='', NUMBER_OF_SPLITS=-1)),
            ('a missing column filled', step('HANDLE_MISSING', HANDLE_MISSING_TECHNIQUE='custom', COLUMN_LIST=[gone], HANDLE_MISSING_CUSTOM_VALUE='0')),
            ('a missing column changed', step('UPDATE_VALUES', COLUMN_NAME=gone, OLD_VALUE='a', NEW_VALUE='b')),
            ('a missing column typed', step('CHANGE_COLUMN_TYPE', COLUMN_NAME=gone, COLUMN_TYPE='Text')),
            ('an unknown column type', step('CHANGE_COLUMN_TYPE', COLUMN_NAME=col.name, COLUMN_TYPE='Currency')),
            ('a group-by of a missing key', step('GROUP_BY', COLUMN_LIST=[gone], GROUP_BY_AGG_DICT=ordered([(col.name, ['count'])]))),
            ('an unknown aggregation', step('GROUP_BY', COLUMN_LIST=[col.name],
                                           GROUP_BY_AGG_DICT=ordered([((self.pick(NUMERIC) or col).name, ['average'])]))),
        ]
        if text is not None and not self.steps:
            words = [s for s in self.shown(text) if not s.strip().lstrip('-+').isdigit()]
            if words:
                choices.append(('text of words to Integer', step('CHANGE_COLUMN_TYPE', COLUMN_NAME=text.name,
                                                                 COLUMN_TYPE=r.choice(['Integer', 'Decimal']))))
                if text is not col:
                    choices.append(('a sum of a text column', step('GROUP_BY', COLUMN_LIST=[col.name],
                                                                   GROUP_BY_AGG_DICT=ordered([(text.name, ['sum'])]))))
        numeric = self.pick(('int', 'float'))
        if numeric is not None and numeric.values and not self.steps:
            choices.append(('a text into a number column', step('UPDATE_VALUES', COLUMN_NAME=numeric.name,
                                                                OLD_VALUE=typed(numeric, numeric.values[0][0]), NEW_VALUE='abc')))
        # Only while the blanks are surely there: a fill with nothing to fill checks nothing.
        if numeric is not None and numeric.blank and not self.steps:
            choices.append(('a text fill of a listed number column', step('HANDLE_MISSING', HANDLE_MISSING_TECHNIQUE='custom',
                                                                          COLUMN_LIST=[numeric.name], HANDLE_MISSING_CUSTOM_VALUE='abc')))
        why, s = r.choice(choices)
        self.invalid = {'step': len(self.steps), 'why': why}
        self.add(s, ['invalid', 'invalid:' + why])

    def add(self, s, tags):
        self.steps.append(s)
        self.tags.append(tags)


KINDS = [('filter', 26), ('formula', 16), ('fill', 10), ('update', 8), ('change_type', 8), ('rename', 3), ('delete', 3),
         ('one_hot', 3), ('categorical_map', 4), ('split', 3), ('sort', 8), ('group_by', 5), ('join', 6), ('dedupe', 2)]


def draw_pipeline(rng, schema, right):
    d = Draw(rng, schema, right)
    n = rng.choice([1, 1, 2, 2, 3, 3, 4, 5])
    bad_at = rng.randrange(n) if rng.random() < 0.08 else -1
    names = [k for k, _w in KINDS]
    weights = [w for _k, w in KINDS]
    for i in range(n):
        if not d.schema:
            break
        if i == bad_at:
            d.invalid_step()
            break  # the grid stops there: nothing after it runs
        kind = rng.choices(names, weights)[0]
        if kind == 'join' and d.right is None:
            kind = 'filter'
        getattr(d, kind)()
    return d


def table_tags(loaded):
    tags = []
    for c in loaded.get('columns', []):
        if kind_of(c) == 'wint' and any(abs(float(raw)) >= 2.0 ** 53 for raw, _s in c['values']):
            tags.append('table:wint-big')
        if kind_of(c) == 'float' and any(raw.lstrip('-') == 'inf' for raw, _s in c['values']):
            tags.append('table:inf')
    return tags


PER_TABLE = 3  # pipelines drawn over each table (its load alone is run once)


def describe(d):
    parts = []
    for s, tags in zip(d.steps, d.tags):
        p = s['step_params']
        t = s['step_type']
        if t == 'RUN_FILTER':
            parts.append('filter(%s)' % p['FILTER_EXPRESSION'].replace('\n', ' '))
        elif t == 'RUN_FORMULA':
            parts.append('formula(%s = %s)' % (p['NEW_COLUMN_NAME'], p['FORMULA_EXPRESSION']))
        else:
            parts.append('%s%s' % (t.lower(), json.dumps({k: v for k, v in p.items() if k != 'CODE_BLOCK'}, ensure_ascii=False)))
    return ' > '.join(parts) or 'load only'


# ---- shrinking a kept difference (the folder VNT_DIFFTEST_KEEP holds for it)

def run_case(suite, case_dir, cluster):
    import subprocess
    env = dict(os.environ, VNT_DIFFTEST_PIPE_DIR=case_dir, VNT_DIFFTEST_SUMMARY=os.path.join(case_dir, 'summary.json'),
               VNT_DIFFTEST_PIPE_CLUSTER='1' if cluster else '0', QT_QPA_PLATFORM='offscreen')
    env.pop('VNT_DIFFTEST_KEEP', None)
    subprocess.run([suite, 'generated_pipelines:seeds 1', '-maxwarnings', '0'], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=900)
    try:
        with open(os.path.join(case_dir, 'summary.json'), encoding='utf-8') as f:
                fresh = json.load(f)['fresh']
        return {(d['road'], d['kind']) for d in fresh}, fresh
    except (OSError, ValueError, KeyError):
        return set(), []


def read_rows(path):
    with open(path, encoding='utf-8', newline='') as f:
        return list(csv.reader(f))


def write_rows(path, rows):
    with open(path, 'w', encoding='utf-8', newline='') as f:
        csv.writer(f, lineterminator='\n').writerows(rows)


def filter_parts(text):
    for sep in (' and not ', ' and\n', ' or '):
        if sep in text:
            return [p for p in text.split(sep)]
    return []


def signature(detail):
    # A difference's words without its values and names: what makes two differences one class.
    d = re.sub(r'the grid refused step \d+ \(', 'grid: ', detail)
    d = re.sub(r'\); the code gave \d+ rows', '', d)
    d = re.sub(r"'[^']*'", "'V'", d)
    d = re.sub(r'"[^"]*"', '"V"', d)
    d = re.sub(r'row \d+', 'row R', d)
    d = re.sub(r'-?\d+(\.\d+)?(e[+-]?\d+)?', 'N', d)
    d = re.sub(r'^.+? row R: ', 'C row R: ', d)
    d = re.sub(r'^[^:]+: (\S+ != )', 'C: \\1', d)
    d = re.sub(r'column \S+ ', 'column C ', d)
    return d[:60]


def shrink(case, suite, cluster, kind):
    """Greedy: drops steps, rows and columns, and splits filters, while a difference of `kind` (road kind, e.g.
    "pipelines pandas cell") with the first one's words (but for values and names) stays; writes the smallest case
    found to CASE/shrunk/."""
    import shutil
    import tempfile
    entry = json.load(open(os.path.join(case, 'manifest.json'), encoding='utf-8'))[0]
    entry['open'] = {}
    files = {side: entry[side] for side in ('table', 'right') if entry.get(side)}
    tables = {side: read_rows(os.path.join(case, f)) for side, f in files.items()}
    scratch = tempfile.mkdtemp(prefix='shrink_')

    def holds(e, t):
        d = os.path.join(scratch, 'c')
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        for side, f in files.items():
            write_rows(os.path.join(d, f), t[side])
        with open(os.path.join(d, 'manifest.json'), 'w', encoding='utf-8') as f:
            json.dump([e], f, ensure_ascii=False)
        _got, fresh = run_case(suite, d, cluster)
        return any('%s %s' % (f['road'], f['kind']) == kind and (like is None or signature(f['detail']) == like) for f in fresh), fresh

    like = None
    ok, fresh = holds(entry, tables)
    if not ok:
        print('the case does not show %s (it shows %s)' % (kind, sorted({(d['road'], d['kind']) for d in fresh})))
        return 1
    like = next(signature(f['detail']) for f in fresh if '%s %s' % (f['road'], f['kind']) == kind)
    changed = True
    while changed:
        changed = False
        for i in range(len(entry['steps'])):
            if i >= len(entry['steps']):
                break
            e = json.loads(json.dumps(entry))
            del e['steps'][i]
            del e['tags'][i]
            if e['invalid'] is not None:
                e['invalid'] = None if e['invalid']['step'] == i else dict(e['invalid'], step=e['invalid']['step'] - (e['invalid']['step'] > i))
            if holds(e, tables)[0]:
                entry, changed = e, True
        for i, s in enumerate(entry['steps']):
            if s['step_type'] == 'RUN_FILTER':
                for part in filter_parts(s['step_params']['FILTER_EXPRESSION']):
                    e = json.loads(json.dumps(entry))
                    e['steps'][i]['step_params']['FILTER_EXPRESSION'] = part.strip()
                    if holds(e, tables)[0]:
                        entry, changed = e, True
                        break
        for side in list(tables):
            r = 1
            while r < len(tables[side]) and len(tables[side]) > 2:
                t = dict(tables, **{side: tables[side][:r] + tables[side][r + 1:]})
                if holds(entry, t)[0]:
                    tables, changed = t, True
                else:
                    r += 1
            c = 0
            while c < len(tables[side][0]) and len(tables[side][0]) > 1:
                t = dict(tables, **{side: [row[:c] + row[c + 1:] for row in tables[side]]})
                if holds(entry, t)[0]:
                    tables, changed = t, True
                else:
                    c += 1
    out = os.path.join(case, 'shrunk')
    os.makedirs(out, exist_ok=True)
    for side, f in files.items():
        write_rows(os.path.join(out, f), tables[side])
    with open(os.path.join(out, 'manifest.json'), 'w', encoding='utf-8') as f:
        json.dump([entry], f, ensure_ascii=False, indent=1)
    _ok, fresh = holds(entry, tables)
    for side, f in files.items():
        print('%s %s:\n%s' % (side, f, open(os.path.join(out, f), encoding='utf-8').read()))
    print('steps: %s' % json.dumps(entry['steps'], ensure_ascii=False))
    for d in fresh:
        print('  %(road)s %(kind)s: %(detail)s' % d)
    shutil.rmtree(scratch, ignore_errors=True)
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('mode', choices=['tables', 'steps', 'shrink'])
    ap.add_argument('out')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--count', type=int, default=20)
    ap.add_argument('--suite', help='shrink: the test_core_differential binary')
    ap.add_argument('--kind', help='shrink: the difference to keep, e.g. "pipelines pandas cell"')
    ap.add_argument('--cluster', action='store_true', help='shrink: Dask on a local cluster (else its own scheduler)')
    a = ap.parse_args()
    if a.mode == 'shrink':
        return shrink(a.out, a.suite, a.cluster, a.kind)
    os.makedirs(a.out, exist_ok=True)
    if a.mode == 'tables':
        tables = [make_table(i, random.Random('%d/%d' % (a.seed, i)), a.out) for i in range((a.count + PER_TABLE - 1) // PER_TABLE)]
        with open(os.path.join(a.out, 'tables.json'), 'w', encoding='utf-8') as f:
            json.dump(tables, f, ensure_ascii=False)
        print('%d tables in %s' % (len(tables), a.out))
        return 0
    with open(os.path.join(a.out, 'tables.json'), encoding='utf-8') as f:
        tables = json.load(f)
    with open(os.path.join(a.out, 'schemas.json'), encoding='utf-8') as f:
        schemas = json.load(f)
    entries = []
    for i, t in enumerate(tables):
        loaded = schemas.get(t['file'], {})
        right = t['right']
        files = [t['file']] + ([right['file']] if right else [])
        for f in files:
            # Each table's load alone: a difference there is the load's, not the steps'.
            entries.append({'id': 'l%05d_%s' % (i, f[0]), 'table': f, 'right': None, 'steps': [], 'tags': [], 'invalid': None,
                            'shape': 'load only', 'open': {}, 'load_of': None})
        if 'error' in loaded or not loaded:
            continue  # a table the grid did not load (its load-only entry says why)
        if right:
            rl = schemas.get(right['file'], {})
            right = dict(right, schema=None if 'error' in rl or not rl else schema_of(rl))
        for j in range(i * PER_TABLE, min(a.count, (i + 1) * PER_TABLE)):
            d = draw_pipeline(random.Random('%d/%d/steps' % (a.seed, j)), schema_of(loaded), right)
            p = {'id': 'p%05d' % j, 'table': t['file'], 'right': t['right']['file'] if t['right'] and any(
                 s['step_type'] == 'JOIN' for s in d.steps) else None,
                 'steps': d.steps, 'tags': d.tags, 'invalid': d.invalid, 'shape': describe(d), 'load_of': t['file'],
                 'table_tags': table_tags(loaded) + (table_tags(rl) if t['right'] else [])}
            p['open'] = open_faults(p)
            entries.append(p)
    with open(os.path.join(a.out, 'manifest.json'), 'w', encoding='utf-8') as f:
        json.dump(entries, f, ensure_ascii=False)
    print('%d pipelines in %s' % (len(entries), a.out))
    return 0


if __name__ == '__main__':
    sys.exit(main())
