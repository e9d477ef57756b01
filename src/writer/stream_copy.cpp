#include "writer/stream_copy.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "security/aes.h"
#include "security/keys.h"
#include "security/object_cipher.h"

namespace docseal {
namespace {

constexpr std::size_t kBlock = 16;

// The copy buffer's chunk: large reads and writes, and the same small memory whatever the
// stream. A chunk of exactly the output's buffer size fits that buffer when it is empty and is
// copied there, every other chunk (writeOutput sends only longer blocks straight to the
// system). With a thread writing behind that copy pays: the write then leaves the job's thread.
// Without one it is a copy for nothing, and a chunk one cipher block longer goes straight out.
std::size_t chunkFor(const OutputStream& out) {
  return out.writeBehind ? kOutputBufferSize : kOutputBufferSize + kBlock;
}

// The bytes that go through the cipher: the data in the input, then the start of the tail that
// the walker joined to it.
struct DataSource {
  InputStream& input;
  std::int64_t offset;
  std::int64_t remaining;
  ByteView joined;
};

// Fills out with the next bytes of the source; false when the input ends too soon.
bool readSource(DataSource& source, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  if (source.remaining > 0) {
    const auto run =
        std::size_t(std::min<std::int64_t>(source.remaining, std::int64_t(out.size())));
    if (readInputAt(source.input, source.offset, out.data(), run) != run) return false;
    source.offset += std::int64_t(run);
    source.remaining -= std::int64_t(run);
    done = run;
  }
  const std::size_t rest = std::min(out.size() - done, source.joined.size());
  std::memcpy(out.data() + done, source.joined.data(), rest);
  source.joined = source.joined.subspan(rest);
  return done + rest == out.size();
}

// RC4 runs as one keystream over the whole range; Identity copies it.
bool copyRunning(OutputStream& out, SecurityContext& security, DataSource& source,
                 std::uint64_t total, bool cipher, Bytes& buffer) {
  const std::size_t chunkSize = chunkFor(out);
  if (cipher) setupObjectKey(security);
  while (total > 0) {
    const auto run = std::size_t(std::min<std::uint64_t>(total, chunkSize));
    const std::span<std::uint8_t> chunk(buffer.data(), run);
    if (!readSource(source, chunk)) return false;
    if (cipher) cipherObjectData(security, chunk, chunk);
    writeOutput(out, ByteView(chunk));
    total -= run;
  }
  return true;
}

// AES-CBC encryption: the IV the walker drew, the data, then the padding (PKCS #7), as
// runObjectCipher writes them.
bool encryptAesRunning(OutputStream& out, const ObjectCipher& cipher,
                       std::array<std::uint8_t, kBlock> iv, DataSource& source, std::uint64_t total,
                       Bytes& buffer) {
  const std::size_t chunkSize = chunkFor(out);
  writeOutput(out, ByteView(iv));
  for (;;) {
    std::size_t run = std::size_t(std::min<std::uint64_t>(total, chunkSize));
    if (!readSource(source, std::span<std::uint8_t>(buffer.data(), run))) return false;
    total -= run;
    if (total == 0) {
      const std::size_t pad = kBlock - run % kBlock;
      std::fill_n(buffer.data() + run, pad, static_cast<std::uint8_t>(pad));
      run += pad;
    }
    const std::span<std::uint8_t> chunk(buffer.data(), run);
    aesCbcEncrypt(*cipher.aesKey, iv, chunk, chunk);
    writeOutput(out, ByteView(chunk));
    if (total == 0) return true;
  }
}

// AES-CBC decryption of an IV and whole blocks; the walker told the plaintext's length from
// the padding, and only that much is written.
bool decryptAesRunning(OutputStream& out, const ObjectCipher& cipher, DataSource& source,
                       std::uint64_t total, std::uint64_t plain, Bytes& buffer) {
  const std::size_t chunkSize = chunkFor(out);
  std::array<std::uint8_t, kBlock> iv;
  if (!readSource(source, iv)) return false;
  total -= kBlock;
  while (total > 0) {
    const auto run = std::size_t(std::min<std::uint64_t>(total, chunkSize));
    const std::span<std::uint8_t> chunk(buffer.data(), run);
    if (!readSource(source, chunk)) return false;
    aesCbcDecrypt(*cipher.aesKey, iv, chunk, chunk);
    const auto kept = std::size_t(std::min<std::uint64_t>(plain, run));
    writeOutput(out, ByteView(chunk.first(kept)));
    plain -= kept;
    total -= run;
  }
  return true;
}

bool copyData(OutputStream& out, InputStream& input, SecurityContext& security,
              const XrefEntry& row, const StreamPlace& place, ByteView joined, Bytes& buffer) {
  DataSource source{input, place.offset, place.size, joined};
  const std::uint64_t total = std::uint64_t(place.size) + joined.size();
  const std::size_t needed = std::size_t(std::min<std::uint64_t>(total, chunkFor(out))) + kBlock;
  if (buffer.size() < needed) buffer.resize(needed);
  security.objectNumber = row.number;
  security.generation = row.generation;
  bool copied = false;
  switch (place.settled ? place.method : CipherMethod::identity) {
    case CipherMethod::identity:
    case CipherMethod::rc4:
      copied = copyRunning(out, security, source, total,
                           place.settled && place.method == CipherMethod::rc4, buffer);
      break;
    case CipherMethod::aesV2:
    case CipherMethod::aesV3: {
      ObjectCipher cipher;
      keyObjectCipher(security, place.method, cipher);
      copied =
          security.direction == CipherDirection::encrypt
              ? encryptAesRunning(out, cipher, place.iv, source, total, buffer)
              : decryptAesRunning(out, cipher, source, total, std::uint64_t(place.newSize), buffer);
      break;
    }
  }
  return copied;
}

}  // namespace

bool writeLeftStreamObject(OutputStream& out, PdfDocument& document, const XrefEntry& row,
                           Bytes& buffer, const Bytes* ciphered) {
  const StreamPlace& place = document.xref.streamPlaces[std::size_t(row.streamPlace)];
  const std::size_t at = streamDataAt(document.xref, row);
  const ByteView bytes = row.bytes;
  const ByteView tail = bytes.subspan(at);
  writeOutput(out, bytes.first(at));
  const std::size_t joined = place.settled ? place.joined : 0;
  if (out.file == nullptr && out.memory == nullptr) {
    // Only counted: the data's length is known without reading it.
    out.position += place.settled ? place.newSize : place.size;
  } else if (ciphered != nullptr) {
    writeOutput(out, ByteView(*ciphered));
  } else if (!copyData(out, document.input, document.security, row, place, tail.first(joined),
                       buffer)) {
    return false;
  }
  writeOutput(out, tail.subspan(joined));
  return true;
}

bool cipherLeftStreamData(PdfDocument& reader, const XrefTable& table, const XrefEntry& row,
                          Bytes& buffer, Bytes& ciphered) {
  const StreamPlace& place = table.streamPlaces[std::size_t(row.streamPlace)];
  const ByteView tail = ByteView(row.bytes).subspan(streamDataAt(table, row));
  const std::size_t joined = place.settled ? place.joined : 0;
  OutputStream out;
  openOutput(out, ciphered);
  ciphered.reserve(std::size_t(place.size) + joined + kBlock);
  const bool copied =
      copyData(out, reader.input, reader.security, row, place, tail.first(joined), buffer);
  return closeOutput(out) && copied;
}

}  // namespace docseal
