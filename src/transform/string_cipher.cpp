#include "transform/string_cipher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "document/byte_search.h"
#include "document/string_token.h"
#include "security/keys.h"
#include "transform/object_layout.h"

namespace docseal {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Bytes at which the scan of object text must stop and look: string openers, the brackets of
// dictionaries, and comments.
constexpr std::array<bool, 256> kSpecialBytes = [] {
  std::array<bool, 256> table{};
  table['('] = true;
  table['<'] = true;
  table['%'] = true;
  return table;
}();

std::size_t nextSpecial(ByteView bytes, std::size_t position) {
  while (position < bytes.size() && !kSpecialBytes[bytes[position]]) ++position;
  return position;
}

void append(Bytes& output, ByteView bytes) {
  output.insert(output.end(), bytes.begin(), bytes.end());
}

// One string token of object text.
struct StringToken {
  std::size_t open = 0;
  std::size_t close = 0;  // position of the closing bracket, or the text's end
  bool literal = false;
  bool closed = false;
};

StringToken decodeToken(Bytes& value, std::size_t open, ByteView text) {
  StringToken token;
  token.open = open;
  token.literal = text[open] == '(';
  // The decoders are called at the opener itself: the token is known to start here.
  token.close =
      token.literal ? decodeLiteralString(value, open, text) : decodeHexString(value, open, text);
  token.closed = token.close < text.size();
  return token;
}

// Whether "(" value ")" reads back as value: no backslash, no CR (a reader takes it for an
// end of line) and parentheses that balance.
bool readsBackBare(ByteView value) {
  std::size_t depth = 0;
  for (const std::uint8_t byte : value) {
    if (byte == '\\' || byte == '\r') return false;
    if (byte == '(') ++depth;
    if (byte == ')') {
      if (depth == 0) return false;
      --depth;
    }
  }
  return depth == 0;
}

// A literal string token that reads back as value: bare where it can, else with escapes.
void appendLiteralForm(Bytes& output, ByteView value) {
  output.push_back('(');
  if (readsBackBare(value)) {
    append(output, value);
  } else {
    for (const std::uint8_t byte : value) {
      if (byte == '\\' || byte == '(' || byte == ')') {
        output.push_back('\\');
        output.push_back(byte);
      } else if (byte == '\r') {
        output.push_back('\\');
        output.push_back('r');
      } else {
        output.push_back(byte);
      }
    }
  }
  output.push_back(')');
}

// Ciphers value in place with a fresh keystream of the row's object key.
void cipherValue(PdfDocument& document, const XrefEntry& row, std::span<std::uint8_t> value) {
  SecurityContext& security = document.security;
  security.objectNumber = row.number;
  security.generation = row.generation;
  setupObjectKey(security);
  cipherObjectData(security, value, value);
}

bool holdsStreamEnd(ByteView bytes) { return findLast(bytes, "endstream").has_value(); }
bool holdsObjectEnd(ByteView bytes) { return findLast(bytes, "endobj").has_value(); }

// The new text of one dictionary string token, ciphered.
void appendCipheredToken(PdfDocument& document, const XrefEntry& row, const StringToken& token,
                         Bytes& value, Bytes& output) {
  if (token.literal) {
    cipherValue(document, row, value);
    appendLiteralForm(output, value);
  } else {
    appendCipheredString(document, value, output, row);
  }
}

}  // namespace

void appendCipheredString(PdfDocument& document, ByteView decoded, Bytes& output,
                          const XrefEntry& row) {
  // The ciphered bytes go where their hex digits will stand, then are spread out from the back.
  const std::size_t start = output.size();
  output.resize(start + 2 * decoded.size() + 2);
  std::uint8_t* digits = output.data() + start;
  std::memcpy(digits + decoded.size() + 2, decoded.data(), decoded.size());
  const std::span<std::uint8_t> value(digits + decoded.size() + 2, decoded.size());
  cipherValue(document, row, value);
  digits[0] = '<';
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const std::uint8_t byte = value[i];
    digits[1 + 2 * i] = static_cast<std::uint8_t>(kHexDigits[byte >> 4]);
    digits[2 + 2 * i] = static_cast<std::uint8_t>(kHexDigits[byte & 0x0F]);
  }
  digits[2 * decoded.size() + 1] = '>';
}

