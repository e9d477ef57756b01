// MD5, RC4, AES-CBC and SHA-256/384/512 throughput and per-object key set-ups, side by side
// with OpenSSL's where the machine has it: EVP for the digests and AES, the low-level RC4()
// (OpenSSL 3 offers RC4 through EVP only from its legacy provider; the code is the same) and
// MD5() with RC4_set_key for the key set-ups. Run:
//   crypto_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "security/aes.h"
#include "security/keys.h"
#include "security/md5.h"
#include "security/rc4.h"
#include "security/sha2.h"

#if DOCSEAL_HAVE_OPENSSL
// The legacy one-shot and key-schedule calls are what is compared; they are deprecated in
// OpenSSL 3 but still the fastest way in.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rc4.h>
#endif

namespace {

using docseal::SecurityContext;

constexpr std::size_t kBufferSize = 64 * 1024;

std::vector<std::uint8_t> patternBuffer() {
  std::vector<std::uint8_t> buffer(kBufferSize);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 31);
  return buffer;
}

void setThroughput(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBufferSize);
}

void Md5Docseal(benchmark::State& state) {
  const auto buffer = patternBuffer();
  std::uint8_t digest[16];
  for (auto _ : state) {
    docseal::md5Digest(buffer, digest);
    benchmark::DoNotOptimize(digest);
  }
  setThroughput(state);
}
BENCHMARK(Md5Docseal);

void Rc4Docseal(benchmark::State& state) {
  auto buffer = patternBuffer();
  const std::uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  docseal::Rc4State rc4;
  docseal::rc4Setup(rc4, key);
  for (auto _ : state) {
    docseal::rc4Crypt(rc4, buffer, buffer);
    benchmark::ClobberMemory();
  }
  setThroughput(state);
}
BENCHMARK(Rc4Docseal);

// Argument: the digest's length in bits (256, 384 or 512).
void Sha2Docseal(benchmark::State& state) {
  const auto buffer = patternBuffer();
  std::uint8_t digest[64];
  for (auto _ : state) {
    if (state.range(0) == 256) {
      docseal::sha256(buffer, std::span<std::uint8_t, 32>(digest, 32));
    } else if (state.range(0) == 384) {
      docseal::sha384(buffer, std::span<std::uint8_t, 48>(digest, 48));
    } else {
      docseal::sha512(buffer, digest);
    }
    benchmark::DoNotOptimize(digest);
  }
  setThroughput(state);
}
BENCHMARK(Sha2Docseal)->ArgName("bits")->Arg(256)->Arg(384)->Arg(512);

// Arguments: key bytes (16 or 32), 1 to encrypt or 0 to decrypt, and the engine: 0 portable,
// 1 the 128-bit AES instructions, 2 wide (256-bit ones for decryption; the default where the
// processor has them). Encryption is one chain, so it is the same with 1 and 2.
void AesCbcDocseal(benchmark::State& state) {
  auto buffer = patternBuffer();
  std::uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::uint8_t iv[16] = {};
  docseal::AesKeySchedule schedule;
  docseal::detail::aesExpandKeyWith(
      schedule, std::span<const std::uint8_t>(key, static_cast<std::size_t>(state.range(0))),
      static_cast<docseal::AesEngine>(state.range(2)));
  for (auto _ : state) {
    if (state.range(1) != 0) {
      docseal::aesCbcEncrypt(schedule, iv, buffer, buffer);
    } else {
      docseal::aesCbcDecrypt(schedule, iv, buffer, buffer);
    }
    benchmark::ClobberMemory();
  }
  setThroughput(state);
}
BENCHMARK(AesCbcDocseal)
    ->ArgNames({"key", "encrypt", "engine"})
    ->Args({16, 1, 2})
    ->Args({16, 0, 2})
    ->Args({32, 1, 2})
    ->Args({32, 0, 2})
    ->Args({16, 0, 1})
    ->Args({32, 0, 1})
    ->Args({16, 1, 0})
    ->Args({16, 0, 0});

