# The worker's notebook server: Jupyter Notebook with the worker's home as its root and the agent's token.
# The agent runs it with its settings as the first line of standard input (never in a file or an argument):
#   {"home", "runtime_dir", "token", "ip", "port", "port_file", "watch_pid"}
# The home's private files are never served, whatever their name: the core folder `.vantora` at any depth, the
# agent's and sessions' logs, a file with more than one name (a hard link made in the home to a private file), and
# anything a link leads out of the home. The application's addresses /lab/tree/<p> and /doc/tree/<p> lead to the
# server's own page of <p>: /tree/ for a folder, /notebooks/ for a notebook, /edit/ for any other file.
import base64
import codecs
import collections
import errno
import fcntl
import hmac
import http.cookies
import json
import mimetypes
import os
import resource
import shutil
import signal
import socket
import stat
import threading
import time
import uuid
from contextlib import contextmanager
from urllib.parse import parse_qs, urlsplit

# The server's bounds, as the built-in pages': a file goes out CHUNK_BYTES at a time, at most MAX_WAITING
# connections wait for a request (enough that a reconnect storm of idle clients rarely turns one away) and
# MAX_CONNECTIONS are open, a request head ends HEAD_S after its first byte, a silent connection or a stalled
# answer after IDLE_S, a request body after BODY_S or when it falls below BODY_RATE past its first BODY_GRACE_S,
# and no request body is larger than BODY_CAP (the tree page uploads a large file in
# pieces of 8 MiB, 11 MiB as Base64). At most MAX_UPLOADS uploads in pieces are arriving at once; one with no piece
# arriving and none come for UPLOAD_IDLE_S is dropped with its part file. The page sends the next piece as soon as
# one is answered: between two it only reads and encodes 8 MiB, and a piece arrives within BODY_S or is cut, so
# twice BODY_S leaves a slow drive its time, and a piece on its way over a slow link is never counted silent. A
# second upload of a name is refused while
# the first is arriving: a piece of it is on its way, or its last one came less than UPLOAD_GAP_S ago (the page
# sends the next piece as soon as one is answered). A file's or notebook's model (what the editor asks) is refused
# past MODEL_CAP: it holds the file about six times.
CHUNK_BYTES = 1 << 20
MAX_WAITING = 2048
MAX_CONNECTIONS = MAX_WAITING + 256
LISTEN_BACKLOG = 1024
HEADER_PEEK = 64 << 10
HEAD_S = 10
IDLE_S = 15
BODY_S = 60
BODY_GRACE_S = 10
BODY_RATE = 64 << 10
BODY_CAP = 64 << 20
MAX_UPLOADS = 16
MODEL_CAP = 32 << 20
LOGIN_BODY_CAP = 16 << 10
UPLOAD_IDLE_S = 2 * BODY_S
UPLOAD_GAP_S = 30
UPLOAD_SWEEP_S = 10


# The tree page's handler of a refused piece of an upload (a second upload of a name, a folder renamed under one)
# fails before its dialog, leaving the row at "Uploading" or its percentage for good, and would otherwise delete
# the file already there under that name. The page's custom script (the server's own hook, served from this
# server's config folder) takes such a refusal over: the row goes, a dialog gives the server's reason, and nothing
# is deleted. The row is the one whose piece the page handed over just before the save (add_file_data).
# The contents module is asked for by the name the page gives it ('contents'): another name loads a second copy
# of it, whose class the page never uses.
UPLOAD_GUARD_JS = r"""
define(['require'], function (require) {
    'use strict';
    if (!document.getElementById('notebook_list')) return;
    require(['jquery', 'base/js/dialog', 'contents', 'tree/js/notebooklist'],
            function ($, dialog, contents, notebooklist) {
        var List = notebooklist && notebooklist.NotebookList;
        var Contents = contents && contents.Contents;
        if (!List || !Contents || Contents.prototype.vnt_upload_guard) return;
        Contents.prototype.vnt_upload_guard = true;
        var handed = null;
        var add_file_data = List.prototype.add_file_data;
        List.prototype.add_file_data = function (data, item) {
            handed = item;
            return add_file_data.apply(this, arguments);
        };
        var save = Contents.prototype.save;
        Contents.prototype.save = function (path, model) {
            var item = handed;
            handed = null;
            var sent = save.apply(this, arguments);
            if (!model || model.chunk === undefined || model.chunk === null || !item) return sent;
            return sent.catch(function (error) {
                var name = item.find('.item_name > input').val() || model.name || path;
                var why = (error && error.message) || 'The server did not take the upload';
                item.remove();
                var body = $('<div/>').addClass('vnt-upload-refused');
                body.append($('<p/>').text(why));
                dialog.modal({
                    title: 'Could not upload ' + name,
                    body: body,
                    buttons: {'OK': {'class': 'btn-primary'}}
                });
                // Settled here: the page's own handler is never reached.
                return new Promise(function () {});
            });
        };
    });
});
"""


def size_text(n):
    for unit in ('bytes', 'KiB', 'MiB', 'GiB'):
        if n < 1024 or unit == 'GiB':
            return '%d %s' % (n, unit) if unit == 'bytes' else '%.1f %s' % (n, unit)
        n /= 1024.0


def private(parts):
    if '.vantora' in parts:
        return True
    if not parts:
        return False
    top = parts[0]
    return top == 'sessions' or top.startswith('agent.log') or top.startswith('audit.log')


class Refused(Exception):
    pass


def mount_id(fd):
    with open('/proc/self/fdinfo/%d' % fd) as f:
        for line in f:
            if line.startswith('mnt_id:'):
                return int(line.split()[1])
    return None


def mount_root(mnt):
    # The part of its file system a mount shows: '/' for a disk mounted whole, a folder for a bind mount.
    with open('/proc/self/mountinfo') as f:
        for line in f:
            fields = line.split()
            if len(fields) > 4 and int(fields[0]) == mnt:
                return fields[3]
    return None


