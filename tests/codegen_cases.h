/*
 * Builds Python scripts as text and rows of QtTest data, with which a suite can run exported
 * pandas or Dask pipelines and hold their frames against the grid's. The functions `text`,
 * `date_only` and `dump` inside kHarness set the printed form of a frame; harness_helpers cuts
 * them out of that script and the other harness builders paste them into theirs, so a change to
 * them reaches all those scripts. grid_json gives the grid's own frame the same three keys, which
 * makes the two outputs comparable as JSON. The table functions add rows whose pipelines are step
 * lists in JSON, from a bare load to chains of steps that meet blanks. They declare their columns
 * first, except add_integer_aggregate_rows, which adds rows alone and needs a caller that has
 * declared the columns.
 */
#pragma once
// The code export suite's Python harness and its table of step lists (kept out of the suite's source, whose
// class the meta-object compiler reads).
#include "test_time.h"
#include "vantoracore/dataframe.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTest>

namespace vnt_test {

// Prints the frame a pipeline returns as JSON: names, dtype names and the grid's value texts.
const char* const kHarness = R"PY(
import json, math, os, sys
engine_dir, mode = sys.argv[1], sys.argv[2]
sys.path.insert(0, engine_dir)
import pandas as pd
import pipeline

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

def date_only(s):
    # A date-time column whose values all fall on midnight shows dates only, as pandas prints it (a zoned one
    # keeps its times, as the grid shows it).
    if not str(s.dtype).startswith('datetime64') or s.dt.tz is not None:
        return False
    v = s.dropna()
    return bool((v == v.dt.normalize()).all())

def dump(df):
    cols = list(df.columns)
    short = [date_only(df[c]) for c in cols]
    rows = [[(text(v)[:10] if short[i] and text(v) is not None else text(v)) for i, v in enumerate(row)]
            for row in df.itertuples(index=False, name=None)]
    print(json.dumps({'columns': cols, 'dtypes': [str(df[c].dtype) for c in cols], 'rows': rows}))

if mode == 'dask':
    from dask.distributed import Client, LocalCluster
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host='127.0.0.1',
                           dashboard_address=None, silence_logs=40)
    client = Client(cluster)
    try:
        for module in pipeline.FLOW:
            module.PARTITION_BYTES = 64
        for module in pipeline.FLOW:
            # A small file in blocks of 64 bytes, a large one in at most 32: thousands of partitions of a few
            # rows test nothing more, and their tasks cost the scheduler minutes on a loaded machine.
            if getattr(module, 'SOURCE_KIND', '') != 'file' or not hasattr(module, 'vx'):
                continue
            source = module.vx.node_path(module.SOURCE_PATH, module.__file__)
            if os.path.isfile(source):
                module.PARTITION_BYTES = max(module.PARTITION_BYTES, os.path.getsize(source) // 32 + 1)
        first = pipeline.FLOW[0]
        parts = first.load_frame(first.vx.node_path(first.SOURCE_PATH, first.__file__)).npartitions
        df = pipeline.run().compute()
        sys.stderr.write('partitions=%d\n' % parts)
        dump(df)
    finally:
        client.close()
        cluster.close()
else:
    dump(pipeline.run())
)PY";

// kHarness's value texts and frame printer.
inline QString harness_helpers() {
    // Two cuts by marker text: all that follows the first "import pipeline" line of kHarness, then
    // of that the part before "if mode == 'dask':". What remains is the definitions of `text`,
    // `date_only` and `dump`. Both markers must keep their exact spelling in kHarness: without the
    // first one the result is empty, and without the second the running part would come along. The
    // cut text uses `json`, `math` and `pd` without importing them, so a script that pastes it has
    // to import those itself.
    return QString::fromUtf8(kHarness).section(QStringLiteral("import pipeline\n"), 1).section(QStringLiteral("if mode == 'dask':"), 0, 0);
}

// A harness of its own: `head` (imports, argv with engine_dir), the pipeline of engine_dir imported, kHarness's
// helpers, then `body`.
inline QString pipeline_harness(const QString& head, const QString& body) {
    // The pieces are joined with nothing between them, so `head` has to end in a line break,
    // import `sys` and set `engine_dir`; for the helpers it also needs `json`, `math` and pandas
    // as `pd`. The folder goes to the front of sys.path before the import, so that its own
    // `pipeline` is found ahead of another module of that name. `body` comes last and can use both
    // `pipeline` and `dump`.
    return head + QStringLiteral("sys.path.insert(0, engine_dir)\nimport pipeline\n") + harness_helpers() + body;
}

// Runs the pipelines of several engine folders ("pandas" or "dask", then the folders) in one process, one
// cluster for all: a JSON line per folder, the frame as kHarness prints it or {"error": ...}. block_bytes: when
// given, CSVs are read in blocks of that size (a small file in several partitions). setup: Python lines run after
// each folder's pipeline is imported, before it runs.
inline QString batch_harness(int block_bytes = 0, const QString& setup = {}) {
    // The setup lines are pasted inside the `try` of run_one, whose body stands eight spaces deep,
    // so each gets eight spaces in front; deeper indentation of its own is kept behind them. With
    // "a = 1\nb = 2" this gives two lines at the level of `import pipeline`. An empty setup leaves
    // an empty string, and the Python stays valid because other statements stand in that block.
    QString indented;
    // Empty lines are dropped by the split, so a trailing line break in `setup` adds no line of
    // bare spaces.
    for (const QString& line : setup.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) indented += QStringLiteral("        ") + line + QLatin1Char('\n');
    // `arg` applies to this first literal alone, so the percent signs in the helpers and in the
    // later pieces are not read as place markers. One process imports a module called `pipeline`
    // from several folders, so run_one first deletes the modules left in sys.modules; otherwise
    // the second import would return the first folder's code. The Dask result is computed inside
    // run_one, while the folder is still on sys.path and an exception still becomes that folder's
    // error line. BLOCK_BYTES 0 is false in Python, so the loop then runs over an empty list and
    // the modules keep their own partition size.
    return QStringLiteral("import json, math, sys\nimport pandas as pd\nmode, folders = sys.argv[1], sys.argv[2:]\nBLOCK_BYTES = %1\n")
               .arg(block_bytes) + harness_helpers() +
           QStringLiteral(
               "def run_one(folder):\n"
               "    for name in [m for m in sys.modules if m in ('pipeline', 'vnt_export', 'vnt_models') or m.startswith(('vnt_ws_', 'vnt_export.'))]:\n"
               "        del sys.modules[name]\n"
               "    sys.path.insert(0, folder)\n"
               "    try:\n"
               "        import pipeline\n") + indented +
           QStringLiteral(
               "        for module in pipeline.FLOW if BLOCK_BYTES else []:\n"
               "            module.PARTITION_BYTES = BLOCK_BYTES\n"
               "        df = pipeline.run()\n"
               "        return df.compute() if mode == 'dask' else df\n"
               "    finally:\n"
               "        sys.path.remove(folder)\n"
               "\n"
               "def run_all():\n"
               "    for folder in folders:\n"
               "        try:\n"
               "            df = run_one(folder)\n"
               "        except Exception as exc:\n"
               "            print(json.dumps({'error': '%s: %s' % (type(exc).__name__, exc)}))\n"
               "            continue\n"
               "        dump(df)\n"
               "\n"
               "if mode == 'dask':\n"
               "    from dask.distributed import Client, LocalCluster\n"
               "    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host='127.0.0.1',\n"
               "                           dashboard_address=None, silence_logs=40)\n"
               "    client = Client(cluster)\n"
               "    try:\n"
               "        run_all()\n"
               "    finally:\n"
               "        client.close()\n"
               "        cluster.close()\n"
               "else:\n"
               "    run_all()\n");
}

// A table of `rows` rows written to `path` as CSV: keys with many equal values, texts, a float column with
// missing values.
const char* const kBigTable = R"PY(
import sys
import numpy as np
import pandas as pd
path, n = sys.argv[1], int(sys.argv[2])
rng = np.random.default_rng(7)
k = rng.integers(0, 2000, n)
df = pd.DataFrame({'id': np.arange(n), 'k': k, 'grp': np.char.add('g', (k % 97).astype(str)),
                   'x': np.round(rng.normal(50, 10, n), 3), 'y': rng.integers(0, 1000, n),
                   'note': np.char.add('row note ', (np.arange(n) % 1000).astype(str))})
df.loc[rng.random(n) < 0.05, 'x'] = np.nan
df.to_csv(path, index=False)
)PY";

// Runs an exported Dask pipeline (argv: engine folder, the source file) on two workers whose memory is smaller
// than the table, the client under an address-space limit a whole read of the table exceeds (it says so on
// stderr), with every gathering step made to fail; prints the frame as kHarness does.
inline QString big_data_harness() {
    // The order matters: the workers are started before the address-space limit is set, since
    // child processes inherit it and they have their own memory limit of 300MB. The client's limit
    // is its present VmSize, given in kB and multiplied by 1024, plus 134217728 bytes. Only the
    // soft limit is lowered, so the `finally` can raise it to the hard one again before the
    // cluster is closed. The read_csv is a probe whose result is dropped; its MemoryError is
    // caught and the pipeline still runs. `whole` is replaced in each module of FLOW before the
    // run, so a call of it there raises.
    return pipeline_harness(QStringLiteral("import json, math, os, resource, sys\nimport dask\nimport pandas as pd\n"
                                           "engine_dir, source = sys.argv[1], sys.argv[2]\n"),
                            QStringLiteral(
               "def gathered(df, fn):\n"
               "    raise RuntimeError('a step gathered the frame')\n"
               "\n"
               "def vm():\n"
               "    with open('/proc/self/status') as f:\n"
               "        return next(int(l.split()[1]) * 1024 for l in f if l.startswith('VmSize'))\n"
               "\n"
               "from dask.distributed import Client, LocalCluster\n"
               "# Over the limit a worker spills to disk; pausing would only slow a cluster this small.\n"
               "dask.config.set({'distributed.worker.memory.pause': False, 'distributed.worker.memory.terminate': 0.98})\n"
               "cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host='127.0.0.1',\n"
               "                       dashboard_address=None, silence_logs=50, memory_limit=WORKER_LIMIT)\n"
               "client = Client(cluster)\n"
               "hard = resource.getrlimit(resource.RLIMIT_AS)[1]\n"
               "try:\n"
               "    for module in pipeline.FLOW:\n"
               "        module.PARTITION_BYTES = 8 * 1024 * 1024\n"
               "        module.whole = gathered\n"
               "    resource.setrlimit(resource.RLIMIT_AS, (vm() + CLIENT_HEADROOM, hard))\n"
               "    try:\n"
               "        pd.read_csv(source)\n"
               "        sys.stderr.write('the whole table fits in the client\\n')\n"
               "    except MemoryError:\n"
               "        sys.stderr.write('the whole table does not fit in the client\\n')\n"
               "    dump(pipeline.run().compute())\n"
               "finally:\n"
               "    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))\n"
               "    client.close()\n"
               "    cluster.close()\n")
               .replace(QStringLiteral("WORKER_LIMIT"), QStringLiteral("'300MB'"))
               .replace(QStringLiteral("CLIENT_HEADROOM"), QStringLiteral("128 * 1024 * 1024")));
}