void cipherTextObject(PdfDocument& document, XrefEntry& row) {
  if (holdsStreamEnd(row.bytes) || !holdsObjectEnd(row.bytes)) return;
  rebuildTextObject(document, row);
}

void rebuildTextObject(PdfDocument& document, XrefEntry& row) {
  if (!holdsObjectEnd(row.bytes)) return;
  const ByteView bytes = row.bytes;
  Bytes rebuilt;
  // Strings grow to twice their size and more in hexadecimal form.
  rebuilt.reserve(bytes.size() + bytes.size() / 2 + 16);
  Bytes value;
  std::size_t position = 0;
  while (position < bytes.size()) {
    const std::size_t special = nextSpecial(bytes, position);
    append(rebuilt, bytes.subspan(position, special - position));
    position = special;
    if (position >= bytes.size()) break;
    const std::uint8_t byte = bytes[position];
    if (byte == '%') {
      const std::size_t end = skipComment(bytes, position);
      append(rebuilt, bytes.subspan(position, end - position));
      position = end;
    } else if (byte == '<' && position + 1 < bytes.size() && bytes[position + 1] == '<') {
      append(rebuilt, bytes.subspan(position, 2));
      position += 2;
    } else {
      value.clear();
      const StringToken token = decodeToken(value, position, bytes);
      if (value.empty()) {
        append(rebuilt, asBytes("<>"));
      } else {
        appendCipheredString(document, value, rebuilt, row);
      }
      position = token.close + 1;
    }
  }
  row.bytes = std::move(rebuilt);
}

void cipherDictionaryStrings(PdfDocument& document, XrefEntry& row) {
  if (!holdsStreamEnd(row.bytes)) return;
  const ObjectLayout layout = examineObject(row.bytes);
  if (layout.shape != ObjectShape::stream) return;
  cipherDictionaryRegion(document, row, layout.stream.dictionaryEnd);
}

void cipherDictionaryRegion(PdfDocument& document, XrefEntry& row, std::size_t regionEnd) {
  if (!holdsObjectEnd(row.bytes) || regionEnd > row.bytes.size()) return;
  const ByteView region = ByteView(row.bytes).first(regionEnd);

  // The region is rebuilt beside the object: each new token takes its old token's place,
  // padded with spaces, unless it needs more room.
  Bytes rebuilt;
  rebuilt.reserve(region.size() + 16);
  Bytes value;
  Bytes token;
  std::size_t position = 0;
  bool changed = false;
  while (position < region.size()) {
    const std::size_t special = nextSpecial(region, position);
    append(rebuilt, region.subspan(position, special - position));
    position = special;
    if (position >= region.size()) break;
    const std::uint8_t byte = region[position];
    if (byte == '%') {
      const std::size_t end = skipComment(region, position);
      append(rebuilt, region.subspan(position, end - position));
      position = end;
      continue;
    }
    if (byte == '<' && position + 1 < region.size() && region[position + 1] == '<') {
      append(rebuilt, region.subspan(position, 2));
      position += 2;
      continue;
    }
    value.clear();
    const StringToken found = decodeToken(value, position, region);
    if (!found.closed) {
      // A string that the region's end cuts: written back, it would cover what ends the
      // region. It stays as it is, and so does the rest of the region.
      append(rebuilt, region.subspan(position));
      break;
    }
    const std::size_t oldSize = found.close + 1 - found.open;
    if (value.empty()) {
      append(rebuilt, region.subspan(found.open, oldSize));
    } else {
      token.clear();
      appendCipheredToken(document, row, found, value, token);
      append(rebuilt, token);
      if (token.size() < oldSize) rebuilt.insert(rebuilt.end(), oldSize - token.size(), ' ');
      changed = true;
    }
    position = found.close + 1;
  }
  if (!changed) return;
  if (rebuilt.size() == regionEnd) {
    std::copy(rebuilt.begin(), rebuilt.end(), row.bytes.begin());
    return;
  }
  // The dictionary grew: the stream keyword, the data and the rest move along unchanged.
  rebuilt.reserve(rebuilt.size() + row.bytes.size() - regionEnd);
  rebuilt.insert(rebuilt.end(), row.bytes.begin() + static_cast<std::ptrdiff_t>(regionEnd),
                 row.bytes.end());
  row.bytes = std::move(rebuilt);
}

}  // namespace docseal
