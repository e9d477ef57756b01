// docseal: the command-line face of the library. It runs jobs through the core's driver,
// which says why a job was refused, and adds what a person or a script needs around it:
// subcommands, passwords that never travel on the command line, one message and exit code per
// kind of failure, many files at once, standard input and output, and no partial file left
// behind when the tool is stopped.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "cleanup.h"
#include "file_places.h"
#include "info_report.h"
#include "outcome.h"
#include "passwords.h"
#include "permissions.h"

#ifndef DOCSEAL_VERSION
// This has to stay a string literal, because buildCommandLine joins it to "docseal " by placing
// the two side by side.
#define DOCSEAL_VERSION "unknown"
#endif

namespace {

using namespace docseal::cli;

// The key sizes protect offers, and the one it takes when none is asked for.
const std::vector<int> kKeyBitsChoices = {40, 128, 256};
// The value must also stand in kKeyBitsChoices. The check on --bits covers only what a user types,
// so a default outside that list would reach the jobs unchecked.
constexpr int kDefaultKeyBits = 256;

// One instance serves all four subcommands. buildCommandLine binds options to references into it,
// so it must outlive the parse. Since exactly one subcommand may be given, the shared files list
// is filled by only one of them.
struct Arguments {
  std::vector<std::string> files;
  std::string outputDir;
  bool inPlace = false;
  // hardware_concurrency may return 0 when the count is unknown; the lower bound keeps at least
  // one job.
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  bool quiet = false;
  int keyBits = kDefaultKeyBits;
  std::string allow;
  std::string permissions;
  std::string userFile;
  std::string ownerFile;
  bool json = false;
};

// A refusal before any job runs: one line, and the exit status (a usage error unless said).
struct UsageError {
  std::string message;
  int exitCode = kExitUsage;
};

const char* const kPasswordHelp =
    "Passwords are never taken from the command line, where other users can see them. They come\n"
    "from --user-password-file / --owner-password-file (the file's bytes, one final line end\n"
    "removed; - is standard input, for one of the two), else DOCSEAL_USER_PASSWORD and\n"
    "DOCSEAL_OWNER_PASSWORD, else a prompt without echo when standard input is a terminal\n"
    "(protect asks for each twice), else they are empty. Typed text is UTF-8; for RC4 files\n"
    "(revisions 2 to 4) it is turned into PDFDocEncoding, and only the first 32 bytes count;\n"
    "AES-256 files take UTF-8, up to 127 bytes.\n";

// Builds the list from permissionTable, so a right added there shows up in the help of protect
// without a change here.
std::string permissionHelp() {
  std::string text =
      "Rights for --allow (comma-separated; all is the default, none grants nothing):\n";
  for (const Permission& permission : permissionTable()) {
    char line[128];
    // The indent, the 14 columns of the name, one space and the newline take 18 bytes. With the
    // terminator that leaves 109 for the meaning; a longer one would be cut and lose its newline.
    // The meaning is printed by length, so it needs no terminator of its own.
    std::snprintf(line, sizeof line, "  %-14s %.*s\n", std::string(permission.name).c_str(),
                  static_cast<int>(permission.meaning.size()), permission.meaning.data());
    text += line;
  }
  return text;
}

std::string keyBitsText() {
  std::string text;
  // The separator goes in front of each size but the first, which gives "40|128|256".
  for (const int bits : kKeyBitsChoices) text += (text.empty() ? "" : "|") + std::to_string(bits);
  return text;
}

// Only the file names are stored here. runJobs passes them to collectPasswords, so a password file
// that cannot be read is not noticed during the parse.
void addPasswordOptions(CLI::App& command, Arguments& a) {
  command
      .add_option("--user-password-file", a.userFile, "read the user password from FILE (- stdin)")
      ->type_name("FILE");
  command
      .add_option("--owner-password-file", a.ownerFile,
                  "read the owner password from FILE (- stdin)")
      ->type_name("FILE");
}

void addManyFileOptions(CLI::App& command, Arguments& a) {
  auto* dir =
      command.add_option("--output-dir", a.outputDir, "write each INPUT to DIR under its own name")
          ->type_name("DIR");
  // Excluding --output-dir lets planWrites assume that at most one of the two is set; with both,
  // its in-place branch would silently win over the folder.
  command
      .add_flag("--in-place", a.inPlace,
                "replace each INPUT, once its new version is complete and checked")
      ->excludes(dir);
  // The lower bound of 1 refuses a run without workers. The empty description keeps the range out
  // of the help text, where N is enough.
  command.add_option("--jobs,-j", a.jobs, "files worked on at once (default: the number of cores)")
      ->type_name("N")
      ->check(CLI::Range(1u, 4096u).description(""));
  command.add_flag("--quiet,-q", a.quiet, "no progress line, summary or success message");
}

void buildCommandLine(CLI::App& app, Arguments& a) {
  app.set_version_flag("--version", "docseal " DOCSEAL_VERSION);
  // Exactly one subcommand is required, so main can treat whatever is not info, protect or decrypt
  // as test.
  app.require_subcommand(1, 1);
  app.footer(std::string("\n") + kPasswordHelp + "\n" + exitCodeHelp() +
             "\nRun 'docseal COMMAND --help' for a command's options and examples.");

  auto* protect = app.add_subcommand("protect", "encrypt PDF files with a password");
  protect->add_option("files", a.files, "INPUT OUTPUT, or INPUT... with --output-dir or --in-place")
      ->type_name("FILE")
      ->required();
  protect
      ->add_option("--bits", a.keyBits,
                   "256: AES (revision 6); 128 or 40: RC4 (revisions 3 and 2) for old readers; "
                   "default " +
                       std::to_string(kDefaultKeyBits))
      ->type_name(keyBitsText())
      ->check(CLI::IsMember(kKeyBitsChoices).description(""));
  // The option is kept in a variable so that --permissions can exclude it. permissionsToWrite
  // therefore never has to settle a conflict between a list and a number.
  auto* allow = protect->add_option("--allow", a.allow, "the rights granted, e.g. print,copy")
                    ->type_name("LIST");
  protect
      ->add_option("--permissions", a.permissions,
                   "the P value's permission bits as a number (ISO 32000-1, Table 22)")
      ->type_name("N")
      ->excludes(allow);
  addPasswordOptions(*protect, a);
  addManyFileOptions(*protect, a);
  protect->footer(
      "\n" + permissionHelp() +
      "\nExamples:\n"
      "  docseal protect report.pdf report-locked.pdf          (asks for both passwords)\n"
      "  DOCSEAL_USER_PASSWORD=reader DOCSEAL_OWNER_PASSWORD=admin \\\n"
      "    docseal protect --allow print,copy report.pdf report-locked.pdf\n"
      "  docseal protect --owner-password-file owner.txt --output-dir locked/ *.pdf\n"
      "  cat in.pdf | docseal protect --user-password-file pw.txt - - > out.pdf\n");

  auto* decrypt = app.add_subcommand("decrypt", "remove the password protection");
  decrypt->add_option("files", a.files, "INPUT OUTPUT, or INPUT... with --output-dir or --in-place")
      ->type_name("FILE")
      ->required();
  addPasswordOptions(*decrypt, a);
  addManyFileOptions(*decrypt, a);
  decrypt->footer(
      "\nThe user password is tried first, then the owner password. A new OUTPUT is readable by\n"
      "no more users than INPUT.\n"
      "\nExamples:\n"
      "  docseal decrypt report-locked.pdf report.pdf           (asks for a password)\n"
      "  DOCSEAL_OWNER_PASSWORD=admin docseal decrypt report-locked.pdf report.pdf\n"
      "  docseal decrypt --owner-password-file owner.txt --in-place archive/*.pdf\n");

  auto* test = app.add_subcommand("test", "tell whether the passwords open encrypted files");
  test->add_option("files", a.files, "INPUT...")->type_name("FILE")->required();
  addPasswordOptions(*test, a);
  // test writes nothing, so it does not take addManyFileOptions with its output choices, and
  // declares --jobs and --quiet itself. Keep the range here equal to the one there.
  test->add_option("--jobs,-j", a.jobs, "files worked on at once (default: the number of cores)")
      ->type_name("N")
      ->check(CLI::Range(1u, 4096u).description(""));
  test->add_flag("--quiet,-q", a.quiet, "say nothing; the exit status answers");
  test->footer(
      "\nExits 0 when the passwords open every INPUT and says which password did; nothing is\n"
      "written.\n"
      "\nExamples:\n"
      "  docseal test report-locked.pdf                          (asks for a password)\n"
      "  DOCSEAL_USER_PASSWORD=reader docseal test -q report-locked.pdf && echo opens\n");

  auto* info =
      app.add_subcommand("info", "describe PDF files: readable, version, structure, encryption");
  info->add_option("files", a.files, "INPUT...")->type_name("FILE")->required();
  info->add_flag("--json", a.json, "print JSON (an object, or an array for several files)");
  info->footer(
      "\nExits 0 when docseal can work on every INPUT, else with the status of why not.\n"
      "\nExamples:\n"
      "  docseal info report-locked.pdf\n"
      "  docseal info --json report-locked.pdf | python3 -m json.tool\n");
}

// ---- files -------------------------------------------------------------------------------

// The copy of standard input, removed when the run ends.
struct StandardInputCopy {
  std::string path;
  int slot = -1;
  // The file is removed before its slot is freed. The other way round, a signal between the two
  // steps would leave the copy on disk. A slot of -1, when none was armed, is ignored by
  // unwatchFile.
  ~StandardInputCopy() {
    if (!path.empty()) unlink(path.c_str());
    unwatchFile(slot);
  }
};

std::string readStandardInput(StandardInputCopy& copy) {
  // Standard input can be read only once, so a second "-" among the inputs gets the copy that the
  // first one made.
  if (!copy.path.empty()) return copy.path;
  // The callback runs once the file exists and before any data is copied, so a signal during a
  // long read still finds the name in its slot.
  const auto name = copyStandardInput([&](const std::string& made) {
    copy.path = made;
    copy.slot = watchFile(made.c_str());
  });
  if (!name) {
    // copyStandardInput removes its file itself when copying fails. Clearing the path keeps the
    // destructor from unlinking that name a second time.
    copy.path.clear();
    throw UsageError{std::string("cannot read standard input: ") + std::strerror(errno),
                     kExitCannotRead};
  }
  return *name;
}

// Keeps the name for messages apart from the path that is read: "-" is shown as "standard input"
// while input holds the path of the temporary copy. Output stays empty, which is what test needs;
// planWrites fills it in.
FileJob inputOnly(const std::string& named, StandardInputCopy& copy) {
  FileJob job;
  job.display = named == "-" ? "standard input" : named;
  job.input = named == "-" ? readStandardInput(copy) : named;
  return job;
}

// Turns the file arguments into jobs and refuses bad combinations by throwing. runFiles starts
// only after the whole list has passed, so a clash in the last input stops the run before the
// first file is written.
std::vector<FileJob> planWrites(const Arguments& a, const char* command, StandardInputCopy& copy) {
  std::vector<FileJob> jobs;
  const bool many = a.inPlace || !a.outputDir.empty();
  if (!many) {
    if (a.files.size() != 2) {
      throw UsageError{std::string(command) +
                       " takes INPUT and OUTPUT; for several files give --output-dir DIR or "
                       "--in-place"};
    }
    FileJob job = inputOnly(a.files[0], copy);
    job.output = a.files[1];
    if (job.output == "-") {
      if (isatty(STDOUT_FILENO) == 1) {
        throw UsageError{"standard output is a terminal; redirect it to a file or a pipe"};
      }
      job.toStandardOutput = true;
      // Output still needs a path, so the device name is used, and toStandardOutput marks the job
      // as one that has no file of its own to replace. The sameFile check does not apply on this
      // branch.
      job.output = "/dev/stdout";
    } else if (sameFile(job.input, job.output)) {
      // sameFile is false when OUTPUT does not exist yet, so a new file passes. A link to the
      // input is caught as well as the same spelling.
      throw UsageError{"OUTPUT " + job.output +
                       " is the input file; give another OUTPUT, or "
                       "--in-place to replace it"};
    }
    jobs.push_back(job);
    return jobs;
  }
  if (!a.outputDir.empty() && !isDirectory(a.outputDir)) {
    throw UsageError{"--output-dir " + a.outputDir + " is not a folder"};
  }
  std::set<std::string> outputs;
  for (const std::string& named : a.files) {
    if (named == "-") {
      // Standard input has no name to take over into a folder and no file to replace.
      throw UsageError{"- (standard input) cannot be used with --output-dir or --in-place"};
    }
    FileJob job = inputOnly(named, copy);
    // With --output-dir out, the input a/x.pdf becomes out/x.pdf; the folders of the input are not
    // kept.
    job.output = a.inPlace ? named : joinPath(a.outputDir, baseName(named));
    if (!a.inPlace && sameFile(job.input, job.output)) {
      throw UsageError{named + " would be written over itself in " + a.outputDir +
                       "; give another folder, or --in-place"};
    }
    // The same file under two spellings counts once, and may be worked on only once.
    if (!outputs.insert(finalPath(job.output).value_or(job.output)).second) {
      // With --output-dir out, a/x.pdf and b/x.pdf both lead to out/x.pdf, and the second is
      // refused. finalPath resolves only files that exist, so for a new output the joined path
      // itself is compared.
      throw UsageError{"two inputs would be written to " + job.output};
    }
    jobs.push_back(job);
  }
  return jobs;
}

// Must name the same subcommands as buildCommandLine; one left out here would be refused by main
// before the parser sees it.
bool isCommand(const std::string& word) {
  return word == "protect" || word == "decrypt" || word == "test" || word == "info";
}

// ---- commands ----------------------------------------------------------------------------

std::uint32_t permissionsToWrite(const Arguments& a) {
  if (!a.allow.empty()) {
    std::string unknown;
    const auto p = permissionsFromList(a.allow, unknown);
    if (!p) {
      // The valid names are taken from the permission table, with all and none put in front
      // because they are words of the list and not single rights.
      std::string names = "all, none";
      for (const Permission& permission : permissionTable())
        names += ", " + std::string(permission.name);
      throw UsageError{"--allow: unknown right '" + unknown + "'; the rights are " + names};
    }
    return *p;
  }
  if (!a.permissions.empty()) {
    const auto bits = parsePermissionNumber(a.permissions);
    if (!bits) throw UsageError{"--permissions takes a number, e.g. 4 or 0x804"};
    // A number typed by the user may carry any value in the bits that the PDF standard reserves,
    // so it goes through withReservedBits first. The result of a list is returned as it comes.
    return withReservedBits(*bits);
  }
  return kAllPermissions;
}

// Warns of passwords that protect less than they seem to; false, having said why, when a
// password has no byte form for the revision that protect writes.
bool checkPasswords(const TypedPasswords& passwords, Command command, int revision) {
  if (command == Command::protect && passwords.user.empty() && passwords.owner.empty()) {
    tell(
        "warning: both passwords are empty; anyone can open the output and change its "
        "permissions");
  }
  // The pairs hold pointers, so the secrets are not copied into the temporary list. The user
  // password goes first, and a password without a byte form ends the check before the next one is
  // looked at.
  for (const auto& [secret, which] :
       {std::pair{&passwords.user, "user"}, std::pair{&passwords.owner, "owner"}}) {
    // The length that counts is that of the bytes the file keeps, known only for protect.
    std::string problem;
    // For decrypt and test the secret is taken unchanged and always has a value, so only protect
    // can fail here. The explicit optional gives both branches of the conditional the same type.
    const auto bytes = command == Command::protect
                           ? passwordForRevision(*secret, revision, which, problem)
                           : std::optional<Secret>(*secret);
    if (!bytes) {
      tell(problem);
      return false;
    }
    const std::string warning = lengthWarning(*bytes, revision, which);
    if (!warning.empty()) tell(warning);
  }
  return true;
}

// The order matters to the user: rights are parsed before passwords are collected, so a misspelt
// right is told before any prompt. Files are planned last, and that is when standard input is
// copied.
int runJobs(const Arguments& a, Command command) {
  const char* name = command == Command::protect   ? "protect"
                     : command == Command::decrypt ? "decrypt"
                                                   : "test";
  RunSettings settings;
  settings.command = command;
  settings.inPlace = a.inPlace;
  settings.jobs = a.jobs;
  // With 8 cores, --jobs 8 and three inputs for --output-dir, atOnce is 3 and each job gets 8 / 3
  // = 2 threads. With 4 cores and 16 jobs on 16 inputs the division gives 0, which the outer max
  // raises to 1.
  const auto atOnce = std::max<std::size_t>(1, std::min<std::size_t>(a.jobs, a.files.size()));
  settings.threadsPerJob =
      std::max(1u, std::max(1u, std::thread::hardware_concurrency()) / unsigned(atOnce));
  settings.quiet = a.quiet;
  settings.progress = isatty(STDERR_FILENO) == 1;
  settings.keyBits = a.keyBits;
  if (command == Command::protect) settings.permissions = permissionsToWrite(a);

  PasswordSources sources;
  sources.userFile = a.userFile;
  sources.ownerFile = a.ownerFile;
  for (const std::string& file : a.files) sources.inputIsStdin |= file == "-";
  std::string problem;
  auto passwords = collectPasswords(
      sources, command == Command::protect ? PasswordUse::set : PasswordUse::open, problem);
  if (!passwords) {
    tell(problem);
    return kExitPassword;
  }
  // For decrypt and test the revision of the files is not known yet, so 3 is passed;
  // checkPasswords then uses it for the length warning alone.
  if (!checkPasswords(*passwords, command,
                      command == Command::protect ? revisionForKeyBits(a.keyBits) : 3)) {
    return kExitPassword;
  }
  settings.passwords = *passwords;

  // Declared in this scope so that the temporary copy lasts until runFiles has returned and is
  // removed on each way out, exceptions included.
  StandardInputCopy copy;
  std::vector<FileJob> files;
  if (command == Command::test) {
    for (const std::string& named : a.files) files.push_back(inputOnly(named, copy));
  } else {
    files = planWrites(a, name, copy);
  }
  return runFiles(files, settings);
}

// Collects the reports in one string and prints it at the end. Inputs are resolved first, so a
// standard input that cannot be read ends the command before anything is printed.
int runInfo(const Arguments& a) {
  StandardInputCopy copy;
  std::vector<FileJob> files;
  for (const std::string& named : a.files) files.push_back(inputOnly(named, copy));
  int code = kExitOk;
  bool mixed = false;
  // A single file gives a bare JSON object; the brackets of an array come only with two or more
  // files, and commas only between reports.
  std::string out = a.json && files.size() > 1 ? "[\n" : "";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileReport report = reportOn(files[i].input, files[i].display);
    if (a.json) {
      out += reportJson(report);
      out += i + 1 < files.size() ? ",\n" : "\n";
    } else {
      out += reportText(report);
    }
    const int fileCode = exitCodeFor(report.readable.status);
    if (fileCode != kExitOk) {
      // Compares each failure with the one before it, which is enough because mixed stays set once
      // two differ. Codes 0, 5, 0, 5 return 5, while 5, 0, 6 return kExitMixed. A success never
      // clears an earlier failure.
      mixed |= code != kExitOk && code != fileCode;
      code = fileCode;
    }
  }
  if (a.json && files.size() > 1) out += "]\n";
  std::fputs(out.c_str(), stdout);
  return mixed ? kExitMixed : code;
}

}  // namespace

