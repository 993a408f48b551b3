"""File-system bucket operations of the fyr stand-in: renaming a file, or a folder with
everything below it."""

from fyr_standin_store import parent_folder
from fyr_standin_wire import Reply, S3Error, b2s


def op_rename(state, b, req):
    if not b.fs:
        raise S3Error(400, "InvalidRequest", "The bucket does not have the file-system interface enabled")
    if "name" not in req.qmap:
        raise S3Error(400, "InvalidArgument", "The new name is missing")
    new = b2s(req.qmap["name"])
    src = req.key
    with state.lock:
        if src.endswith("/"):
            if not new.endswith("/") or new == "/":
                raise S3Error(400, "InvalidArgument", "A folder must be renamed to a folder")
            moving = {k: o for k, o in b.objects.items() if k.startswith(src)}
            if not moving:
                raise S3Error(404, "NoSuchKey", "The specified key does not exist.", Key=src)
            if new.startswith(src):
                raise S3Error(400, "InvalidArgument", "A folder cannot move into itself")
            if any(k.startswith(new) for k in b.objects):
                raise S3Error(409, "FileAlreadyExists", "The target already exists", Key=new)
        else:
            o = b.objects.get(src)
            if o is None or o.folder:
                raise S3Error(404, "NoSuchKey", "The specified key does not exist.", Key=src)
            if (new + "/") in b.objects or new.endswith("/") or not new:
                raise S3Error(409, "FileAlreadyExists", "The target is a folder", Key=new)
            moving = {src: o}
        parent = parent_folder(new)
        if parent and parent not in b.objects:
            raise S3Error(404, "NoSuchKey", "The parent folder of the target does not exist.", Key=parent)
        for k in moving:
            del b.objects[k]
        for k, o in moving.items():
            b.objects[new + k[len(src):]] = o
    return Reply(200)
