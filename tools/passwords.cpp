/*
 * Collects the user and owner passwords from files, environment variables or a hidden prompt, and
 * converts them to the bytes a revision uses. collectPasswords settles the sources,
 * passwordForRevision converts the typed text, and lengthWarning counts the bytes it is handed, so
 * it belongs after the conversion. A Secret wipes its text when it goes, and the reading code
 * wipes the buffers it fills on the way.
 */
#include "passwords.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <span>

#include "cleanup.h"
#include "security/password_text.h"
#include "security/wipe.h"

namespace docseal::cli {

using docseal::wipeBytes;

// The old password is wiped before the assignment can release or reuse its buffer. Assigning a
// Secret to itself must skip this, or the wipe would destroy the value being copied.
Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    wipeBytes(text_.data(), text_.size());
    text_ = other.text_;
  }
  return *this;
}

// Covers the whole capacity, as the text may once have been longer than it is now.
Secret::~Secret() { wipeBytes(text_.data(), text_.capacity()); }

namespace {

// Appends without reallocating into fresh memory: a grown string leaves its old buffer, with
// the bytes read so far, to the allocator unwiped.
void appendWiping(Secret& secret, char c) {
  std::string& text = secret.text();
  if (text.size() == text.capacity()) {
    std::string larger;
    // Room is made first, so the copy and later characters stay in this buffer: from a capacity of
    // 15 it grows to at least 62. The old buffer is wiped before swap hands it to larger, which
    // releases it.
    larger.reserve(text.capacity() * 2 + 32);
    larger = text;
    wipeBytes(text.data(), text.capacity());
    text.swap(larger);
  }
  text.push_back(c);
}

// Takes off one line end only: "pw\r\n" becomes "pw", while "pw\n\n" keeps its first newline.
void dropLineEnd(Secret& secret) {
  std::string& text = secret.text();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
}

bool readAll(int descriptor, Secret& into) {
  char chunk[256];
  // A pipe may deliver its bytes in pieces, so reading goes on until 0 marks the end. Both ways
  // out wipe chunk, which held password bytes.
  while (true) {
    const ssize_t got = read(descriptor, chunk, sizeof chunk);
    if (got < 0) {
      wipeBytes(chunk, sizeof chunk);
      return false;
    }
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) appendWiping(into, chunk[i]);
  }
  wipeBytes(chunk, sizeof chunk);
  dropLineEnd(into);
  return true;
}

// Asks on the controlling terminal with echo off; none without a terminal.
std::optional<Secret> promptHidden(const std::string& prompt) {
  const int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (terminal < 0) return std::nullopt;
  termios saved{};
  if (tcgetattr(terminal, &saved) != 0) {
    close(terminal);
    return std::nullopt;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Registered before echo goes off and forgotten only after the settings are put back, so they
  // stay on record for as long as the terminal is changed.
  rememberTerminal(terminal, &saved);
  // TCSAFLUSH throws away keys typed before this point, so they do not become part of the
  // password.
  tcsetattr(terminal, TCSAFLUSH, &quiet);
  [[maybe_unused]] ssize_t shown = write(terminal, prompt.data(), prompt.size());
  Secret typed;
  char c = 0;
  while (read(terminal, &c, 1) == 1 && c != '\n') appendWiping(typed, c);
  c = 0;
  tcsetattr(terminal, TCSAFLUSH, &saved);
  forgetTerminal();
  shown = write(terminal, "\n", 1);
  close(terminal);
  dropLineEnd(typed);
  return typed;
}

bool haveTerminal() { return isatty(STDIN_FILENO) == 1; }

std::optional<Secret> readPasswordFile(const std::string& path, const char* which,
                                       std::string& problem) {
  Secret secret;
  if (path == "-") {
    // A password typed at a terminal is asked for with echo off, not read to end of file.
    if (haveTerminal()) return promptHidden(std::string(which) + " password: ");
    if (!readAll(STDIN_FILENO, secret)) {
      problem = std::string("cannot read the ") + which + " password from standard input";
      return std::nullopt;
    }
    return secret;
  }
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // readAll runs only on an open descriptor, which is then closed whether or not the reading
  // worked.
  const bool read = descriptor >= 0 && readAll(descriptor, secret);
  if (descriptor >= 0) close(descriptor);
  if (!read) {
    problem = std::string("cannot read the ") + which + " password file " + path;
    return std::nullopt;
  }
  return secret;
}

// Asks once, or twice for a password being set; none when the two differ.
std::optional<Secret> promptFor(const std::string& label, bool confirm, std::string& problem) {
  auto first = promptHidden(label + ": ");
  if (!first) {
    problem = "no terminal to ask for the " + label;
    return std::nullopt;
  }
  if (!confirm) return first;
  const auto second = promptHidden(label + " again: ");
  if (!second || second->text() != first->text()) {
    problem = "the two entries of the " + label + " differ; nothing was done";
    return std::nullopt;
  }
  return first;
}

// One password from its file, its environment variable, or none when neither is given.
std::optional<Secret> givenPassword(const std::string& file, const char* variable,
                                    const char* which, std::string& problem, bool& given) {
  // given tells an empty password from a missing one: a variable set to nothing, or an empty file,
  // counts as given and is not prompted for.
  given = true;
  if (!file.empty()) return readPasswordFile(file, which, problem);
  if (const char* text = std::getenv(variable)) return Secret(text);
  given = false;
  return Secret();
}

bool holdsZeroByte(const Secret& secret) { return secret.text().find('\0') != std::string::npos; }

}  // namespace

