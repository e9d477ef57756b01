#include "document/object_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "document/open_document.h"
#include "fixtures/pdf_builder.h"

namespace docseal {
namespace {

using testing::PdfBuilder;
using testing::TempDir;

// Loads one object from a file holding text, starting at offset.
struct LoadResult {
  std::string bytes;
  std::int64_t next = 0;  // where the stream stands afterwards
};

LoadResult loadFrom(std::string_view text, std::int64_t offset = 0) {
  TempDir dir;
  PdfDocument document;
  EXPECT_TRUE(openInput(document.input, dir.write("o.pdf", text).c_str()));
  ObjectBuffer buffer;
  loadObject(document, buffer, offset);
  EXPECT_FALSE(buffer.notLoaded);
  return {std::string(buffer.bytes.begin(), buffer.bytes.end()), tellInput(document.input)};
}

TEST(ObjectLoader, EndsAtTheFirstProperlyEndedMark) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    std::string_view bytes;
    std::int64_t next;
  };
  const Case cases[] = {
      {"5 0 obj\n<< >>\nendobj\n6 0 obj", "5 0 obj\n<< >>\nendobj", 21},  // LF consumed
      {"5 0 obj 1 endobj", "5 0 obj 1 endobj", 16},                       // at end of file
      {"5 0 obj 1 endobj\0x"sv, "5 0 obj 1 endobj", 17},
      {"trailer << >>\n%%EOF\n", "trailer << >>\n%%EOF", 20},
      {"1 0 obj 1 endobj\t2 0 obj 2 endobj\r", "1 0 obj 1 endobj\t2 0 obj 2 endobj", 34},
      {"1 0 obj 1 endobj%x endobj ", "1 0 obj 1 endobj%x endobj", 26},
      {"1 0 obj endstream endobj ", "1 0 obj endstream endobj", 25},
      {"1 0 obj (x) e", "1 0 obj (x) e", 13},  // an e at the end begins no mark
      {"1 0 obj (x) %%EO", "1 0 obj (x) %%EO", 16},
      {"1 0 obj eendobj\n", "1 0 obj eendobj", 16},  // look-ahead bytes are read again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const LoadResult result = loadFrom(c.text);
    EXPECT_EQ(result.bytes, c.bytes);
    EXPECT_EQ(result.next, c.next);
  }
}

TEST(ObjectLoader, MarksInsideStreamDataDoNotCutTheObject) {
  // pdfTeX's uncompressed CMaps end their text with a %%EOF line; data may hold "endobj ".
  const std::string data = "%!PS\nendobj \n%%EOF\n";
  const std::string object = "4 0 obj\n<< /Length " + std::to_string(data.size()) +
                             " >>\nstream\n" + data + "endstream\nendobj";
  const LoadResult result = loadFrom(object + "\n5 0 obj 1 endobj\n");
  EXPECT_EQ(result.bytes, object);
  EXPECT_EQ(result.next, std::int64_t(object.size()) + 1);

  // The same with CR LF after "stream" and blanks before "endstream".
  const std::string crlf = "4 0 obj\n<< /Length " + std::to_string(data.size()) +
                           " >>\nstream\r\n" + data + "\r\n endstream endobj";
  EXPECT_EQ(loadFrom(crlf + " 5 0 obj").bytes, crlf);
}

TEST(ObjectLoader, MarksInStreamDataCountWithoutADirectLengthThatReachesEndstream) {
  const std::string head = "4 0 obj\n<< /Length 5 0 R >>\nstream\nab endobj ";
  EXPECT_EQ(loadFrom(head + "cd\nendstream\nendobj\n").bytes, head.substr(0, head.size() - 1));
  // A direct /Length that does not land on "endstream" leaves the Part's rule in force.
  const std::string wrong = "4 0 obj\n<< /Length 9 >>\nstream\nab endobj ";
  EXPECT_EQ(loadFrom(wrong + "cd\nendstream\nendobj\n").bytes, wrong.substr(0, wrong.size() - 1));
}

