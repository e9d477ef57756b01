#pragma once

#include <cstdint>

#include "api/driver.h"
#include "document/bytes.h"

namespace docseal {

// A job from bytes in memory to bytes in memory: the same open, checks, set-up and layout as a
// job on files, without a file system in the way (the fuzz targets and the tests use it; the
// exported functions work on files). output, when not null, receives the whole output file on
// success and is empty on failure; null discards the result (a password test).
JobResult processBytes(JobMode mode, ByteView input, Bytes* output, std::int32_t permissions,
                       std::int32_t keyLength, const char* userPassword, const char* ownerPassword);

}  // namespace docseal