std::optional<TypedPasswords> collectPasswords(const PasswordSources& sources, PasswordUse use,
                                               std::string& problem) {
  // Standard input can be read through only once, so clashing uses are refused before anything is
  // read from it.
  if (sources.userFile == "-" && sources.ownerFile == "-") {
    problem = "standard input can give only one of the two passwords";
    return std::nullopt;
  }
  if (sources.inputIsStdin && (sources.userFile == "-" || sources.ownerFile == "-")) {
    problem = "standard input cannot give both the PDF and a password";
    return std::nullopt;
  }
  TypedPasswords passwords;
  bool userGiven = false;
  bool ownerGiven = false;
  auto user = givenPassword(sources.userFile, "DOCSEAL_USER_PASSWORD", "user", problem, userGiven);
  if (!user) return std::nullopt;
  auto owner =
      givenPassword(sources.ownerFile, "DOCSEAL_OWNER_PASSWORD", "owner", problem, ownerGiven);
  if (!owner) return std::nullopt;
  passwords.user = *user;
  passwords.owner = *owner;
  // Without a terminal on standard input, or with the PDF there, no question is asked and a
  // password not given stays empty.
  const bool ask = haveTerminal() && !sources.inputIsStdin;
  // When setting, each missing password is asked for by itself; when opening, one given password
  // is enough to skip the question.
  if (use == PasswordUse::set && ask) {
    if (!userGiven) {
      auto typed = promptFor("user password (to open the file; empty for none)", true, problem);
      if (!typed) return std::nullopt;
      passwords.user = *typed;
    }
    if (!ownerGiven) {
      auto typed = promptFor("owner password (for full rights)", true, problem);
      if (!typed) return std::nullopt;
      passwords.owner = *typed;
    }
  } else if (use == PasswordUse::open && ask && !userGiven && !ownerGiven) {
    // One password, tried as the user's and then as the owner's.
    auto typed = promptFor("password", false, problem);
    if (!typed) return std::nullopt;
    passwords.user = *typed;
    passwords.owner = *typed;
  }
  // Checked after all sources are settled, since a password file can hold such a byte.
  if (holdsZeroByte(passwords.user) || holdsZeroByte(passwords.owner)) {
    problem = "a password cannot hold a zero byte";
    return std::nullopt;
  }
  return passwords;
}

std::optional<Secret> passwordForRevision(const Secret& typed, int revision, const char* which,
                                          std::string& problem) {
  const auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(typed.text().data()), typed.text().size());
  // Revisions 5 and 6 take UTF-8 itself; bytes that are not UTF-8 beyond ASCII (plain ASCII,
  // or a password file in some other encoding) are the password as they stand.
  if (revision >= 5 || !isNonAsciiUtf8(bytes)) return typed;
  // A typed "é" is C3 A9 in UTF-8 and becomes the single byte E9. A lone E9 is not UTF-8 and has
  // already been returned unchanged.
  auto converted = utf8ToPdfDocEncoding(bytes);
  if (!converted) {
    problem = std::string("the ") + which +
              " password holds a character that PDFDocEncoding, the password encoding of RC4 "
              "files (revisions 2 to 4), has no byte for; choose another password";
    return std::nullopt;
  }
  Secret result(std::string(converted->begin(), converted->end()));
  // converted is a further copy outside any Secret, so it is wiped by hand.
  wipeBytes(converted->data(), converted->size());
  return result;
}

std::string lengthWarning(const Secret& bytes, int revision, const char* which) {
  // Bytes count, not characters: at revision 4, 32 bytes give no warning and 33 do. Twenty "é" are
  // 40 bytes as typed but 20 once converted.
  const std::size_t limit = revision >= 5 ? 127 : 32;
  if (bytes.text().size() <= limit) return {};
  return "warning: the " + std::string(which) + " password is " +
         std::to_string(bytes.text().size()) + " bytes long; revision " + std::to_string(revision) +
         " reads only its first " + std::to_string(limit);
}

}  // namespace docseal::cli
