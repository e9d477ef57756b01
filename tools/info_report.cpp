/*
 * Gathers what one PDF's cross-reference data and encryption settings tell into a FileReport, and
 * writes that report as plain text or JSON. reportOn does all the reading, and the two writers
 * work from the finished report without touching the file again. A file that a job would refuse
 * still gets a report: the refusal goes into readable, and the fields filled by then stay. The
 * helpers name ciphers and format single values.
 */
#include "info_report.h"

#include <cerrno>
#include <cstdio>

#include "api/driver.h"
#include "document/open_document.h"
#include "file_places.h"
#include "outcome.h"
#include "permissions.h"
#include "security/encrypt_dictionary.h"
#include "security/setup.h"

namespace docseal::cli {
namespace {

// Has no default case, so a compiler that checks switches can point out a CipherMethod without a
// name.
const char* methodName(CipherMethod method) {
  switch (method) {
    case CipherMethod::rc4:
      return "RC4";
    case CipherMethod::aesV2:
      return "AES-128";
    case CipherMethod::aesV3:
      return "AES-256";
    case CipherMethod::identity:
      return "none (Identity)";
  }
  return "unknown";
}

// The text of the Encrypt dictionary: in the trailer itself, or the object it names.
ByteView encryptDictionaryText(const XrefTable& table) {
  // When neither place has the text the view is empty, and describeCipher then reports an unknown
  // cipher.
  if (!table.directEncryptDictionary.empty()) return table.directEncryptDictionary;
  const XrefEntry* row = findEntry(table, table.encryptObject);
  return row != nullptr ? ByteView(row->bytes) : ByteView{};
}

// The cipher and key size the Encrypt dictionary names (ISO 32000-1, 7.6.1, Table 20 and
// 7.6.5 for the crypt filters of V 4; ISO 32000-2, 7.6.4 for V 5), as the handler reads it;
// from the values the reader took when the handler does not know the dictionary.
void describeCipher(FileReport& report, const XrefTable& table) {
  report.filter = table.encryptFilter;
  report.v = table.encryptVersion;
  report.r = table.encryptRevision;
  // Kept as a bit pattern: a P of -4 becomes 0xFFFFFFFC, and the writers cast it back to int to
  // show -4 again.
  report.permissions = static_cast<std::uint32_t>(table.encryptPermissions);
  const ByteView text = encryptDictionaryText(table);
  const auto settings = text.empty() ? std::nullopt : readEncryptSettings(text);
  if (!settings) {
    report.cipher = "unknown";
    report.keyBits = table.encryptLengthBits;
    return;
  }
  // keyLength counts bytes: 16 gives 128 bits, 32 gives 256.
  report.keyBits = settings->keyLength * 8;
  report.cipher = methodName(settings->streamMethod);
  // Streams and strings may have different ciphers, giving for example "AES-128 for streams, RC4
  // for strings"; equal ones are named once.
  if (settings->stringMethod != settings->streamMethod) {
    report.cipher +=
        std::string(" for streams, ") + methodName(settings->stringMethod) + " for strings";
  }
}

std::string versionText(double version) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", version);
  return text;
}

// A JSON string: quotes, backslashes and control characters escaped; other bytes as they are
// (file names are bytes; a UTF-8 name stays UTF-8).
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // char may be signed; without the cast, bytes from 0x80 up would be negative and pass for
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char* boolean(bool value) { return value ? "true" : "false"; }

std::string plural(int count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

FileReport reportOn(const std::string& path, const std::string& displayName) {
  FileReport report;
  report.path = displayName;
  // A folder is answered before any attempt to parse, with EISDIR as the system error so that
  // reasonFor can add its text.
  if (isDirectory(path)) {
    report.readable = {JobStatus::cannotReadInput, EISDIR};
    return report;
  }
  PdfDocument document;
  // Stream data stays in the input: the report needs the tables and the object texts only, and
  // a file of many gigabytes is described in a few megabytes.
  const bool opened = openDocument(document, path.c_str(), OpenDepth::objectTexts) == 1;
  // A refused file does not return here: the version and structure found before the failure still
  // go into the report.
  if (!opened) report.readable = openRefusal(document);
  report.version = document.version;
  const XrefTable& table = document.xref;
  report.usesXrefStreams = table.usesXrefStreams;
  report.sections = table.sectionCount;
  report.compressedObjects = table.compressedObjectCount;
  report.objectStreams = table.objectStreamCount;
  report.linearized = table.linearized;
  report.repaired = table.repaired;
  // Rows with a positive offset are counted here and compressed objects are added from their own
  // counter: 40 such rows and 60 compressed objects make 100.
  for (const XrefEntry& row : table.entries) {
    if (row.offset > 0) ++report.objects;
  }
  report.objects += report.compressedObjects;
  // Encryption is described only for a file that opened; otherwise encrypted keeps its default,
  // false.
  if (!opened) return report;
  report.encrypted = table.encrypted;
  if (table.encrypted) {
    describeCipher(report, table);
    // Set after describeCipher, so a file refused for its encryption still shows which handler and
    // cipher it uses.
    if (!canHonourEncryption(table)) report.readable = {JobStatus::unsupportedSecurity};
  }
  return report;
}

std::string reportText(const FileReport& r) {
  std::string text = r.path + "\n";
  const bool readable = succeeded(r.readable);
  text += "  readable:     ";
  text += readable ? "yes" : "no: " + reasonFor(r.readable);
  text += "\n";
  if (r.version > 0) text += "  version:      PDF " + versionText(r.version) + "\n";
  // Without a file that was read and a header there is no structure to show. A damaged file or an
  // unsupported structure with a known version goes on, since the lines below may help explain the
  // refusal.
  if (r.readable.status == JobStatus::cannotReadInput || r.readable.status == JobStatus::notPdf ||
      r.version == 0) {
    return text;
  }
  text += "  structure:    ";
  text += r.usesXrefStreams ? "cross-reference streams" : "classic cross-reference table";
  if (r.sections > 0) text += ", " + plural(r.sections, "section");
  text += ", " + plural(r.objects, "object");
  if (r.objectStreams > 0) {
    // Reads for example "100 objects (60 in 2 object streams)"; the bracketed count is part of the
    // total.
    text += " (" + std::to_string(r.compressedObjects) + " in " +
            plural(r.objectStreams, "object stream") + ")";
  }
  text += r.linearized ? ", linearized" : ", not linearized";
  if (r.repaired) text += ", repaired";
  text += "\n";
  text += "  encrypted:    ";
  text += r.encrypted ? "yes" : "no";
  text += "\n";
  if (r.encrypted) {
    text += "  encryption:   " + (r.filter.empty() ? std::string("no") : r.filter) +
            " handler, V " + std::to_string(r.v) + ", R " + std::to_string(r.r) + ", " + r.cipher +
            " with a " + std::to_string(r.keyBits) + "-bit key\n";
    char p[48];
    std::snprintf(p, sizeof p, "  permissions:  P = %d\n", static_cast<int>(r.permissions));
    text += p;
    text += "    granted:    " + grantedPermissions(r.permissions) + "\n";
    text += "    withheld:   " + withheldPermissions(r.permissions) + "\n";
  }
  return text;
}

// Unlike reportText, writes the same top-level keys for every file: what is not known becomes null
// or keeps its default. No newline follows the last brace.
std::string reportJson(const FileReport& r) {
  const bool readable = succeeded(r.readable);
  std::string json = "{\n  \"file\": " + quoted(r.path) + ",\n";
  json += "  \"readable\": " + std::string(boolean(readable)) + ",\n";
  json += "  \"status\": " + quoted(std::string(statusName(r.readable.status))) + ",\n";
  json +=
      "  \"reason\": " + (readable ? std::string("null") : quoted(reasonFor(r.readable))) + ",\n";
  json += "  \"version\": " + (r.version > 0 ? quoted(versionText(r.version)) : "null") + ",\n";
  json += "  \"encrypted\": " + std::string(boolean(r.encrypted)) + ",\n";
  json += "  \"structure\": {\"crossReference\": " +
          std::string(r.usesXrefStreams ? "\"stream\"" : "\"table\"") +
          ", \"sections\": " + (r.sections > 0 ? std::to_string(r.sections) : "null") +
          ", \"objects\": " + std::to_string(r.objects) +
          ", \"compressedObjects\": " + std::to_string(r.compressedObjects) +
          ", \"objectStreams\": " + std::to_string(r.objectStreams) +
          ", \"linearized\": " + boolean(r.linearized) + ", \"repaired\": " + boolean(r.repaired) +
          "},\n";
  if (!r.encrypted) return json + "  \"encryption\": null\n}";
  json += "  \"encryption\": {\"filter\": " + quoted(r.filter) + ", \"V\": " + std::to_string(r.v) +
          ", \"R\": " + std::to_string(r.r) + ", \"cipher\": " + quoted(r.cipher) +
          ", \"keyBits\": " + std::to_string(r.keyBits) +
          ", \"P\": " + std::to_string(static_cast<int>(r.permissions)) +
          ",\n    \"permissions\": {";
  bool first = true;
  for (const Permission& permission : permissionTable()) {
    json += first ? "" : ", ";
    first = false;
    // All bits of a name must be set: with P = 4 print is true, but print-high, which needs 0x804,
    // is false. The inner brackets matter because == binds tighter than &.
    json += quoted(std::string(permission.name)) + ": " +
            boolean((r.permissions & permission.bits) == permission.bits);
  }
  return json + "}}\n}";
}

}  // namespace docseal::cli
