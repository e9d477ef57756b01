/*
 * Keys a cipher for one PDF object and runs it over that object's strings and stream data.
 * keyObjectCipher must come first: it sets the method and fills the RC4 state or the AES schedule
 * pointer that runObjectCipher and encryptAesWithin then read. AES output is a 16-byte IV followed
 * by CBC blocks, the last of them padded. PassKeySchedule saves AESV3 a key expansion per object
 * by lending one schedule through the security context, so it has to outlive the ciphers keyed
 * from it.
 */
#include "security/object_cipher.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/platform.h"
#include "security/wipe.h"

namespace docseal {

namespace {

constexpr std::size_t kBlock = 16;

// Expects the IV in the first 16 bytes of output already; the resize keeps them. For 20 bytes of
// input pad is 12 and output grows to 16 + 20 + 12 = 48 bytes.
void encryptAes(const AesKeySchedule& schedule, ByteView input, Bytes& output) {
  // The padding is always there: 1 to 16 bytes, each the count of them.
  const std::size_t pad = kBlock - input.size() % kBlock;
  output.resize(kBlock + input.size() + pad);
  std::copy(input.begin(), input.end(), output.begin() + kBlock);
  std::fill(output.end() - static_cast<std::ptrdiff_t>(pad), output.end(),
            static_cast<std::uint8_t>(pad));
  // The cipher works on a copy of the IV, so the one stored in output stays as drawn.
  std::array<std::uint8_t, kBlock> iv;
  std::copy(output.begin(), output.begin() + kBlock, iv.begin());
  const std::span<std::uint8_t> body(output.data() + kBlock, output.size() - kBlock);
  aesCbcEncrypt(schedule, iv, body, body);
}

CipherOutcome decryptAes(const AesKeySchedule& schedule, ByteView input, Bytes& output) {
  output.clear();
  // Exactly 16 bytes is an IV without the block that padding guarantees even for empty data, hence
  // damaged.
  if (input.size() <= kBlock) return input.empty() ? CipherOutcome::ok : CipherOutcome::damaged;
  std::array<std::uint8_t, kBlock> iv;
  std::copy(input.begin(), input.begin() + kBlock, iv.begin());
  const ByteView body = input.subspan(kBlock);
  const bool whole = body.size() % kBlock == 0;
  output.assign(body.begin(), body.end());
  // A body of 20 bytes becomes 32, the last 12 zero; whole was taken before this, so the outcome
  // is damaged even if the padding happens to check out.
  output.resize((body.size() + kBlock - 1) / kBlock * kBlock, 0);
  aesCbcDecrypt(schedule, iv, output, output);
  const std::uint8_t pad = output.back();
  // The range test comes first: it keeps output.end() - pad inside the buffer, which holds at
  // least one block here.
  const bool padded =
      pad >= 1 && pad <= kBlock &&
      std::all_of(output.end() - pad, output.end(), [pad](std::uint8_t b) { return b == pad; });
  if (padded) output.resize(output.size() - pad);
  return whole && padded ? CipherOutcome::ok : CipherOutcome::damaged;
}

bool drawIv(const ObjectCipher& cipher, std::span<std::uint8_t> iv) {
  if (cipher.ivSource == nullptr || iv.size() != kBlock) return platform::fillRandom(iv);
  return makeIv(*cipher.ivSource, iv.first<kBlock>());
}

}  // namespace

ObjectCipher::~ObjectCipher() {
  switch (method) {
    case CipherMethod::rc4:
      wipeBytes(&rc4, sizeof rc4);
      break;
    case CipherMethod::aesV2:
    case CipherMethod::aesV3:
      // An AESV3 cipher may point at the schedule its pass shares with other objects; that one is
      // left for its owner to wipe.
      if (aesKey == &aes) wipeAesKeySchedule(aes);
      break;
    case CipherMethod::identity:
      break;
  }
}

void keyObjectCipher(const SecurityContext& context, CipherMethod method, ObjectCipher& cipher) {
  cipher.method = method;
  cipher.ivSource = context.ivSource;
  std::uint8_t digest[16];
  switch (method) {
    case CipherMethod::rc4: {
      objectKeyDigest(context, false, digest);
      const std::size_t length = static_cast<std::size_t>(std::clamp(context.keyLength, 5, 16));
      // The object key is 5 bytes longer than the file key but never more than the digest: 5 gives
      // 10, while 16 stays 16.
      rc4Setup(cipher.rc4, {digest, std::min<std::size_t>(length + 5, 16)});
      break;
    }
    case CipherMethod::aesV2:
      objectKeyDigest(context, true, digest);
      aesExpandKey(cipher.aes, digest);
      cipher.aesKey = &cipher.aes;
      break;
    case CipherMethod::aesV3:
      if (context.fileKeySchedule != nullptr) {
        cipher.aesKey = context.fileKeySchedule;
      } else {
        aesExpandKey(cipher.aes, std::span<const std::uint8_t>(context.fileKey, 32));
        cipher.aesKey = &cipher.aes;
      }
      break;
    case CipherMethod::identity:
      break;
  }
  wipeBytes(digest, sizeof digest);
}

PassKeySchedule::PassKeySchedule(SecurityContext& c) : context(c) {
  const bool used =
      context.stringMethod == CipherMethod::aesV3 || context.streamMethod == CipherMethod::aesV3 ||
      (context.separateEmbeddedFiles && context.embeddedFileMethod == CipherMethod::aesV3);
  // Inside a pass that keeps one already, that one serves.
  if (!used || context.fileKeySchedule != nullptr) return;
  expanded = aesExpandKey(schedule, std::span<const std::uint8_t>(context.fileKey, 32));
  // If the expansion fails the pointer stays null, and keyObjectCipher expands the key for each
  // object instead.
  if (expanded) context.fileKeySchedule = &schedule;
}

PassKeySchedule::~PassKeySchedule() {
  // A nested pass never set the pointer, so it must leave the outer pass's schedule in place.
  if (context.fileKeySchedule == &schedule) context.fileKeySchedule = nullptr;
  if (expanded) wipeAesKeySchedule(schedule);
}

CipherOutcome runObjectCipher(const ObjectCipher& cipher, CipherDirection direction, ByteView input,
                              Bytes& output) {
  switch (cipher.method) {
    case CipherMethod::rc4: {
      // RC4 changes its state as it runs, so a copy is used and the next string starts from the
      // keyed state again.
      Rc4State state = cipher.rc4;
      output.resize(input.size());
      rc4Crypt(state, input, output);
      wipeBytes(&state, sizeof state);
      return CipherOutcome::ok;
    }
    case CipherMethod::aesV2:
    case CipherMethod::aesV3:
      if (direction == CipherDirection::decrypt) return decryptAes(*cipher.aesKey, input, output);
      // Room for the IV alone, drawn straight into output; encryptAes then extends it.
      output.resize(kBlock);
      if (!drawIv(cipher, output)) {
        output.clear();
        return CipherOutcome::noRandom;
      }
      encryptAes(*cipher.aesKey, input, output);
      return CipherOutcome::ok;
    case CipherMethod::identity:
      output.assign(input.begin(), input.end());
      return CipherOutcome::ok;
  }
  return CipherOutcome::ok;
}

bool drawObjectIv(const ObjectCipher& cipher, std::span<std::uint8_t> iv) {
  return drawIv(cipher, iv);
}

// Needs a cipher keyed for AES, as aesKey is used unchecked. With start 100 and length 20, the IV
// lands at 100, the body fills 116 to 147, and 48 is returned.
std::optional<std::size_t> encryptAesWithin(const ObjectCipher& cipher, Bytes& bytes,
                                            std::size_t start, std::size_t length) {
  std::array<std::uint8_t, kBlock> iv;
  if (!drawIv(cipher, iv)) return std::nullopt;
  const std::size_t pad = kBlock - length % kBlock;
  const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(start);
  const auto last = first + static_cast<std::ptrdiff_t>(length);
  // One copy into a buffer of the final size: a stream's data can be most of a large file, and
  // growing the old buffer in place would move it twice. The slack holds what the walker then
  // writes around the data (the new /Length's digits, an end of line before "endstream")
  // without a move to a buffer twice as large.
  constexpr std::size_t kSlack = 64;
  Bytes grown;
  grown.reserve(bytes.size() + kBlock + pad + kSlack);
  grown.insert(grown.end(), bytes.begin(), first);
  grown.insert(grown.end(), iv.begin(), iv.end());
  grown.insert(grown.end(), first, last);
  grown.insert(grown.end(), pad, static_cast<std::uint8_t>(pad));
  grown.insert(grown.end(), last, bytes.end());
  const std::span<std::uint8_t> body(grown.data() + start + kBlock, length + pad);
  aesCbcEncrypt(*cipher.aesKey, iv, body, body);
  // first and last point into bytes, so it is replaced only after everything has been copied out.
  bytes.swap(grown);
  return kBlock + length + pad;
}

}  // namespace docseal
