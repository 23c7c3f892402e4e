#!/usr/bin/python3
# Exported group-by over a key that holds most rows: median and mean of an integer column, 20M rows, one key with
# 90 % of them (the rest over 1M keys), by the exported Dask code on a LocalCluster of 16 single-threaded workers of
# 1.4 GiB each, beside the exported pandas code and beside the same Dask step over evenly spread keys (1M keys of
# 20 rows); then sum and std of the column over the heavy key by the exported pandas code, its peak memory beside
# the same job written by hand in pandas. Each figure is its own /usr/bin/python3 process (pandas 1.5, Dask
# 2022.12); memory is the pandas process's peak, or the largest Dask worker's.
# Targets: the Dask run finishes (no KilledWorker) with the exported pandas' values; the exported pandas' peak for
# sum and std within 1.2x the hand-written job's.
# Usage: bench/bench_heavy_key.py [rows] [workers] [runs]   (defaults 20 000 000, 16, 1; the package is core/py
#        beside this folder, or the folder VNT_BENCH_PACKAGE names)
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.environ.get('VNT_BENCH_PACKAGE', os.path.join(HERE, '..', 'core', 'py'))

# argv: package, job, rows, workers. Prints {"seconds", "peak_mib", "digest"} or {"error"}.
RUNNER = r'''
import json, resource, sys, time
package, job, rows, workers = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
sys.path.insert(0, package)
import numpy as np, pandas as pd
from vnt_export import dask_forms, steps

CHUNK = 1000000

def part(n, start, heavy):
    # rows [start, start + n): key 0 for nine in ten of them (heavy), else (i * 7919) % 1M; integers 0-999
    rng = np.random.default_rng(start)
    i = np.arange(start, start + n, dtype='int64')
    k = (i * 7919) % 1000000
    if heavy:
        k = np.where(rng.random(n) < 0.9, 0, k)
    return pd.DataFrame({'k': k, 'v': rng.integers(0, 1000, n)})

def whole(heavy):
    # in place, a block at a time: the frame's own memory and no more
    k, v = np.empty(rows, dtype='int64'), np.empty(rows, dtype='int64')
    for s in range(0, rows, CHUNK):
        p = part(min(CHUNK, rows - s), s, heavy)
        k[s:s + len(p)], v[s:s + len(p)] = p['k'].to_numpy(), p['v'].to_numpy()
    return pd.DataFrame({'k': k, 'v': v}, copy=False)

def digest(out):
    # every group's values, as bytes
    import hashlib
    out = out.sort_values('k').reset_index(drop=True)
    return {'groups': len(out), 'values': hashlib.sha1(out.to_numpy(dtype='float64').tobytes()).hexdigest()[:16]}

engine, shape, codes = job.split(':')
aggs = [('v', codes.split('+'))]
if engine in ('pandas', 'hand'):
    df = whole(shape == 'heavy')
    start = time.time()
    if engine == 'hand':
        out = df.groupby('k', sort=True).agg(**{'v_' + c: ('v', c) for c in aggs[0][1]}).reset_index()
    else:
        out = steps.group_by(df, ['k'], aggs)
    seconds = time.time() - start
    print(json.dumps({'seconds': seconds, 'peak_mib': resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0, 'digest': digest(out)}))
    sys.exit(0)

import dask, dask.dataframe as dd
from dask.distributed import Client, LocalCluster, wait
cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host='127.0.0.1', dashboard_address=None,
                       silence_logs=50, memory_limit='1.4GiB')
client = Client(cluster)
try:
    client.run(lambda: sys.path.insert(0, package))
    parts = [dask.delayed(part)(min(CHUNK, rows - s), s, shape == 'heavy') for s in range(0, rows, CHUNK)]
    ddf = client.persist(dask_forms.number_rows(dd.from_delayed(parts, meta=part(1, 0, False).iloc[:0])))
    wait(ddf)
    start = time.time()
    try:
        out = dask_forms.dask_group_by(ddf, ['k'], aggs).compute()
    except Exception as exc:
        print(json.dumps({'error': '%s: %s' % (type(exc).__name__, str(exc)[:200]), 'seconds': time.time() - start}))
        sys.exit(0)
    seconds = time.time() - start
    peak = max(client.run(lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0).values())
    print(json.dumps({'seconds': seconds, 'peak_mib': peak, 'digest': digest(dask_forms.dask_finish(out))}))
finally:
    client.close()
    cluster.close()
'''


def run(job, rows, workers):
    p = subprocess.run(['/usr/bin/python3', '-c', RUNNER, PACKAGE, job, str(rows), str(workers)], capture_output=True, text=True)
    lines = p.stdout.strip().splitlines()
    if p.returncode != 0 or not lines:
        return {'error': 'exit %d: %s' % (p.returncode, p.stderr.strip()[-600:])}
    return json.loads(lines[-1])


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 20000000
    workers = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    with open('/proc/loadavg') as f:
        print('heavy-key group-by, %d rows, %d Dask workers of 1.4 GiB, %d run(s), load %s' % (rows, workers, runs, ' '.join(f.read().split()[:3])))
    jobs = [('pandas:heavy:median+mean', 'exported pandas, heavy key, median+mean'),
            ('dask:heavy:median+mean', 'exported Dask, heavy key, median+mean'),
            ('dask:even:median+mean', 'exported Dask, 1M even keys, median+mean'),
            ('pandas:heavy:sum+std', 'exported pandas, heavy key, sum+std'),
            ('hand:heavy:sum+std', 'hand-written pandas, heavy key, sum+std')]
    results = {job: [] for job, _ in jobs}
    for r in range(runs):
        for i in range(len(jobs)):
            job = jobs[(i + r) % len(jobs)][0]
            results[job].append(run(job, rows, workers))
    ok = True
    figures = {}
    for job, label in jobs:
        done = [x for x in results[job] if 'error' not in x]
        failed = [x['error'] for x in results[job] if 'error' in x]
        if done:
            secs = [x['seconds'] for x in done]
            figures[job] = (median(secs), median([x['peak_mib'] for x in done]), done[0]['digest'])
            print('  %-46s %6.2f s [%.2f-%.2f], peak %5.0f MiB%s' % (label, figures[job][0], min(secs), max(secs), figures[job][1],
                                                                 ', %d of %d failed' % (len(failed), runs) if failed else ''))
        if failed:
            ok = False
            print('  %-46s failed %d of %d: %s' % (label, len(failed), runs, failed[0]))
    pandas, dask_heavy = figures.get('pandas:heavy:median+mean'), figures.get('dask:heavy:median+mean')
    if pandas and dask_heavy:
        same = pandas[2] == dask_heavy[2]
        ok = ok and same
        print('  Dask heavy / pandas time %.2fx; values %s' % (dask_heavy[0] / pandas[0], 'equal' if same else 'DIFFER: %s / %s' % (dask_heavy[2], pandas[2])))
    even = figures.get('dask:even:median+mean')
    if dask_heavy and even:
        print('  Dask heavy / even keys time %.2fx' % (dask_heavy[0] / even[0]))
    mine, hand = figures.get('pandas:heavy:sum+std'), figures.get('hand:heavy:sum+std')
    if mine and hand:
        ratio = mine[1] / hand[1]
        ok = ok and ratio <= 1.2
        print('  exported / hand-written pandas peak memory %.2fx (target 1.2x or less): %s; time %.2fx' % (ratio, 'met' if ratio <= 1.2 else 'MISSED', mine[0] / hand[0]))
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
