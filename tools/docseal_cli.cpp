// docseal: the command-line face of the library. Every job goes through the five exported C
// functions; the tool only adds argument handling, password input and a clear message for
// each refusal (the library itself answers 0 and nothing else, so the tool asks it the
// questions that tell the causes apart).
//
// Passwords never travel on the command line, where any user of the machine can read them:
// they come from the environment or from a file (or standard input).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docseal/docseal.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage:\n"
    "  docseal protect INPUT OUTPUT [--bits 40|128] [--allow LIST | --permissions N]\n"
    "  docseal decrypt INPUT OUTPUT\n"
    "  docseal test INPUT\n"
    "  docseal info INPUT\n"
    "\n"
    "protect   encrypts INPUT into OUTPUT with RC4 (128-bit key by default, or 40-bit)\n"
    "decrypt   removes the protection; the user password is tried, then the owner password\n"
    "test      exits 0 when the passwords open INPUT, 1 when they do not\n"
    "info      tells whether INPUT is a PDF docseal reads and whether it is encrypted\n"
    "\n"
    "passwords (never given on the command line):\n"
    "  DOCSEAL_USER_PASSWORD, DOCSEAL_OWNER_PASSWORD    environment variables, or\n"
    "  --user-password-file FILE, --owner-password-file FILE\n"
    "                        the file's bytes, one final line end removed; FILE - is stdin\n"
    "  Absent passwords are empty; only the first 32 bytes of a password count.\n"
    "\n"
    "permissions of protect (default: all granted):\n"
    "  --allow LIST          comma-separated: print, modify, copy, annotate, all or none\n"
    "  --permissions N       the raw P bits (values 4, 8, 16 and 32 are honoured)\n";

struct Options {
  std::string command;
  std::vector<std::string> paths;
  int keyBits = 128;
  std::uint32_t permissions = 4 | 8 | 16 | 32;
  std::optional<std::string> userPasswordFile;
  std::optional<std::string> ownerPasswordFile;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "docseal: %s\n\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "docseal: %s\n", message.c_str());
  return kExitFailed;
}

std::optional<std::uint32_t> parsePermissionList(std::string_view list) {
  struct Name {
    std::string_view name;
    std::uint32_t bits;
  };
  constexpr Name kNames[] = {
      {"print", 4}, {"modify", 8}, {"copy", 16}, {"annotate", 32}, {"all", 4 | 8 | 16 | 32},
      {"none", 0}};
  std::uint32_t bits = 0;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto word = list.substr(0, comma);
    bool known = false;
    for (const auto& entry : kNames) {
      if (entry.name == word) {
        bits |= entry.bits;
        known = true;
      }
    }
    if (!known) return std::nullopt;
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return bits;
}

std::optional<std::uint32_t> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Returns an exit code when the arguments cannot be used.
std::optional<int> parseArguments(int argc, char** argv, Options& options) {
  if (argc < 2) return usageError("no command given");
  options.command = argv[1];
  if (options.command == "--help" || options.command == "-h" || options.command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (argument == "--bits") {
      const auto text = value();
      if (!text || (*text != "40" && *text != "128")) return usageError("--bits takes 40 or 128");
      options.keyBits = std::atoi(text->c_str());
    } else if (argument == "--allow") {
      const auto text = value();
      const auto bits = text ? parsePermissionList(*text) : std::nullopt;
      if (!bits)
        return usageError("--allow takes a list of print, modify, copy, annotate, all, none");
      options.permissions = *bits;
    } else if (argument == "--permissions") {
      const auto text = value();
      const auto bits = text ? parseNumber(*text) : std::nullopt;
      if (!bits) return usageError("--permissions takes a number");
      options.permissions = *bits;
    } else if (argument == "--user-password-file") {
      options.userPasswordFile = value();
      if (!options.userPasswordFile) return usageError("--user-password-file takes a file");
    } else if (argument == "--owner-password-file") {
      options.ownerPasswordFile = value();
      if (!options.ownerPasswordFile) return usageError("--owner-password-file takes a file");
    } else if (argument.size() > 1 && argument[0] == '-' && argument != "-") {
      return usageError("unknown option " + argument);
    } else {
      options.paths.push_back(argument);
    }
  }
  return std::nullopt;
}

std::optional<std::string> readPasswordFile(const std::string& path) {
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  std::string bytes;
  char chunk[256];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  const bool failed = std::ferror(file) != 0;
  if (file != stdin) std::fclose(file);
  if (failed) return std::nullopt;
  if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  return bytes;
}

struct Passwords {
  std::string user;
  std::string owner;
};

