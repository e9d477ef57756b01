#pragma once

#include <cstdint>
#include <span>

#include "document/bytes.h"
#include "document/input_stream.h"
#include "document/pdf_document.h"

namespace docseal {

// Reads the cross-reference chain from the stream's current position (the startxref offset),
// newest section first, through every /Prev. Returns the number of rows of the object table,
// or 0 when the chain does not lead where it must: a section that is no table or cannot be
// read, a /Prev to nothing, or a section met twice.
std::int32_t parseXref(PdfDocument& document);

// Which of the chain-wide trailer keys (/Root, /Info, /Encrypt, /ID) a newer trailer has
// already given: each comes from the newest trailer that holds it.
struct TrailerChain {
  bool root = false, info = false, encrypt = false, id = false;
};

// Takes the chain-wide keys of one trailer dictionary, given as the text from its "<<" on,
// into the table, each only where no newer trailer of the chain gave it. Returns how many bytes
// of the text the scan went through: up to the dictionary's end, or all of them.
std::size_t readTrailerKeys(XrefTable& table, ByteView text, TrailerChain& chain);

// Reads one line (ended by CR, LF, or a pair of them) into buffer; returns the bytes stored.
std::int32_t readLine(std::span<std::uint8_t> buffer, InputStream& stream);

}  // namespace docseal