// A /Length that puts the data's end right before a misspelt "endstream" (or an "endobj")
// carries the object past the marks in the data, as readers that go by /Length take it; not
// past a true "endstream" in that data: readers end the data there, and so does the cipher,
// whose new /Length then leads a reader of its output to the first "endobj" after it.
TEST(ObjectLoader, ALengthBeforeAMisspeltEndPassesOverNoEndKeyword) {
  struct Case {
    std::string data;  // the data by /Length
    std::string tail;  // what follows it
    std::size_t kept;  // how many bytes of data and tail the object holds
  };
  const std::string passedOver = "q endobj %%EOF\nQ\n";
  const std::string endKeyword = "q Q\nendstream\nendobj\n5 0 obj 1 ";
  const Case cases[] = {
      {passedOver, "endstrem\nendobj", passedOver.size() + 15},
      {passedOver, " endobj", passedOver.size() + 7},
      {endKeyword, "endobj", endKeyword.find("5 0 obj") - 1},
      {endKeyword, "endstrem endobj", endKeyword.find("5 0 obj") - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data + c.tail);
    const std::string head =
        "4 0 obj\n<< /Length " + std::to_string(c.data.size()) + " >>\nstream\n";
    const std::string object = head + c.data + c.tail;
    EXPECT_EQ(loadFrom(object + "\n6 0 obj 1 endobj\n").bytes,
              object.substr(0, head.size() + c.kept));
  }
}

TEST(ObjectLoader, MarksInsideLiteralStringsDoNotCutTheObject) {
  const std::string object = "6 0 obj\n<< /Title (the word endobj (and %%EOF\n)) >>\nendobj";
  EXPECT_EQ(loadFrom(object + "\n7 0 obj").bytes, object);
  // A comment's parenthesis opens no string.
  const std::string comment = "6 0 obj\n% (\n1 endobj";
  EXPECT_EQ(loadFrom(comment + "\n").bytes, comment);
}

TEST(ObjectLoader, StringsThatNeverCloseFallBackToTheFirstMark) {
  // An unbalanced string runs into the next object's header, or to the end of the file: the
  // object ends where the plain rule ends it, and the next load starts right after.
  const std::string unbalanced = "2 0 obj\n<< /Title (unbalanced \\051 ( paren) >>\nendobj";
  const LoadResult result = loadFrom(unbalanced + "\n3 0 obj\n(x) endobj\n");
  EXPECT_EQ(result.bytes, unbalanced);
  EXPECT_EQ(result.next, std::int64_t(unbalanced.size()) + 1);
  EXPECT_EQ(loadFrom("1 0 obj (abc endobj \nmore").bytes, "1 0 obj (abc endobj");
  // Binary data after a "stream" keyword that lacks its end of line is no text.
  const std::string binary = "4 0 obj\n<< /Length 5 >>\nstream(\x01\x02x\nendstream\nendobj";
  EXPECT_EQ(loadFrom(binary + "\n5 0 obj 1 endobj\n").bytes, binary);
}

