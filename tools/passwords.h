#pragma once

#include <optional>
#include <string>

namespace docseal::cli {

// A password in memory: wiped when it goes, never printed.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  Secret(const Secret& other) : text_(other.text_) {}
  Secret& operator=(const Secret& other);
  ~Secret();

  const std::string& text() const { return text_; }
  std::string& text() { return text_; }
  bool empty() const { return text_.empty(); }
  const char* c_str() const { return text_.c_str(); }

 private:
  std::string text_;
};

// Where the two passwords come from, first to last: a password file (- for standard input,
// at most one of the two), the environment, a prompt on the terminal, or else empty.
struct PasswordSources {
  std::string userFile;  // empty when not given
  std::string ownerFile;
  bool inputIsStdin = false;  // a PDF on standard input leaves no room for a password there
};

// protect sets both passwords (each prompt asked twice); decrypt and test need one that opens
// the file, asked once and tried as either.
enum class PasswordUse { set, open };

struct TypedPasswords {
  Secret user;
  Secret owner;
};

// The passwords as typed (UTF-8 text); none with a one-line problem when one cannot be read
// or its two entries differ.
std::optional<TypedPasswords> collectPasswords(const PasswordSources& sources, PasswordUse use,
                                               std::string& problem);

// The bytes a protection of this revision keeps for typed text: PDFDocEncoding for revisions 2
// to 4 (ISO 32000-1, 7.6.3.3), UTF-8 for revision 6 (ISO 32000-2, 7.6.4.3.3). None, with a
// problem, for a character PDFDocEncoding lacks. which names the password in messages.
// (Decryption needs no such step: the handler tries the typed text in both forms.)
std::optional<Secret> passwordForRevision(const Secret& typed, int revision, const char* which,
                                          std::string& problem);

// A warning, or empty: a password longer than its revision reads.
std::string lengthWarning(const Secret& bytes, int revision, const char* which);

}  // namespace docseal::cli
