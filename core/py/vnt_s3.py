# S3 requests for the core layer, one per child process: `python3 -I vnt_s3.py <dir>`.
# <dir>/request.json holds the operation and its arguments; credentials come only from the environment.
# The answer goes to <dir>/result.json, a failure to <dir>/error.json as {kind, code, message, status}.
import json
import os
import stat
import sys


def write_json(path, obj):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(obj, f)
    os.replace(tmp, path)


def iso(t):
    return t.isoformat() if t is not None else None


def make_client(req):
    import boto3
    from botocore import UNSIGNED
    from botocore.config import Config

    key_id = os.environ.get("VNT_S3_KEY_ID", "")
    extra = {}
    if not key_id:
        extra["signature_version"] = UNSIGNED  # a public bucket
    else:
        extra["signature_version"] = "s3v4"
    endpoint = req.get("endpoint_url") or None
    s3_opts = {"addressing_style": "path" if req.get("path_style", True) else "virtual"} if endpoint else {}
    config = Config(connect_timeout=10, read_timeout=int(req.get("read_timeout", 60)), retries={"max_attempts": 3, "mode": "standard"},
                    s3=s3_opts, **extra)
    session = boto3.session.Session(
        aws_access_key_id=key_id or None,
        aws_secret_access_key=os.environ.get("VNT_S3_SECRET", "") or None,
        aws_session_token=os.environ.get("VNT_S3_TOKEN", "") or None,
        region_name=req.get("region") or "us-east-1")
    return session.client("s3", endpoint_url=endpoint, config=config)


def op_list(c, req):
    kw = {"Bucket": req["bucket"], "Prefix": req.get("prefix", ""), "MaxKeys": int(req.get("max_keys", 1000))}
    if req.get("delimited", True):
        kw["Delimiter"] = "/"
    if req.get("token"):
        kw["ContinuationToken"] = req["token"]
    r = c.list_objects_v2(**kw)
    try:
        objects = [{"key": o["Key"], "size": int(o.get("Size", 0)), "last_modified": iso(o.get("LastModified")),
                    "is_prefix": False} for o in r.get("Contents", [])]
        objects += [{"key": p["Prefix"], "size": 0, "last_modified": None, "is_prefix": True}
                    for p in r.get("CommonPrefixes", [])]
    except (KeyError, TypeError, ValueError, AttributeError) as e:
        raise Malformed("an entry without its key or size") from e
    if any(not isinstance(o["key"], str) for o in objects):
        raise Malformed("an entry whose key is not a text")
    token = r.get("NextContinuationToken") if r.get("IsTruncated") else None
    return {"objects": objects, "next_token": token}


def bucket_missing(c, bucket):
    from botocore.exceptions import ClientError
    try:
        c.head_bucket(Bucket=bucket)
    except ClientError as e:
        return str(e.response.get("Error", {}).get("Code")) in ("404", "NoSuchBucket")
    return False


class Missing(Exception):
    pass


class BodyBroken(Exception):
    """The object's body stopped after `received` bytes: the server went silent, or the connection broke."""

    def __init__(self, received, cause):
        super().__init__(str(cause))
        self.received = received
        self.cause = cause

    def record(self):
        from botocore.exceptions import ReadTimeoutError
        stalled = isinstance(self.cause, ReadTimeoutError) or "timed out" in str(self.cause).lower()
        return {"kind": "stalled" if stalled else "cut", "code": type(self.cause).__name__,
                "message": str(self.cause), "status": 0, "received": self.received}


def op_head(c, req):
    from botocore.exceptions import ClientError
    try:
        r = c.head_object(Bucket=req["bucket"], Key=req["key"])
    except ClientError as e:
        code = str(e.response.get("Error", {}).get("Code"))
        if code in ("404", "NoSuchKey", "NotFound"):
            if bucket_missing(c, req["bucket"]):
                raise
            raise Missing()
        if code in ("401", "403"):
            # A refused head has no body: one byte asked for gives the provider's reason.
            try:
                c.get_object(Bucket=req["bucket"], Key=req["key"], Range="bytes=0-0")
            except ClientError as reason:
                raise reason from None
        raise
    return {"key": req["key"], "size": r.get("ContentLength", 0), "last_modified": iso(r.get("LastModified"))}