// Strings of both kinds, arrays and dictionaries are followed as readers parse them: a mark
// inside any of them is no end, unless it never closes before the next object.
TEST(ObjectLoader, MarksInsideStringsArraysAndDictionariesDoNotCutTheObject) {
  const std::string_view cases[] = {
      "5 0 obj\n[<41 ( 42> (a) endobj ) (tail) ]\nendobj",
      "5 0 obj\n<< /A <28 endobj > /B (x) >>\nendobj",
      "5 0 obj\n[ 1 endobj 2 [ %%EOF\n] ]\nendobj",
      "5 0 obj\n<< /A [ << /B endobj >> ] >> endobj",
  };
  for (const std::string_view object : cases) {
    SCOPED_TRACE(std::string(object));
    EXPECT_EQ(loadFrom(std::string(object) + "\n6 0 obj 1 endobj\n").bytes, object);
  }
  // An array that never closes: the first mark ends the object after all.
  EXPECT_EQ(loadFrom("5 0 obj [1 endobj\n6 0 obj 1 endobj\n").bytes, "5 0 obj [1 endobj");
  // So does a string or bracket that would close only past a stream keyword, in bytes that may
  // be stream data: the cipher would change whether it closes. The keyword need not be
  // delimited for that: where the dictionary cannot be, the cipher takes any "stream" before
  // "endstream" for it, even one in a string that closes in the data.
  const std::pair<std::string_view, std::string_view> intoData[] = {
      {"5 0 obj\n<< /A (x endobj\n<< /Length 3 >>\nstream\nab)\nendstream\nendobj",
       "5 0 obj\n<< /A (x endobj"},
      {"5 0 obj\n[ 1 endobj\n<< /Length 3 >>\nstream\n]]\nendstream\nendobj",
       "5 0 obj\n[ 1 endobj"},
      {"5 0 obj\n<< /A (x >>\nstream\nab) q\nendstream\nendobj\n]\nendobj",
       "5 0 obj\n<< /A (x >>\nstream\nab) q\nendstream\nendobj"},
      {"5 0 obj\n<< /A [ 1 endobj ] >>\nxstream\n[\nendstream\n]\nendobj",
       "5 0 obj\n<< /A [ 1 endobj"},
  };
  for (const auto& [text, object] : intoData) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(loadFrom(std::string(text) + "\n6 0 obj 1 endobj\n").bytes, object);
  }
  // Nor is the word "stream" right after a hexadecimal string a stream keyword: a text object
  // whose string before the word is written anew in hexadecimal reads as it did.
  for (const std::string_view text : {"5 0 obj\n<< /T (a)stream\nendobj\n]\nendobj",
                                      "5 0 obj\n<< /T <61>stream\nendobj\n]\nendobj"}) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(loadFrom(std::string(text) + "\n6 0 obj 1 endobj\n").bytes, text);
  }
  // A string that closes before the word is settled: the dictionary runs on to its end.
  const std::string words =
      "6 0 obj\n<< /T (the word endobj inside) /S (and endstream too) >>\nendobj";
  EXPECT_EQ(loadFrom(words + "\n7 0 obj 1 endobj\n").bytes, words);
}

// The /Length that lets the loader pass over marks in stream data is found as the walker finds
// it: not inside a string, and with blanks before the data start as readers skip them.
TEST(ObjectLoader, StreamDataIsFoundAsTheWalkerFindsIt) {
  const std::string data = "q endobj Q";
  const std::string objects[] = {
      "4 0 obj\n<< /N (/Length 2) /Length 10 >>\nstream\n" + data + "\nendstream\nendobj",
      "4 0 obj\n<< /Length 10 >>\nstream \r\n" + data + "\nendstream\nendobj",
      "4 0 obj\n<< /Length 10 >>\nstream  " + data + "endstream\nendobj",
  };
  for (const std::string& object : objects) {
    SCOPED_TRACE(object);
    EXPECT_EQ(loadFrom(object + "\n5 0 obj 1 endobj\n").bytes, object);
  }
  // Without "endstream" and with a dictionary that cannot be delimited, the cipher takes the
  // object for text: the /Length does not carry it past a mark in what would be data.
  EXPECT_EQ(
      loadFrom("4 0 obj\n<< /Length 10 >x\nstream\n" + data + "\nendobj\n5 0 obj 1 endobj\n").bytes,
      "4 0 obj\n<< /Length 10 >x\nstream\nq endobj");
  // Nor with "endstream": the cipher lays such an object out by the plain rule, here from the
  // "stream" of the first "endstream", and the /Length it writes for that data would put the
  // end elsewhere. The object ends at the first mark.
  const std::string first = "4 0 obj\n<< /Length 30 <41> >\nstream\nq Q\nendstream\nendobj";
  EXPECT_EQ(loadFrom(first + "\n1 0 0 cm\nendstream\nendobj\n5 0 obj 1 endobj\n").bytes, first);
}

// A length object is read as the walker reads it (readHeldLength): the loader passes over the
// data by its number, and so over a mark in the data, exactly where the walker finds a length.
TEST(ObjectLoader, ReadsALengthObjectAsTheWalkerDoes) {
  const std::string data = "q endobj Q";
  const std::string stream = "<< /Length 3 0 R >>\nstream\n" + data + "\nendstream";
  const std::pair<std::string, bool> bodies[] = {
      {"10", true}, {std::string("\0 10", 4), true}, {"(10)", false}};
  for (const auto& [body, passedOver] : bodies) {
    SCOPED_TRACE(body);
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(3, body);
    b.object(4, stream);
    b.xref();
    b.trailer("/Size 5 /Root 1 0 R");
    TempDir dir;
    PdfDocument document;
    ASSERT_EQ(openDocument(document, dir.write("d.pdf", b.finish()).c_str()), 1);
    const Bytes& bytes = document.xref.entries.at(4).bytes;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              passedOver ? "4 0 obj\n" + stream + "\nendobj"
                         : "4 0 obj\n<< /Length 3 0 R >>\nstream\nq endobj");
  }
}

