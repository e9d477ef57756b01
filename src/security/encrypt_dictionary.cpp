/*
 * Reads the text of an Encrypt dictionary into EncryptSettings and gives none where the Standard
 * handler cannot follow it. readEncryptSettings splits the dictionary into Entries once, picks
 * names, numbers and strings from them through lookUp, and then lets /V decide which revisions and
 * crypt filter methods pass and how long the key is. Crypt filters sit in nested dictionaries, so
 * filterMethod looks inside them through entryValue, which walks their text afresh. A refusal at
 * any step drops the settings gathered so far.
 */
#include "security/encrypt_dictionary.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "document/pdf_dictionary.h"
#include "document/string_token.h"
#include "transform/object_layout.h"

namespace docseal {

namespace {

// from_chars takes a leading minus but not a plus, so the plus is stepped over first. The fallback
// covers a value without digits and one beyond 64 bits.
std::int32_t integerOf(ByteView value, std::int32_t fallback) {
  const char* first = reinterpret_cast<const char*>(value.data());
  const char* last = first + value.size();
  if (first != last && *first == '+') ++first;
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(first, last, number);
  if (error != std::errc{}) return fallback;
  // A real such as 128.0 reads as its integer part.
  (void)end;
  // Parsing in 64 bits and keeping the low 32 lets /P be written unsigned: 4294967292 becomes -4,
  // the same bits.
  return static_cast<std::int32_t>(number);
}

// The entries of the dictionary, read once: the Encrypt dictionary is asked for a dozen keys,
// and each reading of one on its own would walk the dictionary from its start.
struct Entries {
  // A view, not a copy: the offsets in entries count from its start, so the caller's bytes must
  // outlive this struct.
  ByteView text;
  std::vector<DictionaryEntry> entries;
};

Entries entriesOf(ByteView text) { return {text, dictionaryEntries(text)}; }

// entryValue's value, from the text or from its entries read before.
std::optional<ByteView> lookUp(ByteView text, std::string_view key) {
  return entryValue(text, key);
}

// Keys are compared with their slash, and the first of duplicate keys wins.
std::optional<ByteView> lookUp(const Entries& dictionary, std::string_view key) {
  for (const DictionaryEntry& entry : dictionary.entries) {
    if (entry.key != key) continue;
    // The end is held to the text's size before the trimming loop reads the byte ahead of it.
    std::size_t end = std::min(entry.valueEnd, dictionary.text.size());
    while (end > entry.valueStart && isPdfWhiteSpace(dictionary.text[end - 1])) --end;
    return dictionary.text.subspan(entry.valueStart, end - entry.valueStart);
  }
  return std::nullopt;
}

// Dictionary is either Entries or a plain ByteView, and the lookUp overload follows from it. A
// missing key and a value that does not start like an integer both give none, which lets callers
// tell an absent /Length from a written one.
template <typename Dictionary>
std::optional<std::int32_t> integerValue(const Dictionary& text, std::string_view key) {
  const auto value = lookUp(text, key);
  if (!value || value->empty()) return std::nullopt;
  const std::uint8_t first = (*value)[0];
  if (!(first == '-' || first == '+' || (first >= '0' && first <= '9'))) return std::nullopt;
  return integerOf(*value, 0);
}

// An absent key and a value that is not a name both come back as the empty string.
template <typename Dictionary>
std::string nameValue(const Dictionary& text, std::string_view key) {
  const auto value = lookUp(text, key);
  if (!value || value->empty() || (*value)[0] != '/') return {};
  return std::string(asText(value->subspan(1)));
}

// Anything but a literal or hexadecimal string leaves the result empty; the size checks made
// before authentication then turn the file down.
Bytes stringValue(const Entries& text, std::string_view key) {
  Bytes bytes;
  const auto value = lookUp(text, key);
  if (value && !value->empty() && ((*value)[0] == '(' || (*value)[0] == '<')) {
    decodeStringToken(bytes, 0, *value);
  }
  return bytes;
}

// A crypt filter's method (ISO 32000-1, Table 25); /Identity is the one predefined name.
std::optional<CipherMethod> filterMethod(const Entries& settings, const std::string& name,
                                         std::int32_t& keyLength) {
  // A missing /StmF or /StrF arrives here as an empty name, so that data is left unciphered.
  if (name.empty() || name == "Identity") return CipherMethod::identity;
  const auto filters = lookUp(settings, "/CF");
  if (!filters) return std::nullopt;
  // A name that /CF does not define gives none, not identity, so the whole dictionary is refused.
  const auto filter = lookUp(*filters, "/" + name);
  if (!filter) return std::nullopt;
  const std::string method = nameValue(*filter, "/CFM");
  if (method.empty() || method == "None") return CipherMethod::identity;
  if (method == "AESV2") return CipherMethod::aesV2;
  if (method == "AESV3") return CipherMethod::aesV3;
  if (method != "V2") return std::nullopt;
  // A V2 filter's /Length is the key length; writers give it in bytes or in bits.
  if (const auto length = integerValue(*filter, "/Length")) {
    // Values above 16 are taken as bits: 128 gives 16 and 40 gives 5, while 16 stays 16 bytes. A
    // result outside 5 to 16 leaves the caller's length in place.
    const std::int32_t bytes = *length > 16 ? *length / 8 : *length;
    if (bytes >= 5 && bytes <= 16) keyLength = bytes;
  }
  return CipherMethod::rc4;
}

}  // namespace

std::optional<ByteView> entryValue(ByteView text, std::string_view key) {
  const auto start = dictionaryValue(text, key);
  if (!start || *start >= text.size()) return std::nullopt;
  std::size_t end = std::min(skipValue(text, *start), text.size());
  while (end > *start && isPdfWhiteSpace(text[end - 1])) --end;
  return text.subspan(*start, end - *start);
}

std::optional<EncryptSettings> readEncryptSettings(ByteView dictionaryText) {
  const Entries text = entriesOf(dictionaryText);
  EncryptSettings settings;
  settings.filter = nameValue(text, "/Filter");
  settings.hasSubFilter = lookUp(text, "/SubFilter").has_value();
  settings.version = integerValue(text, "/V").value_or(0);
  settings.revision = integerValue(text, "/R").value_or(0);
  settings.permissions = integerValue(text, "/P").value_or(0);
  settings.o = stringValue(text, "/O");
  settings.u = stringValue(text, "/U");
  settings.oe = stringValue(text, "/OE");
  settings.ue = stringValue(text, "/UE");
  settings.perms = stringValue(text, "/Perms");
  if (const auto value = lookUp(text, "/EncryptMetadata")) {
    // Only the word false turns this off; any other value keeps the default of true.
    settings.encryptMetadata = asText(*value) != "false";
  }
  if (settings.filter != "Standard" || settings.hasSubFilter) return std::nullopt;

  // /Length is in bits, 40 when absent (ISO 32000-1, Table 20); revisions 3 and 4 may use 40
  // to 128 in steps of 8. A length revision 2 cannot have is read as 40 bits, as readers do.
  const std::optional<std::int32_t> length = integerValue(text, "/Length");
  settings.lengthAbsent = !length.has_value();
  const std::int32_t bits = length.value_or(40);
  // 128 bits give 16 bytes; 100 is no multiple of 8 and falls back to 5.
  settings.keyLength =
      settings.revision >= 3 && bits >= 40 && bits <= 128 && bits % 8 == 0 ? bits / 8 : 5;

  switch (settings.version) {
    case 1:
    case 2:
      if (settings.revision != 2 && settings.revision != 3) return std::nullopt;
      if (settings.revision == 2) settings.keyLength = 5;
      // Both methods keep their RC4 defaults, as crypt filters are not consulted for these
      // versions.
      return settings;
    case 4: {
      if (settings.revision != 4) return std::nullopt;
      // An RC4 crypt filter keys with its own /Length or else the dictionary's; AESV2 always
      // with 16 bytes.
      std::int32_t keyLength = lookUp(text, "/Length") ? settings.keyLength : 16;
      // The calls share keyLength, so the later V2 filter with a usable /Length sets it for both.
      const auto streams = filterMethod(text, nameValue(text, "/StmF"), keyLength);
      const auto strings = filterMethod(text, nameValue(text, "/StrF"), keyLength);
      if (!streams || !strings || *streams == CipherMethod::aesV3 ||
          *strings == CipherMethod::aesV3) {
        return std::nullopt;
      }
      settings.streamMethod = *streams;
      settings.stringMethod = *strings;
      // Without /EFF the optional stays empty, which prepareDecryption reads as embedded files
      // having no method of their own.
      if (lookUp(text, "/EFF")) {
        settings.embeddedFileMethod = filterMethod(text, nameValue(text, "/EFF"), keyLength);
        if (!settings.embeddedFileMethod || *settings.embeddedFileMethod == CipherMethod::aesV3) {
          return std::nullopt;
        }
      }
      // Streams and strings share one file key, so AESV2 on either side fixes it at 16 bytes,
      // whatever a V2 filter beside it says.
      const bool aes = *streams == CipherMethod::aesV2 || *strings == CipherMethod::aesV2;
      settings.keyLength = aes ? 16 : keyLength;
      return settings;
    }
    case 5: {
      if (settings.revision != 5 && settings.revision != 6) return std::nullopt;
      // filterMethod needs a length to write to, but only V2 writes it and V2 is refused below.
      std::int32_t unused = 32;
      const auto streams = filterMethod(text, nameValue(text, "/StmF"), unused);
      const auto strings = filterMethod(text, nameValue(text, "/StrF"), unused);
      // Only AESV3 and identity pass.
      if (!streams || !strings || *streams == CipherMethod::rc4 ||
          *streams == CipherMethod::aesV2 || *strings == CipherMethod::rc4 ||
          *strings == CipherMethod::aesV2) {
        return std::nullopt;
      }
      settings.streamMethod = *streams;
      settings.stringMethod = *strings;
      if (lookUp(text, "/EFF")) {
        settings.embeddedFileMethod = filterMethod(text, nameValue(text, "/EFF"), unused);
        if (!settings.embeddedFileMethod || *settings.embeddedFileMethod == CipherMethod::rc4 ||
            *settings.embeddedFileMethod == CipherMethod::aesV2) {
          return std::nullopt;
        }
      }
      settings.keyLength = 32;
      return settings;
    }
    // An absent /V, read as 0, ends here too, as does 3.
    default:
      return std::nullopt;
  }
}

}  // namespace docseal