class Home:
    # The served tree, opened by descriptor from the home down: no part of a path may be a link, the file
    # opened is the one checked (fstat), the private folder is known by its inode under any name, and a
    # mount that shows part of the home's own disk again (a bind mount) is refused.
    def __init__(self, path):
        self.path = path
        self.fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        st = os.fstat(self.fd)
        self.dev = st.st_dev
        self.mnt = mount_id(self.fd)

    def private_inodes(self):
        # Read again only when the home's own entries changed.
        mtime = os.fstat(self.fd).st_mtime_ns
        if getattr(self, '_inodes_at', None) == mtime:
            return self._inodes
        found = set()
        for name in os.listdir(self.fd):
            if private([name]):
                try:
                    st = os.stat(name, dir_fd=self.fd, follow_symlinks=False)
                    found.add((st.st_dev, st.st_ino))
                except OSError:
                    pass
        self._inodes, self._inodes_at = found, mtime
        return found

    def parts(self, rel):
        parts = [p for p in rel.split('/') if p not in ('', '.')]
        if '..' in parts or private(parts):
            raise Refused()
        return parts

    def check(self, fd, st, inodes):
        if (st.st_dev, st.st_ino) in inodes:
            raise Refused()
        mnt = mount_id(fd)
        if mnt != self.mnt and (st.st_dev == self.dev or mount_root(mnt) != '/'):
            raise Refused()

    def open_dir(self, parts, inodes):
        # The folder of `parts`, a descriptor the caller closes.
        fd = os.dup(self.fd)
        try:
            for name in parts:
                child = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=fd)
                os.close(fd)
                fd = child
                self.check(fd, os.fstat(fd), inodes)
            return fd
        except OSError as e:
            os.close(fd)
            if e.errno in (errno.ELOOP, errno.ENOTDIR):
                raise Refused()
            raise
        except BaseException:
            os.close(fd)
            raise

    def open(self, rel, flags=os.O_RDONLY):
        # A regular file with one name, or a folder, under the home: (descriptor, stat).
        parts = self.parts(rel)
        inodes = self.private_inodes()
        if not parts:
            return os.dup(self.fd), os.fstat(self.fd)
        parent = self.open_dir(parts[:-1], inodes)
        try:
            fd = os.open(parts[-1], flags | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=parent)
        except OSError as e:
            if e.errno == errno.ELOOP:
                raise Refused()
            raise
        finally:
            os.close(parent)
        try:
            st = os.fstat(fd)
            if not (stat.S_ISDIR(st.st_mode) or (stat.S_ISREG(st.st_mode) and st.st_nlink == 1)):
                raise Refused()
            self.check(fd, st, inodes)
            os.set_blocking(fd, True)
            return fd, st
        except BaseException:
            os.close(fd)
            raise

    def parent(self, rel):
        # (descriptor of the folder, name) for a change of `rel`; the name itself, when there, must be one the
        # home serves.
        parts = self.parts(rel)
        if not parts:
            raise Refused()
        inodes = self.private_inodes()
        fd = self.open_dir(parts[:-1], inodes)
        try:
            st = os.stat(parts[-1], dir_fd=fd, follow_symlinks=False)
        except FileNotFoundError:
            return fd, parts[-1]
        except BaseException:
            os.close(fd)
            raise
        if (st.st_dev, st.st_ino) in inodes or not (stat.S_ISDIR(st.st_mode) or (stat.S_ISREG(st.st_mode) and st.st_nlink == 1)):
            os.close(fd)
            raise Refused()
        return fd, parts[-1]

    def refused(self, rel):
        try:
            fd, _ = self.open(rel)
            os.close(fd)
            return False
        except Refused:
            return True
        except FileNotFoundError:
            return False  # not there: the server says so itself
        except OSError:
            return True


