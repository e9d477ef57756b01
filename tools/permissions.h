#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace docseal::cli {

// The user access permissions of the Standard security handler (ISO 32000-1, 7.6.3.2,
// Table 22), by the names the tool gives them.
struct Permission {
  std::string_view name;
  std::uint32_t bits;  // the P bits it sets (print-high implies print)
  std::string_view meaning;
};

const std::vector<Permission>& permissionTable();

// P with no right granted: bits 1 and 2 clear, bits 7, 8 and 13 to 32 set as Table 22 asks of
// them, every permission bit clear.
inline constexpr std::uint32_t kNoPermissions = 0xFFFFF0C0u;
// P with every right granted.
inline constexpr std::uint32_t kAllPermissions = 0xFFFFFFFCu;

// The P value of a comma-separated list of names (print, print-high, modify, copy, annotate,
// fill-forms, accessibility, assemble, all, none); none when a name is unknown, with the
// name in unknown.
std::optional<std::uint32_t> permissionsFromList(std::string_view list, std::string& unknown);

// The rights a P value grants, by name, in table order; "none" when it grants none.
std::string grantedPermissions(std::uint32_t p);
// The rights it withholds.
std::string withheldPermissions(std::uint32_t p);

// P for raw permission bits: bits 1 and 2 cleared, and bits 7, 8 and 13 to 32 set, as Table 22
// requires of every P value.
inline constexpr std::uint32_t withReservedBits(std::uint32_t bits) {
  return (bits | 0xFFFFF0C0u) & ~3u;
}

// A number as C reads it: decimal, 0x hexadecimal or a leading minus; P values in 32 bits.
std::optional<std::uint32_t> parsePermissionNumber(const std::string& text);

}  // namespace docseal::cli
