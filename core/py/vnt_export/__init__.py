# Helpers of exported worksheet code: the loader, the operators and functions of the formula language, and
# the step kinds that take more than one line. Written for the pandas API; the frame module is passed in so
# the same helpers serve pandas and its look-alikes (cuDF, pandas on Spark) and Dask partitions.
#
# Exported code imports the package as `vx` and calls each helper as vx.<name>: every module's names are here.
import importlib as _importlib
import sys as _sys

_MODULES = ('_common', 'readers', 'formulas', 'steps', 'fills', 'models', 'dask_forms')

# A reload, or an import under another name (dask_forms.dask_package), takes every module of the package afresh.
for _name in _MODULES:
    _sys.modules.pop(__name__ + '.' + _name, None)
for _name in _MODULES:
    _module = _importlib.import_module('.' + _name, __name__)
    globals().update({k: v for k, v in vars(_module).items() if not k.startswith('__')})
del _name, _module