// Runs an exported Dask pipeline read from a database (argv: engine folder, rows per partition) on two workers,
// every SQL statement this client process runs recorded: prints the frame as kHarness does, and on stderr the
// number of partitions, how many row counts the client ran and each other statement of it that read the source.
inline QString database_ranges_harness() {
    // The two methods are replaced on SQLAlchemy's Connection class, so connections opened later
    // by the pipeline are recorded too, and this has to happen before pipeline.run(). The workers
    // are processes of their own, whose statements do not reach this list. The list is read after
    // compute(), so it covers both the building of the graph and its execution. A statement counts
    // as a row count when it holds the first module's SOURCE_QUERY and begins with "SELECT
    // count(*) FROM ("; other statements holding that query are written out as client reads.
    return pipeline_harness(QStringLiteral("import json, math, sys\nimport pandas as pd\nimport sqlalchemy.engine\n"
                                           "engine_dir, rows = sys.argv[1], int(sys.argv[2])\n"),
                            QStringLiteral(
               "statements = []\n"
               "\n"
               "def watch(name):\n"
               "    original = getattr(sqlalchemy.engine.Connection, name)\n"
               "    def run(self, statement, *args, **kwargs):\n"
               "        statements.append(str(statement))\n"
               "        return original(self, statement, *args, **kwargs)\n"
               "    setattr(sqlalchemy.engine.Connection, name, run)\n"
               "\n"
               "for name in ('execute', 'exec_driver_sql'):\n"
               "    watch(name)\n"
               "from dask.distributed import Client, LocalCluster\n"
               "cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host='127.0.0.1',\n"
               "                       dashboard_address=None, silence_logs=40)\n"
               "client = Client(cluster)\n"
               "try:\n"
               "    first = pipeline.FLOW[0]\n"
               "    for module in pipeline.FLOW:\n"
               "        module.PARTITION_ROWS = rows\n"
               "    df = pipeline.run()\n"
               "    sys.stderr.write('partitions=%d\\n' % df.npartitions)\n"
               "    dump(df.compute())\n"
               "    query = first.SOURCE_QUERY\n"
               "    counts = [s for s in statements if query in s and s.startswith('SELECT count(*) FROM (')]\n"
               "    sys.stderr.write('client counts=%d\\n' % len(counts))\n"
               "    for s in statements:\n"
               "        if query in s and s not in counts:\n"
               "            sys.stderr.write('client read: %s\\n' % s)\n"
               "finally:\n"
               "    client.close()\n"
               "    cluster.close()\n"));
}

// Step lists as step dicts, and whether the list fixes the row order.
inline void add_step_tables() {
    // The columns have to be declared before the first row, and the values streamed into a row
    // must match them in number, order and type: a QByteArray with the steps, then a bool. The
    // name given here is the one a test uses to fetch the value.
    QTest::addColumn<QByteArray>("steps");
    // True for the lists that hold a sort or a group-by, false for the rest, as a filter or a
    // formula sets no order of its own.
    QTest::addColumn<bool>("sorted");
    // The empty step list is the base case: the frame is loaded and returned with no step in
    // between, so a difference here comes from loading or printing and not from a step.
    QTest::newRow("load only") << QByteArray("[]") << false;
    // Joins a number test and a text test with `and`, over columns that can hold blanks. For a row
    // with a blank age or city the two engines have to agree on what the comparison gives, and
    // `!=` is where they part most easily: in pandas a NaN is unequal to 'Rome', while in SQL the
    // comparison with NULL is not true.
    QTest::newRow("filter with nulls") << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[age] > 30 and col[city] != 'Rome'"}}])J") << false;
    // `==` with a list tests membership, here beside a method call on another column. The accented
    // letter in the list also has to survive the way from JSON to the exported source.
    QTest::newRow("filter lists and methods") << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[city] == ['Oslo', 'Kraków'] or col[name].startswith('B')"}}])J") << false;
    // Inside `col[...]` a closing bracket that belongs to the name is doubled, so `col[a]]b]` is
    // the column the other steps call "a]b". The JSON escape in `say \"hi\"` stands for a plain
    // quote in the name, which the exported code has to quote again in Python.
    QTest::newRow("filter quoted names") << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[say \"hi\"] != 'y' and col[a]]b] >= 2"}}])J") << false;
    // The two lists are paired by position: age descending, and name ascending among rows of equal
    // age.
    QTest::newRow("sort two keys") << QByteArray(R"J([{"step_type":"SORT","step_params":{"COLUMN_LIST":["age","name"],"ASCENDING_LIST":[false,true]}}])J") << true;
    // Puts `%` and `//` beside `*` and `/` in one expression, so that precedence and the kind of
    // each result count. With age 30, score 7 and a]b 5, Python's rules give 60 + 3.5 - 1 + 2 =
    // 64.5.
    QTest::newRow("formula arithmetic") << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"calc","FORMULA_EXPRESSION":"col[age] * 2 + col[score] / 2 - col[a]]b] % 4 + col[a]]b] // 2"}}])J") << false;
    // The new column's name holds a real line break, since the JSON escape `\n` is decoded when
    // the list is parsed; pasted unescaped into Python source it would split a string literal. The
    // formula ends in `)` followed by a quote, which would close a plain raw string, and so the
    // literals carry the delimiter J.
    QTest::newRow("formula text functions") << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"label\nline","FORMULA_EXPRESSION":"APPEND(UPPER(col[name]), '-', LEFT(col[city], 2), LEN(col[name]))"}}])J") << false;
    // The minus in front of a column inside ABS is a unary operator, a case that the arithmetic
    // row does not have.
    QTest::newRow("formula math") << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"m","FORMULA_EXPRESSION":"ROUND(SQRT(col[score]) + ABS(-col[a]]b]), 2)"}}])J") << false;
    QTest::newRow("formula logic") << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"big","FORMULA_EXPRESSION":"IF(col[score] > 6, 'high', 'low')"}}])J") << false;
    // Joins year and month into one number: a date in March 2024 gives 2024 * 100 + 3 = 202403. A
    // blank date has to pass through both functions and the arithmetic.
    QTest::newRow("formula dates") << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"y","FORMULA_EXPRESSION":"YEAR(col[joined]) * 100 + MONTH(col[joined])"}}])J") << false;
    // The new column carries the name of an existing one, which the formula also reads, so the old
    // values must be read before they are overwritten, and the frame must end with one `city` and
    // not two.
    QTest::newRow("formula replaces a column") << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"city","FORMULA_EXPRESSION":"LOWER(col[city])"}}])J") << false;
    // The mean is taken over the whole column and then used in each row. In a frame split into
    // partitions no single partition holds enough to work it out.
    QTest::newRow("formula column-wide") << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"dev","FORMULA_EXPRESSION":"col[a]]b] - COL_MEAN(col[a]]b])"}}])J") << false;
    // The new names bring in an accented letter and an apostrophe, and the second step names a
    // column with quotes in it. The deleted columns are not among the renamed ones, so the second
    // step does not depend on the new names.
    QTest::newRow("rename and delete") << QByteArray(R"J([{"step_type":"RENAME_COLUMNS","step_params":{"COLUMNS_DICT":{"name":"Név","city":"town's"}}},{"step_type":"DELETE_COLUMNS","step_params":{"COLUMN_LIST":["joined","say \"hi\""]}}])J") << false;
    QTest::newRow("one hot") << QByteArray(R"J([{"step_type":"ONE_HOT","step_params":{"COLUMN_NAME":"city","COLUMN_PREFIX":"c"}}])J") << false;
    // One column has two aggregations and the other has one, so the result's column names have to
    // tell `sum` and `mean` of score apart.
    QTest::newRow("group by") << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["city"],"GROUP_BY_AGG_DICT":{"score":["sum","mean"],"a]b":["max"]}}}])J") << true;
    // The blocks go into the export as plain text. Indenting the second one anew would change its
    // triple-quoted text and with it the values of `note`. The third ends its lines in a bare CR
    // and has form feeds at the start of lines; Python takes CR as a line end and starts counting
    // the indentation again after a form feed, so the block is valid code only while these
    // characters are kept or turned into proper line breaks.
    QTest::newRow("custom code, as written: a triple-quoted text, CR line ends, a form feed") << QByteArray(R"J([{"step_type":"RUN_CODE","step_params":{"CODE_BLOCK_IS_ENCODED":false,"CODE_BLOCK":"def add_twice(df):\n    df = df.copy()\n    df['twice'] = df['a]b'] * 2\n    return df\n"}},{"step_type":"RUN_CODE","step_params":{"CODE_BLOCK_IS_ENCODED":false,"CODE_BLOCK":"def add_note(df):\n    df = df.copy()\n    df['note'] = \"\"\"first\n  second\n\"\"\" + df['name']\n    return df\n"}},{"step_type":"RUN_CODE","step_params":{"CODE_BLOCK_IS_ENCODED":false,"CODE_BLOCK":"def add_len(df):\r    df = df.copy()\r\f    df['n'] = df['name'].str.len()\r\f\r    return df\r"}}])J") << false;
    // The formula calls the function in capitals while its source defines it in small letters, so
    // the two are matched without regard to case. The source travels in the step itself, as a list
    // that can hold several definitions.
    QTest::newRow("udf formula") << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"u","FORMULA_EXPRESSION":"UDF_SHOUT(col[name])","UDF_DEF_CODE_LIST":["def udf_shout(x):\n    return x + '!'\n"]}}])J") << false;
    // Three changes in a row on three columns, with a different target each. The later steps start
    // from the frame the earlier ones have changed.
    QTest::newRow("change types") << QByteArray(R"J([{"step_type":"CHANGE_COLUMN_TYPE","step_params":{"COLUMN_NAME":"age","COLUMN_TYPE":"Text"}},{"step_type":"CHANGE_COLUMN_TYPE","step_params":{"COLUMN_NAME":"a]b","COLUMN_TYPE":"Decimal"}},{"step_type":"CHANGE_COLUMN_TYPE","step_params":{"COLUMN_NAME":"score","COLUMN_TYPE":"Boolean"}}])J") << false;
    // The first step turns the numbers of a]b into texts in a new column `t`, and the second turns
    // these texts into integers, so the cast starts from text and not from a column that is
    // already numeric.
    QTest::newRow("text to date and number") << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"t","FORMULA_EXPRESSION":"TO_TEXT(col[a]]b])"}},{"step_type":"CHANGE_COLUMN_TYPE","step_params":{"COLUMN_NAME":"t","COLUMN_TYPE":"Integer"}}])J") << false;
    // A null as the old value stands for a blank, so the second step fills the blank ages with 0.
    // No value can be found by comparing it with null in the usual way, which makes this a case of
    // its own beside the text replaced in the first step.
    QTest::newRow("update values") << QByteArray(R"J([{"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"city","OLD_VALUE":"Oslo","NEW_VALUE":"Bergen"}},{"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"age","OLD_VALUE":null,"NEW_VALUE":0}}])J") << false;
    // Old and new values are paired by position and replaced at one time: Oslo becomes Rome, Rome
    // becomes Oslo and a blank becomes Oslo. Done one after the other, the first pair would turn
    // Oslo into Rome and the second would turn those same rows back to Oslo.
    QTest::newRow("update values at once") << QByteArray(R"J([{"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"city","OLD_VALUE":["Oslo","Rome",null],"NEW_VALUE":["Rome","Oslo","Oslo"]}}])J") << false;
    QTest::newRow("categorical map") << QByteArray(R"J([{"step_type":"CATEGORICAL_MAP","step_params":{"COLUMN_NAME":"city","COLUMN_SUFFIX":"_code"}}])J") << false;
    QTest::newRow("split column") << QByteArray(R"J([{"step_type":"SPLIT_COLUMN","step_params":{"COLUMN_NAME":"city","SPLIT_USING":"o","NUMBER_OF_SPLITS":-1}}])J") << false;
    QTest::newRow("split column once") << QByteArray(R"J([{"step_type":"SPLIT_COLUMN","step_params":{"COLUMN_NAME":"name","SPLIT_USING":"n","NUMBER_OF_SPLITS":1}}])J") << false;
    // An empty COLUMN_LIST means all the columns, so the average meets columns that have none,
    // such as texts and dates, beside the numeric ones.
    QTest::newRow("missing by average") << QByteArray(R"J([{"step_type":"HANDLE_MISSING","step_params":{"COLUMN_LIST":[],"HANDLE_MISSING_TECHNIQUE":"average"}}])J") << false;
    // The custom value is a key of its own that goes with the technique "custom"; the steps with
    // another technique leave it out. Here the list names one column, so blanks elsewhere stay.
    QTest::newRow("missing by value") << QByteArray(R"J([{"step_type":"HANDLE_MISSING","step_params":{"COLUMN_LIST":["city"],"HANDLE_MISSING_TECHNIQUE":"custom","HANDLE_MISSING_CUSTOM_VALUE":"none"}}])J") << false;
    QTest::newRow("missing rows deleted") << QByteArray(R"J([{"step_type":"HANDLE_MISSING","step_params":{"COLUMN_LIST":[],"HANDLE_MISSING_TECHNIQUE":"delete"}}])J") << false;
    // Mixes a z-score with five column-wide aggregates over three columns, so one formula needs
    // several passes over whole columns before a single row can be worked out. A blank score
    // leaves that row's z-score blank, while the aggregates are taken from the values that are
    // there.
    QTest::newRow("column-wide median, z-score and a widened sum") << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"z","FORMULA_EXPRESSION":"ZSCORE(col[score]) + COL_MEDIAN(col[a]]b]) - COL_SUM(col[age]) + COL_MIN(col[score]) * COL_MAX(col[age]) + COL_STD(col[a]]b])"}}])J") << false;
    // The key is a pair, one part with quotes in its name and one a date. `prod`, `std` and `var`
    // stand beside `count`, which differs from them in that it yields a number even for a group
    // with no values. The texts of `name` take `count` and `min`, which need no arithmetic.
    QTest::newRow("group by every aggregation") << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["say \"hi\"","joined"],"GROUP_BY_AGG_DICT":{"score":["sum","mean","median","min","max","count","std","var","prod"],"name":["count","min"]}}}])J") << true;
    // `skew` needs at least three values in a group, so smaller groups give a blank there while
    // `sum` still gives a number.
    QTest::newRow("group by skew") << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["say \"hi\""],"GROUP_BY_AGG_DICT":{"a]b":["skew","sum"]}}}])J") << true;
    // Both keys can hold blanks, and descending order must not by itself move them to the other
    // end: pandas puts blanks last in either direction unless told otherwise. Rows with the same
    // city are ordered by `joined`, ascending.
    QTest::newRow("sort texts descending with missing") << QByteArray(R"J([{"step_type":"SORT","step_params":{"COLUMN_LIST":["city","joined"],"ASCENDING_LIST":[false,true]}}])J") << true;
    QTest::newRow("missing by maximum") << QByteArray(R"J([{"step_type":"HANDLE_MISSING","step_params":{"COLUMN_LIST":["age","score"],"HANDLE_MISSING_TECHNIQUE":"maximum"}}])J") << false;
    // The sort comes last and so fixes the order of the rows the filter has kept. A sort ahead of
    // a step that shuffles partitions would give no such promise.
    QTest::newRow("filter then sort") << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[score] >= 6"}},{"step_type":"SORT","step_params":{"COLUMN_LIST":["score"],"ASCENDING_LIST":[true]}}])J") << true;
}