std::optional<Passwords> readPasswords(const Options& options, std::string& problem) {
  Passwords passwords;
  auto take = [&](const std::optional<std::string>& file, const char* variable, std::string& into) {
    if (file) {
      const auto bytes = readPasswordFile(*file);
      if (!bytes) {
        problem = "cannot read the password file " + *file;
        return false;
      }
      into = *bytes;
    } else if (const char* text = std::getenv(variable)) {
      into = text;
    }
    if (into.find('\0') != std::string::npos) {
      problem = "a password cannot hold a zero byte";
      return false;
    }
    return true;
  };
  if (!take(options.userPasswordFile, "DOCSEAL_USER_PASSWORD", passwords.user)) return std::nullopt;
  if (!take(options.ownerPasswordFile, "DOCSEAL_OWNER_PASSWORD", passwords.owner)) {
    return std::nullopt;
  }
  return passwords;
}

bool isReadable(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

// The first reason the input cannot go into a job, or none.
std::optional<std::string> inputProblem(const std::string& path) {
  if (!isReadable(path)) return "cannot read " + path + ": " + std::strerror(errno);
  if (!lumvexIsValidPDFFile(path.c_str())) {
    return path +
           " is not a PDF that docseal reads (PDF 1.0 to 1.5 with classic cross-reference tables)";
  }
  return std::nullopt;
}

int runInfo(const Options& options) {
  if (options.paths.size() != 1) return usageError("info takes one INPUT");
  const std::string& path = options.paths[0];
  if (!isReadable(path)) return failure("cannot read " + path + ": " + std::strerror(errno));
  const bool valid = lumvexIsValidPDFFile(path.c_str()) == 1;
  const bool encrypted = valid && lumvexIsPDFEncrypted(path.c_str()) == 1;
  std::printf("%s\n  readable PDF: %s\n  encrypted:    %s\n", path.c_str(), valid ? "yes" : "no",
              encrypted ? "yes" : "no");
  return valid ? kExitOk : kExitFailed;
}

int runProtect(const Options& options, const Passwords& passwords) {
  if (options.paths.size() != 2) return usageError("protect takes INPUT and OUTPUT");
  const std::string& input = options.paths[0];
  const std::string& output = options.paths[1];
  if (passwords.user.empty() && passwords.owner.empty()) {
    std::fprintf(stderr,
                 "docseal: warning: no passwords given; anyone can open the output and change its "
                 "permissions\n");
  }
  // The job runs first; only a refusal costs the extra questions that name its cause.
  if (!lumvexProtectPDF(input.c_str(), output.c_str(), options.keyBits,
                        static_cast<std::int32_t>(options.permissions), passwords.owner.c_str(),
                        passwords.user.c_str())) {
    if (auto problem = inputProblem(input)) return failure(*problem);
    if (lumvexIsPDFEncrypted(input.c_str())) {
      return failure(input + " is already encrypted; decrypt it first");
    }
    return failure("cannot write " + output + "; it was left as it was");
  }
  std::printf("%s: encrypted with a %d-bit key into %s\n", input.c_str(), options.keyBits,
              output.c_str());
  return kExitOk;
}

int runDecrypt(const Options& options, const Passwords& passwords) {
  if (options.paths.size() != 2) return usageError("decrypt takes INPUT and OUTPUT");
  const std::string& input = options.paths[0];
  const std::string& output = options.paths[1];
  if (!lumvexDecryptPDF(input.c_str(), output.c_str(), passwords.owner.c_str(),
                        passwords.user.c_str())) {
    if (auto problem = inputProblem(input)) return failure(*problem);
    if (!lumvexIsPDFEncrypted(input.c_str())) return failure(input + " is not encrypted");
    if (!lumvexTestEncryptedPDF(input.c_str(), passwords.owner.c_str(), passwords.user.c_str())) {
      return failure("the passwords do not open " + input +
                     " (or it uses an encryption other than RC4 with the Standard security "
                     "handler)");
    }
    return failure("cannot write " + output + "; it was left as it was");
  }
  std::printf("%s: decrypted into %s\n", input.c_str(), output.c_str());
  return kExitOk;
}

int runTest(const Options& options, const Passwords& passwords) {
  if (options.paths.size() != 1) return usageError("test takes one INPUT");
  const std::string& input = options.paths[0];
  if (auto problem = inputProblem(input)) return failure(*problem);
  if (!lumvexIsPDFEncrypted(input.c_str())) return failure(input + " is not encrypted");
  if (!lumvexTestEncryptedPDF(input.c_str(), passwords.owner.c_str(), passwords.user.c_str())) {
    std::printf("%s: the passwords do not open it\n", input.c_str());
    return kExitFailed;
  }
  std::printf("%s: the passwords open it\n", input.c_str());
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (auto exitCode = parseArguments(argc, argv, options)) return *exitCode;
  if (options.command == "info") return runInfo(options);
  if (options.command != "protect" && options.command != "decrypt" && options.command != "test") {
    return usageError("unknown command " + options.command);
  }
  std::string problem;
  const auto passwords = readPasswords(options, problem);
  if (!passwords) return failure(problem);
  if (options.command == "protect") return runProtect(options, *passwords);
  if (options.command == "decrypt") return runDecrypt(options, *passwords);
  return runTest(options, *passwords);
}
