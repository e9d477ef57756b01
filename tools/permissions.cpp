/*
 * Translates permissions between names, numbers and the bits of P. permissionTable is the one
 * source of the names: the list parser and both list writers walk it, so a new row reaches them
 * all. A name counts as granted only when all its bits are set.
 */
#include "permissions.h"

#include <cerrno>
#include <cstdlib>

namespace docseal::cli {

// print-high is 4 + 2048, so asking for it sets the bit of print too. Row order is the order of
// output.
const std::vector<Permission>& permissionTable() {
  // Bit n of Table 22 has the value 1 << (n - 1).
  static const std::vector<Permission> table = {
      {"print", 1u << 2, "print the document"},
      {"print-high", (1u << 2) | (1u << 11), "print at full quality (implies print)"},
      {"modify", 1u << 3, "change the contents"},
      {"copy", 1u << 4, "copy or extract text and graphics"},
      {"annotate", 1u << 5, "add or change annotations and fill in forms"},
      {"fill-forms", 1u << 8, "fill in form fields, even without annotate"},
      {"accessibility", 1u << 9, "extract text and graphics for accessibility"},
      {"assemble", 1u << 10, "insert, rotate or delete pages, even without modify"},
  };
  return table;
}

std::optional<std::uint32_t> permissionsFromList(std::string_view list, std::string& unknown) {
  std::uint32_t p = kNoPermissions;
  while (true) {
    const auto comma = list.find(',');
    // Words must match exactly: "print, copy" fails on " copy", and an empty word is unknown too.
    // Without a comma, substr takes the whole rest.
    const std::string_view word = list.substr(0, comma);
    bool known = word == "none";
    if (word == "all") {
      p = kAllPermissions;
      known = true;
    }
    for (const Permission& permission : permissionTable()) {
      if (permission.name == word) {
        p |= permission.bits;
        known = true;
      }
    }
    if (!known) {
      unknown = std::string(word);
      return std::nullopt;
    }
    if (comma == std::string_view::npos) return p;
    list.remove_prefix(comma + 1);
  }
}

namespace {

// print-high is named only when it is granted along with print; print names bit 3 alone.
bool grants(std::uint32_t p, const Permission& permission) {
  return (p & permission.bits) == permission.bits;
}

std::string joined(std::uint32_t p, bool granted) {
  std::string words;
  for (const Permission& permission : permissionTable()) {
    // Each name lands in one of the two lists: P = 4 grants print and withholds print-high and the
    // rest.
    if (grants(p, permission) != granted) continue;
    if (!words.empty()) words += ", ";
    words += permission.name;
  }
  return words.empty() ? "none" : words;
}

}  // namespace

std::string grantedPermissions(std::uint32_t p) { return joined(p, true); }
std::string withheldPermissions(std::uint32_t p) { return joined(p, false); }

std::optional<std::uint32_t> parsePermissionNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 0);
  // Both -4 and 4294967292 are accepted and give 0xFFFFFFFC; text after the number is refused.
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace docseal::cli