// One formula per function of the catalogue, over the people table.
inline void add_function_table() {
    // One column, and one row per function with the function's name as its tag, so that a failing
    // function is named in the test output and can be run alone. Many of the arguments are shifted
    // or scaled so that a function also meets values at or beyond the edge of its domain.
    QTest::addColumn<QString>("formula");
    QTest::newRow("ABS") << QStringLiteral("ABS(col[score] - 7)");
    QTest::newRow("ADD") << QStringLiteral("ADD(col[a]]b], 2)");
    QTest::newRow("SUBTRACT") << QStringLiteral("SUBTRACT(col[a]]b], col[age])");
    QTest::newRow("MULTIPLY") << QStringLiteral("MULTIPLY(col[score], 3)");
    // The divisor is zero where a]b is 3, which asks for 3 / 0; where a]b is 5 the result is 5 / 2
    // = 2.5. Python raises on a zero divisor, pandas gives infinity and SQL engines often NULL, so
    // the engines agree here only if this case is handled.
    QTest::newRow("DIVIDE") << QStringLiteral("DIVIDE(col[a]]b], col[a]]b] - 3)");
    // The dividend is negative where a]b is below 4. For a]b = 2 it is -2, and the remainder by 3
    // is 1 with Python's rule, which follows the sign of the divisor, but -2 with the truncating
    // rule of C and SQL.
    QTest::newRow("MOD") << QStringLiteral("MOD(col[a]]b] - 4, 3)");
    QTest::newRow("POWER") << QStringLiteral("POWER(col[a]]b], 2)");
    // A score below 7 gives a negative argument, for which there is no real root: NumPy returns
    // NaN where other engines raise an error.
    QTest::newRow("SQRT") << QStringLiteral("SQRT(col[score] - 7)");
    QTest::newRow("EXP") << QStringLiteral("EXP(col[a]]b] / 10)");
    // A score of exactly 7 asks for the logarithm of 0 and a lower one for that of a negative
    // number, two cases that NumPy answers differently, with minus infinity and with NaN.
    QTest::newRow("LN") << QStringLiteral("LN(col[score] - 7)");
    QTest::newRow("LOG10") << QStringLiteral("LOG10(col[score] * 10)");
    // The + 1 moves the argument to 1 or more for values of a]b from 0 up, so that a zero does not
    // reach the logarithm.
    QTest::newRow("LOG") << QStringLiteral("LOG(col[a]]b] + 1, 2)");
    QTest::newRow("ROUND") << QStringLiteral("ROUND(col[score] / 3, 2)");
    // Taking 7 away brings in negative fractions, where this function and the next two differ: a
    // score of 5.5 gives -1.5, which is -2 rounded down, -1 rounded up and -1 cut off. For
    // positive values FLOOR and TRUNC would be the same and a mix-up would not show.
    QTest::newRow("FLOOR") << QStringLiteral("FLOOR(col[score] - 7)");
    QTest::newRow("CEIL") << QStringLiteral("CEIL(col[score] - 7)");
    QTest::newRow("TRUNC") << QStringLiteral("TRUNC(col[score] - 7)");
    // Taking 3 away lets the argument take both signs and zero: a]b of 2, 3 and 4 give -1, 0 and
    // 1.
    QTest::newRow("SIGN") << QStringLiteral("SIGN(col[a]]b] - 3)");
    QTest::newRow("SIN") << QStringLiteral("SIN(col[a]]b])");
    QTest::newRow("COS") << QStringLiteral("COS(col[score])");
    QTest::newRow("TAN") << QStringLiteral("TAN(col[a]]b])");
    // Dividing by 8 brings scores from -8 to 8 into the domain of the arcsine, -1 to 1. A score of
    // 6 gives 0.75, while a score of 9 would give 1.125, which has no arcsine; the same holds for
    // ACOS below.
    QTest::newRow("ASIN") << QStringLiteral("ASIN(col[score] / 8)");
    QTest::newRow("ACOS") << QStringLiteral("ACOS(col[score] / 8)");
    QTest::newRow("ATAN") << QStringLiteral("ATAN(col[age])");
    QTest::newRow("PI") << QStringLiteral("PI() * col[a]]b]");
    // Joins texts with a number, so the number has to be turned into text on the way, and a blank
    // city has to be dealt with in the middle of the joined parts.
    QTest::newRow("APPEND") << QStringLiteral("APPEND(col[name], ' in ', col[city], col[a]]b])");
    QTest::newRow("UPPER") << QStringLiteral("UPPER(col[city])");
    QTest::newRow("LOWER") << QStringLiteral("LOWER(col[name])");
    // The appended tail has capitals inside a word and a word of a single letter, so the function
    // has to lower letters as well as raise them.
    QTest::newRow("PROPER") << QStringLiteral("PROPER(APPEND(col[name], ' vAN der', ' x'))");
    // The names get two spaces on either side first, so that there is something to cut. The two
    // rows after this one use the same text: LTRIM has to leave the spaces at the end, and RTRIM
    // those at the start.
    QTest::newRow("TRIM") << QStringLiteral("TRIM(APPEND('  ', col[name], '  '))");
    QTest::newRow("LTRIM") << QStringLiteral("LTRIM(APPEND('  ', col[name], '  '))");
    QTest::newRow("RTRIM") << QStringLiteral("RTRIM(APPEND('  ', col[name], '  '))");
    QTest::newRow("LEN") << QStringLiteral("LEN(col[city])");
    QTest::newRow("LEFT") << QStringLiteral("LEFT(col[city], 3)");
    QTest::newRow("RIGHT") << QStringLiteral("RIGHT(col[city], 2)");
    QTest::newRow("MID") << QStringLiteral("MID(col[city], 2, 3)");
    QTest::newRow("REPLACE") << QStringLiteral("REPLACE(col[city], 'o', '0')");
    QTest::newRow("CONTAINS") << QStringLiteral("CONTAINS(col[city], 'o')");
    QTest::newRow("STARTSWITH") << QStringLiteral("STARTSWITH(col[city], 'R')");
    QTest::newRow("ENDSWITH") << QStringLiteral("ENDSWITH(col[city], 'o')");
    QTest::newRow("FIND") << QStringLiteral("FIND(col[city], 'o')");
    QTest::newRow("SPLIT_PART") << QStringLiteral("SPLIT_PART(col[city], 'o', 2)");
    QTest::newRow("TO_TEXT") << QStringLiteral("TO_TEXT(col[score])");
    // Adds up the three values within one row, unlike COL_SUM further down, which adds up one
    // column over all rows. A blank in one of the arguments is the case to watch, since a plain
    // `+` in pandas would make the whole sum blank.
    QTest::newRow("SUM") << QStringLiteral("SUM(col[age], col[score], col[a]]b])");
    QTest::newRow("AVERAGE") << QStringLiteral("AVERAGE(col[age], col[score])");
    QTest::newRow("MIN") << QStringLiteral("MIN(col[age], col[score], col[a]]b])");
    QTest::newRow("MAX") << QStringLiteral("MAX(col[score], col[a]]b])");
    // Counts the filled values among the three arguments of a row, so a text column can stand
    // beside numbers. A row with a blank age and the other two filled gives 2.
    QTest::newRow("COUNT") << QStringLiteral("COUNT(col[age], col[city], col[score])");
    QTest::newRow("COL_SUM") << QStringLiteral("COL_SUM(col[score])");
    QTest::newRow("COL_MEAN") << QStringLiteral("COL_MEAN(col[age])");
    QTest::newRow("COL_MEDIAN") << QStringLiteral("COL_MEDIAN(col[score])");
    QTest::newRow("COL_STD") << QStringLiteral("COL_STD(col[a]]b])");
    QTest::newRow("COL_MIN") << QStringLiteral("COL_MIN(col[score])");
    QTest::newRow("COL_MAX") << QStringLiteral("COL_MAX(col[age])");
    QTest::newRow("ZSCORE") << QStringLiteral("ZSCORE(col[score])");
    // The time itself changes between two runs, so the formula asks for something that does not:
    // the year is past 2000 in both, and the result can be compared.
    QTest::newRow("NOW") << QStringLiteral("YEAR(NOW()) > 2000");
    // Likewise compares instead of showing the date. The outcome for a `joined` in the past stays
    // the same whichever day the test runs.
    QTest::newRow("TODAY") << QStringLiteral("TODAY() > col[joined]");
    QTest::newRow("YEAR") << QStringLiteral("YEAR(col[joined])");
    QTest::newRow("MONTH") << QStringLiteral("MONTH(col[joined])");
    QTest::newRow("DAY") << QStringLiteral("DAY(col[joined])");
    QTest::newRow("HOUR") << QStringLiteral("HOUR(col[joined])");
    QTest::newRow("MINUTE") << QStringLiteral("MINUTE(col[joined])");
    QTest::newRow("SECOND") << QStringLiteral("SECOND(col[joined])");
    QTest::newRow("WEEKDAY") << QStringLiteral("WEEKDAY(col[joined])");
    // One argument is a column and the other a date written as text, which has to be read as a
    // date before the months between them can be counted.
    QTest::newRow("DATE_DIFF") << QStringLiteral("DATE_DIFF(col[joined], '2024-03-01', 'month')");
    QTest::newRow("DATE_ADD") << QStringLiteral("DATE_ADD(col[joined], 1, 'month')");
    // Builds a date text from a number: a]b = 5 gives '05/01/2024', and with the day first in the
    // pattern that is 5 January 2024. The '0' in front makes a two-digit day for values from 1 to
    // 9; 12 would give '012/01/2024'.
    QTest::newRow("TO_DATE") << QStringLiteral("TO_DATE(APPEND('0', col[a]]b], '/01/2024'), '%d/%m/%Y')");
    QTest::newRow("FORMAT_DATE") << QStringLiteral("FORMAT_DATE(col[joined], '%d.%m.%Y')");
    // Both branches are text columns, and a blank can come from the condition as well as from the
    // branch taken. A score of 8 takes the name, and a score of 7 the city, since the comparison
    // is strict.
    QTest::newRow("IF") << QStringLiteral("IF(col[score] > 7, col[name], col[city])");
    QTest::newRow("AND") << QStringLiteral("AND(col[score] > 5, col[age] < 45)");
    QTest::newRow("OR") << QStringLiteral("OR(col[score] > 8, col[age] > 45)");
    QTest::newRow("NOT") << QStringLiteral("NOT(col[score] > 7)");
    QTest::newRow("ISBLANK") << QStringLiteral("ISBLANK(col[city])");
    // Only blank cities get the text; a filled city passes through unchanged.
    QTest::newRow("IFBLANK") << QStringLiteral("IFBLANK(col[city], 'none')");
    QTest::newRow("EQUAL") << QStringLiteral("EQUAL(col[city], 'Rome')");
    QTest::newRow("GREATER") << QStringLiteral("GREATER(col[score], 6)");
    QTest::newRow("LESS") << QStringLiteral("LESS(col[age], 40)");
}

