/*
 * Decodes the raw bytes of a PDF stream, and deflates data the other way. decodeStreamData reads
 * the filter and its parameters from the dictionary text, has inflateData append the inflated
 * bytes to out, then lets undoPredictor rewrite those bytes in place. A false result can leave
 * partly decoded bytes in the buffer, so callers must go by the return value.
 */
#include "document/flate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "document/pdf_dictionary.h"

namespace docseal {

bool inflateData(ByteView data, Bytes& out, std::size_t limit) {
  // The zeroed struct makes zlib use its own allocator and start with no input.
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(data.data());
  std::uint8_t chunk[64 * 1024];
  int status = Z_OK;
  std::size_t remaining = data.size();
  while (status == Z_OK) {
    // zlib counts in 32 bits; feed the input in pieces it can count.
    if (stream.avail_in == 0 && remaining > 0) {
      stream.avail_in = uInt(std::min<std::size_t>(remaining, 1u << 30));
      remaining -= stream.avail_in;
    }
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof chunk - stream.avail_out;
    // Checked before the insert, so out never grows past limit; bytes that out held before the
    // call count too. Leaving by break, not return, still reaches inflateEnd, which frees zlib's
    // state.
    if (out.size() + produced > limit) {
      status = Z_MEM_ERROR;
      break;
    }
    out.insert(out.end(), chunk, chunk + produced);
    // No progress and no input left means the data was cut short. The status stays Z_BUF_ERROR,
    // which the return below accepts if out holds anything.
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && remaining == 0) break;
    if (status == Z_BUF_ERROR && produced > 0) status = Z_OK;
  }
  inflateEnd(&stream);
  // Many writers end the data without zlib's checksum or cut it short: what inflated before
  // the end of the input is the data, as readers take it.
  return status == Z_STREAM_END || (status == Z_BUF_ERROR && !out.empty());
}

bool deflateData(ByteView data, Bytes& out, int level) {
  // compressBound gives the worst-case size, so compress2 has room for data that does not shrink;
  // it then sets size to the bytes really written, and the second resize trims out to them.
  uLongf size = compressBound(uLong(data.size()));
  out.resize(size);
  if (compress2(out.data(), &size, data.data(), uLong(data.size()), level) != Z_OK) return false;
  out.resize(size);
  return true;
}

namespace {

// Picks the neighbour nearest to left + up - upLeft, ties going to left, then up. With left 10, up
// 20 and upLeft 12 the estimate is 18, the distances are 8, 2 and 6, and up is returned. The sum
// needs int, as it can run from -255 to 510.
std::uint8_t paeth(std::uint8_t left, std::uint8_t up, std::uint8_t upLeft) {
  const int estimate = int(left) + int(up) - int(upLeft);
  const int toLeft = std::abs(estimate - left);
  const int toUp = std::abs(estimate - up);
  const int toUpLeft = std::abs(estimate - upLeft);
  if (toLeft <= toUp && toLeft <= toUpLeft) return left;
  return toUp <= toUpLeft ? up : upLeft;
}

// PNG rows (RFC 2083, 6): a filter-type byte, then rowSize bytes filtered against the row
// above and the pixel pixelSize bytes to the left. Decoded in place: each row moves over the
// filter-type bytes already dropped, so the output never overtakes the input.
bool undoPngRows(Bytes& data, std::size_t rowSize, std::size_t pixelSize) {
  std::size_t in = 0, out = 0, previous = 0;
  bool first = true;
  while (in < data.size()) {
    const std::uint8_t filter = data[in++];
    // The last row may be short; it is decoded as far as it goes.
    const std::size_t count = std::min(rowSize, data.size() - in);
    std::uint8_t* row = data.data() + out;
    // Source and target overlap, the first row moving by just one byte, hence memmove and not
    // memcpy.
    std::memmove(row, data.data() + in, count);
    in += count;
    // The first row has a row of zeros above it.
    const std::uint8_t* up = first ? nullptr : data.data() + previous;
    const auto above = [&](std::size_t i) -> std::uint8_t { return up != nullptr ? up[i] : 0; };
    switch (filter) {
      case 0:
        break;
      case 1:
        // The first pixel has zeros to its left and stays as it is. Going upwards matters: each
        // byte adds one already decoded.
        for (std::size_t i = pixelSize; i < count; ++i)
          row[i] = std::uint8_t(row[i] + row[i - pixelSize]);
        break;
      case 2:
        if (up != nullptr) {
          for (std::size_t i = 0; i < count; ++i) row[i] = std::uint8_t(row[i] + up[i]);
        }
        break;
      case 3:
        for (std::size_t i = 0; i < count; ++i) {
          const int left = i >= pixelSize ? row[i - pixelSize] : 0;
          // Added as int before halving: 200 and 100 average to 150, where an 8-bit sum would wrap
          // to 44 and give 22.
          row[i] = std::uint8_t(row[i] + (left + int(above(i))) / 2);
        }
        break;
      case 4:
        for (std::size_t i = 0; i < count; ++i) {
          const std::uint8_t left = i >= pixelSize ? row[i - pixelSize] : 0;
          const std::uint8_t upLeft = i >= pixelSize ? above(i - pixelSize) : 0;
          row[i] = std::uint8_t(row[i] + paeth(left, above(i), upLeft));
        }
        break;
      default:
        return false;
    }
    previous = out;
    out += count;
    first = false;
  }
  data.resize(out);
  return true;
}

}  // namespace