def op_download(c, req):
    kw = {"Bucket": req["bucket"], "Key": req["key"]}
    max_bytes = int(req.get("max_bytes", -1))
    if max_bytes == 0:
        open(req["path"], "wb").close()
        return {"bytes": 0}
    if max_bytes > 0:
        kw["Range"] = "bytes=0-%d" % (max_bytes - 1)
    from botocore.exceptions import ClientError
    try:
        r = c.get_object(**kw)
    except ClientError as e:
        code = str(e.response.get("Error", {}).get("Code"))
        if code == "InvalidRange":  # an empty object has no first byte
            open(req["path"], "wb").close()
            return {"bytes": 0}
        if code in ("404", "NoSuchKey"):
            if bucket_missing(c, req["bucket"]):
                raise
            raise Missing()
        raise
    n = 0
    with open(req["path"], "wb") as f:
        # 64 KiB reads: what arrived before a stall is counted to the last whole read.
        body = r["Body"].iter_chunks(1 << 16)
        while True:
            try:
                chunk = next(body)
            except StopIteration:
                break
            except Exception as e:  # noqa: BLE001 - sorted into a stall or a cut by BodyBroken
                raise BodyBroken(n, e) from None
            f.write(chunk)
            n += len(chunk)
        f.flush()
        os.fsync(f.fileno())
    return {"bytes": n}


class SourceChanged(Exception):
    """The file to upload changed while it was read: its size or time, or what its name leads to."""


class SteadyFile:
    """The file to upload, read through the descriptor opened first and exactly as long as it was then. A file cut
    short ends the read at once (declared lengths would otherwise leave the store waiting for bytes that never
    come); a file grown, written to, removed or replaced meanwhile is refused once its last byte is read, before
    the store is told the object is whole."""

    def __init__(self, path, named=None, size=None, mtime_ns=None):
        # path: what to open (the held descriptor's path on a worker); named: the file's own name, looked at again
        # at the end to tell a file removed or replaced meanwhile; size, mtime_ns: the file as the caller checked
        # it when it opened it, before this process started.
        self.path = path
        self.named = named or path
        self.fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK)
        self.st = os.fstat(self.fd)
        if not stat.S_ISREG(self.st.st_mode) or (size is not None and (self.st.st_size, self.st.st_mtime_ns) != (int(size), int(mtime_ns))):
            os.close(self.fd)
            raise SourceChanged()
        self.offset = 0

    def readable(self):
        return True

    def seekable(self):
        return False

    def read(self, amount=-1):
        left = self.st.st_size - self.offset
        want = left if amount is None or amount < 0 else min(amount, left)
        out = bytearray()
        while len(out) < want:
            chunk = os.pread(self.fd, want - len(out), self.offset + len(out))
            if not chunk:
                raise SourceChanged()
            out += chunk
        self.offset += len(out)
        if self.offset == self.st.st_size:
            self.check()
        return bytes(out)

    def check(self):
        now = os.fstat(self.fd)
        try:
            named = os.stat(self.named)
        except FileNotFoundError:
            raise SourceChanged() from None
        if (now.st_size, now.st_mtime_ns) != (self.st.st_size, self.st.st_mtime_ns) or \
                (named.st_dev, named.st_ino) != (self.st.st_dev, self.st.st_ino):
            raise SourceChanged()

    def close(self):
        os.close(self.fd)


def op_upload(c, req):
    from boto3.exceptions import S3UploadFailedError
    from boto3.s3.transfer import TransferConfig
    from botocore.exceptions import ClientError
    source = SteadyFile(req["path"], req.get("named"), req.get("size"), req.get("mtime_ns"))
    # Parts are read into memory ahead of their upload: a few at a time.
    config = TransferConfig(multipart_chunksize=8 << 20)
    config.max_in_memory_upload_chunks = 4  # the transfer manager's own setting, which boto3's constructor does not take
    try:
        c.upload_fileobj(source, req["bucket"], req["key"], Config=config)
    except S3UploadFailedError as e:
        # The provider's own answer, not the transfer manager's wrapping of it.
        if isinstance(e.__context__, ClientError):
            raise e.__context__
        raise
    finally:
        source.close()
    return {}


def op_put_folder(c, req):
    c.put_object(Bucket=req["bucket"], Key=req["key"], Body=b"")
    return {}


