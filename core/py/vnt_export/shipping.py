# The package under a name of its contents, and what a distributed cluster runs to take it: the package's files
# held in memory and served to `import` as `vnt_export_<digest>`, so runs of other versions on the same workers
# never meet, and nothing is written to a worker's disk or path. A worker plugin per client holds the package on
# each worker; a scheduler plugin takes those away once that client has gone, and with the last holder the
# package leaves the worker's modules. This module goes to the scheduler and the workers by value (cloudpickle),
# before any of the package is there: it imports nothing of it, and distributed only for the plugins.
import asyncio
import hashlib
import importlib.util
import sys
import threading

PREFIX = 'vnt_export_'
PLUGIN_PREFIX = 'vnt-export-'


def package_name(files):
    # files: {file name: bytes}. Every name and every byte counts.
    h = hashlib.sha256()
    for name in sorted(files):
        h.update(name.encode('utf-8') + b'\0' + hashlib.sha256(files[name]).digest())
    return PREFIX + h.hexdigest()[:32]


class _Package:
    # On sys.meta_path: one package served from memory. Its holders are this process's client and the worker
    # plugins of the runs that use it.
    def __init__(self, name, files, origin):
        self.vnt_package = name
        self.files = files
        self.origin = origin
        self.holders = set()
        self.clients = set()  # in a client's process: the clients whose workers hold the package
        self.lock = threading.Lock()

    def _file(self, fullname):
        if fullname == self.vnt_package:
            return '__init__.py'
        head, _, tail = fullname.rpartition('.')
        return tail + '.py' if head == self.vnt_package and tail + '.py' in self.files else None

    def find_spec(self, fullname, path=None, target=None):
        file = self._file(fullname)
        if file is None:
            return None
        spec = importlib.util.spec_from_loader(fullname, self, origin=self.origin + '/' + file,
                                               is_package=file == '__init__.py')
        spec.has_location = True  # tracebacks name the file as the client has it
        return spec

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        code = compile(self.files[self._file(module.__name__)], module.__spec__.origin, 'exec', dont_inherit=True)
        exec(code, vars(module))

    def get_source(self, fullname):
        file = self._file(fullname)
        return None if file is None else self.files[file].decode('utf-8')

    def invalidate_caches(self):
        pass


def held(name):
    return next((f for f in list(sys.meta_path) if getattr(f, 'vnt_package', None) == name), None)


def acquire(name, files, origin, holder):
    # The package `name` importable in this process while `holder` holds it.
    package = held(name)
    if package is None:
        package = _Package(name, files, origin)
        sys.meta_path.insert(0, package)
    package.holders.add(holder)
    return package


def release(name, holder):
    # With its last holder the package leaves this process's finders and modules.
    package = held(name)
    if package is None:
        return
    package.holders.discard(holder)
    if package.holders:
        return
    sys.meta_path.remove(package)
    for module in list(sys.modules):
        if module == name or module.startswith(name + '.'):
            sys.modules.pop(module, None)


def worker_plugin_name(name, client_id):
    return name + '-' + client_id


def client_plugin_name(client_id):
    return PLUGIN_PREFIX + 'client-' + client_id


def plugins():
    # The plugin classes (distributed is imported only here: the package is imported where it is not).
    from distributed.diagnostics.plugin import SchedulerPlugin, WorkerPlugin

    class PackageOnWorkers(WorkerPlugin):
        # The package of one client's runs on every worker, and on each that joins later.
        def __init__(self, name, files, origin, client_id):
            self.name = worker_plugin_name(name, client_id)
            self.package = name
            self.files = files
            self.origin = origin

        def setup(self, worker):
            acquire(self.package, self.files, self.origin, self.name)

        def teardown(self, worker):
            release(self.package, self.name)

    class ClientGone(SchedulerPlugin):
        # On the scheduler: once the client is gone (closed, or its connection lost), its packages leave the
        # workers.
        def __init__(self, client_id):
            self.client_id = client_id
            self.name = client_plugin_name(client_id)
            self._removing = None

        def remove_client(self, scheduler, client):
            if client != self.client_id or self._removing is not None:
                return
            mine = [n for n in scheduler.worker_plugins if n.startswith(PREFIX) and n.endswith('-' + client)]
            self._removing = asyncio.ensure_future(self._remove(scheduler, mine))

        async def _remove(self, scheduler, names):
            try:
                for name in names:
                    try:
                        await scheduler.unregister_worker_plugin(None, name)
                    except Exception:
                        pass  # already gone
            finally:
                if self.name in scheduler.plugins:
                    scheduler.remove_plugin(name=self.name)

    return PackageOnWorkers, ClientGone
