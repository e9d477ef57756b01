#pragma once

#include <string>

#include "api/job_status.h"

namespace docseal::cli {

// What info tells of one file, gathered by opening it as a job would.
struct FileReport {
  std::string path;    // as the user named it
  JobResult readable;  // ok, or why a job on it would be refused
  double version = 0;  // 0 when no header was read
  bool encrypted = false;
  // Structure.
  bool usesXrefStreams = false;
  int sections = 0;  // 0 when not counted
  int objects = 0;
  int compressedObjects = 0;
  int objectStreams = 0;
  bool linearized = false;
  bool repaired = false;
  // Encryption, when encrypted.
  std::string filter;
  int v = 0;
  int r = 0;
  std::string cipher;
  int keyBits = 0;
  std::uint32_t permissions = 0;
};

FileReport reportOn(const std::string& path, const std::string& displayName);

std::string reportText(const FileReport& report);
std::string reportJson(const FileReport& report);

}  // namespace docseal::cli
