# The worker's curve and neighbour fills of missing values. The worker runs this file's text as it stands, so
# it imports nothing of the package.

import numpy as np
import pandas as pd


def _fill_targets(df, columns):
    listed = list(columns or [])
    for c in listed:
        if c not in df.columns:
            raise KeyError('Column %s is not in the frame' % c)
    return listed or list(df.columns)


def _is_number(s):
    return pd.api.types.is_numeric_dtype(s) and not pd.api.types.is_bool_dtype(s)


def fill_polynomial(df, columns):
    # As the worker fills them: a degree-2 fit (fewer known points: their count - 1) over the row position.
    out = df.copy()
    x = np.arange(len(out), dtype=float)
    for c in _fill_targets(out, columns):
        s = out[c]
        if not _is_number(s):
            continue
        miss = s.isna().to_numpy()
        known = int((~miss).sum())
        if not miss.any() or known == 0:
            continue
        y = s.astype(float).to_numpy()
        coef = np.polyfit(x[~miss], y[~miss], min(2, known - 1))
        out[c] = np.where(miss, np.polyval(coef, x), y)
    return out


def fill_infer(df, columns):
    # As the worker fills them: numbers take the mean of the 5 nearest rows having the value (nan-euclidean
    # distance over the numeric columns), texts the most frequent value (the smallest of equals).
    out = df.copy()
    targets = _fill_targets(out, columns)
    num = [c for c in out.columns if _is_number(out[c])]
    X = out[num].astype(float).to_numpy() if num else np.empty((len(out), 0))
    filled = X.copy()
    for c in targets:
        s = out[c]
        if _is_number(s):
            j = num.index(c)
            miss = np.isnan(X[:, j])
            donors = np.where(~miss)[0]
            if not miss.any() or len(donors) == 0:
                continue
            B = X[donors]
            for i in np.where(miss)[0]:
                a = X[i]
                present = ~np.isnan(B) & ~np.isnan(a)
                cnt = present.sum(axis=1)
                sq = (np.where(present, B - a, 0.0) ** 2).sum(axis=1)
                d = np.where(cnt > 0, np.sqrt(sq * X.shape[1] / np.maximum(cnt, 1)), np.inf)
                order = np.argsort(d, kind='stable')[:5]
                order = order[np.isfinite(d[order])]
                filled[i, j] = B[order, j].mean() if len(order) else B[:, j].mean()
            out[c] = filled[:, j]
        elif s.dtype == object:
            m = s.dropna().mode()
            if len(m):
                out[c] = s.where(s.notna(), m.iloc[0])
    return out
