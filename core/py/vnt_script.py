# A Python script of the worker's home, run as `python3 -I -c <this text> <fd> <path>`: the agent opened the script
# beneath the home and hands it on as descriptor <fd>; <path> is its name on the worker. It runs as `python3 -I
# <path>` would run it (__main__, __file__, sys.argv, tracebacks naming <path>), from what the descriptor holds:
# the path is never opened again, so a name swapped meanwhile changes nothing, and the lines a traceback shows are
# the ones that ran. Nothing is imported before the script runs that a plain run would not have imported.


def _vnt_run_script():
    import sys

    fd, path = int(sys.argv[1]), sys.argv[2]
    with open(fd, 'rb') as held:  # closed here: the script and its children do not inherit it
        source = held.read()
    namespace = sys.modules['__main__'].__dict__
    builtins = namespace['__builtins__']
    namespace.clear()
    namespace.update(__name__='__main__', __doc__=None, __package__=None, __loader__=None, __spec__=None,
                     __annotations__={}, __builtins__=builtins, __file__=path, __cached__=None)
    sys.argv[:] = [path]
    try:
        exec(compile(source, path, 'exec', dont_inherit=True), namespace)
        return
    except SystemExit:
        raise
    except BaseException as e:
        failed = e
    # As the interpreter tells an uncaught exception, without this function's frame, and with the script's lines
    # from its source: Python's own printer would read them from the path.
    tb = failed.__traceback__.tb_next
    failed.__traceback__ = tb
    import io
    import linecache
    import tokenize
    try:
        text = source.decode(tokenize.detect_encoding(io.BytesIO(source).readline)[0], 'replace')
    except (SyntaxError, LookupError):
        text = source.decode('utf-8', 'replace')
    linecache.cache[path] = (len(source), None, text.splitlines(True), path)
    hook = sys.excepthook
    if hook is sys.__excepthook__:
        import traceback
        hook = traceback.print_exception
    hook(type(failed), failed, tb)
    raise SystemExit(1)


_vnt_run_script()
