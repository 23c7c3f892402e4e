# What the modules of the package share: where the code runs (the worker home, worker paths, the .env file)
# and the tests of missing values and value texts every step and formula uses.

import math
import os
from pathlib import Path

import numpy as np
import pandas as pd

NODE_HOME_PATH = '/home/ubuntu'


def home_dir(here):
    # The worker home: set by VANTORA_HOME, else the folder holding exports/<name>/<engine>/.
    env = os.environ.get('VANTORA_HOME')
    if env:
        return Path(env)
    return Path(here).resolve().parents[3]


def node_path(path, here):
    # A worker path ("/home/ubuntu/...") on the machine the code runs on.
    if path == NODE_HOME_PATH or path.startswith(NODE_HOME_PATH + '/'):
        return str(home_dir(here)) + path[len(NODE_HOME_PATH):]
    return path


def load_env_file(here):
    # A .env file next to the code (written only when the user asked for it) fills variables not yet set.
    path = os.path.join(os.path.dirname(os.path.abspath(here)), '.env')
    if not os.path.exists(path):
        return
    with open(path, encoding='utf-8') as f:
        for line in f:
            name, sep, value = line.rstrip('\n').partition('=')
            if not sep or not name or name.startswith('#'):
                continue
            if len(value) >= 2 and value[0] == value[-1] == '"':
                value = value[1:-1].replace('\\"', '"').replace('\\\\', '\\')
            os.environ.setdefault(name.strip(), value)


# ---- missing values and types

def _is_series(x):
    return hasattr(x, 'dtype') and hasattr(x, 'index')


def isna(x):
    if _is_series(x):
        return x.isna()
    return x is None or (isinstance(x, float) and math.isnan(x))


def _text(v):
    if isinstance(v, (bool, np.bool_)):
        return 'True' if v else 'False'
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, pd.Timestamp):
        s = v.strftime('%Y-%m-%d %H:%M:%S')
        return s + ('.%06d' % v.microsecond if v.microsecond else '')
    return str(v)