// One object key as the object walker makes it for every stream and string: MD5 of the file key
// with the object number and generation, then the RC4 key schedule.
void ObjectKeyDocseal(benchmark::State& state) {
  SecurityContext context{};
  docseal::setupEncryptionKeys(context, -4, static_cast<std::int32_t>(state.range(0)),
                               docseal::passwordFromText("owner"),
                               docseal::passwordFromText("user"));
  std::int32_t number = 1;
  for (auto _ : state) {
    context.objectNumber = number++;
    docseal::setupObjectKey(context);
    benchmark::DoNotOptimize(context.objectCipher);
  }
  state.counters["setups/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ObjectKeyDocseal)->Arg(5)->Arg(16);

#if DOCSEAL_HAVE_OPENSSL
void Md5OpenSsl(benchmark::State& state) {
  const auto buffer = patternBuffer();
  unsigned char digest[16];
  for (auto _ : state) {
    EVP_Digest(buffer.data(), buffer.size(), digest, nullptr, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  setThroughput(state);
}
BENCHMARK(Md5OpenSsl);

void Rc4OpenSsl(benchmark::State& state) {
  auto buffer = patternBuffer();
  const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  RC4_KEY rc4;
  RC4_set_key(&rc4, 16, key);
  for (auto _ : state) {
    RC4(&rc4, buffer.size(), buffer.data(), buffer.data());
    benchmark::ClobberMemory();
  }
  setThroughput(state);
}
BENCHMARK(Rc4OpenSsl);

// The same work with OpenSSL: MD5() over the same key material, then RC4_set_key.
void ObjectKeyOpenSsl(benchmark::State& state) {
  const int keyLength = static_cast<int>(state.range(0));
  unsigned char material[21] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                                0xCC, 0xDD, 0xEE, 0xFF, 0x10, 0,    0,    0,    0,    0};
  const int rc4Length = keyLength + 5 < 16 ? keyLength + 5 : 16;
  unsigned char digest[16];
  RC4_KEY rc4;
  std::uint32_t number = 1;
  for (auto _ : state) {
    material[keyLength] = static_cast<unsigned char>(number);
    material[keyLength + 1] = static_cast<unsigned char>(number >> 8);
    material[keyLength + 2] = static_cast<unsigned char>(number >> 16);
    ++number;
    MD5(material, static_cast<std::size_t>(keyLength + 5), digest);
    RC4_set_key(&rc4, rc4Length, digest);
    benchmark::DoNotOptimize(rc4);
  }
  state.counters["setups/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ObjectKeyOpenSsl)->Arg(5)->Arg(16);

void Sha2OpenSsl(benchmark::State& state) {
  const auto buffer = patternBuffer();
  const EVP_MD* digestType = state.range(0) == 256   ? EVP_sha256()
                             : state.range(0) == 384 ? EVP_sha384()
                                                     : EVP_sha512();
  unsigned char digest[64];
  for (auto _ : state) {
    EVP_Digest(buffer.data(), buffer.size(), digest, nullptr, digestType, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  setThroughput(state);
}
BENCHMARK(Sha2OpenSsl)->ArgName("bits")->Arg(256)->Arg(384)->Arg(512);

void AesCbcOpenSsl(benchmark::State& state) {
  auto buffer = patternBuffer();
  const unsigned char key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const unsigned char iv[16] = {};
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(context, state.range(0) == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), nullptr,
                    key, iv, static_cast<int>(state.range(1)));
  EVP_CIPHER_CTX_set_padding(context, 0);
  int written = 0;
  for (auto _ : state) {
    EVP_CipherUpdate(context, buffer.data(), &written, buffer.data(),
                     static_cast<int>(buffer.size()));
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(context);
  setThroughput(state);
}
BENCHMARK(AesCbcOpenSsl)
    ->ArgNames({"key", "encrypt"})
    ->Args({16, 1})
    ->Args({16, 0})
    ->Args({32, 1})
    ->Args({32, 0});

#pragma GCC diagnostic pop
#endif

}  // namespace

BENCHMARK_MAIN();