// Rows (csv, steps, want, grid_close, error) of aggregates of integer columns whose sums or squares leave int64, or
// whose floats lose digits: group-bys and the column-wide functions, the frame as "columns|...\nrow|...". Each value
// is the exact result rounded once; rows with a blank or NaN key belong to no group. grid_close: the grid's own
// deviation there is only close to that value. error: the words the grid and the exported code refuse the steps
// with (a formula's integer sum past int64), else empty.
inline void add_integer_aggregate_rows() {
    // Pastes its arguments into the JSON without escaping them, so `key` and `column` must be
    // plain names, and `codes` must already be a JSON array such as ["std"]. The closing text ends
    // the aggregation object, the parameters, the step and the list, in that order. The rows below
    // stream `want` as a string literal, which QtTest stores as a QString; the caller's column has
    // to have that type, like the QString() that the refused rows pass.
    const auto group_by = [](const char* key, const char* column, const char* codes) {
        return QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":[")J") + key +
               R"J("],"GROUP_BY_AGG_DICT":{")J" + column + R"J(":)J" + codes + "}}}]";
    };
    // Worked for web1: the mean is 7e9, the deviations are -2, -1, 0, 1 and 2 times 1e9, their
    // squares add up to 1e19, and a division by 5 - 1 gives the variance 2.5e18. The plain squares
    // add up to 2.55e20, well past int64's 9.22e18, so a sum of squares in int64 would wrap.
    QTest::newRow("byte counts of 5 to 9 GB: std, var and mean")
        << QByteArray("host,bytes\nweb1,5000000000\nweb2,5123456789\nweb1,6000000000\nweb1,7000000000\nweb2,8765432101\n"
                      "web1,8000000000\nweb2,6666666667\nweb1,9000000000\nweb2,9000000001\n")
        << group_by("host", "bytes", R"J(["std","var","mean"])J")
        << "host|bytes_std|bytes_var|bytes_mean\n"
           "web1|1581138830.0841897|2.5e+18|7000000000.0\n"
           "web2|1838870828.1056776|3.3814459224580603e+18|7388888889.5" << false << QString();
    // The values share a large base and differ by seconds at most, while their squares are about
    // 3e24. Group b shows the scale: two values 777 apart have the deviation 777 / sqrt(2) =
    // 549.42. A method that takes one huge square from another loses these digits.
    QTest::newRow("epoch milliseconds: std")
        << QByteArray("k,t\na,1735000000000\na,1735000000123\nb,1735000100000\na,1735000004567\na,1735000009999\nb,1735000100777\n")
        << group_by("k", "t", R"J(["std"])J")
        << "k|t_std\na|4722.673633652869\nb|549.4219689819474" << false << QString();
    // The table is built in a loop, with the rows of a and b taking turns, so neither group lies
    // in one block of the file.
    QByteArray ns("k,t\n");
    for (qint64 i = 0; i < 20; ++i) {
        // Q_INT64_C makes the literals 64 bits wide on each platform. The offsets stay small
        // enough for the sum to fit int64: the largest added here is 19 * 1234567891.
        ns += "a," + QByteArray::number(Q_INT64_C(1735000000000000000) + i * Q_INT64_C(1234567891)) + '\n';
        // Starts 7 above group a's base, a difference that a double of this size cannot show, and
        // moves on in far larger steps.
        ns += "b," + QByteArray::number(Q_INT64_C(1735000000000000007) + i * Q_INT64_C(987654321987)) + '\n';
    }
    // Twenty values of about 1.735e18 add up to about 3.47e19, nearly four times what int64 holds,
    // though the mean itself fits. For group a it is the base plus 9.5 * 1234567891 =
    // 11728394964.5, which gives 1.735000011728395e+18 once rounded to a double.
    QTest::newRow("epoch nanoseconds: mean of 20 rows a group")
        << ns << group_by("k", "t", R"J(["mean"])J") << "k|t_mean\na|1.735000011728395e+18\nb|1.735009382716059e+18" << false << QString();
    // The sum is 2^63, one more than the largest int64, so a wrapped sum would turn the mean
    // negative. The values are equal, so the deviation has to be exactly 0.0.
    QTest::newRow("mean of 2^62 and 2^62")
        << QByteArray("k,v\na,4611686018427387904\na,4611686018427387904\n") << group_by("k", "v", R"J(["mean","std"])J")
        << "k|v_mean|v_std\na|4.611686018427388e+18|0.0" << false << QString();
    // The sum is 2^64 - 1, which reads as -1 when it wraps in int64. The true mean is
    // 6148914691236517205, printed as the nearest double.
    QTest::newRow("mean of 2^63 - 1, 2^63 - 1 and 1")
        << QByteArray("k,v\na,9223372036854775807\na,9223372036854775807\na,1\n") << group_by("k", "v", R"J(["mean"])J")
        << "k|v_mean\na|6.148914691236517e+18" << false << QString();
    // A double cannot hold 2^53 + 1 and rounds it to 2^53; adding 1 then changes nothing, and the
    // mean would come out as 4503599627370496. The exact sum 9007199254740994 gives
    // 4503599627370497.
    QTest::newRow("mean of 2^53 + 1 and 1")
        << QByteArray("k,v\na,9007199254740993\na,1\n") << group_by("k", "v", R"J(["mean","sum"])J")
        << "k|v_mean|v_sum\na|4503599627370497.0|9007199254740994" << false << QString();
    // The row ",7" has no host and must leave the result without a third group. The sum for web1
    // is 2^53 + 1, which has to stay an integer to keep its last digit. Its mean is
    // 4503599627370496.5, halfway between two doubles, and is rounded to the even one,
    // 4503599627370496.0.
    QTest::newRow("a blank text key, totals past 2^53")
        << QByteArray("host,bytes\nweb1,4503599627370496\n,7\nweb1,4503599627370497\nweb2,3\nweb2,5\n")
        << group_by("host", "bytes", R"J(["sum","prod","mean"])J")
        << "host|bytes_sum|bytes_prod|bytes_mean\n"
           "web1|9007199254740993|2.0282409603651675e+31|4503599627370496.0\nweb2|8|15.0|4.0" << false << QString();
    // Here the key column holds floats, and two rows must fall out of the groups: the one with an
    // empty key and the one whose key reads "nan", with the values 7 and 9. The totals of 1.5 and
    // 2.5 show whether either has slipped in.
    QTest::newRow("a NaN float key, totals past 2^53")
        << QByteArray("k,v\n1.5,4503599627370496\n,7\n1.5,4503599627370497\n2.5,3\nnan,9\n2.5,5\n")
        << group_by("k", "v", R"J(["sum","prod"])J")
        << "k|v_sum|v_prod\n1.5|9007199254740993|2.0282409603651675e+31\n2.5|8|15.0" << false << QString();
    // Six timestamps at even steps of 1234567891 ns, in a table with a single column, for the
    // functions that work over a whole column.
    QByteArray epoch("t\n");
    for (qint64 i = 0; i < 6; ++i) epoch += QByteArray::number(Q_INT64_C(1735000000000000000) + i * Q_INT64_C(1234567891)) + '\n';
    // The three formulas read `t` itself and not one another's results. The steps are even, so the
    // answers can be checked by hand: the mean is the base plus 2.5 steps, the deviation is
    // sqrt(3.5) steps, about 2309665034.4, and the first z-score is -2.5 / sqrt(3.5) = -1.3363.
    // The z-scores therefore mirror each other around zero.
    QTest::newRow("column-wide mean, std and z-score of epoch nanoseconds")
        << epoch
        << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"m","FORMULA_EXPRESSION":"COL_MEAN(col[t])"}},)J"
                      R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"sd","FORMULA_EXPRESSION":"COL_STD(col[t])"}},)J"
                      R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"z","FORMULA_EXPRESSION":"ZSCORE(col[t])"}}])J")
        << "t|m|sd|z\n"
           "1735000000000000000|1.7350000030864197e+18|2309665034.417038|-1.3363062095621219\n"
           "1735000001234567891|1.7350000030864197e+18|2309665034.417038|-0.8017837257372732\n"
           "1735000002469135782|1.7350000030864197e+18|2309665034.417038|-0.2672612419124244\n"
           "1735000003703703673|1.7350000030864197e+18|2309665034.417038|0.2672612419124244\n"
           "1735000004938271564|1.7350000030864197e+18|2309665034.417038|0.8017837257372732\n"
           "1735000006172839455|1.7350000030864197e+18|2309665034.417038|1.3363062095621219" << false << QString();
    // The same pair of values as in the group-by row above, through the column-wide function. The
    // answer has to be the same, 4503599627370497.0, and is repeated in both rows of the frame.
    QTest::newRow("column-wide mean of 2^53 + 1 and 1")
        << QByteArray("v\n9007199254740993\n1\n")
        << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"m","FORMULA_EXPRESSION":"COL_MEAN(col[v])"}}])J")
        << "v|m\n9007199254740993|4503599627370497.0\n1|4503599627370497.0" << false << QString();
    // Turns pairs of a new column's name and a formula into a list of RUN_FORMULA steps, in the
    // order given, so a later formula may read a column made by an earlier one. Names and formulas
    // are pasted in unescaped and must hold no quotes or backslashes.
    const auto formulas = [](std::initializer_list<std::pair<const char*, const char*>> steps) {
        QByteArray out("[");
        // The text starts as "[", so a length above 1 means that a step is already there and a
        // comma has to come first. This keeps the JSON free of a leading comma, which the parser
        // would reject.
        for (const auto& [name, formula] : steps)
            out += QByteArray(out.size() > 1 ? "," : "") + R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":")J" + name +
                   R"J(","FORMULA_EXPRESSION":")J" + formula + R"J("}})J";
        return out + ']';
    };
    // Sums that reach int64's edges exactly (a float sum there would be off by hundreds).
    QTest::newRow("COL_SUM and SUM at 2^63 - 1 and -2^63")
        << QByteArray("v,w,n\n9223372036854775000,807,-9223372036854775000\n800,7,-800\n7,-8,-8\n")
        << formulas({{"s", "COL_SUM(col[v])"}, {"r", "SUM(col[v], col[w])"}, {"m", "COL_SUM(col[n])"}})
        << "v|w|n|s|r|m\n"
           "9223372036854775000|807|-9223372036854775000|9223372036854775807|9223372036854775807|-9223372036854775808\n"
           "800|7|-800|9223372036854775807|807|-9223372036854775808\n"
           "7|-8|-8|9223372036854775807|-1|-9223372036854775808" << false << QString();
    // One past (in the last row): the grid refuses the formula; the exported code, which would wrap, stops with the
    // same words.
    QTest::newRow("COL_SUM at 2^63")
        << QByteArray("bytes\n9223372036854775000\n800\n8\n") << formulas({{"s", "COL_SUM(col[bytes])"}}) << QString() << false
        << QStringLiteral("COL_SUM of bytes is past the range of whole numbers (about \u00b19.22e18)");
    // Values a float64 holds exactly: pandas reads an int column with a blank as floats.
    QTest::newRow("COL_SUM at -2^63 - 1024 of a column with a blank")
        << QByteArray("k,v\na,\nb,-4611686018427387904\nc,-4611686018427388928\n") << formulas({{"s", "COL_SUM(col[v])"}}) << QString() << false
        << QStringLiteral("COL_SUM of v is past the range of whole numbers (about \u00b19.22e18)");
    // The first row adds up to 3 and is in order; the second gives 2^63, one past the range. One
    // such row is enough for the whole formula to be refused, so `want` is empty and the error
    // text is what counts.
    QTest::newRow("SUM of a row at 2^63")
        << QByteArray("a,b\n1,2\n9223372036854775807,1\n") << formulas({{"r", "SUM(col[a], col[b])"}}) << QString() << false
        << QStringLiteral("SUM of a row is past the range of whole numbers (about \u00b19.22e18)");
    // Deviations and variances of integers rounded once from their exact value, in the grid as in the exported code:
    // close values past 2^53 (a running mean over doubles loses their digits), and small ones, where it is an ulp off.
    QTest::newRow("epoch nanoseconds 999 apart: std and var")
        << QByteArray("k,t\na,1735000000000000000\na,1735000000000000999\n") << group_by("k", "t", R"J(["std","var"])J")
        << "k|t_std|t_var\na|706.399674405361|499000.5" << false << QString();
    // Both values round to the same double, 2^62, and in doubles the deviation would be 0. Taken
    // exactly they lie 1 apart: 0.5 to either side of the mean, squares adding up to 0.5, divided
    // by 2 - 1.
    QTest::newRow("std and var of 2^62 and 2^62 - 1")
        << QByteArray("k,v\na,4611686018427387904\na,4611686018427387903\n") << group_by("k", "v", R"J(["std","var"])J")
        << "k|v_std|v_var\na|0.7071067811865476|0.5" << false << QString();
    // Worked for a: the mean is 763, the deviations are -181, 104, 58 and 19, their squares add up
    // to 47302, and a third of that is 15767.333. The sizes are harmless here, so the row is about
    // the last digit alone.
    QTest::newRow("std and var of small integers")
        << QByteArray("k,v\na,582\nb,212\na,867\nb,667\na,821\nb,325\na,782\n") << group_by("k", "v", R"J(["std","var"])J")
        << "k|v_std|v_var\na|125.56804264355375|15767.333333333334\nb|236.9099688348579|56126.333333333336" << false << QString();
    // Values either side of a power of two, where the exported code's halves of each value change (its sums of
    // squares past int64), and a group of one row.
    QTest::newRow("std and var either side of 2^33 and -2^41")
        << QByteArray("k,v\na,8589934591\nb,-2199023255553\na,8589934592\nc,7\nb,-2199023255552\na,8589934593\n")
        << group_by("k", "v", R"J(["std","var","mean"])J")
        << "k|v_std|v_var|v_mean\na|1.0|1.0|8589934592.0\nb|0.7071067811865476|0.5|-2199023255552.5\nc|NA|NA|7.0" << false << QString();
    // true/false as 1 and 0: pandas' own deviation of them is an ulp off here (0.48795003647426666).
    QTest::newRow("std and var of true and false")
        << QByteArray("k,b\na,true\na,false\na,true\nb,false\na,true\na,false\nb,false\na,true\na,true\n")
        << group_by("k", "b", R"J(["std","var","sum"])J")
        << "k|b_std|b_var|b_sum\na|0.4879500364742666|0.23809523809523808|5\nb|0.0|0.0|0" << false << QString();
    // Skews and mean absolute deviations of epoch seconds a few steps apart and of a group shifted far below
    // (DuckDB's own skewness() gave NaN there), ties (0), two rows (no skew) and a group without values: pandas'
    // two passes about its mean (1700000008.8 as a double holds it) in the exported code, and in the grid to its
    // last digits (group b's are 2.20017771533569 there; within 1e-9 of pandas, as test_core_stats checks).
    QTest::newRow("epoch seconds: skew and mad")
        << QByteArray("k,t\na,1700000000\na,1700000001\na,1700000001\na,1700000002\na,1700000003\na,1700000005\n"
                      "a,1700000008\na,1700000013\na,1700000021\na,1700000034\nb,-3500000000\nb,-3499999996\nb,-3499999991\n"
                      "b,-3499999999\nb,-3499999900\nc,1700000000\nc,1700000000\nc,1700000000\nd,1700000000\nd,1700000007\ne,\n,5\n")
        << group_by("k", "t", R"J(["skew","mad"])J")
        << "k|t_skew|t_mad\n"
           "a|1.6232375045828364|8.319999980926514\nb|2.2001777153356894|30.880000114440918\nc|0.0|0.0\nd|NA|3.5\ne|NA|NA"
        << true << QString();
    // Forty timestamps in even steps of 997 ns. Doubles of this size lie 256 apart, so reading the
    // values as doubles would move most of them off their even steps.
    QByteArray ticks("t\n");
    for (qint64 i = 0; i < 40; ++i) ticks += QByteArray::number(Q_INT64_C(1735000000000000000) + i * 997) + '\n';
    // With even steps the deviation is 997 * sqrt(40 * 41 / 12) = 11655.38, and the first z-score
    // is -19.5 / sqrt(136.667) = -1.668. Each value in the upper half of the table is met by its
    // negative in the lower half, which is a quick check when a number here has to be changed.
    QTest::newRow("COL_STD and ZSCORE of 40 nanosecond timestamps 997 apart")
        << ticks << formulas({{"sd", "COL_STD(col[t])"}, {"z", "ZSCORE(col[t])"}})
        << "t|sd|z\n"
           "1735000000000000000|11655.380588666621|-1.668027899398188\n"
           "1735000000000000997|11655.380588666621|-1.5824880071213578\n"
           "1735000000000001994|11655.380588666621|-1.4969481148445278\n"
           "1735000000000002991|11655.380588666621|-1.4114082225676976\n"
           "1735000000000003988|11655.380588666621|-1.3258683302908674\n"
           "1735000000000004985|11655.380588666621|-1.2403284380140374\n"
           "1735000000000005982|11655.380588666621|-1.1547885457372071\n"
           "1735000000000006979|11655.380588666621|-1.069248653460377\n"
           "1735000000000007976|11655.380588666621|-0.9837087611835468\n"
           "1735000000000008973|11655.380588666621|-0.8981688689067167\n"
           "1735000000000009970|11655.380588666621|-0.8126289766298864\n"
           "1735000000000010967|11655.380588666621|-0.7270890843530563\n"
           "1735000000000011964|11655.380588666621|-0.6415491920762262\n"
           "1735000000000012961|11655.380588666621|-0.5560092997993961\n"
           "1735000000000013958|11655.380588666621|-0.47046940752256583\n"
           "1735000000000014955|11655.380588666621|-0.3849295152457357\n"
           "1735000000000015952|11655.380588666621|-0.29938962296890553\n"
           "1735000000000016949|11655.380588666621|-0.21384973069207538\n"
           "1735000000000017946|11655.380588666621|-0.12830983841524524\n"
           "1735000000000018943|11655.380588666621|-0.04276994613841508\n"
           "1735000000000019940|11655.380588666621|0.04276994613841508\n"
           "1735000000000020937|11655.380588666621|0.12830983841524524\n"
           "1735000000000021934|11655.380588666621|0.21384973069207538\n"
           "1735000000000022931|11655.380588666621|0.29938962296890553\n"
           "1735000000000023928|11655.380588666621|0.3849295152457357\n"
           "1735000000000024925|11655.380588666621|0.47046940752256583\n"
           "1735000000000025922|11655.380588666621|0.5560092997993961\n"
           "1735000000000026919|11655.380588666621|0.6415491920762262\n"
           "1735000000000027916|11655.380588666621|0.7270890843530563\n"
           "1735000000000028913|11655.380588666621|0.8126289766298864\n"
           "1735000000000029910|11655.380588666621|0.8981688689067167\n"
           "1735000000000030907|11655.380588666621|0.9837087611835468\n"
           "1735000000000031904|11655.380588666621|1.069248653460377\n"
           "1735000000000032901|11655.380588666621|1.1547885457372071\n"
           "1735000000000033898|11655.380588666621|1.2403284380140374\n"
           "1735000000000034895|11655.380588666621|1.3258683302908674\n"
           "1735000000000035892|11655.380588666621|1.4114082225676976\n"
           "1735000000000036889|11655.380588666621|1.4969481148445278\n"
           "1735000000000037886|11655.380588666621|1.5824880071213578\n"
           "1735000000000038883|11655.380588666621|1.668027899398188" << false << QString();
    // The mean is 543.5 and the squares of the deviations add up to 147365; a third of that has
    // the root 221.634. The first z-score is then -10.5 / 221.634 = -0.04738.
    QTest::newRow("COL_STD and ZSCORE of small integers")
        << QByteArray("v\n533\n860\n402\n379\n") << formulas({{"sd", "COL_STD(col[v])"}, {"z", "ZSCORE(col[v])"}})
        << "v|sd|z\n"
           "533|221.63408281820435|-0.04737538498811412\n"
           "860|221.63408281820435|1.4280294617845828\n"
           "402|221.63408281820435|-0.6384397119826808\n"
           "379|221.63408281820435|-0.7422143648137879" << false << QString();
    // The sum is about -1.1e19, below the least int64 of -9.22e18, so it cannot be gathered in
    // that type. The first two values differ by 1, yet their z-scores round to the same double.
    QTest::newRow("COL_STD and ZSCORE of negative integers near -2^62")
        << QByteArray("v\n-4611686018427387904\n-4611686018427387903\n-1735000000000000999\n7\n")
        << formulas({{"sd", "COL_STD(col[v])"}, {"z", "ZSCORE(col[v])"}})
        << "v|sd|z\n"
           "-4611686018427387904|2.2747924037581345e+18|-0.8229731232269152\n"
           "-4611686018427387903|2.2747924037581345e+18|-0.8229731232269152\n"
           "-1735000000000000999|2.2747924037581345e+18|0.44161964298545536\n"
           "7|2.2747924037581345e+18|1.2043266034683748" << false << QString();
    // z-scores of close values past 2^53 whose deviations from the mean a double cannot hold; the answers are the
    // exact ratio worked out in fractions and rounded once.
    QTest::newRow("COL_STD and ZSCORE of 2^62 and 2^62 - 1 twice")
        << QByteArray("v\n4611686018427387904\n4611686018427387903\n4611686018427387904\n4611686018427387903\n")
        << formulas({{"sd", "COL_STD(col[v])"}, {"z", "ZSCORE(col[v])"}})
        << "v|sd|z\n"
           "4611686018427387904|0.5773502691896257|0.8660254037844386\n"
           "4611686018427387903|0.5773502691896257|-0.8660254037844386\n"
           "4611686018427387904|0.5773502691896257|0.8660254037844386\n"
           "4611686018427387903|0.5773502691896257|-0.8660254037844386" << false << QString();
    // These values are past int64 and need an unsigned column. Doubles just below 2^64 lie 2048
    // apart, and all five values are less than 1024 away from 2^64, so as doubles they would be
    // one and the same number with a deviation of 0. The rows are not in order of size, so a
    // result tied to sorted values would show.
    QTest::newRow("COL_STD and ZSCORE of unsigned values near 2^64")
        << QByteArray("v\n18446744073709551615\n18446744073709551614\n18446744073709550617\n18446744073709551000\n18446744073709551613\n")
        << formulas({{"sd", "COL_STD(col[v])"}, {"z", "ZSCORE(col[v])"}})
        << "v|sd|z\n"
           "18446744073709551615|461.50373779634765|0.7003193550354768\n"
           "18446744073709551614|461.50373779634765|0.6981525253478671\n"
           "18446744073709550617|461.50373779634765|-1.462176673199071\n"
           "18446744073709551000|461.50373779634765|-0.6322809028445301\n"
           "18446744073709551613|461.50373779634765|0.6959856956602573" << false << QString();
}

