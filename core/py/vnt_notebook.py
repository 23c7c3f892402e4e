# The worker's notebook server: Jupyter Notebook with the worker's home as its root and the agent's token.
# The agent runs it with its settings as the first line of standard input (never in a file or an argument):
#   {"home", "runtime_dir", "token", "ip", "port", "port_file", "watch_pid"}
# The home's private files are never served, whatever their name: the core folder `.vantora` at any depth, the
# agent's and sessions' logs, a file with more than one name (a hard link made in the home to a private file), and
# anything a link leads out of the home. The application's addresses /lab/tree/<p> and /doc/tree/<p> lead to the
# server's own page of <p>: /tree/ for a folder, /notebooks/ for a notebook, /edit/ for any other file.
import errno
import hmac
import os
import shutil
import stat
import threading
import time
import uuid


def private(parts):
    if '.vantora' in parts:
        return True
    if not parts:
        return False
    top = parts[0]
    return top == 'sessions' or top.startswith('agent.log') or top.startswith('audit.log')


def refused(home, os_path):
    lexical = os.path.relpath(os.path.abspath(os_path), home)
    if lexical != '.' and private(lexical.split(os.sep)):
        return True
    real = os.path.realpath(os_path)
    if real != home and not real.startswith(home + os.sep):
        return True
    if real != home and private(real[len(home) + 1:].split(os.sep)):
        return True
    try:
        st = os.lstat(real)
    except OSError:
        return False  # not there: the server says so itself
    if stat.S_ISDIR(st.st_mode):
        return False
    return not stat.S_ISREG(st.st_mode) or st.st_nlink != 1


def watch(pid, runtime):
    # The agent that started this server owns it: when the agent is gone, so is the server, and its runtime
    # folder (the server's file there names the token).
    while True:
        time.sleep(0.5)
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            shutil.rmtree(runtime, ignore_errors=True)
            os._exit(0)
        except PermissionError:
            pass


def main(s):
    home = os.path.realpath(s['home'])
    runtime = s['runtime_dir']
    os.environ['JUPYTER_RUNTIME_DIR'] = runtime
    os.environ['JUPYTER_CONFIG_DIR'] = os.path.join(runtime, 'config')
    os.environ.pop('JUPYTER_TOKEN', None)
    os.umask(0o077)

    from notebook.notebookapp import NotebookApp
    from notebook.services.contents.filemanager import FileContentsManager
    from notebook.files.handlers import FilesHandler
    from notebook.auth.login import LoginHandler
    from notebook.base.handlers import IPythonHandler
    from notebook.utils import url_escape, url_path_join
    from tornado import web
    from traitlets import default

    class Unlisted(OSError):
        # What the listing's loop skips without a word (it takes ELOOP for a link loop).
        def __init__(self):
            super().__init__(errno.ELOOP, 'not listed')

    class GuardedContentsManager(FileContentsManager):
        _listing = 0

        def _guard(self, path):
            if refused(home, self._get_os_path(path)):
                if self._listing:
                    raise Unlisted()
                raise web.HTTPError(404, 'No such file or directory: %s' % path)

        @default('files_handler_class')
        def _files_handler_class_default(self):
            return FilesHandler  # through get() below, never straight from the disk

        @default('files_handler_params')
        def _files_handler_params_default(self):
            return {}

        def _dir_model(self, path, content=True):
            self._listing += 1
            try:
                return super()._dir_model(path, content=content)
            finally:
                self._listing -= 1

        def get(self, path, content=True, type=None, format=None):
            self._guard(path)
            return super().get(path, content=content, type=type, format=format)

        def save(self, model, path=''):
            self._guard(path)
            return super().save(model, path)

        def delete_file(self, path):
            self._guard(path)
            return super().delete_file(path)

        def rename_file(self, old_path, new_path):
            self._guard(old_path)
            self._guard(new_path)
            return super().rename_file(old_path, new_path)

    class TreeAddress(IPythonHandler):
        @web.authenticated
        def get(self, path=''):
            path = path.strip('/')
            cm = self.contents_manager
            if path and cm.file_exists(path):
                view = 'notebooks' if path.endswith('.ipynb') else 'edit'
            else:
                view = 'tree'
            self.redirect(url_path_join(self.base_url, view, url_escape(path)))

    port = int(s['port'])
    if not port:
        import socket
        with socket.socket() as probe:
            probe.bind(('127.0.0.1', 0))
            port = probe.getsockname()[1]
    class TokenLogin(LoginHandler):
        # The application's embedded browser sends the token in X-Vantora-Token to the tunnel's origin, so its
        # addresses hold none; compared in constant time.
        @classmethod
        def get_token(cls, handler):
            return handler.request.headers.get('X-Vantora-Token', '') or super().get_token(handler)

        @classmethod
        def get_user_token(cls, handler):
            token = handler.token
            given = cls.get_token(handler)
            if token and given and hmac.compare_digest(given.encode('utf-8'), token.encode('utf-8')):
                return uuid.uuid4().hex
            return None

    app = NotebookApp()
    app.contents_manager_class = GuardedContentsManager
    app.login_handler_class = TokenLogin
    argv = ['--no-browser', '--ip=%s' % s['ip'], '--port=%d' % port, '--port-retries=%d' % (0 if s['port'] else 50),
            '--notebook-dir=%s' % home, '--NotebookApp.allow_remote_access=False', '--ContentsManager.allow_hidden=False']
    if os.geteuid() == 0:
        argv.append('--allow-root')  # a worker on a machine whose agent runs as root
    app.token = s['token']
    app._token_generated = False  # the log shows "..." in the token's place
    app.initialize(argv)
    def log_request(handler):
        # Method, path and status only: the query may hold the token, and the headers hold it on every request.
        status = handler.get_status()
        log = app.log.info if status < 400 else app.log.warning if status < 500 else app.log.error
        log('%d %s %s %.1fms', status, handler.request.method, handler.request.path, 1000.0 * handler.request.request_time())

    app.web_app.settings['log_function'] = log_request
    app.web_app.add_handlers('.*$', [(url_path_join(app.base_url, r'/(?:lab|doc)/tree(/.*)?'), TreeAddress),
                                     (url_path_join(app.base_url, r'/(?:lab|doc)/?'), TreeAddress)])

    def started():
        # Once serving: the agent waits for this file.
        with open(s['port_file'] + '.part', 'w') as f:
            f.write(str(app.port))
        os.replace(s['port_file'] + '.part', s['port_file'])

    from tornado.ioloop import IOLoop
    IOLoop.current().add_callback(started)
    if s.get('watch_pid'):
        threading.Thread(target=watch, args=(int(s['watch_pid']), runtime), daemon=True).start()
    try:
        app.start()
    finally:
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == '__main__':
    main(SETTINGS)  # noqa: F821 (given by the agent's loader)
