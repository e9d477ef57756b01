#pragma once

// Helpers for the tests that hold our key derivation against files other software wrote: a tiny
// fixture writer, a run of qpdf, and a byte-level reader of the Encrypt dictionary values that
// does not depend on the library's own reader.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/bytes.h"

namespace docseal::test {

inline Bytes fromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

inline std::string toHex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

inline Bytes readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFileBytes(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A path in the build tree, unique to the running test, so tests may run in parallel.
inline std::string scratchPath(std::string_view suffix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return std::string(DOCSEAL_TEST_BINARY_DIR) + "/security_" + name + "_" + std::string(suffix);
}

inline bool haveQpdf() { return std::system("qpdf --version >/dev/null 2>&1") == 0; }

inline std::string sharedDir() {
  if (const char* env = std::getenv("DOCSEAL_SHARED_DIR")) return env;
  return DOCSEAL_SHARED_DIR;
}

// Runs a shell command; its standard output is returned, nullopt when it exits non-zero.
inline std::optional<std::string> runCommand(const std::string& command) {
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  const int status = pclose(pipe);
  if (status != 0) return std::nullopt;
  return output;
}

// The objects of a one-page PDF whose page content (object 4) is `content`, uncompressed.
inline std::vector<std::string> pageObjects(std::string_view content) {
  return {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
          "/Resources << >> >>",
          "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + std::string(content) +
              "\nendstream"};
}

// A PDF of the given objects (numbered from 1) with exact xref offsets; trailerExtra is added to
// the trailer dictionary.
inline std::string fixturePdf(const std::vector<std::string>& objects,
                              std::string_view trailerExtra = {}) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " +
         std::string(trailerExtra) + " >>\n";
  pdf += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

struct StreamData {
  int number = 0;
  int generation = 0;
  Bytes data;
};

// The first stream of a file with its object number and generation; length is the data size.
inline std::optional<StreamData> firstStream(ByteView file, std::size_t length) {
  const std::string_view text = asText(file);
  for (std::size_t at = text.find("stream"); at != std::string_view::npos;
       at = text.find("stream", at + 1)) {
    if (at >= 3 && text.compare(at - 3, 3, "end") == 0) continue;
    std::size_t data = at + 6;
    if (data < text.size() && text[data] == '\r') ++data;
    if (data >= text.size() || text[data] != '\n') continue;
    ++data;
    const std::size_t obj = text.rfind(" obj", at);
    if (obj == std::string_view::npos || data + length > text.size()) return std::nullopt;
    std::size_t line = text.find_last_of("\r\n", obj);
    line = line == std::string_view::npos ? 0 : line + 1;
    StreamData stream;
    if (std::sscanf(std::string(text.substr(line, obj - line)).c_str(), "%d %d", &stream.number,
                    &stream.generation) != 2) {
      return std::nullopt;
    }
    const ByteView bytes = file.subspan(data, length);
    stream.data.assign(bytes.begin(), bytes.end());
    return stream;
  }
  return std::nullopt;
}

// --- A small reader of the Encrypt dictionary, by byte search over the raw file -------------

inline bool isBlank(std::uint8_t c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
}
inline bool isDelimiter(std::uint8_t c) {
  return isBlank(c) || c == '/' || c == '<' || c == '>' || c == '(' || c == ')' || c == '[' ||
         c == ']';
}

// Position just after the last whole occurrence of key (not a prefix of a longer name).
inline std::optional<std::size_t> afterKey(std::string_view text, std::string_view key,
                                           bool last = false) {
  std::optional<std::size_t> found;
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    const std::size_t end = at + key.size();
    if (end < text.size() && !isDelimiter(static_cast<std::uint8_t>(text[end]))) continue;
    found = end;
    if (!last) break;
  }
  return found;
}

inline std::size_t skipBlank(std::string_view text, std::size_t at) {
  while (at < text.size() && isBlank(static_cast<std::uint8_t>(text[at]))) ++at;
  return at;
}

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the literal or hexadecimal string token at `at` (ISO 32000-1, 7.3.4).
inline std::optional<Bytes> stringToken(std::string_view text, std::size_t at) {
  at = skipBlank(text, at);
  if (at >= text.size()) return std::nullopt;
  Bytes out;
  if (text[at] == '<') {
    int high = -1;
    for (++at; at < text.size() && text[at] != '>'; ++at) {
      const int v = hexValue(text[at]);
      if (v < 0) continue;
      if (high < 0) {
        high = v;
      } else {
        out.push_back(static_cast<std::uint8_t>(high * 16 + v));
        high = -1;
      }
    }
    if (high >= 0) out.push_back(static_cast<std::uint8_t>(high * 16));
    return out;
  }
  if (text[at] != '(') return std::nullopt;
  int depth = 1;
  for (++at; at < text.size(); ++at) {
    char c = text[at];
    if (c == '\\' && at + 1 < text.size()) {
      c = text[++at];
      if (c >= '0' && c <= '7') {
        int v = 0;
        for (int n = 0; n < 3 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++n) {
          v = v * 8 + (text[at++] - '0');
        }
        --at;
        out.push_back(static_cast<std::uint8_t>(v));
        continue;
      }
      if (c == '\r') {
        if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
        continue;
      }
      if (c == '\n') continue;
      const char mapped = c == 'n'   ? '\n'
                          : c == 'r' ? '\r'
                          : c == 't' ? '\t'
                          : c == 'b' ? '\b'
                          : c == 'f' ? '\f'
                                     : c;
      out.push_back(static_cast<std::uint8_t>(mapped));
      continue;
    }
    if (c == '\r') {  // an end of line inside a literal reads as a line feed
      if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
      out.push_back('\n');
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return out;
    out.push_back(static_cast<std::uint8_t>(c));
  }
  return std::nullopt;
}

inline std::optional<long> integerAfter(std::string_view text, std::string_view key) {
  const auto at = afterKey(text, key);
  if (!at) return std::nullopt;
  const std::size_t start = skipBlank(text, *at);
  if (start >= text.size()) return std::nullopt;
  return std::strtol(std::string(text.substr(start, 24)).c_str(), nullptr, 10);
}

struct EncryptValues {
  Bytes o;
  Bytes u;
  Bytes id;  // first element of the newest trailer's /ID; empty when absent
  long p = 0;
  long r = 0;
  long v = 0;
  long lengthBits = 0;  // 0 when /Length is absent
};

// The Encrypt dictionary of the newest trailer, direct or indirect, and the trailer's /ID.
inline std::optional<EncryptValues> readEncryptValues(ByteView file) {
  const std::string_view text = asText(file);
  const auto encrypt = afterKey(text, "/Encrypt", true);
  if (!encrypt) return std::nullopt;
  std::size_t start = skipBlank(text, *encrypt);
  if (text.compare(start, 2, "<<") != 0) {
    const long number = std::strtol(std::string(text.substr(start, 12)).c_str(), nullptr, 10);
    const std::string header = std::to_string(number) + " 0 obj";
    std::optional<std::size_t> object;
    for (std::size_t at = text.find(header); at != std::string_view::npos;
         at = text.find(header, at + 1)) {
      if (at == 0 || isBlank(static_cast<std::uint8_t>(text[at - 1]))) object = at;
    }
    if (!object) return std::nullopt;
    start = *object + header.size();
  }
  const std::size_t end = text.find("endobj", start);
  const std::string_view dictionary =
      text.substr(start, end == std::string_view::npos ? 4096 : end - start);

  EncryptValues values;
  const auto o = afterKey(dictionary, "/O");
  const auto u = afterKey(dictionary, "/U");
  if (!o || !u) return std::nullopt;
  values.o = stringToken(dictionary, *o).value_or(Bytes{});
  values.u = stringToken(dictionary, *u).value_or(Bytes{});
  values.p = integerAfter(dictionary, "/P").value_or(0);
  values.r = integerAfter(dictionary, "/R").value_or(0);
  values.v = integerAfter(dictionary, "/V").value_or(0);
  values.lengthBits = integerAfter(dictionary, "/Length").value_or(0);
  if (const auto id = afterKey(text, "/ID", true)) {
    const std::size_t bracket = skipBlank(text, *id);
    if (bracket < text.size() && text[bracket] == '[') {
      values.id = stringToken(text, bracket + 1).value_or(Bytes{});
    }
  }
  return values;
}

}  // namespace docseal::test
