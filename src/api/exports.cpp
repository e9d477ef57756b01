// The five exported functions. Each is one guarded call: nothing thrown inside, memory
// exhaustion included, crosses into the host, which only ever sees 1 or 0.
#include <cstring>

#include "api/driver.h"
#include "api/file_queries.h"
#include "docseal/docseal.h"
#include "security/setup.h"

namespace {

// The job's reason for a refusal stays inside: the host sees 1 for success and 0 for any other
// outcome, as the C interface promises.
std::int32_t folded(std::int32_t answer) { return answer == 1 ? 1 : 0; }
std::int32_t folded(const docseal::JobResult& result) { return docseal::succeeded(result) ? 1 : 0; }

template <class Body>
std::int32_t guarded(Body&& body) noexcept {
  try {
    return folded(body());
  } catch (...) {
    return 0;
  }
}

// The job length in bytes: 16 (RC4, revision 3) for exactly 128 bits, 32 (AES-256, revision 6)
// for exactly 256, 5 (RC4, revision 2) for anything else.
std::int32_t keyLengthForBits(std::int32_t keyBits) {
  if (keyBits == 256) return docseal::kAes256KeyLength;
  return keyBits == 128 ? 16 : 5;
}

}  // namespace

extern "C" {

DOCSEAL_API int32_t DOCSEAL_CALL lumvexDecryptPDF(const char* inputPath, const char* outputPath,
                                                  const char* ownerPassword,
                                                  const char* userPassword) {
  return guarded([&] {
    return docseal::processFile(docseal::JobMode::decrypt, inputPath, outputPath, 0, 0,
                                userPassword, ownerPassword);
  });
}

DOCSEAL_API int32_t DOCSEAL_CALL lumvexIsPDFEncrypted(const char* path) {
  return guarded([&] { return docseal::isEncryptedFile(path); });
}

DOCSEAL_API int32_t DOCSEAL_CALL lumvexProtectPDF(const char* inputPath, const char* outputPath,
                                                  int32_t keyBits, int32_t permissions,
                                                  const char* ownerPassword,
                                                  const char* userPassword) {
  return guarded([&] {
    // Every permission bit of value 64 and above is granted.
    const auto granted =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(permissions) | 0xFFFFFFC0u);
    return docseal::processFile(docseal::JobMode::encrypt, inputPath, outputPath, granted,
                                keyLengthForBits(keyBits), userPassword, ownerPassword);
  });
}

DOCSEAL_API int32_t DOCSEAL_CALL lumvexTestEncryptedPDF(const char* inputPath,
                                                        const char* ownerPassword,
                                                        const char* userPassword) {
  return guarded([&] {
    // Decrypts in memory and discards the result: the decrypted document never reaches a disk.
    return docseal::processFile(docseal::JobMode::decrypt, inputPath, nullptr, 0, 0, userPassword,
                                ownerPassword, docseal::JobOutput::discard);
  });
}

DOCSEAL_API int32_t DOCSEAL_CALL lumvexIsValidPDFFile(const char* path) {
  return guarded([&] { return docseal::isValidFile(path); });
}

}  // extern "C"
