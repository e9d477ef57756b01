/*
 * docseal: password protection of PDF files with the PDF Standard security handler
 * (RC4 with a 40-bit key, revision 2, or a 128-bit key, revision 3).
 *
 * Every function returns 1 for success or yes and 0 for failure or no. No message, log line
 * or error code is ever produced; every failure, memory exhaustion included, is reported as 0.
 * Paths are zero-terminated narrow-character strings handed to the platform unchanged.
 * Passwords are zero-terminated byte strings; NULL and "" both mean the empty password, and
 * only the first 32 bytes count. The library keeps no state between calls.
 *
 * On Windows the library is docseal.dll: the functions use the stdcall convention on 32-bit
 * Windows and are exported by ordinal (1 to 5, given below); lumvexProtectPDF is exported by
 * ordinal 3 only, without a name.
 */
#ifndef DOCSEAL_DOCSEAL_H
#define DOCSEAL_DOCSEAL_H

#include <stdint.h>

#if defined(_WIN32)
#define DOCSEAL_API
#elif defined(DOCSEAL_BUILDING)
#define DOCSEAL_API __attribute__((visibility("default")))
#else
#define DOCSEAL_API
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define DOCSEAL_CALL __stdcall
#else
#define DOCSEAL_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Ordinal 1. Decrypts inputPath into outputPath. The user password is tried first; failing
 * that, the owner password.
 * @return 1 when the decrypted output was written; 0 when the input cannot be read, is not
 *         encrypted, uses an encryption this library does not handle, neither password opens
 *         it, or the output cannot be written. On 0 the output path is left as it was.
 */
DOCSEAL_API int32_t DOCSEAL_CALL lumvexDecryptPDF(const char* inputPath, const char* outputPath,
                                                  const char* ownerPassword,
                                                  const char* userPassword);

/*
 * Ordinal 2.
 * @return 1 when the file opens as a PDF this library reads and is encrypted, else 0.
 */
DOCSEAL_API int32_t DOCSEAL_CALL lumvexIsPDFEncrypted(const char* path);

/*
 * Ordinal 3 (exported without a name on Windows). Encrypts inputPath into outputPath: with
 * AES-256 (revision 6 of ISO 32000-2, a random file key, the header then at least PDF 2.0)
 * when keyBits is 256, with a 128-bit RC4 key (revision 3) when keyBits is 128, else with a
 * 40-bit RC4 key (revision 2). AES-256 passwords are UTF-8 (other bytes are read as
 * Windows-1252), prepared with SASLprep; their first 127 bytes count. Every output gets a
 * file identifier of its own, drawn from the system's random source.
 * permissions holds the P bits of the Standard security handler; bits of value 4 (print),
 * 8 (modify), 16 (copy) and 32 (annotate) are honoured, every other permission is granted.
 * @return 1 when the encrypted output was written; 0 when the input cannot be read, is
 *         already encrypted, the system's random source fails, or the output cannot be
 *         written. On 0 the output path is left as it was.
 */
DOCSEAL_API int32_t DOCSEAL_CALL lumvexProtectPDF(const char* inputPath, const char* outputPath,
                                                  int32_t keyBits, int32_t permissions,
                                                  const char* ownerPassword,
                                                  const char* userPassword);

/*
 * Ordinal 4. Tells whether the pair of passwords opens the encrypted file. Nothing is written.
 * @return 1 when lumvexDecryptPDF would succeed with these passwords, else 0.
 */
DOCSEAL_API int32_t DOCSEAL_CALL lumvexTestEncryptedPDF(const char* inputPath,
                                                        const char* ownerPassword,
                                                        const char* userPassword);

/*
 * Ordinal 5.
 * @return 1 when the file opens as a PDF this library reads (version 1.0 to 1.5, classic
 *         cross-reference tables), encrypted or not; else 0.
 */
DOCSEAL_API int32_t DOCSEAL_CALL lumvexIsValidPDFFile(const char* path);

#ifdef __cplusplus
}
#endif

#endif /* DOCSEAL_DOCSEAL_H */