class UploadJournal:
    # The part files of this server's uploads, so that none outlives its upload: a server that could not remove
    # its parts (killed outright, or with its whole worker) leaves their records, and the next server to start on
    # the home removes them. Each server keeps a folder of its own under the core folder (never served), locked
    # (flock) for its life, which the kernel releases however the server ends: a start takes over only the
    # folders whose lock it can take, so a part another live server is filling is never touched. One record per
    # part, written before the part is made (its folder from the home, its name) and completed with the part's
    # device and inode once it is; its own modification time follows the part's, piece by piece. It goes when the
    # part is claimed or removed. A start removes a recorded part only while it is still that file (device, inode
    # and modification time), reached through the guarded folders without following a link: never a file by its
    # name alone (a user's file may be named like a part).
    ROOT = ('.vantora', 'notebook-uploads')

    def __init__(self, tree):
        self.tree = tree
        self.fd, self.name = -1, None
        self.lock = threading.Lock()

    def _root(self):
        fd = os.dup(self.tree.fd)
        try:
            for name in self.ROOT:
                try:
                    os.mkdir(name, 0o700, dir_fd=fd)
                except FileExistsError:
                    pass
                child = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=fd)
                os.close(fd)
                fd = child
            return fd
        except BaseException:
            os.close(fd)
            raise

    def _own(self):
        # This server's folder, made and locked at its first record.
        if self.fd >= 0:
            return self.fd
        root = self._root()
        try:
            while True:
                name = uuid.uuid4().hex
                os.mkdir(name, 0o700, dir_fd=root)
                fd = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=root)
                # A start's sweep may take the empty folder between its making and its lock: then another.
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    if self._same(fd, name, root):
                        self.fd, self.name = fd, name
                        return fd
                except BlockingIOError:
                    pass
                os.close(fd)
        finally:
            os.close(root)

    @staticmethod
    def _same(fd, name, folder):
        try:
            a, b = os.fstat(fd), os.stat(name, dir_fd=folder, follow_symlinks=False)
        except OSError:
            return False
        return (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)

    def _write(self, key, record, mtime_ns=None):
        own = self._own()
        tmp = '.%s.tmp' % key
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600, dir_fd=own)
        # Never synced: a record outlives its server's end in the page cache as the part does, and the part is
        # not synced before its last piece either (syncing the record and its folder added 20 ms to an upload).
        try:
            with os.fdopen(fd, 'w', encoding='utf-8') as f:
                json.dump(record, f)
                f.flush()
                if mtime_ns is not None:
                    os.utime(f.fileno(), ns=(mtime_ns, mtime_ns))
            os.replace(tmp, key, src_dir_fd=own, dst_dir_fd=own)
        except BaseException:
            try:
                os.unlink(tmp, dir_fd=own)
            except OSError:
                pass
            raise

    def note(self, folder, part):
        # Before the part is made: its key, for made() and forget().
        key = uuid.uuid4().hex
        with self.lock:
            self._write(key, {'folder': folder, 'part': part})
        return key

    def made(self, key, folder, part, st):
        with self.lock:
            self._write(key, {'folder': folder, 'part': part, 'id': [st.st_dev, st.st_ino]}, st.st_mtime_ns)

    def touch(self, key, st):
        # After each piece: the record's own modification time is the part's.
        with self.lock:
            try:
                os.utime(key, ns=(st.st_mtime_ns, st.st_mtime_ns), dir_fd=self.fd, follow_symlinks=False)
            except OSError:
                pass  # the part then no longer matches its record: a start leaves it

    def forget(self, key):
        with self.lock:
            if self.fd >= 0:
                try:
                    os.unlink(key, dir_fd=self.fd)
                except OSError:
                    pass  # left: its part, gone or claimed, is no longer that file by its name

    def _remove_part(self, record, mtime_ns):
        # True when the recorded part is no longer there as that file (removed now, or gone before): the record
        # can go. False when it is still there (a folder the user made read-only): the record waits for a start.
        # That file: the same device and inode, and modified last when the record says (a file made in its place
        # after the part went may get its inode again).
        folder, part, ident = record.get('folder'), record.get('part'), record.get('id')
        if (not isinstance(folder, list) or not all(isinstance(p, str) for p in folder) or not isinstance(part, str) or
                '/' in part or part in ('', '.', '..') or not isinstance(ident, list) or len(ident) != 2):
            return True  # not ours to judge by: written before the part was made, or not by us
        try:
            fd = self.tree.open_dir(self.tree.parts('/'.join(folder)), self.tree.private_inodes())
        except (Refused, OSError):
            return True  # the folder is gone, or a link now: nothing of ours there
        try:
            st = os.stat(part, dir_fd=fd, follow_symlinks=False)
            if stat.S_ISREG(st.st_mode) and [st.st_dev, st.st_ino] == ident and st.st_mtime_ns == mtime_ns:
                os.unlink(part, dir_fd=fd)
            return True
        except FileNotFoundError:
            return True
        except OSError:
            return False
        finally:
            os.close(fd)

    def _empty(self, fd):
        # Removes the parts its records name and the records that can go; True when nothing is left.
        left = False
        for key in os.listdir(fd):
            # A record being replaced (its part's inode added) may be left as its '.<key>.tmp': read alike; one
            # cut short as it was written names nothing.
            try:
                with os.fdopen(os.open(key, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=fd), encoding='utf-8') as f:
                    mtime_ns = os.fstat(f.fileno()).st_mtime_ns
                    record = json.load(f)
                gone = self._remove_part(record if isinstance(record, dict) else {}, mtime_ns)
            except (OSError, ValueError):
                gone = True
            if gone:
                try:
                    os.unlink(key, dir_fd=fd)
                except FileNotFoundError:
                    pass
                except OSError:
                    left = True
            else:
                left = True
        return not left

    def sweep(self):
        # At the start: the folders of servers that are gone (their lock is free).
        root = self._root()
        try:
            for name in os.listdir(root):
                if name == self.name:
                    continue
                try:
                    fd = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=root)
                except OSError:
                    continue
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except OSError:
                    os.close(fd)
                    continue  # a live server's
                try:
                    if self._same(fd, name, root) and self._empty(fd):
                        os.rmdir(name, dir_fd=root)
                except OSError:
                    pass
                finally:
                    os.close(fd)
        finally:
            os.close(root)

    def end(self, wait=True):
        # The server's end: what its own records still name (the uploads were dropped before, when the loop could
        # do it), then its folder. `wait` false: from another thread while the loop may hold the lock.
        if not self.lock.acquire(timeout=-1 if wait else 0.5):
            return
        try:
            if self.fd < 0:
                return
            if self._empty(self.fd):
                root = self._root()
                try:
                    if self._same(self.fd, self.name, root):
                        os.rmdir(self.name, dir_fd=root)
                finally:
                    os.close(root)
            os.close(self.fd)
            self.fd = -1
        except OSError:
            pass
        finally:
            self.lock.release()


def watch(pid, runtime, loop, on_loop_end, on_thread_end):
    # The agent that started this server owns it: when the agent is gone, so is the server, and its runtime
    # folder (the server's file there names the token). The folder goes on the server's own thread, where no
    # request is answered meanwhile: answered while it went, a page's custom script (kept there) was a 404, and
    # the page lost it ("Script error for custom/custom"). What comes meanwhile stays unanswered, which the
    # tunnel sends again to the restarted server. A server too busy to take the end gets it from here.
    # `on_loop_end` / `on_thread_end`: what goes first (the uploads' parts), on the server's thread or from here.
    def end(first):
        try:
            first()
        finally:
            shutil.rmtree(runtime, ignore_errors=True)
            os._exit(0)

    while True:
        time.sleep(0.5)
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            loop.add_callback(end, on_loop_end)
            time.sleep(2)
            end(on_thread_end)
        except PermissionError:
            pass