int main(int argc, char** argv) {
  // Installed before anything can create a temporary file or turn the terminal's echo off.
  installSignalCleanup();
  CLI::App app{
      "docseal protects PDF files with passwords (the PDF Standard security handler)\n"
      "and removes that protection again.",
      "docseal"};
  Arguments arguments;
  buildCommandLine(app, arguments);
  // Checked ahead of the parser so that a mistyped command gets a message naming the valid ones.
  // Words starting with a dash pass through, as --help and --version need no command.
  if (argc > 1 && argv[1][0] != '-' && !isCommand(argv[1])) {
    std::fprintf(stderr,
                 "docseal: unknown command '%s'; the commands are protect, decrypt, test, info\n",
                 argv[1]);
    return kExitUsage;
  }
  // Help and version requests are exceptions derived from ParseError, so their handlers must come
  // first; otherwise asking for help would be reported as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "docseal: %s\nRun 'docseal --help' for the commands and their options.\n",
                 e.what());
    return kExitUsage;
  }
  try {
    if (app.got_subcommand("info")) return runInfo(arguments);
    if (app.got_subcommand("protect")) return runJobs(arguments, Command::protect);
    if (app.got_subcommand("decrypt")) return runJobs(arguments, Command::decrypt);
    return runJobs(arguments, Command::test);
  } catch (const UsageError& error) {
    tell(error.message);
    return error.exitCode;
  } catch (const std::bad_alloc&) {
    tell("out of memory");
    return kExitOutOfMemory;
  }
}