// A misspelt "endstream" whose /Length names an object kept in an object stream: the cipher
// reads lengths only from objects that stand in the file (it takes this object for text), and
// in a protected file that object stream is encrypted. The length does not carry the object
// past a mark in its data; one that stands in the file does.
TEST(ObjectLoader, ALengthInAnObjectStreamLeadsToNoMisspeltEnd) {
  const std::string object = "<< /Length 6 0 R >>\nstream\nq endobj Q\nendstrem\nendobj";
  for (const bool compressed : {true, false}) {
    SCOPED_TRACE(compressed);
    testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(4, object);
    if (compressed) {
      b.objectStream(7, {{6, "10"}});
    } else {
      b.object(6, "10");
    }
    b.xrefStream(8, "/Root 1 0 R");
    TempDir dir;
    PdfDocument document;
    ASSERT_EQ(openDocument(document, dir.write("l.pdf", b.finish()).c_str()), 1);
    const Bytes& bytes = findEntry(document.xref, 4)->bytes;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "4 0 obj\n" + (compressed ? object.substr(0, object.find(" Q")) : object));
  }
}

// A dictionary not followed by its stream keyword: the cipher takes the last "stream" before
// the last "endstream" for the keyword, here the one in a first "endstream", and ciphers what
// follows as data. A "%%EOF" after that data whose first "%" is escaped is no mark inside a
// string only, and whether one is open there turns on the data: the object ends at that mark
// whatever the data holds, so that it reads the same once the data is ciphered. Marks hidden
// earlier in the dictionary's strings, which the cipher rewrites, do not count: the first hidden
// mark in the protected file is the one after the data.
TEST(ObjectLoader, AMarkThatAnEscapeHidesEndsTheObjectAfterStreamData) {
  const std::string tail = "\nendstream\n\\%%EOF";
  const char* const heads[] = {
      "<< /Type /XObject >> x\nendstream\n",
      "<< /Title (a\\%%EOF\n) /Type /XObject >> x\nendstream\n",
      "<< /A (stream) /B (b\\%%EOF ) >> x\nendstream\n",
  };
  for (const std::string_view data : {"q", "(", "(()", "<", "[", "%"}) {
    for (const std::string head : heads) {
      SCOPED_TRACE(head + std::string(data));
      testing::PdfBuilder b;
      b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
      b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
      b.object(4, head + std::string(data) + tail + " (a) ");
      b.object(5, "(five)");
      b.xref();
      b.trailer("/Size 6 /Root 1 0 R");
      TempDir dir;
      PdfDocument document;
      ASSERT_EQ(openDocument(document, dir.write("h.pdf", b.finish()).c_str()), 1);
      const Bytes& bytes = findEntry(document.xref, 4)->bytes;
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
                "4 0 obj\n" + head + std::string(data) + tail);
      const Bytes& next = findEntry(document.xref, 5)->bytes;
      EXPECT_EQ(std::string(next.begin(), next.end()), "5 0 obj\n(five)\nendobj");
    }
  }
  // The same with the backslash as the last byte of a read block (blocks of 1 MiB).
  std::string edge = "4 0 obj\n<< >> x\nendstream\n(";
  edge.append((std::size_t{1} << 20) - 1 - edge.size() - 11, 'x');
  edge += "\nendstream\n\\%%EOF";
  ASSERT_EQ(edge.find('\\'), (std::size_t{1} << 20) - 1);
  EXPECT_EQ(loadFrom(edge + " (a) endobj\n").bytes, edge);
  // Without stream data before it, an escaped mark in a string stays no end.
  const std::string text = "4 0 obj\n<< /Title (50\\%%EOF) >>\nendstream\nendobj";
  EXPECT_EQ(loadFrom(text + "\n5 0 obj 1 endobj\n").bytes, text);
}

