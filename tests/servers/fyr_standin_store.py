"""The fyr stand-in's shared state: buckets, objects, multipart uploads, switches, fault rules,
the request log and the count of requests in flight; helpers for keys and parent folders."""

import bisect
import contextlib
import hashlib
import threading
import time
import uuid

from fyr_standin_wire import S3Error, s2b

MODE_FILE = 0o100644
MODE_FOLDER = 0o040755

DEFAULT_CONFIG = {
    "next_marker": "always",          # always | delimiter | never
    "page_keys": 1000,                # the most entries a ListObjects page holds, whatever was asked
    "refuse_chunked": False,          # PUT with Transfer-Encoding: chunked -> 411
    "location_root": "CreateBucketConfiguration",  # or LocationConstraint
    "region": "local-1",
    "fyr_version": "3.0",
    "az_redundancy": "3az",
    "default_storage_class": "STANDARD",
    "check_date": True,               # header form: Date more than max_skew off -> 403
    "max_skew": 900,
    "min_part_size": 0,               # smallest non-last part accepted by Complete
    "version_id_marker": "entry",     # entry | null_text: a truncated version page's NextVersionIdMarker
    "encoding_type": "honour",        # honour | ignore: the encoding-type=url of a listing
}


class Obj:
    def __init__(self, data=b"", content_type="", meta=None, headers=None, storage_class="STANDARD",
                 folder=False, etag=None):
        self.data = data
        self.etag = etag or hashlib.md5(data).hexdigest()
        self.content_type = content_type
        self.meta = dict(meta or {})          # lower-case name -> value (Latin-1 str)
        self.headers = dict(headers or {})    # cache-control, content-disposition, ...
        self.storage_class = storage_class
        self.folder = folder
        self.last_modified = time.time()


class Upload:
    def __init__(self, key, meta, content_type, headers, storage_class):
        self.id = uuid.uuid4().hex
        self.key, self.meta, self.content_type = key, meta, content_type
        self.headers, self.storage_class = headers, storage_class
        self.parts = {}                        # number -> (data, etag, time)
        self.initiated = time.time()


class Objects(dict):
    """The objects of a bucket by key, with the keys also kept in byte order, so a listing costs
    its page, not the whole bucket."""

    def __init__(self):
        super().__init__()
        self._sorted = None

    def __setitem__(self, key, value):
        if key not in self and self._sorted is not None:
            bisect.insort(self._sorted, (s2b(key), key))
        super().__setitem__(key, value)

    def _unsort(self, key):
        if self._sorted is not None:
            i = bisect.bisect_left(self._sorted, (s2b(key), key))
            if i < len(self._sorted) and self._sorted[i][1] == key:
                del self._sorted[i]

    def __delitem__(self, key):
        super().__delitem__(key)
        self._unsort(key)

    def pop(self, key, *default):
        if key in self:
            self._unsort(key)
        return super().pop(key, *default)

    def keys_after(self, prefix, marker=""):
        """The keys that begin with prefix and sort after marker, in byte order."""
        if self._sorted is None:
            self._sorted = sorted((s2b(k), k) for k in self)
        start = max(s2b(prefix), s2b(marker))
        i = bisect.bisect_left(self._sorted, (start,))
        raw_prefix = s2b(prefix)
        while i < len(self._sorted):
            raw, k = self._sorted[i]
            i += 1
            if not raw.startswith(raw_prefix):
                if raw > raw_prefix:
                    return
                continue
            if raw > s2b(marker):
                yield k


class Bucket:
    def __init__(self, name, fs=False, quota=0):
        self.name, self.fs, self.quota = name, fs, quota
        self.objects = Objects()
        self.uploads = {}
        self.versions = []                     # planted version entries (admin /versions), in order
        self.created = time.time()


class State:
    """Everything the two listeners share: store, switches, fault rules and the request log."""

    def __init__(self, credentials):
        self.lock = threading.RLock()
        self.base_credentials = dict(credentials)
        self.release = threading.Event()
        # Requests between their headers and the end of their reply; a reset leaves it alone,
        # since those requests are still running.
        self.inflight = 0
        self.reset()

    def reset(self):
        with self.lock:
            self.buckets = {}
            self.config = dict(DEFAULT_CONFIG)
            self.credentials = dict(self.base_credentials)
            self.faults = []
            self.log = []
            self.seq = 0
            self.wake_stalled()

    def wake_stalled(self):
        """Ends every stall now running; later stalls wait on a fresh event."""
        with self.lock:
            self.release.set()
            self.release = threading.Event()

    @contextlib.contextmanager
    def in_flight(self):
        """Counts one request in flight for the body of the with-statement."""
        with self.lock:
            self.inflight += 1
        try:
            yield
        finally:
            with self.lock:
                self.inflight -= 1

    def bucket(self, name):
        b = self.buckets.get(name)
        if b is None:
            raise S3Error(404, "NoSuchBucket", "The specified bucket does not exist", BucketName=name)
        return b


def put_object(state, bucket, key, obj):
    """Stores obj; a file-system bucket gets every missing parent folder of key."""
    with state.lock:
        if bucket.fs:
            make_parents(bucket, key)
        bucket.objects[key] = obj


def make_parents(bucket, key):
    parts = key.rstrip("/").split("/")[:-1]
    path = ""
    for p in parts:
        path += p + "/"
        if path not in bucket.objects:
            bucket.objects[path] = Obj(folder=True)


def parent_folder(key):
    """The folder key that holds key, "" at the top."""
    trimmed = key.rstrip("/")
    i = trimmed.rfind("/")
    return trimmed[: i + 1] if i >= 0 else ""


def delete_key(b, key):
    """Removes key; a file-system folder goes only when nothing lies below it."""
    if b.fs and key.endswith("/") and any(k != key for k in b.objects.keys_after(key)):
        raise S3Error(409, "DirectoryNotEmpty", "The directory you tried to delete is not empty")
    b.objects.pop(key, None)


def lookup(b, key):
    """The object at key; in a file-system bucket "a" also finds the folder "a/"."""
    o = b.objects.get(key)
    if o is None and b.fs and not key.endswith("/"):
        o = b.objects.get(key + "/")
    if o is None:
        raise S3Error(404, "NoSuchKey", "The specified key does not exist.", Key=key)
    return o
