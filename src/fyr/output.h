#pragma once
// Output records of the storage operations. Each begins with BaseModel; its other fields come
// from the XML reply body (unmarshalXml), from the cleaned reply headers (the Parse...Output
// conversions of convert_output.h) or from the operation.

#include "fyr/output_bucket.h"
#include "fyr/output_multipart.h"
#include "fyr/output_object.h"
