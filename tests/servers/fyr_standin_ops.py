"""Routing of the fyr stand-in's S3 requests: from method, bucket, key and sub-resource to the
operation that serves it (the operations live in fyr_standin_ops_*.py)."""

from fyr_standin_faults import (action_of, extra_listing_keys, extra_listing_prefixes, ignores_range, overwrite_source,
                                range_shift, truncate_addressed_object)
from fyr_standin_ops_bucket import (op_create_bucket, op_delete_bucket, op_delete_objects, op_head_bucket,
                                    op_list_buckets, op_list_objects, op_list_uploads, op_list_versions, op_location,
                                    op_quota)
from fyr_standin_ops_fs import op_rename
from fyr_standin_ops_multipart import op_abort, op_complete, op_initiate, op_list_parts, op_upload_part
from fyr_standin_ops_object import copy_source_name, op_copy_object, op_delete_object, op_get_object, op_put_object
from fyr_standin_signing import SIGNED_SUBRESOURCES
from fyr_standin_wire import S3Error


def route(state, req, fault):
    """Runs the operation the request names; fault is the rule that fired on it, or None."""
    if not req.bucket:
        if req.method == "GET":
            return op_list_buckets(state, req)
        raise S3Error(405, "MethodNotAllowed", "The specified method is not allowed against this resource.")
    if not req.key:
        return route_bucket(state, req, fault)
    with state.lock:
        b = state.bucket(req.bucket)
    q, m = req.qmap, req.method
    truncate_addressed_object(state, b, req, fault)
    if action_of(fault) == "overwrite_source":
        overwrite_source(state, *source_of(state, req, b), fault)
    if m in ("GET", "HEAD"):
        if "uploadId" in q and m == "GET":
            return op_list_parts(state, b, req)
        return op_get_object(state, b, req, honour_range=not ignores_range(fault), shift=range_shift(fault))
    if m == "PUT":
        if "uploadId" in q:
            return op_upload_part(state, b, req, honour_range=not ignores_range(fault))
        if req.header("x-amz-copy-source") is not None:
            return op_copy_object(state, b, req)
        return op_put_object(state, b, req)
    if m == "POST":
        if "uploads" in q:
            return op_initiate(state, b, req)
        if "uploadId" in q:
            return op_complete(state, b, req)
        if "rename" in q:
            return op_rename(state, b, req)
    if m == "DELETE":
        if "uploadId" in q:
            return op_abort(state, b, req)
        return op_delete_object(state, b, req)
    raise S3Error(405, "MethodNotAllowed", "The specified method is not allowed against this resource.")


def source_of(state, req, b):
    """(bucket, key) of the object a request reads: its copy source, else the addressed object
    ((None, None) when the copy source names no known bucket)."""
    named = copy_source_name(req)
    if named is None:
        return b, req.key
    with state.lock:
        return state.buckets.get(named[0]), named[1]


def route_bucket(state, req, fault):
    """Requests on a bucket itself ("/bucket" with no key)."""
    q, m = req.qmap, req.method
    if m == "PUT" and not q:
        return op_create_bucket(state, req)
    with state.lock:
        b = state.bucket(req.bucket)
        if m == "HEAD" and not q:
            return op_head_bucket(state, b)
        if m == "DELETE" and not q:
            return op_delete_bucket(state, b)
        if m == "GET" and "quota" in q:
            return op_quota(b)
        if m == "GET" and "location" in q:
            return op_location(state)
        if m == "GET" and "uploads" in q:
            return op_list_uploads(state, b, req)
        if m == "GET" and "versions" in q:
            return op_list_versions(state, b, req)
        if m == "GET" and not set(q) & SIGNED_SUBRESOURCES:
            return op_list_objects(state, b, req, extra_listing_keys(fault), extra_listing_prefixes(fault))
        if m == "POST" and "delete" in q:
            return op_delete_objects(state, b, req, fault)
    raise S3Error(501, "NotImplemented", "A header or query you provided implies functionality that is not implemented")