bool undoPredictor(Bytes& data, const PredictorParameters& p) {
  if (p.predictor == 1) return true;
  // Predictor 1 has returned by now, so its other parameters are not checked. Zero colors or
  // columns would make rowSize 0, and the row loop below would never advance.
  if (p.colors < 1 || p.colors > 64 || p.columns < 1 || p.columns > (1 << 24) ||
      (p.bitsPerComponent != 1 && p.bitsPerComponent != 2 && p.bitsPerComponent != 4 &&
       p.bitsPerComponent != 8 && p.bitsPerComponent != 16)) {
    return false;
  }
  const std::size_t bitsPerPixel = std::size_t(p.colors * p.bitsPerComponent);
  // Rows are padded to whole bytes: 10 columns of one 1-bit color take 2 bytes. Pixels smaller
  // than a byte use a distance of 1, so pixelSize is never 0.
  const std::size_t rowSize = (bitsPerPixel * std::size_t(p.columns) + 7) / 8;
  const std::size_t pixelSize = std::max<std::size_t>(1, bitsPerPixel / 8);
  if (p.predictor >= 10 && p.predictor <= 15) return undoPngRows(data, rowSize, pixelSize);
  if (p.predictor == 2 && p.bitsPerComponent == 8) {
    for (std::size_t row = 0; row < data.size(); row += rowSize) {
      // Each row starts its sums afresh from its first pixel: with one color, 5 1 1 becomes 5 6 7.
      for (std::size_t i = row + pixelSize; i < std::min(row + rowSize, data.size()); ++i) {
        data[i] = std::uint8_t(data[i] + data[i - pixelSize]);
      }
    }
    return true;
  }
  return false;
}

bool decodeStreamData(ByteView dictionary, ByteView data, Bytes& out, std::size_t limit) {
  // inflateData appends and counts what out holds against limit, so old contents must go first.
  out.clear();
  const auto filter = dictionaryValue(dictionary, "/Filter");
  const auto names = filter ? nameList(dictionary, *filter) : std::vector<std::string_view>{};
  if (names.empty()) {
    if (filter && dictionary[*filter] != '[' && asText(dictionary.subspan(*filter, 4)) != "null") {
      return false;  // a filter we cannot name
    }
    if (data.size() > limit) return false;
    out.assign(data.begin(), data.end());
    return true;
  }
  // Chains of filters are refused, even when Flate is among them.
  if (names.size() != 1 || (names[0] != "FlateDecode" && names[0] != "Fl")) return false;
  if (!inflateData(data, out, limit)) return false;
  // Without /DecodeParms the defaults hold, and predictor 1 makes undoPredictor return at once.
  // The fallbacks below repeat those defaults for absent keys.
  PredictorParameters parameters;
  if (const auto at = dictionaryValue(dictionary, "/DecodeParms")) {
    std::size_t start = *at;
    if (start < dictionary.size() && dictionary[start] == '[') ++start;  // one filter, one dict
    const ByteView parms = dictionary.subspan(start, skipValue(dictionary, start) - start);
    parameters.predictor = dictionaryInteger(parms, "/Predictor").value_or(1);
    parameters.colors = dictionaryInteger(parms, "/Colors").value_or(1);
    parameters.bitsPerComponent = dictionaryInteger(parms, "/BitsPerComponent").value_or(8);
    parameters.columns = dictionaryInteger(parms, "/Columns").value_or(1);
  }
  return undoPredictor(out, parameters);
}

}  // namespace docseal