// A step list with one step of most kinds (the markers STEP_2 ... STEP_16 follow it).
inline const QByteArray kEveryKindSteps = R"J([
            {"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[age] > 30"}},
            {"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"n","FORMULA_EXPRESSION":"LEN(col[name]) + 1"}},
            {"step_type":"SORT","step_params":{"COLUMN_LIST":["age"],"ASCENDING_LIST":[true]}},
            {"step_type":"RENAME_COLUMN","step_params":{"FROM_COLUMN_NAME":"city","TO_COLUMN_NAME":"town"}},
            {"step_type":"DELETE_COLUMNS","step_params":{"COLUMN_LIST":["joined"]}},
            {"step_type":"ONE_HOT","step_params":{"COLUMN_NAME":"town"}},
            {"step_type":"RUN_CODE","step_params":{"CODE_BLOCK_IS_ENCODED":false,"CODE_BLOCK":"def same(df):\n    return df\n"}},
            {"step_type":"RENAME_COLUMNS","step_params":{"COLUMNS_DICT":{"name":"who"}}},
            {"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"who","OLD_VALUE":"Ana","NEW_VALUE":"Anna"}},
            {"step_type":"CHANGE_COLUMN_TYPE","step_params":{"COLUMN_NAME":"a]b","COLUMN_TYPE":"Decimal"}},
            {"step_type":"CATEGORICAL_MAP","step_params":{"COLUMN_NAME":"who","COLUMN_SUFFIX":"_code"}},
            {"step_type":"SPLIT_COLUMN","step_params":{"COLUMN_NAME":"who","SPLIT_USING":"n","NUMBER_OF_SPLITS":-1}},
            {"step_type":"HANDLE_MISSING","step_params":{"COLUMN_LIST":[],"HANDLE_MISSING_TECHNIQUE":"average"}},
            {"step_type":"NODE_RUN_SQL","step_params":{"CODE_BLOCK_IS_ENCODED":false,"CODE_BLOCK":"SELECT * FROM df"}},
            {"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["who_code"],"GROUP_BY_AGG_DICT":{"score":["sum"]}}}])J";

// A table with a blank in every kind of column (int, float, true/false, text, date, date-time), and a last row
// blank but for its number.
inline const QByteArray kBlanks =
    "n,i,f,b,t,d,dt\n"
    "1,3,1.5,true,x,2024-01-05,2024-01-05 10:30:00\n"
    "2,,-2.25,false,y,2023-12-31,2023-06-01 00:00:01\n"
    "3,-1,,true,Ab,2024-02-29,2024-03-10 23:59:59\n"
    "4,7,0.0,,x,2024-01-05,\n"
    "5,-1,1000.0,false,,2022-07-01,2024-01-05 10:30:00\n"
    "6,2,-1.5,true,\xc3\xa9,,2023-06-01 00:00:01\n"
    "7,,,,,,\n";

// kBlanks' columns of each kind, with a value each of them holds.
inline const std::vector<std::pair<QString, QString>> kBlankKinds{
    {"i", "2"}, {"f", "-1.5"}, {"b", "True"}, {"t", "'x'"}, {"d", "'2024-01-05'"}, {"dt", "'2024-01-05 10:30:00'"}};

// One pipeline of one step, as the step list's JSON.
inline QByteArray one_step(const char* type, const QJsonObject& params) {
    // Goes through QJsonDocument, which escapes quotes and accents in the parameters, so
    // expressions with quoted texts can be passed as they are. The result is an array that holds
    // one step and not a bare object; the `steps` lambda further down relies on that when it takes
    // element 0.
    return QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("step_type"), QLatin1String(type)}, {QStringLiteral("step_params"), params}}})
        .toJson(QJsonDocument::Compact);
}
// Shorthand for the many rows that are a single filter. The expression is passed on unchecked, so
// it also serves for filters that are meant to be refused.
inline QByteArray filter_step(const QString& expression) {
    return one_step("RUN_FILTER", {{QStringLiteral("FILTER_EXPRESSION"), expression}});
}

