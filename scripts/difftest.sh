#!/usr/bin/env bash
# The long differential run: the suite tests/test_core_differential.cpp in a few shards side by side, each over
# seeds of its own, then one summary of what was tried and found.
#   scripts/difftest.sh BUILD_DIR [LOADS] [AGGS] [JOBS] [PIPES]
# Files of new differences are kept under BUILD_DIR/difftest/kept for shrinking (a pipeline's as a folder, which
# `tests/differential/pipes.py shrink FOLDER --suite BUILD_DIR/tests/test_core_differential --kind "..."` shrinks).
# Workbooks: VNT_DIFFTEST_WORKBOOKS (2000 by default) across the shards.
set -euo pipefail
build=${1:?build folder}
loads=${2:-10000}
aggs=${3:-2000}
jobs=${4:-3}
pipes=${5:-5000}
if (( jobs < 1 || jobs > 4 )); then echo "difftest: 1 to 4 shards, not $jobs" >&2; exit 2; fi
out="$build/difftest"
rm -rf "$out"
mkdir -p "$out/kept"
suite="$build/tests/test_core_differential"
per_load=$(( (loads + jobs - 1) / jobs ))
per_agg=$(( (aggs + jobs - 1) / jobs ))
per_book=$(( (${VNT_DIFFTEST_WORKBOOKS:-2000} + jobs - 1) / jobs ))
per_pipe=$(( (pipes + jobs - 1) / jobs ))
pids=()
for (( k = 0; k < jobs; k++ )); do
  # Seeds far apart: each shard's batches take consecutive seeds from its own start.
  VNT_DIFFTEST_SEED=$(( 1000 + k * 100000 )) VNT_DIFFTEST_LOADS=$per_load VNT_DIFFTEST_AGGS=$per_agg VNT_DIFFTEST_WORKBOOKS=$per_book \
  VNT_DIFFTEST_PIPES=$per_pipe VNT_DIFFTEST_PIPE_BATCH=${VNT_DIFFTEST_PIPE_BATCH:-100} \
  VNT_DIFFTEST_BATCH=${VNT_DIFFTEST_BATCH:-100} VNT_DIFFTEST_BIG_EVERY=${VNT_DIFFTEST_BIG_EVERY:-50} \
  VNT_DIFFTEST_KEEP="$out/kept" VNT_DIFFTEST_SUMMARY="$out/summary$k.json" \
  QT_QPA_PLATFORM=offscreen QTEST_FUNCTION_TIMEOUT=86400000 \
    "$suite" generated_loads generated_aggregations generated_workbooks generated_pipelines -maxwarnings 0 >"$out/shard$k.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
/usr/bin/python3 - "$out" "$jobs" <<'PY'
import collections, json, os, sys
out, jobs = sys.argv[1], int(sys.argv[2])
total = collections.Counter()
cells, found, known, refusals, pipe_open = (collections.Counter() for _ in range(5))
fresh = []
for k in range(jobs):
    path = os.path.join(out, 'summary%d.json' % k)
    if not os.path.exists(path):
        print('shard %d left no summary: see %s' % (k, os.path.join(out, 'shard%d.log' % k)))
        continue
    s = json.load(open(path))
    for key in ('load_files', 'big_files', 'wide_files', 'agg_files', 'workbook_files', 'pipelines', 'pipe_steps', 'pipe_refused', 'pipe_close'):
        total[key] += s.get(key, 0)
    refusals.update(s.get('pipe_refusals', {}))
    pipe_open.update(s.get('pipe_open', {}))
    cells.update(s['cells']); found.update(s['found']); known.update(s['known'])
    fresh += s['fresh']
print('files tried: %d load files (%d with rows past the sample, %d of 1 000 columns or more, %d workbooks), %d grouped tables'
      % (total['load_files'], total['big_files'], total['wide_files'], total['workbook_files'], total['agg_files']))
print("pipelines tried: %d of %d steps in all (and each table's load alone); %d refused alike by the grid and the code; "
      "%d cells alike within 1e-9" % (total['pipelines'], total['pipe_steps'], total['pipe_refused'], total['pipe_close']))
print("the grid's refusals of steps drawn valid, most frequent: %s" % ('; '.join('%dx %s' % (n, m) for m, n in refusals.most_common(8)) or 'none'))
print('cells compared: %d (%s)' % (sum(cells.values()), ', '.join('%s %d' % kv for kv in sorted(cells.items()))))
print('new differences by road and kind: %s' % (', '.join('%s: %d' % kv for kv in sorted(found.items())) or 'none'))
print('differences of open faults (gen.py and pipes.py OPEN_FAULTS): %s' % (', '.join('%s: %d' % kv for kv in sorted(known.items())) or 'none'))
print('pipeline differences by open fault: %s' % (', '.join('%s: %d' % kv for kv in sorted(pipe_open.items())) or 'none'))
for d in fresh[:60]:
    print('  %(road)s %(kind)s %(file)s [%(shape)s]: %(detail)s' % d)
if len(fresh) > 60:
    print('  ... %d more in %s/summary*.json' % (len(fresh) - 60, out))
PY
exit $status
