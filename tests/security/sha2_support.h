/*
 * Wraps the init, update, final and one-call functions of each digest in static functions of one
 * shape, and lists these as rows of function pointers. A test can then loop over the rows without
 * knowing the context type or the digest size at compile time.
 */
#pragma once

// The three SHA-2 digests behind one face, for tables of tests over all of them.

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "document/bytes.h"
#include "security/sha2.h"

namespace docseal::test {

struct ShaAlgorithm {
  std::string_view name;
  std::size_t size;
  Bytes (*oneShot)(ByteView message);
  Bytes (*streamed)(const std::vector<ByteView>& pieces);
  void (*inPlace)(std::span<std::uint8_t> buffer);  // digest written over the buffer's start
};

// Size fixes the extent of the digest span, so a final or one-call function of another length does
// not compile here. SHA-384 has its own init and final but shares context and update with SHA-512.
template <std::size_t Size, typename Context, void (*Init)(Context&),
          void (*Update)(Context&, ByteView),
          void (*Final)(Context&, std::span<std::uint8_t, Size>),
          void (*OneShot)(ByteView, std::span<std::uint8_t, Size>)>
struct ShaFunctions {
  static Bytes oneShot(ByteView message) {
    Bytes digest(Size);
    OneShot(message, std::span<std::uint8_t, Size>(digest.data(), Size));
    return digest;
  }
  static Bytes streamed(const std::vector<ByteView>& pieces) {
    Context context;
    Init(context);
    for (ByteView piece : pieces) Update(context, piece);
    Bytes digest(Size);
    Final(context, std::span<std::uint8_t, Size>(digest.data(), Size));
    return digest;
  }
  static void inPlace(std::span<std::uint8_t> buffer) {
    // The buffer must hold at least Size bytes. All of it is the message, and the digest overlaps
    // its start.
    OneShot(buffer, std::span<std::uint8_t, Size>(buffer.data(), Size));
  }
};

using Sha256Functions =
    ShaFunctions<32, Sha256Context, sha256Init, sha256Update, sha256Final, sha256>;
using Sha384Functions =
    ShaFunctions<48, Sha512Context, sha384Init, sha512Update, sha384Final, sha384>;
using Sha512Functions =
    ShaFunctions<64, Sha512Context, sha512Init, sha512Update, sha512Final, sha512>;

// Built once, on the first call. Tests index the rows, so their order matters.
inline const std::vector<ShaAlgorithm>& shaAlgorithms() {
  static const std::vector<ShaAlgorithm> kAlgorithms = {
      {"SHA-256", 32, Sha256Functions::oneShot, Sha256Functions::streamed,
       Sha256Functions::inPlace},
      {"SHA-384", 48, Sha384Functions::oneShot, Sha384Functions::streamed,
       Sha384Functions::inPlace},
      {"SHA-512", 64, Sha512Functions::oneShot, Sha512Functions::streamed,
       Sha512Functions::inPlace},
  };
  return kAlgorithms;
}

}  // namespace docseal::test