// Rows (pipelines over kBlanks, each a step list's JSON) of filters, fills, value changes, type changes and maps that
// meet a blank in each kind of column.
inline void add_blank_step_tables() {
    // The column holds a list of pipelines, so one row of the table can carry dozens of them. They
    // can then go through one process together, as batch_harness allows, in place of a start of
    // Python for each.
    QTest::addColumn<QByteArrayList>("pipelines");
    // The shapes first found, each alone.
    QTest::newRow("an Is Blank filter") << QByteArrayList{filter_step("col[b] == BLANK")};
    // The date-time column is blank in rows 4 and 7, so five rows are left.
    QTest::newRow("an Is Not Blank filter") << QByteArrayList{filter_step("col[dt] != BLANK")};
    // The text "none" goes to columns of all kinds at once, and most of them cannot hold it: it is
    // no number, no date and neither true nor false.
    QTest::newRow("a custom fill of every column beside a true/false one")
        << QByteArrayList{one_step("HANDLE_MISSING", {{"COLUMN_LIST", QJsonArray{}}, {"HANDLE_MISSING_TECHNIQUE", "custom"}, {"HANDLE_MISSING_CUSTOM_VALUE", "none"}})};
    // After the change the column has one filled value only, True, and its blanks in rows 4 and 7
    // must not be taken for False along the way.
    QTest::newRow("False to True in a true/false column with a blank")
        << QByteArrayList{one_step("UPDATE_VALUES", {{"COLUMN_NAME", "b"}, {"OLD_VALUE", false}, {"NEW_VALUE", true}})};
    QTest::newRow("a date-time column with a blank to text")
        << QByteArrayList{one_step("CHANGE_COLUMN_TYPE", {{"COLUMN_NAME", "dt"}, {"COLUMN_TYPE", "Text"}})};
    // The minus sign makes the list item more than a bare literal for a parser. Rows 3 and 5 hold
    // -1 and row 6 holds 2, so these three are meant by the list.
    QTest::newRow("a list with a negative number") << QByteArrayList{filter_step("col[i] == [-1, 2]")};
    // Rows 4 and 7 are blank, and a plain NumPy integer column has no room for a blank, so the
    // cast needs a nullable type or an answer of its own for them.
    QTest::newRow("a true/false column with a blank to integer")
        << QByteArrayList{one_step("CHANGE_COLUMN_TYPE", {{"COLUMN_NAME", "b"}, {"COLUMN_TYPE", "Integer"}})};
    // Four different dates occur, one of them twice, in rows 1 and 4, and rows 6 and 7 are blank;
    // the map has to settle which code, if any, a blank gets.
    QTest::newRow("a categorical map of a date column with a blank")
        << QByteArrayList{one_step("CATEGORICAL_MAP", {{"COLUMN_NAME", "d"}, {"COLUMN_SUFFIX", "_code"}})};
    // The lists are filled in the loop below and become rows of the table after it, so one kind's
    // pipelines are spread over several rows by what they test and not by column.
    QByteArrayList blank_filters, compares, logic, refused, lists;
    // `v` is already written as the expression language wants it, with quotes around texts and
    // dates, and can be pasted in as it stands. The values occur in kBlanks, so an `==` finds at
    // least one row.
    for (const auto& [c, v] : kBlankKinds) {
        const QString col = QStringLiteral("col[%1]").arg(c);
        // Tests with BLANK on either side of the operator, since a translation that looks for it
        // on the right alone would miss half of these. Four filters for each of six kinds make 24
        // pipelines.
        blank_filters << filter_step(col + " == BLANK") << filter_step(col + " != BLANK") << filter_step("BLANK == " + col)
                      << filter_step("BLANK != " + col);
        // For the text column this gives, for example, "col[t] >= 'x'". Six operators over six
        // kinds make 36 pipelines; each meets at least one blank, because these columns are all
        // blank in row 7.
        for (const char* op : {"==", "!=", "<", "<=", ">", ">="}) compares << filter_step(QStringLiteral("%1 %2 %3").arg(col, QLatin1String(op), v));
        // Negation is where a blank does the most harm: in SQL `not` of an unknown is still
        // unknown, so a comparison translated word for word would drop rows. The lists come as a
        // value with BLANK, BLANK alone and a value alone, to show whether the blank is taken out
        // of the list and tested by itself.
        logic << filter_step("not " + col + " == BLANK") << filter_step("not (" + col + " != BLANK)")
              << filter_step(col + " == BLANK or col[n] > 5") << filter_step(col + " != BLANK and col[n] < 6")
              << filter_step(QStringLiteral("%1 == [%2, BLANK]").arg(col, v)) << filter_step(QStringLiteral("%1 != [%2, BLANK]").arg(col, v))
              << filter_step(col + " == [BLANK]") << filter_step(col + " != [BLANK]") << filter_step(QStringLiteral("%1 == [%2]").arg(col, v))
              << filter_step(QStringLiteral("%1 != [%2]").arg(col, v));
        // A blank has no place in an order, so the four ordering operators with BLANK are gathered
        // among the refused filters and not with the comparisons.
        for (const char* op : {"<", "<=", ">", ">="})
            refused << filter_step(QStringLiteral("%1 %2 BLANK").arg(col, QLatin1String(op)));
    }
    // Tests on two or three columns whose blanks lie in different rows. In the third filter, f and
    // b are both filled in rows 1, 2, 5 and 6, and the blank text in rows 5 and 7 adds row 7. The
    // comparisons of BLANK with BLANK name no column at all, so their answer has to be spread over
    // all rows.
    logic << filter_step("col[i] == BLANK or col[t] == BLANK") << filter_step("not (col[d] == BLANK or col[dt] != BLANK)")
          << filter_step("(col[f] != BLANK and col[b] != BLANK) or col[t] == BLANK") << filter_step("BLANK == BLANK")
          << filter_step("BLANK != BLANK") << filter_step("col[n] > 3 and not BLANK != col[b]");
    // Beside BLANK used as a condition, this adds misuse of other kinds: a number handed to a text
    // method, an ordering against a list, a chained comparison and a comparison of two lists.
    refused << filter_step("BLANK") << filter_step("col[n] > 3 and BLANK") << filter_step("not BLANK")
            << filter_step("BLANK < BLANK") << filter_step("col[i] == [1, 2] == BLANK") << filter_step("col[t].startswith(-1)")
            << filter_step("col[t].contains(BLANK)") << filter_step("col[i] < [1, 2]") << filter_step("[1] == [1]");
    QTest::newRow("Is Blank and Is Not Blank filters on each kind") << blank_filters;
    QTest::newRow("every comparison with a value on each kind with a blank") << compares;
    QTest::newRow("BLANK inside and, or, not and lists") << logic;
    QTest::newRow("BLANK with an operator the grid refuses") << refused;
    // Formulas with BLANK: a value of IF, compared with == and !=, beside the other operators.
    QByteArrayList formulas;
    // The result goes to a new column `r`, a name that kBlanks does not have, so the formula's own
    // column cannot hide what it reads.
    const auto formula = [](const QString& text) {
        return one_step("RUN_FORMULA", {{"NEW_COLUMN_NAME", "r"}, {"FORMULA_EXPRESSION", text}});
    };
    // BLANK takes the place of either branch of IF, which then has to take its type from the other
    // branch: with a date column it must become a missing date and not a missing number. The fifth
    // formula uses the column twice, as test and as result, and fills the blanks with `v`.
    for (const auto& [c, v] : kBlankKinds) {
        const QString col = QStringLiteral("col[%1]").arg(c);
        formulas << formula(QStringLiteral("IF(col[n] > 3, %1, BLANK)").arg(col)) << formula(QStringLiteral("IF(col[n] > 3, BLANK, %1)").arg(v))
                 << formula(col + " == BLANK") << formula("BLANK != " + col) << formula(QStringLiteral("IF(%1 == BLANK, %2, %1)").arg(col, v))
                 << formula(QStringLiteral("%1 == [%2, BLANK]").arg(col, v));
    }
    // BLANK beside arithmetic, logic and ordering, where a formula could let the blank spread or
    // refuse it. The last three have a bare number, text or truth value as the other branch, so no
    // column is there to give the type.
    formulas << formula("col[i] + BLANK") << formula("BLANK * col[f]") << formula("not BLANK") << formula("BLANK and col[n] > 3")
             << formula("BLANK or col[n] > 3") << formula("col[i] < BLANK") << formula("IF(col[n] > 3, 5, BLANK)")
             << formula("IF(col[n] > 3, BLANK, 'z')") << formula("IF(col[n] > 3, True, BLANK)");
    QTest::newRow("formulas with BLANK") << formulas;
    // Spells numbers in many ways: -0, leading zeros, exponents in both cases and a fraction
    // without its leading digit. The 1e3 matches the 1000.0 of row 5. The number of twenty nines
    // does not fit int64 and stands in an integer list. Others put truth values against number
    // columns and numbers against the true/false one, where Python takes True as equal to 1 but
    // SQL may not.
    lists << filter_step("col[i] == [-1, 2]") << filter_step("col[i] != [-1, 2]") << filter_step("col[i] == [-1.0, 7]")
          << filter_step("col[n] == [-0, 007, 3]") << filter_step("col[f] == [-1.5, 1e3]") << filter_step("col[f] != [-2.25, .5, 1E-3]")
          << filter_step("col[f] == [-1.5e0, 1.5]") << filter_step("col[i] == [3.0, -1e0]") << filter_step("col[i] == [99999999999999999999, 3]")
          << filter_step("col[t] == ['x', '\u00e9']") << filter_step("col[t] != ['x', 'Ab']") << filter_step("col[t] == ['y'] or col[i] == [-1]")
          << filter_step("col[d] == ['2024-01-05', '2022-07-01']") << filter_step("col[d] != ['2024-01-05']")
          << filter_step("col[dt] == ['2024-01-05 10:30:00', '2023-06-01 00:00:01']") << filter_step("col[dt] != ['2024-01-05 10:30:00']")
          << filter_step("col[b] == [True]") << filter_step("col[b] != [False]") << filter_step("col[b] == [1]") << filter_step("col[i] == [True]")
          << filter_step("col[n] == [-1, -2]") << filter_step("col[n] == [True, 3]") << filter_step("col[dt] == ['2024-01-05', BLANK]")
          << filter_step("col[f] > -1.5") << filter_step("col[i] >= -1 and col[f] < 1e3");
    QTest::newRow("lists of negative, float, text and date values") << lists;

    // Missing values: a custom fill over every column, then of each column named, then the other methods.
    QByteArrayList every, named, methods;
    // Texts and real JSON values side by side, as "7" and 7 can be treated differently. Some texts
    // have spaces around them or stand for a value when cast: Python's float() reads "nan", "inf"
    // and "infinity" as numbers, and "nan" would fill a blank with another blank. The dates come
    // with dashes, with slashes and with an offset.
    const QList<QJsonValue> customs{QStringLiteral("x"), QStringLiteral("7"), QStringLiteral(" 2.5 "), QStringLiteral("true"), QStringLiteral("False"),
                                    QStringLiteral("2024-02-01"), QStringLiteral("2024-02-01 12:00:00"), QStringLiteral("5"), QStringLiteral("nan"),
                                    QStringLiteral("inf"), QStringLiteral("infinity"), QStringLiteral("epoch"), QStringLiteral("2024/02/01"),
                                    QStringLiteral("2024-02-01 12:00:00+02"), 7, 2.5, -1.0, true, false};
    // With no column named, each value meets all kinds of column in one pipeline, and fits some of
    // them and not others. There are 19 pipelines, one for each value.
    for (const QJsonValue& v : customs)
        every << one_step("HANDLE_MISSING", {{"COLUMN_LIST", QJsonArray{}}, {"HANDLE_MISSING_TECHNIQUE", "custom"}, {"HANDLE_MISSING_CUSTOM_VALUE", v}});
    // Values chosen for one kind of column at a time: some fit, some need a conversion and some
    // cannot be taken. For integers 4.5 is the case between, for dates 2024-02-30 looks right but
    // does not exist, and for date-times there are the hour 24, a time cut short after the hour,
    // single digits and a fraction finer than microseconds.
    const std::vector<std::pair<QString, QList<QJsonValue>>> fits{
        {"i", {QStringLiteral("4"), 4, 4.0, QStringLiteral("4.5"), 4.5, QStringLiteral("x")}},
        {"f", {QStringLiteral("0.25"), 3, QStringLiteral("x"), true}},
        {"b", {QStringLiteral("true"), QStringLiteral(" FALSE "), true, QStringLiteral("yes"), 1}},
        {"t", {QStringLiteral("z"), 4, 4.5, true}},
        {"d", {QStringLiteral("2024-02-01"), QStringLiteral("2024-02-01 12:00:00"), QStringLiteral("5"), 5, QStringLiteral("20240201"),
               QStringLiteral("2024/2/1"), QStringLiteral("2024-02-30"), QStringLiteral("-infinity"), QStringLiteral(" epoch ")}},
        {"dt", {QStringLiteral("2024-02-01 12:00:00"), QStringLiteral("2024-02-01"), QStringLiteral("x"), QStringLiteral("2024-02-01T12:00:00.123456789Z"),
                QStringLiteral("2024-02-01 24:00:00"), QStringLiteral("2024-02-01 12"), QStringLiteral("2024-02-01 1:2:3")}}};
    // Naming a single column keeps the other kinds out of the way, so a refusal can be put down to
    // this value and this kind. The table above gives 35 pipelines.
    for (const auto& [c, values] : fits)
        for (const QJsonValue& v : values)
            named << one_step("HANDLE_MISSING", {{"COLUMN_LIST", QJsonArray{c}}, {"HANDLE_MISSING_TECHNIQUE", "custom"}, {"HANDLE_MISSING_CUSTOM_VALUE", v}});
    // Six methods, each over all columns and then over each of the six kinds alone, make 42
    // pipelines. They include pairs that make little sense, such as the average of a text column,
    // so that the answer to those is compared as well.
    for (const char* tech : {"average", "minimum", "maximum", "delete", "median", "mode"}) {
        // The empty list comes first: all columns together, among which the method fits some and
        // not others.
        methods << one_step("HANDLE_MISSING", {{"COLUMN_LIST", QJsonArray{}}, {"HANDLE_MISSING_TECHNIQUE", QLatin1String(tech)}});
        for (const auto& [c, v] : kBlankKinds)
            methods << one_step("HANDLE_MISSING", {{"COLUMN_LIST", QJsonArray{c}}, {"HANDLE_MISSING_TECHNIQUE", QLatin1String(tech)}});
    }
    QTest::newRow("custom fill of every column") << every;
    QTest::newRow("custom fill of each column named") << named;
    QTest::newRow("every fill method on each kind") << methods;

    // Change values: one old value and a new one, blanks either side, and lists of both.
    QByteArrayList updates;
    // A default QJsonValue is null and stands for a blank on either side: as the old value it asks
    // to fill blanks, as the new value to make them. Two arrays are paired by position.
    const auto update = [](const QString& c, const QJsonValue& old_value, const QJsonValue& new_value) {
        return one_step("UPDATE_VALUES", {{"COLUMN_NAME", c}, {"OLD_VALUE", old_value}, {"NEW_VALUE", new_value}});
    };
    // The array that swaps true and false works only when both are replaced at one time. The one
    // that turns blanks into false and false into blanks is the same test with a blank in it.
    // Others cross types on purpose: the text "False" against a true/false column, 2.5 put into an
    // integer column, and the number 5 put into a text column.
    updates << update("b", false, true) << update("b", true, false) << update("b", QJsonValue(), true) << update("b", true, QJsonValue())
            << update("b", QStringLiteral("False"), QStringLiteral("True")) << update("b", QJsonArray{false, true}, QJsonArray{true, false})
            << update("b", QJsonArray{QJsonValue(), false}, QJsonArray{false, QJsonValue()}) << update("b", 1, true)
            << update("i", QJsonValue(), 0) << update("i", -1, 5) << update("i", 3, QJsonValue()) << update("i", QJsonArray{QJsonValue(), -1}, QJsonArray{0, 1})
            << update("i", QStringLiteral("7"), QStringLiteral("8")) << update("i", 3, 2.5)
            << update("f", QJsonValue(), 0.5) << update("f", -2.25, QJsonValue()) << update("f", 1.5, QStringLiteral("2"))
            << update("t", QJsonValue(), QStringLiteral("z")) << update("t", QStringLiteral("x"), QStringLiteral("w"))
            << update("t", QJsonArray{QStringLiteral("x"), QJsonValue()}, QJsonArray{QJsonValue(), QStringLiteral("x")}) << update("t", QStringLiteral("x"), 5)
            << update("d", QJsonValue(), QStringLiteral("2024-01-01")) << update("d", QStringLiteral("2024-01-05"), QStringLiteral("2020-01-01"))
            << update("d", QStringLiteral("2024-01-05"), QJsonValue()) << update("dt", QJsonValue(), QStringLiteral("2024-01-01 08:00:00"))
            << update("dt", QStringLiteral("2024-01-05 10:30:00"), QStringLiteral("2020-01-01"));
    QTest::newRow("change values on each kind with a blank") << updates;
    // The kinds carried through the steps before: a rename, a filter that leaves only blanks, a value change that
    // leaves blanks or fills them, a copy made by a formula.
    const auto steps = [](std::initializer_list<QByteArray> list) {
        // Joins lists made by one_step into one pipeline, in the order given. It parses each and
        // takes its first step alone, so a list of several steps passed in here would lose all but
        // the first.
        QJsonArray all;
        for (const QByteArray& one : list) all.append(QJsonDocument::fromJson(one).array().at(0));
        return QJsonDocument(all).toJson(QJsonDocument::Compact);
    };
    // "x" can be read as neither a number, a date nor a truth value, so among the kinds here it is
    // at home only in a text column. Whether a column takes it therefore shows which kind the
    // column is held to be at that point.
    const QByteArray fill_x = one_step("HANDLE_MISSING", {{"COLUMN_LIST", QJsonArray{}}, {"HANDLE_MISSING_TECHNIQUE", "custom"}, {"HANDLE_MISSING_CUSTOM_VALUE", "x"}});
    // "2.5" is the counterpart for numbers: it can be read as a float but not as an integer, and
    // so tells those two kinds apart.
    const QByteArray fill_half = one_step("HANDLE_MISSING", {{"COLUMN_LIST", QJsonArray{}}, {"HANDLE_MISSING_TECHNIQUE", "custom"}, {"HANDLE_MISSING_CUSTOM_VALUE", "2.5"}});
    const auto text_of = [](const char* c) {
        // Shows the column's kind through its texts: an integer column that pandas has turned into
        // floats to hold a blank would give "3.0" in place of "3".
        return one_step("RUN_FORMULA", {{"NEW_COLUMN_NAME", "s"}, {"FORMULA_EXPRESSION", QStringLiteral("TO_TEXT(col[%1])").arg(QLatin1String(c))}});
    };
    // A step can change what a column seems to be without meaning to. The filter on b leaves rows
    // 4 and 7, where b has no value at all from which to tell its kind, and the filter on i leaves
    // rows 2 and 7 likewise. Putting a blank into n, which had none, or filling those of i, moves
    // a column between the two states. In the last pipeline b is deleted and made again as a text,
    // so the kind remembered under that name must go too.
    QTest::newRow("kinds carried through the steps before")
        << QByteArrayList{steps({one_step("RENAME_COLUMN", {{"FROM_COLUMN_NAME", "b"}, {"TO_COLUMN_NAME", "flag"}}), fill_x}),
                          steps({one_step("RENAME_COLUMNS", {{"COLUMNS_DICT", QJsonObject{{"b", "flag"}, {"i", "k"}}}}), fill_half}),
                          steps({filter_step("col[b] == BLANK"), fill_x}), steps({filter_step("col[i] == BLANK"), fill_half}),
                          steps({filter_step("col[b] == BLANK"), update("b", QJsonValue(), QStringLiteral("x"))}),
                          steps({update("i", -1, 0), text_of("i")}), steps({update("i", QJsonValue(), 0), text_of("i")}),
                          steps({update("n", 3, QJsonValue()), text_of("n")}), steps({update("b", QJsonValue(), true), fill_x}),
                          steps({update("b", true, QJsonValue()), update("b", false, true)}),
                          steps({one_step("RUN_FORMULA", {{"NEW_COLUMN_NAME", "c"}, {"FORMULA_EXPRESSION", "col[b]"}}), fill_x}),
                          steps({one_step("RUN_FORMULA", {{"NEW_COLUMN_NAME", "c"}, {"FORMULA_EXPRESSION", "col[b]"}}), update("c", false, true)}),
                          steps({one_step("RUN_FORMULA", {{"NEW_COLUMN_NAME", "c"}, {"FORMULA_EXPRESSION", "col[b]"}}),
                                 one_step("CHANGE_COLUMN_TYPE", {{"COLUMN_NAME", "c"}, {"COLUMN_TYPE", "Integer"}})}),
                          steps({one_step("CHANGE_COLUMN_TYPE", {{"COLUMN_NAME", "t"}, {"COLUMN_TYPE", "Boolean"}}), fill_x}),
                          steps({one_step("DELETE_COLUMNS", {{"COLUMN_LIST", QJsonArray{"b"}}}),
                                 one_step("RUN_FORMULA", {{"NEW_COLUMN_NAME", "b"}, {"FORMULA_EXPRESSION", "APPEND(col[t], '')"}}), fill_x})};

    // Type changes from each kind to each kind, and the categorical maps and one-hot of each kind.
    QByteArrayList types, maps;
    // Five targets and three maps for each of six kinds make 30 pipelines in one list and 18 in
    // the other.
    for (const auto& [c, v] : kBlankKinds) {
        // The target may be the kind the column already has, as with "Text" on t. Such a change
        // has to leave the values alone, blanks included.
        for (const char* to : {"Text", "Integer", "Decimal", "Boolean", "Date Time"})
            types << one_step("CHANGE_COLUMN_TYPE", {{"COLUMN_NAME", c}, {"COLUMN_TYPE", QLatin1String(to)}});
        // The map is asked for with a suffix and with an empty one, and the one-hot with an empty
        // prefix, so the names of the new columns are tested along with their values.
        maps << one_step("CATEGORICAL_MAP", {{"COLUMN_NAME", c}, {"COLUMN_SUFFIX", "_code"}})
             << one_step("CATEGORICAL_MAP", {{"COLUMN_NAME", c}, {"COLUMN_SUFFIX", ""}})
             << one_step("ONE_HOT", {{"COLUMN_NAME", c}, {"COLUMN_PREFIX", ""}});
    }
    QTest::newRow("type changes from each kind with a blank") << types;
    // Texts that convert, with a blank: each kind's text made by a formula, then changed to each kind.
    QByteArrayList texts;
    // Unlike the loop above, the casts here start from texts, such as "True" or "2024-01-05", so
    // the change has to parse them. Six kinds and five targets give 30 pipelines of two steps.
    for (const auto& [c, v] : kBlankKinds)
        for (const char* to : {"Text", "Integer", "Decimal", "Boolean", "Date Time"}) {
            // This array hides the lambda `steps` of the enclosing function within the loop. The
            // second step reads the column `s` that the first one makes, so their order cannot be
            // changed.
            QJsonArray steps{QJsonObject{{"step_type", "RUN_FORMULA"}, {"step_params", QJsonObject{{"NEW_COLUMN_NAME", "s"}, {"FORMULA_EXPRESSION", QStringLiteral("TO_TEXT(col[%1])").arg(c)}}}},
                             QJsonObject{{"step_type", "CHANGE_COLUMN_TYPE"}, {"step_params", QJsonObject{{"COLUMN_NAME", "s"}, {"COLUMN_TYPE", QLatin1String(to)}}}}};
            texts << QJsonDocument(steps).toJson(QJsonDocument::Compact);
        }
    QTest::newRow("type changes of each kind's text with a blank") << texts;
    QTest::newRow("categorical maps and one-hot of each kind with a blank") << maps;
}

