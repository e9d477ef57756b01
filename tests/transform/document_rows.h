#pragma once

// A document held only in memory, its rows filled from object texts, with the keys of a fresh
// 40-bit protection: what the walker and the string cipher need, without a file.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "document/bytes.h"
#include "document/pdf_document.h"
#include "security/keys.h"

namespace docseal::testing {

inline std::unique_ptr<PdfDocument> documentWithKeys(std::int32_t keyLength = 5) {
  auto document = std::make_unique<PdfDocument>();
  wipeSecurityContext(document->security);
  // One fixed identifier: the keys, and so what a string's ciphered value needs in escapes and
  // padding, are the same on every run.
  constexpr std::uint8_t kFileId[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  setupEncryptionKeys(document->security, -64, keyLength, asBytes("owner"), asBytes("user"),
                      std::span<const std::uint8_t, 16>(kFileId));
  document->version = 1.4;
  return document;
}

// Row number gets text as its bytes (offset 1: present). Rows in between stay absent.
inline XrefEntry& putRow(PdfDocument& document, std::int32_t number, std::string_view text,
                         std::int32_t generation = 0) {
  auto& rows = document.xref.entries;
  while (rows.size() <= static_cast<std::size_t>(number)) {
    XrefEntry absent;
    absent.number = static_cast<std::int32_t>(rows.size());
    absent.offset = 0;
    absent.generation = 0;
    absent.type = 'n';
    rows.push_back(absent);
  }
  XrefEntry& row = rows[static_cast<std::size_t>(number)];
  row.number = number;
  row.offset = 1;
  row.generation = generation;
  row.type = 'n';
  const ByteView bytes = asBytes(text);
  row.bytes.assign(bytes.begin(), bytes.end());
  return row;
}

// value ciphered with a fresh keystream of object (number, generation) of document's keys.
inline Bytes cipheredWith(PdfDocument& document, std::int32_t number, std::int32_t generation,
                          ByteView value) {
  SecurityContext& security = document.security;
  security.objectNumber = number;
  security.generation = generation;
  setupObjectKey(security);
  Bytes out(value.size());
  cipherObjectData(security, value, out);
  return out;
}

inline std::string hexForm(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "<";
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text + ">";
}

inline std::string asString(ByteView bytes) { return std::string(asText(bytes)); }

}  // namespace docseal::testing
