#pragma once

#include <cstddef>
#include <cstdint>

#include "document/bytes.h"

namespace docseal {

// FlateDecode (ISO 32000-1, 7.4.4) through zlib. Appends the inflated bytes of data to out;
// false when the data is damaged, ends early or would inflate beyond limit bytes.
bool inflateData(ByteView data, Bytes& out, std::size_t limit);

// Deflates data into out (replacing what it held); false only when zlib fails.
bool deflateData(ByteView data, Bytes& out, int level = 6);

// The predictor parameters of a /DecodeParms dictionary (ISO 32000-1, Table 8).
struct PredictorParameters {
  std::int64_t predictor = 1;
  std::int64_t colors = 1;
  std::int64_t bitsPerComponent = 8;
  std::int64_t columns = 1;
};

// Undoes a PNG predictor (10 to 15: each row has its own filter-type byte) in place; 1 and
// 2 (TIFF, only as 1 byte per pixel) are handled as well. False for parameters it cannot undo.
bool undoPredictor(Bytes& data, const PredictorParameters& parameters);

// The decoded data of a stream whose dictionary is dictionary and whose raw bytes are data:
// no filter, or FlateDecode with or without a predictor. False for any other filter and for
// damaged data.
bool decodeStreamData(ByteView dictionary, ByteView data, Bytes& out, std::size_t limit);

}  // namespace docseal
