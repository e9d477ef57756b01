// The object walker run twice with the same keys gives back every object (RC4 is its own
// inverse). The input is cut after each "endobj" into object texts, which become rows 1, 2, ...
// of a document in memory, with no file and no reader in the way; every object must then mean
// what it meant before: the same bytes outside strings (white space aside), the same string
// values, the same stream data. Aborts on any difference.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/pdf_document.h"
#include "document/string_token.h"
#include "fuzz_support.h"
#include "security/keys.h"
#include "transform/object_layout.h"
#include "transform/object_walker.h"

namespace {

using docseal::Bytes;
using docseal::ByteView;

// The meaning with what follows each /Length up to the next key or the dictionary's end dropped:
// the walker settles a stream's length from its data and may write the settled value (direct)
// where the dictionary's was wrong.
std::string withoutLengthValues(std::string meaning) {
  constexpr std::string_view kKey = "/Length";
  for (std::size_t at = meaning.find(kKey); at != std::string::npos;
       at = meaning.find(kKey, at + kKey.size())) {
    std::size_t end = at + kKey.size();
    while (end < meaning.size() && meaning[end] != '/' && meaning[end] != '>') ++end;
    meaning.erase(at + kKey.size(), end - at - kKey.size());
  }
  return meaning;
}

// The object's meaning. unstable is set for an object that cannot come back the same: one that
// holds a string its text does not close (it loses its end when rebuilt, as it had no proper
// end to begin with), or a stream whose dictionary cannot be delimited.
std::string meaning(ByteView bytes, bool& unstable) {
  const docseal::ObjectLayout layout = docseal::examineObject(bytes);
  const bool stream = layout.shape == docseal::ObjectShape::stream;
  const std::size_t end = stream ? layout.stream.dataStart : bytes.size();
  // A stream found by the plain rule, its dictionary not delimited, is malformed beyond what
  // any reader makes sense of: its data may overlap what decides its layout.
  if (stream && !layout.stream.delimited) unstable = true;
  const ByteView text = bytes.first(end);
  std::string out;
  for (std::size_t i = 0; i < end; ++i) {
    const std::uint8_t byte = text[i];
    if (docseal::isPdfWhiteSpace(byte)) continue;
    if (byte == '%') {
      const std::size_t stop = docseal::skipComment(text, i);
      out.append(docseal::asText(text.subspan(i, stop - i)));
      i = stop;
      continue;
    }
    const bool opensDictionary = byte == '<' && i + 1 < end && text[i + 1] == '<';
    if ((byte == '(' || byte == '<') && !opensDictionary) {
      Bytes value;
      i = byte == '(' ? docseal::decodeLiteralString(value, i, text)
                      : docseal::decodeHexString(value, i, text);
      if (i >= end) unstable = true;
      out += '{';
      out.append(docseal::asText(value));
      out += '}';
      continue;
    }
    out += static_cast<char>(byte);
    if (opensDictionary) out += static_cast<char>(text[++i]);
  }
  out.append(docseal::asText(bytes.subspan(end)));
  return withoutLengthValues(out);
}

void addRow(docseal::PdfDocument& document, ByteView text) {
  docseal::XrefEntry row;
  row.number = static_cast<std::int32_t>(document.xref.entries.size());
  row.offset = 1;
  row.generation = 0;
  row.type = 'n';
  row.bytes.assign(text.begin(), text.end());
  document.xref.entries.push_back(std::move(row));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  docseal::PdfDocument document;
  docseal::wipeSecurityContext(document.security);
  const std::int32_t keyLength = size > 0 && (data[0] & 1) ? 16 : 5;
  // An identifier from the input: a failing input fails again when it is run once more.
  std::uint8_t fileId[16] = {};
  std::memcpy(fileId, data, std::min<std::size_t>(size, sizeof fileId));
  docseal::setupEncryptionKeys(document.security, -4, keyLength, docseal::asBytes("owner"),
                               docseal::asBytes("user"), std::span<const std::uint8_t, 16>(fileId));
  addRow(document, {});  // row 0, never an object
  constexpr std::string_view kEnd = "endobj";
  std::size_t start = 0;
  for (std::size_t i = 0; i + kEnd.size() <= size; ++i) {
    if (std::memcmp(data + i, kEnd.data(), kEnd.size()) != 0) continue;
    addRow(document, input.subspan(start, i + kEnd.size() - start));
    start = i + kEnd.size();
  }
  if (start < size) addRow(document, input.subspan(start));

  std::vector<std::string> before;
  std::vector<bool> unstable;
  for (const auto& row : document.xref.entries) {
    bool flag = false;
    before.push_back(meaning(row.bytes, flag));
    unstable.push_back(flag);
  }
  docseal::cipherAllObjects(document);
  docseal::cipherAllObjects(document);
  for (std::size_t i = 0; i < before.size(); ++i) {
    bool flag = false;
    if (unstable[i]) continue;
    const std::string after = meaning(document.xref.entries[i].bytes, flag);
    if (after != before[i]) {
      std::fprintf(stderr, "row %zu\nbefore: %s\nafter:  %s\n", i, before[i].c_str(),
                   after.c_str());
    }
    docseal::fuzz::check(after == before[i],
                         "an object means what it meant after two passes with the same keys");
  }
  return 0;
}
