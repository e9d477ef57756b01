#pragma once

// Passwords as people type them. The Standard security handler hashes bytes: revisions 2 to 4
// take a password in PDFDocEncoding (ISO 32000-1, 7.6.3.3, Algorithm 2 step a), revisions 5
// and 6 take it as UTF-8 after SASLprep (ISO 32000-2, 7.6.4.3.2 and 7.6.4.3.3, RFC 4013),
// cut at 127 bytes. These conversions turn typed text into either form.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace docseal {

// Revisions 5 and 6 hash at most the first 127 bytes of the UTF-8 password.
inline constexpr std::size_t kUtf8PasswordLimit = 127;

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF). The empty text is valid.
bool isValidUtf8(std::span<const std::uint8_t> bytes);

// Whether bytes are valid UTF-8 holding at least one character beyond ASCII.
bool isNonAsciiUtf8(std::span<const std::uint8_t> bytes);

// The PDFDocEncoding form of UTF-8 text (ISO 32000-1, Annex D.2); none when the text is not
// valid UTF-8 or holds a character that PDFDocEncoding has no byte for.
std::optional<std::vector<std::uint8_t>> utf8ToPdfDocEncoding(std::span<const std::uint8_t> utf8);

// Windows-1252 text (what an ANSI Windows program passes) as UTF-8. The five bytes that code
// page leaves undefined become the C1 control of the same value, as Windows converts them.
std::vector<std::uint8_t> windows1252ToUtf8(std::span<const std::uint8_t> text);

// SASLprep (RFC 4013) of UTF-8 text: spaces mapped, invisible characters removed, NFKC, then
// the prohibited characters and the bidirectional rule checked. None when the text is not
// valid UTF-8 or the result holds prohibited output. Unassigned code points are let through
// (the rule for queries), so that a password of a newer Unicode still opens its file.
std::optional<std::string> saslPrep(std::string_view utf8);

// The bytes a revision 5 or 6 handler hashes for a password given as bytes: UTF-8 taken as is,
// anything else read as Windows-1252; then SASLprep, falling back to the plain UTF-8 when
// SASLprep refuses it; then cut at 127 bytes, as other readers cut it.
std::vector<std::uint8_t> utf8PasswordBytes(std::span<const std::uint8_t> given);

// The same without SASLprep: the UTF-8 as typed (or converted from Windows-1252), cut at 127
// bytes, which is what writers that skip SASLprep hash.
std::vector<std::uint8_t> typedUtf8PasswordBytes(std::span<const std::uint8_t> given);

}  // namespace docseal