// Two pipelines run side by side on one cluster: a filter and a formula; a formula and a sort.
const char* const kSideBySideFirst = R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[score] >= 6"}},
    {"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"m","FORMULA_EXPRESSION":"ROUND(SQRT(col[score]) + ABS(-col[a]]b]), 2)"}}])J";
// Sorts by age from high to low and by name within equal ages, after adding an upper-case copy of
// the name. It shares no step kind but the formula with the first pipeline, and its column is
// called `label` and not `m`, so a frame that came from the wrong pipeline is easy to tell.
const char* const kSideBySideSecond = R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"label","FORMULA_EXPRESSION":"UPPER(col[name])"}},
    {"step_type":"SORT","step_params":{"COLUMN_LIST":["age","name"],"ASCENDING_LIST":[false,true]}}])J";

// Exported Dask pipelines side by side on one LocalCluster of 4 workers (argv: rounds, then label=engine folder
// per pipeline): in each round every pipeline runs at once in a client process of its own, the first also in a
// process that runs it in two threads; then, once every client has gone, the first runs alone once more. This
// process, which never imports the exported code, prints a JSON line per run ({"label", "frame"} or {"label",
// "error"}), then {"before", "after_rounds", "after_last"}: what the workers (their path, finders, modules and
// files) and the scheduler (its plugins) hold at the start, after the rounds and after the last run.
inline QString side_by_side_harness() {
    // The replacements touch the second literal alone. The helpers go in as a JSON array of one
    // string followed by [0], as JSON's escapes for line breaks and quotes are valid in a Python
    // literal too; at run time the script puts that text where RUNNER says exec(HELPERS). The runs
    // of a round share one deadline, so time spent waiting for one is gone for the next, with at
    // least a second left to each. A run that prints fewer frames than it was asked for gets an
    // error line for each one lacking, so the number of lines per round stays fixed.
    return QStringLiteral("import io, json, math, subprocess, sys, threading, time\nimport pandas as pd\n") + harness_helpers() +
           QStringLiteral(R"PY(
RUNNER = r"""
import contextlib, io, json, math, sys, threading
import pandas as pd
address, folder, label, times = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sys.path.insert(0, folder)
import pipeline
from dask.distributed import Client
exec(HELPERS)
client = Client(address)
for module in pipeline.FLOW:
    module.PARTITION_BYTES = 64
out = [None] * times
printing = threading.Lock()  # redirect_stdout swaps the process's stdout: two threads at once would cross

def one(i):
    try:
        df = pipeline.run().compute()
        text = io.StringIO()
        with printing, contextlib.redirect_stdout(text):
            dump(df)
        out[i] = {'label': label, 'frame': json.loads(text.getvalue())}
    except Exception as exc:
        out[i] = {'label': label, 'error': '%s: %s' % (type(exc).__name__, exc)}

threads = [threading.Thread(target=one, args=(i,)) for i in range(times)]
for t in threads:
    t.start()
for t in threads:
    t.join()
for line in out:
    print(json.dumps(line))
if times == 1:
    client.close()  # the two-thread run leaves its client to the end of the process
"""

def held(dask_worker):
    import os, sys
    return {'path': list(sys.path), 'finders': [type(f).__name__ for f in sys.meta_path],
            'modules': sorted(m for m in sys.modules if m.startswith(('vnt', 'pipeline'))),
            'files': sorted(f for f in os.listdir(dask_worker.local_directory) if f.endswith(('.py', '.zip', '.egg')))}

def cluster_state(client):
    workers = client.run(held)
    plugins = client.run_on_scheduler(lambda dask_scheduler: {'worker_plugins': sorted(dask_scheduler.worker_plugins),
                                                                'plugins': sorted(dask_scheduler.plugins)})
    return {'workers': [workers[w] for w in sorted(workers)], 'scheduler': plugins}

def settled(client, want):
    # A client's plugins leave the cluster shortly after the client has gone.
    deadline = time.time() + 30
    while True:
        state = cluster_state(client)
        if state == want or time.time() > deadline:
            return state
        time.sleep(0.2)

def run_at_once(address, jobs):
    procs = [subprocess.Popen([sys.executable, '-c', RUNNER.replace('exec(HELPERS)', HELPERS), address, folder, label, str(times)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for label, folder, times in jobs]
    start = time.time()
    deadline = start + ROUND_SECONDS  # a run that hangs ends the round at this (stretched by the suite's load factor)
    for (label, folder, times), p in zip(jobs, procs):
        late = ''
        try:
            out, err = p.communicate(timeout=max(deadline - time.time(), 1))
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
            late = 'still running after %.1f s, its bound %d s (load factor LOAD_FACTOR), killed; ' % (time.time() - start, ROUND_SECONDS)
        lines = [l for l in out.splitlines() if l.startswith('{')]
        for l in lines:
            print(l)
        for _ in range(times - len(lines)):
            print(json.dumps({'label': label, 'error': late + 'the run ended with no frame: ' + err[-600:]}))

HELPERS = HELPERS_TEXT
rounds, pipelines = int(sys.argv[1]), [a.split('=', 1) for a in sys.argv[2:]]
from dask.distributed import Client, LocalCluster
cluster = LocalCluster(n_workers=4, threads_per_worker=2, processes=True, host='127.0.0.1', dashboard_address=None,
                       silence_logs=50)
client = Client(cluster)
try:
    before = cluster_state(client)
    first_label, first_folder = pipelines[0]
    for _ in range(rounds):
        run_at_once(cluster.scheduler_address, [(first_label, first_folder, 2)] + [(l, f, 1) for l, f in pipelines])
    after_rounds = settled(client, before)
    run_at_once(cluster.scheduler_address, [(first_label, first_folder, 1)])
    after_last = settled(client, before)
    print(json.dumps({'before': before, 'after_rounds': after_rounds, 'after_last': after_last}))
finally:
    client.close()
    cluster.close()
)PY").replace(QStringLiteral("HELPERS_TEXT"), QString::fromUtf8(QJsonDocument(QJsonArray{harness_helpers()}).toJson(QJsonDocument::Compact)) + QStringLiteral("[0]"))
               .replace(QStringLiteral("ROUND_SECONDS"), QString::number(ms(120000) / 1000))
               .replace(QStringLiteral("LOAD_FACTOR"), QString::number(time_scale(), 'g', 3));
}

// The grid's frame as the harness prints it (names, dtype names, value texts), for comparing with its output.
inline QJsonObject grid_json(const vantoracore::DataFrame& df) {
    // Filled side by side: names and dtype names have one entry per column, in the frame's order,
    // and each row's array follows that same order.
    QJsonArray cols, dtypes, rows;
    for (int c = 0; c < df.column_count(); ++c) {
        cols.append(df.columns().at(c));
        // The dtype is compared as text, so dtype_name has to give the spelling that
        // `str(df[c].dtype)` has in the Python helper.
        dtypes.append(df.dtype_name(c));
    }
    // The row index is 64 bits wide like the row count, while the columns are counted in an int. A
    // frame without rows leaves `rows` an empty array, which is what `dump` prints for one.
    for (qint64 r = 0; r < df.row_count(); ++r) {
        QJsonArray row;
        // A blank becomes a JSON null, as the helper's None does, so it stays distinct from an
        // empty text. Other values go in as texts, numbers too, which keeps JSON's doubles from
        // rounding large integers.
        for (int c = 0; c < df.column_count(); ++c)
            row.append(df.is_null(r, c) ? QJsonValue() : QJsonValue(df.value_text(r, c)));
        rows.append(row);
    }
    // The keys have to be spelled as in `dump`. Their order does not matter, since QJsonObject
    // compares by key.
    return QJsonObject{{QStringLiteral("columns"), cols}, {QStringLiteral("dtypes"), dtypes}, {QStringLiteral("rows"), rows}};
}

}  // namespace vnt_test