def op_delete(c, req):
    bucket = req["bucket"]
    doomed = []
    for key in req["keys"]:
        doomed.append(key)
        folder = key if key.endswith("/") else key + "/"
        if folder != key:
            doomed.append(folder)
        if req.get("delete_sub_keys"):
            for page in c.get_paginator("list_objects_v2").paginate(Bucket=bucket, Prefix=folder):
                doomed += [o["Key"] for o in page.get("Contents", [])]
    # Each key once, in order; S3 takes at most 1000 keys a call.
    doomed = list(dict.fromkeys(doomed))
    for i in range(0, len(doomed), 1000):
        part = doomed[i:i + 1000]
        r = c.delete_objects(Bucket=bucket, Delete={"Objects": [{"Key": k} for k in part], "Quiet": True})
        errors = r.get("Errors", [])
        if errors:
            first = errors[0]
            return {"failed": len(errors), "code": first.get("Code", ""), "message": first.get("Message", ""),
                    "key": first.get("Key", "")}
    return {"deleted": len(doomed)}


def op_delete_batch(c, req):
    # At most max_keys keys under the folder's prefix, listed and deleted in one DeleteObjects call.
    bucket, prefix = req["bucket"], req["prefix"]
    if not prefix.endswith("/"):
        raise Malformed("a folder prefix ends with /")
    r = c.list_objects_v2(Bucket=bucket, Prefix=prefix, MaxKeys=min(1000, max(1, int(req.get("max_keys", 1000)))))
    keys = [o["Key"] for o in r.get("Contents", [])]
    if keys:
        d = c.delete_objects(Bucket=bucket, Delete={"Objects": [{"Key": k} for k in keys], "Quiet": True})
        errors = d.get("Errors", [])
        if errors:
            first = errors[0]
            return {"failed": len(errors), "code": first.get("Code", ""), "message": first.get("Message", ""),
                    "key": first.get("Key", "")}
    return {"deleted": len(keys), "more": bool(r.get("IsTruncated")) and bool(keys)}


class Malformed(Exception):
    """The store's answer is not what S3 sends."""


OPS = {"list": op_list, "delete_batch": op_delete_batch, "head": op_head, "download": op_download, "upload": op_upload,
       "put_folder": op_put_folder, "delete": op_delete}


def main():
    folder = sys.argv[1]
    error_path = os.path.join(folder, "error.json")
    try:
        with open(os.path.join(folder, "request.json"), encoding="utf-8") as f:
            req = json.load(f)
    except Exception as e:  # noqa: BLE001 - any unreadable request is the runner's fault
        write_json(error_path, {"kind": "runner", "code": "", "message": type(e).__name__, "status": 0})
        return 2
    try:
        import boto3  # noqa: F401
    except ImportError:
        write_json(error_path, {"kind": "no_boto3", "code": "", "message": "", "status": 0})
        return 2
    from botocore.exceptions import ClientError, EndpointConnectionError, ConnectTimeoutError, \
        ReadTimeoutError, NoCredentialsError, ParamValidationError
    from botocore.parsers import ResponseParserError
    try:
        c = make_client(req)
        result = OPS[req["op"]](c, req)
    except Missing:
        write_json(error_path, {"kind": "no_key", "code": "", "message": "", "status": 404})
        return 1
    except SourceChanged:
        write_json(error_path, {"kind": "changed", "code": "", "message": req.get("shown") or req.get("path", ""), "status": 0})
        return 1
    except BodyBroken as e:
        write_json(error_path, e.record())
        return 1
    except (Malformed, ResponseParserError) as e:
        write_json(error_path, {"kind": "malformed", "code": type(e).__name__, "message": str(e)[:500], "status": 0})
        return 1
    except ClientError as e:
        err = e.response.get("Error", {})
        status = e.response.get("ResponseMetadata", {}).get("HTTPStatusCode", 0)
        write_json(error_path, {"kind": "client", "code": str(err.get("Code", "")),
                                "message": str(err.get("Message", "")), "status": status})
        return 1
    except (EndpointConnectionError, ConnectTimeoutError, ReadTimeoutError) as e:
        write_json(error_path, {"kind": "connect", "code": type(e).__name__, "message": str(e), "status": 0})
        return 1
    except NoCredentialsError as e:
        write_json(error_path, {"kind": "client", "code": "NoCredentials", "message": str(e), "status": 0})
        return 1
    except ParamValidationError as e:
        write_json(error_path, {"kind": "params", "code": "", "message": str(e), "status": 0})
        return 1
    except OSError as e:
        write_json(error_path, {"kind": "local", "code": type(e).__name__, "message": e.strerror or "", "status": 0})
        return 1
    except Exception as e:  # noqa: BLE001 - reported in our words by the caller
        write_json(error_path, {"kind": "other", "code": type(e).__name__, "message": str(e), "status": 0})
        return 1
    write_json(os.path.join(folder, "result.json"), result)
    return 0


if __name__ == "__main__":
    sys.exit(main())