def main(s):
    home = os.path.realpath(s['home'])
    runtime = s['runtime_dir']
    os.environ['JUPYTER_RUNTIME_DIR'] = runtime
    os.environ['JUPYTER_CONFIG_DIR'] = os.path.join(runtime, 'config')
    custom = os.path.join(runtime, 'config', 'custom')
    os.makedirs(custom, exist_ok=True)
    with open(os.path.join(custom, 'custom.js'), 'w', encoding='utf-8') as f:
        f.write(UPLOAD_GUARD_JS)
    os.environ.pop('JUPYTER_TOKEN', None)
    os.umask(0o077)

    from notebook.notebookapp import NotebookApp
    from notebook.services.contents.filemanager import FileContentsManager
    from notebook.files.handlers import FilesHandler
    from notebook.services.contents.filecheckpoints import FileCheckpoints
    from notebook.auth.login import LoginHandler
    from notebook.base.handlers import IPythonHandler
    from notebook import _tz as tz
    from notebook.utils import is_hidden, url_escape, url_path_join
    from tornado import http1connection, httpserver, httputil, ioloop, iostream, web
    from tornado.escape import url_unescape
    from traitlets import default

    tree = Home(home)
    journal = UploadJournal(tree)
    try:
        journal.sweep()
    except OSError as e:
        print('The parts of earlier uploads could not be looked for: %s' % e.strerror, flush=True)
    # Contents paths with a request body arriving for them now (a piece of an upload on its way), by count.
    arriving = collections.Counter()

    class Unlisted(OSError):
        # What the listing's loop skips without a word (it takes ELOOP for a link loop).
        def __init__(self):
            super().__init__(errno.ELOOP, 'not listed')

    def rel_of(os_path):
        rel = os.path.relpath(os.path.abspath(os_path), home)
        return '' if rel == '.' else rel

    def not_found(path):
        return web.HTTPError(404, 'No such file or directory: %s' % path)

    @contextmanager
    def replacing(rel, text=False, encoding='utf-8', newline='\n'):
        # Writes next to the file through its folder's descriptor and moves the whole into place, so a folder
        # swapped for a link meanwhile is never written through.
        try:
            parent, name = tree.parent(rel)
        except Refused:
            raise not_found(rel)
        part = '.~%s.%s' % (name, uuid.uuid4().hex[:8])
        try:
            try:
                mode = stat.S_IMODE(os.stat(name, dir_fd=parent, follow_symlinks=False).st_mode)
            except FileNotFoundError:
                mode = None
            fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600, dir_fd=parent)
            if mode is not None:
                os.fchmod(fd, mode)
            f = os.fdopen(fd, 'w', encoding=encoding, newline=newline) if text else os.fdopen(fd, 'wb')
            try:
                with f:
                    yield f
                    f.flush()
                    os.fsync(f.fileno())
                os.replace(part, name, src_dir_fd=parent, dst_dir_fd=parent)
            except BaseException:
                try:
                    os.unlink(part, dir_fd=parent)
                except OSError:
                    pass
                raise
        finally:
            os.close(parent)

    def copy_within(src_os_path, dest_os_path):
        try:
            fd, st = tree.open(rel_of(src_os_path))
        except Refused:
            raise not_found(rel_of(src_os_path))
        with os.fdopen(fd, 'rb') as src:
            if not stat.S_ISREG(st.st_mode):
                raise not_found(rel_of(src_os_path))
            with replacing(rel_of(dest_os_path)) as dest:
                shutil.copyfileobj(src, dest, CHUNK_BYTES)

    def make_folder(rel):
        # Through the parent's descriptor: a parent swapped for a link meanwhile is refused, never followed.
        try:
            parent, name = tree.parent(rel)
        except Refused:
            raise not_found(rel)
        try:
            try:
                os.mkdir(name, 0o777, dir_fd=parent)
            except FileExistsError:
                if not stat.S_ISDIR(os.stat(name, dir_fd=parent, follow_symlinks=False).st_mode):
                    raise web.HTTPError(400, 'Not a directory: %s' % rel)
        finally:
            os.close(parent)

    class GuardedCheckpoints(FileCheckpoints):
        def _copy(self, src, dest):
            copy_within(src, dest)

        def checkpoint_path(self, checkpoint_id, path):
            # As Jupyter's, with the checkpoint folder made through descriptors.
            path = path.strip('/')
            parent, name = ('/' + path).rsplit('/', 1)
            parent = parent.strip('/')
            basename, ext = os.path.splitext(name)
            with self.perm_to_403():
                make_folder('/'.join(p for p in (parent, self.checkpoint_dir) if p))
            return os.path.join(self._get_os_path(path=parent), self.checkpoint_dir, '%s-%s%s' % (basename, checkpoint_id, ext))

        def delete_checkpoint(self, checkpoint_id, path):
            try:
                parent, name = tree.parent(rel_of(self.checkpoint_path(checkpoint_id, path.strip('/'))))
            except (Refused, FileNotFoundError):
                raise not_found(path)
            try:
                os.unlink(name, dir_fd=parent)
            except FileNotFoundError:
                raise not_found(path)
            finally:
                os.close(parent)

    class GuardedContentsManager(FileContentsManager):
        _listing = 0

        def _guard(self, path):
            if tree.refused(path.strip('/')):
                if self._listing:
                    raise Unlisted()
                raise not_found(path)

        @default('files_handler_class')
        def _files_handler_class_default(self):
            return StreamedFiles  # through the guard, never straight from the disk

        @default('files_handler_params')
        def _files_handler_params_default(self):
            return {}

        @default('checkpoints_class')
        def _checkpoints_class_default(self):
            return GuardedCheckpoints

        @contextmanager
        def open(self, os_path, *args, **kwargs):
            # Every read of a file opens what the guard checked.
            mode = args[0] if args else kwargs.pop('mode', 'r')
            if args:
                args = args[1:]
            with self.perm_to_403(os_path):
                try:
                    fd, st = tree.open(rel_of(os_path))
                except Refused:
                    raise not_found(rel_of(os_path))
                if not stat.S_ISREG(st.st_mode):
                    os.close(fd)
                    raise web.HTTPError(400, 'Cannot read non-file %s' % rel_of(os_path))
                with os.fdopen(fd, mode, *args, **kwargs) as f:
                    yield f

        @contextmanager
        def atomic_writing(self, os_path, text=True, encoding='utf-8', **kwargs):
            with self.perm_to_403(os_path):
                with replacing(rel_of(os_path), text=text, encoding=encoding, newline=kwargs.get('newline', '\n')) as f:
                    yield f

        def _dir_model(self, path, content=True):
            self._listing += 1
            try:
                return super()._dir_model(path, content=content)
            finally:
                self._listing -= 1

        def get(self, path, content=True, type=None, format=None):
            self._guard(path)
            return super().get(path, content=content, type=type, format=format)

        def _bounded(self, path):
            # A model holds its file several times over (bytes, text, Base64, JSON): past MODEL_CAP it is refused
            # by size, before anything is read.
            try:
                fd, st = tree.open(path.strip('/'))
            except Refused:
                raise not_found(path)
            os.close(fd)
            if stat.S_ISREG(st.st_mode) and st.st_size > MODEL_CAP:
                raise web.HTTPError(400, '%s is %s: a file opens here up to %s; download it instead'
                                         % (path.strip('/'), size_text(st.st_size), size_text(MODEL_CAP)), reason='too large')

        def _file_model(self, path, content=True, format=None):
            if content:
                self._bounded(path)
            return super()._file_model(path, content=content, format=format)

        def _notebook_model(self, path, content=True):
            if content:
                self._bounded(path)
            return super()._notebook_model(path, content=content)

        def save(self, model, path=''):
            self._guard(path)
            if model.get('chunk') is not None:
                return self._save_piece(model, path.strip('/'))
            return super().save(model, path)

        def _save_directory(self, os_path, model, path=''):
            with self.perm_to_403(path):
                make_folder(path.strip('/'))

        # An upload in pieces (the tree page's road for a large file: pieces 1, 2, ..., and -1 for the last) is
        # written to a part file beside its name and moved into place whole with its last piece; until then the
        # name keeps what it had. A piece out of order, or one whose earlier pieces are gone, is refused in words
        # and the part dropped: a part is never saved as the whole. The pieces carry no mark of their upload, so a
        # second upload of the name (another tab) is refused while the first arrives, never mixed into it. Each
        # upload holds its folder's descriptor, so its part goes with it even when the folder was renamed or moved.
        _uploads = None
        _ended = None  # path -> (why, when) of an upload dropped because its folder went

        def _live_uploads(self):
            if self._uploads is None:
                self._uploads, self._ended = {}, {}
            return self._uploads

        def _drop_upload(self, path, why=None):
            up = self._live_uploads().pop(path, None)
            if up is None:
                return
            if why:
                self._ended[path] = (why, time.monotonic())
            try:
                st = os.stat(up['part'], dir_fd=up['dir'], follow_symlinks=False)
                if (st.st_dev, st.st_ino) == up['id'] and st.st_mtime_ns == up['mtime']:
                    os.unlink(up['part'], dir_fd=up['dir'])
                journal.forget(up['record'])
            except FileNotFoundError:
                journal.forget(up['record'])
            except OSError:
                pass  # still there: its record stays for the next start
            finally:
                os.close(up['dir'])

        def end_uploads(self):
            # The server's end: no upload can finish any more.
            for path in list(self._live_uploads()):
                self._drop_upload(path)

        def _in_place(self, path, up):
            # Its part is still where its name now leads: the upload can still end.
            try:
                parent, _ = tree.parent(path)
            except (Refused, OSError):
                return False
            try:
                here, held = os.fstat(parent), os.fstat(up['dir'])
                st = os.stat(up['part'], dir_fd=parent, follow_symlinks=False)
                return (here.st_dev, here.st_ino) == (held.st_dev, held.st_ino) and (st.st_dev, st.st_ino) == up['id']
            except OSError:
                return False
            finally:
                os.close(parent)

        def _drop_uploads_under(self, rel, why):
            # The uploads into a folder that goes (renamed or deleted), at any depth.
            for path in list(self._live_uploads()):
                if not rel or path.startswith(rel + '/'):
                    self._drop_upload(path, why)

        def sweep_uploads(self, keep=None):
            # `keep`: the upload whose piece has just come.
            now = time.monotonic()
            for path, up in list(self._live_uploads().items()):
                if path != keep and not arriving[path] and now - up['at'] > UPLOAD_IDLE_S:
                    self._drop_upload(path)
            for path, (_, at) in list(self._ended.items()):
                if now - at > UPLOAD_IDLE_S:
                    del self._ended[path]

        def _save_piece(self, model, path):
            uploads = self._live_uploads()
            chunk = model['chunk']
            if isinstance(chunk, bool) or not isinstance(chunk, int) or chunk == 0 or chunk < -1:
                raise web.HTTPError(400, 'The pieces of an upload are numbered 1, 2, ... and -1 for the last, not %r' % (chunk,))
            if model.get('type') != 'file':
                raise web.HTTPError(400, 'Only a file can be uploaded in pieces, not a %s' % model.get('type'))
            if 'content' not in model:
                raise web.HTTPError(400, 'No file content provided')
            if is_hidden(self._get_os_path(path), self.root_dir) and not self.allow_hidden:
                raise web.HTTPError(400, 'Cannot create file or directory %r' % path)
            if model.get('format') not in ('text', 'base64'):
                raise web.HTTPError(400, "Must specify format of file contents as 'text' or 'base64'")
            self.sweep_uploads(keep=path)
            now = time.monotonic()
            up = uploads.get(path)
            if (chunk == 1 and up is not None and (now - up['at'] < UPLOAD_GAP_S or arriving[path]) and
                    self._in_place(path, up)):
                # Left as it is: the first goes on whole.
                raise web.HTTPError(409, 'Nothing of %s was saved: another upload of this name is arriving; upload the file '
                                         'again when it has ended' % path)
            try:
                content = model['content']
                data = content.encode('utf-8') if model['format'] == 'text' else base64.b64decode(content.encode('ascii'))
            except Exception as e:
                self._drop_upload(path)
                raise web.HTTPError(400, 'Encoding error saving %s: %s' % (path, e))
            if chunk == 1:
                self._drop_upload(path)
                self._ended.pop(path, None)
                if len(uploads) >= MAX_UPLOADS:
                    raise web.HTTPError(503, 'Nothing of %s was saved: %d other uploads are arriving; upload it again '
                                             'when one has ended' % (path, MAX_UPLOADS))
                self.run_pre_save_hook(model=model, path=path)
            elif up is None:
                ended = self._ended.pop(path, None)
                if ended:
                    raise web.HTTPError(400, 'Nothing of %s was saved: %s while its upload was arriving; upload the file again'
                                             % (path, ended[0]))
                raise web.HTTPError(400, 'Nothing of %s was saved: %s of its upload came without the pieces before it; '
                                         'upload the file again' % (path, 'the last piece' if chunk == -1 else 'piece %d' % chunk))
            elif chunk != -1 and chunk != up['next']:
                self._drop_upload(path)
                raise web.HTTPError(400, 'Nothing of %s was saved: piece %d of its upload came where piece %d was due; '
                                         'upload the file again' % (path, chunk, up['next']))
            try:
                parent, name = tree.parent(path)
            except (Refused, OSError):
                if up is None:
                    raise not_found(path)
                # Its folder is no longer where the upload began: the part goes through the folder held.
                self._drop_upload(path)
                raise web.HTTPError(400, 'Nothing of %s was saved: its folder was renamed or removed while its upload was '
                                         'arriving; upload the file again' % path)
            try:
                if chunk == 1:
                    part = '.~%s.%s.upload' % (name, uuid.uuid4().hex[:8])
                    folder = tree.parts(path)[:-1]
                    record = journal.note(folder, part)
                    try:
                        fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600, dir_fd=parent)
                    except BaseException:
                        journal.forget(record)
                        raise
                    try:
                        st = os.fstat(fd)
                        journal.made(record, folder, part, st)
                        held = os.dup(parent)
                    except BaseException:
                        os.close(fd)
                        os.unlink(part, dir_fd=parent)
                        journal.forget(record)
                        raise
                    up = uploads[path] = {'part': part, 'id': (st.st_dev, st.st_ino), 'mtime': st.st_mtime_ns, 'dir': held,
                                          'size': 0, 'next': 1, 'at': now, 'record': record}
                else:
                    try:
                        fd = os.open(up['part'], os.O_WRONLY | os.O_APPEND | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=parent)
                    except OSError:
                        fd = -1
                    if fd < 0 or (lambda st: (st.st_dev, st.st_ino) != up['id'] or st.st_size != up['size'])(os.fstat(fd)):
                        if fd >= 0:
                            os.close(fd)
                        self._drop_upload(path)
                        raise web.HTTPError(400, 'Nothing of %s was saved: the part of its upload received so far is gone or '
                                                 'was changed; upload the file again' % path)
                with os.fdopen(fd, 'wb') as f:
                    f.write(data)
                    f.flush()
                    st = os.fstat(f.fileno())
                    up['mtime'] = st.st_mtime_ns
                    journal.touch(up['record'], st)
                    if chunk == -1:
                        try:
                            mode = stat.S_IMODE(os.stat(name, dir_fd=parent, follow_symlinks=False).st_mode)
                            os.fchmod(f.fileno(), mode)
                        except FileNotFoundError:
                            pass
                        os.fsync(f.fileno())
                up['size'] += len(data)
                up['next'] += 1
                up['at'] = time.monotonic()
                if chunk == -1:
                    os.replace(up['part'], name, src_dir_fd=parent, dst_dir_fd=parent)
                    os.close(uploads.pop(path)['dir'])
                    journal.forget(up['record'])
            except web.HTTPError:
                raise
            except OSError as e:
                os.close(parent)
                parent = -1
                self._drop_upload(path)
                why = 'the disk is full' if e.errno in (errno.ENOSPC, errno.EDQUOT) else e.strerror
                raise web.HTTPError(507 if e.errno in (errno.ENOSPC, errno.EDQUOT) else 500,
                                    'Nothing of %s was saved: %s' % (path, why))
            finally:
                if parent >= 0:
                    os.close(parent)
            if chunk == -1:
                model = self.get(path, content=False)
                self.run_post_save_hook(model=model, os_path=self._get_os_path(path))
                return model
            # The name is not there yet (or still holds the earlier file): the model of what has arrived.
            at = tz.utcnow()
            return {'name': path.rsplit('/', 1)[-1], 'path': path, 'type': 'file', 'writable': True, 'created': at,
                    'last_modified': at, 'mimetype': None, 'content': None, 'format': None, 'size': up['size']}

        def delete_file(self, path):
            # Through the folder's descriptor; a folder goes only when nothing but checkpoints is left in it.
            path = path.strip('/')
            try:
                parent, name = tree.parent(path)
            except (Refused, FileNotFoundError):
                raise not_found(path)
            try:
                with self.perm_to_403():
                    try:
                        st = os.stat(name, dir_fd=parent, follow_symlinks=False)
                    except FileNotFoundError:
                        raise not_found(path)
                    if stat.S_ISDIR(st.st_mode):
                        fd = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=parent)
                        try:
                            left = set(os.listdir(fd)) - {getattr(self.checkpoints, 'checkpoint_dir', None)}
                        finally:
                            os.close(fd)
                        # The part of an upload arriving into it is not listed: it goes with the folder.
                        left -= {up['part'] for p, up in self._live_uploads().items() if p.rpartition('/')[0] == path}
                        if left:
                            raise web.HTTPError(400, 'Directory %s not empty' % path)
                        self._drop_uploads_under(path, 'its folder was deleted')
                        shutil.rmtree(name, dir_fd=parent)
                    else:
                        os.unlink(name, dir_fd=parent)
            finally:
                os.close(parent)

        def rename_file(self, old_path, new_path):
            old_path, new_path = old_path.strip('/'), new_path.strip('/')
            if old_path == new_path:
                return
            try:
                old_parent, old_name = tree.parent(old_path)
            except (Refused, FileNotFoundError):
                raise not_found(old_path)
            try:
                try:
                    new_parent, new_name = tree.parent(new_path)
                except (Refused, FileNotFoundError):
                    raise not_found(new_path)
                try:
                    with self.perm_to_403():
                        try:
                            os.stat(new_name, dir_fd=new_parent, follow_symlinks=False)
                            raise web.HTTPError(409, 'File already exists: %s' % new_path)
                        except FileNotFoundError:
                            pass
                        try:
                            os.rename(old_name, new_name, src_dir_fd=old_parent, dst_dir_fd=new_parent)
                        except FileNotFoundError:
                            raise not_found(old_path)
                        # Uploads into it can no longer end where they began.
                        self._drop_uploads_under(old_path, 'its folder was renamed')
                finally:
                    os.close(new_parent)
            finally:
                os.close(old_parent)

        def create_checkpoint(self, path):
            self._guard(path)
            return super().create_checkpoint(path)

        def restore_checkpoint(self, checkpoint_id, path):
            self._guard(path)
            return super().restore_checkpoint(checkpoint_id, path)

        def list_checkpoints(self, path):
            self._guard(path)
            return super().list_checkpoints(path)

        def delete_checkpoint(self, checkpoint_id, path):
            self._guard(path)
            return super().delete_checkpoint(checkpoint_id, path)

    class StreamedFiles(FilesHandler):
        # /files/ in pieces as the client takes them: a download holds one piece, whatever the file's size.
        @web.authenticated
        async def get(self, path, include_body=True):
            self.check_xsrf_cookie()
            cm = self.contents_manager
            path = path.strip('/')
            if cm.is_hidden(path) and not cm.allow_hidden:
                raise web.HTTPError(404)
            try:
                fd, st = tree.open(path)
            except (Refused, OSError):
                raise web.HTTPError(404)
            with os.fdopen(fd, 'rb', buffering=0) as f:
                if not stat.S_ISREG(st.st_mode):
                    raise web.HTTPError(400, 'Cannot read non-file %s' % path)
                name = path.rsplit('/', 1)[-1]
                if self.get_argument('download', False):
                    self.set_attachment_header(name)
                first = f.read(min(CHUNK_BYTES, st.st_size))
                if name.lower().endswith('.ipynb'):
                    kind = 'application/x-ipynb+json'
                else:
                    kind = mimetypes.guess_type(name)[0]
                    if kind is None or kind == 'text/plain':
                        try:
                            codecs.getincrementaldecoder('utf-8')().decode(first, final=len(first) == st.st_size)
                            kind = 'text/plain; charset=UTF-8'
                        except UnicodeDecodeError:
                            kind = 'application/octet-stream'
                self.set_header('Content-Type', kind)
                self.set_header('Content-Length', str(st.st_size))
                if not include_body:
                    return
                left = st.st_size
                piece = first
                try:
                    while piece:
                        left -= len(piece)
                        self.write(piece)
                        await self.flush()
                        piece = f.read(min(CHUNK_BYTES, left)) if left > 0 else b''
                except iostream.StreamClosedError:
                    return

    def head_whole(stream):
        # True when a whole request head has come for this connection (in the kernel, not yet read).
        try:
            seen = stream.socket.recv(HEADER_PEEK, socket.MSG_PEEK | socket.MSG_DONTWAIT)
        except (BlockingIOError, InterruptedError):
            return False
        except (OSError, AttributeError):
            return False
        return b'\r\n\r\n' in seen

    class BoundedServer(httpserver.HTTPServer):
        # Tornado keeps every connection for as long as its client likes. Here a connection waiting for a request
        # is one of at most MAX_WAITING: a newer one turns the one that waited longest away unless a whole request
        # has come for it, so neither silent nor trickling clients keep out a real request. A request head must
        # come whole within HEAD_S of its first byte; a body must keep BODY_RATE after BODY_GRACE_S; a request with
        # a body and no token (or login cookie) is answered 403 from its head and its body never read. An answer
        # that has not moved for IDLE_S ends its connection, and at most MAX_CONNECTIONS are open.
        def initialize(self, *args, **kwargs):
            super().initialize(*args, **kwargs)
            self._waiting = collections.OrderedDict()  # connection -> time its request's first byte came, or None
            self._bodies = {}  # connection -> [start, bytes]
            self._progress = {}
            self._refused = set()
            ioloop.PeriodicCallback(self._sweep, 1000).start()

        def listen(self, port, address=None, **kwargs):
            # A burst of reconnections waits whole in the kernel rather than dropping real ones' first packets.
            kwargs['backlog'] = LISTEN_BACKLOG
            super().listen(port, address, **kwargs)

        def handle_stream(self, stream, address):
            self._make_room()
            if len(self._connections) >= MAX_CONNECTIONS:
                stream.write(b'HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')
                stream.close()
                return
            context = httpserver._HTTPRequestContext(stream, address, self.protocol, self.trusted_downstream)
            conn = http1connection.HTTP1ServerConnection(stream, self.conn_params, context)
            self._connections.add(conn)
            self._waiting[conn] = None
            conn.start_serving(self)

        def _make_room(self):
            # The longest waiting go, except one whose whole request has come (it is read next); a bounded number
            # of looks.
            if len(self._waiting) < MAX_WAITING:
                return
            for conn in list(self._waiting)[:64]:
                if len(self._waiting) < MAX_WAITING:
                    return
                if head_whole(conn.stream):
                    continue
                self._waiting.pop(conn, None)
                conn.stream.close()

        def start_request(self, server_conn, request_conn):
            self._waiting.pop(server_conn, None)
            self._waiting[server_conn] = None
            self._bodies.pop(server_conn, None)
            return Arriving(self, server_conn, request_conn, super().start_request(server_conn, request_conn))

        def on_close(self, server_conn):
            self._waiting.pop(server_conn, None)
            self._bodies.pop(server_conn, None)
            self._progress.pop(server_conn, None)
            super().on_close(server_conn)

        def refuse(self, stream, status, reason, message):
            # Answers from the head and closes shortly after, never reading what the client still sends.
            body = json.dumps({'message': message, 'reason': None}).encode()
            try:
                stream.write(b'HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n'
                             b'Connection: close\r\n\r\n%s' % (status, reason, len(body), body))
                stream.socket.shutdown(socket.SHUT_WR)
            except (iostream.StreamClosedError, OSError, AttributeError):
                pass
            if len(self._refused) >= MAX_CONNECTIONS:
                stream.close()
                return
            self._refused.add(stream)

            def done():
                self._refused.discard(stream)
                stream.close()
            ioloop.IOLoop.current().call_later(1, done)

        def _sweep(self):
            now = time.monotonic()
            for conn, first in list(self._waiting.items()):
                stream = conn.stream
                if first is None:
                    if stream._read_buffer_size or head_started(stream):
                        self._waiting[conn] = now
                elif now - first >= HEAD_S:
                    self._waiting.pop(conn, None)
                    stream.close()
            for conn, (start, got) in list(self._bodies.items()):
                if now - start > BODY_GRACE_S and got < (now - start - BODY_GRACE_S) * BODY_RATE:
                    self._bodies.pop(conn, None)
                    conn.stream.close()
            for conn in list(self._connections):
                stream = conn.stream
                if not stream.writing():
                    self._progress.pop(conn, None)
                    continue
                done = stream._total_write_done_index
                seen = self._progress.get(conn)
                if seen is None or seen[0] != done:
                    self._progress[conn] = (done, now)
                elif now - seen[1] >= IDLE_S:
                    stream.close()

    def head_started(stream):
        try:
            return bool(stream.socket.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT))
        except (BlockingIOError, InterruptedError):
            return False
        except (OSError, AttributeError):
            return False

    def authorized(headers, uri):
        # What the notebook's own login takes, checked from the head alone: the token (header, Authorization or
        # address) or a login cookie this server signed.
        given = headers.get('X-Vantora-Token', '')
        if not given:
            auth = headers.get('Authorization', '')
            if auth[:6].lower() == 'token ':
                given = auth[6:].strip()
        if not given:
            given = (parse_qs(urlsplit(uri).query).get('token') or [''])[0]
        if given and hmac.compare_digest(given.encode('utf-8'), app.token.encode('utf-8')):
            return True
        secret = app.web_app.settings.get('cookie_secret')
        if not secret:
            return False
        for line in headers.get_list('Cookie'):
            try:
                morsels = http.cookies.SimpleCookie(line)
            except http.cookies.CookieError:
                continue
            for name, morsel in morsels.items():
                if name.startswith('username-') and web.decode_signed_value(secret, name, morsel.value, max_age_days=1):
                    return True
        return False

    def login_form(start_line, headers):
        # The login page's form (a system browser whose address held no token): a small body, then Jupyter checks it.
        try:
            small = 0 < int(headers.get('Content-Length', '')) <= LOGIN_BODY_CAP
        except ValueError:
            small = False
        return (start_line.method == 'POST' and small and
                urlsplit(start_line.path).path.rstrip('/') == url_path_join(app.base_url, 'login').rstrip('/'))

    def contents_path(uri):
        # The contents path an address names, as the contents handler reads it; None for another address.
        prefix = url_path_join(app.base_url, 'api/contents')
        path = urlsplit(uri).path
        if path != prefix and not path.startswith(prefix + '/'):
            return None
        return url_unescape(path[len(prefix):], plus=False).strip('/')

    class Arriving(httputil.HTTPMessageDelegate):
        # A request whose head has come is no longer waiting; one with a body must show its token first, and its
        # body is counted against the minimum rate. A body on its way to a contents path is counted there (a
        # piece of an upload arriving).
        def __init__(self, server, conn, request_conn, delegate):
            self.server, self.conn, self.request_conn, self.delegate = server, conn, request_conn, delegate
            self.arriving = None

        def _arrived(self):
            if self.arriving is not None:
                arriving[self.arriving] -= 1
                if arriving[self.arriving] <= 0:
                    del arriving[self.arriving]
                self.arriving = None

        def headers_received(self, start_line, headers):
            self.server._waiting.pop(self.conn, None)
            has_body = headers.get('Transfer-Encoding') or headers.get('Content-Length', '0').strip() not in ('', '0')
            if has_body:
                if not authorized(headers, start_line.path) and not login_form(start_line, headers):
                    self.server.refuse(self.request_conn.detach(), 403, b'Forbidden',
                                       'A request with a body needs the notebook token')
                    return None
                self.server._bodies[self.conn] = [time.monotonic(), 0]
                if start_line.method == 'PUT':
                    self.arriving = contents_path(start_line.path)
                    if self.arriving is not None:
                        arriving[self.arriving] += 1
            return self.delegate.headers_received(start_line, headers)

        def data_received(self, chunk):
            body = self.server._bodies.get(self.conn)
            if body is not None:
                body[1] += len(chunk)
            return self.delegate.data_received(chunk)

        def finish(self):
            self.server._bodies.pop(self.conn, None)
            self._arrived()
            return self.delegate.finish()

        def on_connection_close(self):
            self.server._bodies.pop(self.conn, None)
            self._arrived()
            return self.delegate.on_connection_close()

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
        def set_login_cookie(cls, handler, user_id=None):
            # A browser sends 127.0.0.1's cookies to every port of it, so a login cookie is a pass for any local
            # program that browser visits. A program that sends the token on every request (Authorization) gets
            # none; a browser gets one for its session only, never kept 30 days (the embedded browser needs it
            # for a kernel's WebSocket, which carries no header of ours, and sends it to the tunnel only).
            if handler.request.headers.get('Authorization'):
                return user_id
            options = dict(handler.settings.get('cookie_options', {}))
            options.setdefault('httponly', True)
            options.setdefault('path', handler.base_url)
            options['expires_days'] = None
            handler.set_secure_cookie(handler.cookie_name, user_id, **options)
            return user_id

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
    # Enough descriptors that a flood of connections meets the bounds below before the limit of 1 024.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 8192 if hard == resource.RLIM_INFINITY else min(hard, 8192)
    if soft != resource.RLIM_INFINITY and soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    app.max_body_size = BODY_CAP
    app.max_buffer_size = BODY_CAP
    app.initialize(argv)
    app.http_server = BoundedServer(app.web_app, xheaders=app.trust_xheaders, max_body_size=app.max_body_size,
                                    max_buffer_size=app.max_buffer_size, idle_connection_timeout=IDLE_S,
                                    body_timeout=BODY_S)
    def log_request(handler):
        # Method, path and status only: the query may hold the token, and the headers hold it on every request.
        status = handler.get_status()
        log = app.log.info if status < 400 else app.log.warning if status < 500 else app.log.error
        log('%d %s %s %.1fms', status, handler.request.method, handler.request.path, 1000.0 * handler.request.request_time())

    app.web_app.settings['log_function'] = log_request

    def end_uploads():
        # Before anything else of the server's end: its parts go while the agent still waits for it.
        try:
            app.contents_manager.end_uploads()
        finally:
            journal.end()

    def stop_on_signal(sig, frame):
        # SIGINT too (no terminal asks first here). On the server's thread, between requests.
        app.log.critical('received signal %s, stopping', sig)

        def stop():
            try:
                end_uploads()
            finally:
                ioloop.IOLoop.current().stop()
        ioloop.IOLoop.current().add_callback_from_signal(stop)

    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)
    # Uploads whose pieces stopped go with their parts even when no other piece comes.
    ioloop.PeriodicCallback(app.contents_manager.sweep_uploads, 1000 * UPLOAD_SWEEP_S).start()
    # A system browser's login cookie is good for a day at most, whatever the browser keeps.
    app.web_app.settings['get_secure_cookie_kwargs'] = {'max_age_days': 1}
    app.web_app.add_handlers('.*$', [(url_path_join(app.base_url, r'/(?:lab|doc)/tree(/.*)?'), TreeAddress),
                                     (url_path_join(app.base_url, r'/(?:lab|doc)/?'), TreeAddress)])

    def started():
        # Once serving: the agent waits for this file. Without it (a full disk) the server ends at once, so the
        # agent says why instead of waiting for it.
        try:
            with open(s['port_file'] + '.part', 'w') as f:
                f.write(str(app.port))
            os.replace(s['port_file'] + '.part', s['port_file'])
        except OSError as e:
            app.log.error('The port file could not be written: %s', e.strerror)
            shutil.rmtree(runtime, ignore_errors=True)
            os._exit(3)

    from tornado.ioloop import IOLoop
    IOLoop.current().add_callback(started)
    if s.get('watch_pid'):
        threading.Thread(target=watch, args=(int(s['watch_pid']), runtime, IOLoop.current(), end_uploads,
                                             lambda: journal.end(wait=False)), daemon=True).start()
    try:
        app.start()
    finally:
        try:
            end_uploads()
        finally:
            shutil.rmtree(runtime, ignore_errors=True)


if __name__ == '__main__':
    main(SETTINGS)  # noqa: F821 (given by the agent's loader)
