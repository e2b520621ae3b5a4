// The machinery behind record_io.h: one description per record (its fields in
// declaration order, which are required) drives the streaming text reader, the
// readers of parsed values and buffered content, and the three writers, so
// that every form applies the same rules. Internal to the records library and
// to readers of other JSON records that follow the same rules (the Google
// wire records).
//
// In parts: codec/schema.h (the record descriptions), codec/read.h (the
// readers), codec/write.h (the writers) and codec/codecs.h (one codec per
// kind of type, joining the two).
#pragma once

#include "base/json_text.h"
#include "base/result.h"
#include "nlohmann/json.hpp"
#include "records/app_data.h"
#include "records/codec/codecs.h"
#include "records/content.h"