// An object never runs past the place where the table puts the next one.
TEST(ObjectLoader, EndsNoLaterThanTheNextObjectsPlace) {
  const std::string text = "1 0 obj << /A (x) >>\n2 0 obj << /B 2 >> endobj\n";
  TempDir dir;
  PdfDocument document;
  ASSERT_TRUE(openInput(document.input, dir.write("o.pdf", text).c_str()));
  ObjectBuffer buffer;
  const std::int64_t next = std::int64_t(text.find("2 0 obj"));
  loadObjectLimited(document, buffer, 0, SIZE_MAX, next);
  EXPECT_EQ(std::string(buffer.bytes.begin(), buffer.bytes.end()), text.substr(0, next));
  EXPECT_EQ(tellInput(document.input), next);
  // Without a place the object runs on to the first mark, as before.
  loadObject(document, buffer, 0);
  EXPECT_EQ(std::string(buffer.bytes.begin(), buffer.bytes.end()), text.substr(0, text.size() - 1));
  // A /Length that puts the data's end inside the next object: what stands there is that
  // object's, so it does not carry this one past its own "endobj".
  const std::string stream = "1 0 obj\n<< /Length 21 >>\nstream\nq endobj\n2 0 obj\n(x) endobj\n";
  ASSERT_TRUE(openInput(document.input, dir.write("s.pdf", stream).c_str()));
  loadObjectLimited(document, buffer, 0, SIZE_MAX, std::int64_t(stream.find("2 0 obj")));
  EXPECT_EQ(std::string(buffer.bytes.begin(), buffer.bytes.end()),
            "1 0 obj\n<< /Length 21 >>\nstream\nq endobj");
}

TEST(ObjectLoader, OffsetsAtOrPastTheEndGiveEmptyLoadedBuffers) {
  EXPECT_EQ(loadFrom("1 0 obj 1 endobj\n", 17).bytes, "");
  EXPECT_EQ(loadFrom("1 0 obj 1 endobj\n", 5000).bytes, "");
  EXPECT_EQ(loadFrom("1 0 obj 1 endobj\n", -5).bytes, "");
}

TEST(ObjectLoader, LoadsAcrossBufferRefills) {
  // The input is read in blocks of 1 MiB.
  constexpr std::size_t kReadBlock = std::size_t{1} << 20;
  // An object far larger than one read block, its mark straddling a block edge.
  std::string big = "1 0 obj\n(";
  big.append(kReadBlock - big.size() - 3, 'x');
  big += ") endobj";
  ASSERT_EQ(big.find("endobj"), kReadBlock - 1);
  EXPECT_EQ(loadFrom(big + "\n").bytes, big);

  // A string's backslash as the last byte of a block: the escaped ")" after it is text, so the
  // "endobj " that follows is still inside the string.
  std::string escaped = "1 0 obj\n(";
  escaped.append(kReadBlock - escaped.size() - 1, 'x');
  escaped += "\\) endobj ) endobj";
  ASSERT_EQ(escaped.find('\\'), kReadBlock - 1);
  EXPECT_EQ(loadFrom(escaped + "\n").bytes, escaped);
}

TEST(ObjectLoader, ByIndexStaysInsideTheTable) {
  TempDir dir;
  PdfDocument document;
  ASSERT_TRUE(openInput(document.input, dir.write("o.pdf", "xx1 0 obj 1 endobj\n").c_str()));
  document.xref.entries.resize(3);
  document.xref.entries[1].offset = 2;
  document.xref.entries[2].offset = 0;  // no object
  ObjectBuffer buffer;
  for (std::int32_t index : {-2, 2, 3, INT32_MAX}) {
    SCOPED_TRACE(index);
    buffer.bytes = {'x'};
    buffer.notLoaded = true;
    loadObjectByIndex(document, buffer, index);
    EXPECT_FALSE(buffer.notLoaded);
    EXPECT_TRUE(buffer.bytes.empty());
  }
  loadObjectByIndex(document, buffer, 1);
  EXPECT_EQ(std::string(buffer.bytes.begin(), buffer.bytes.end()), "1 0 obj 1 endobj");
}

}  // namespace
}  // namespace docseal
