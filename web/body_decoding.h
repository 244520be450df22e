#pragma once

// Undoes the content codings of a reply body as its pieces arrive, and tells
// whether each coding's stream came to its end: a compressed body cut short
// (its length header matching what was sent) decodes to a plausible start, and
// only the missing end of the stream shows that it is not the whole reply.
//
//   BodyDecoder decoder;
//   if (!decoder.start("gzip")) fail();               // a coding not decoded here
//   for (std::string_view piece : pieces) {
//     if (!decoder.write(piece, append)) fail();      // corrupt, or append refused
//   }
//   if (!decoder.ended()) fail();                     // the stream was cut

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vendrake {

// Takes a piece of decoded output; false stops the decoding.
using DecodedSink = std::function<bool(std::string_view)>;

class BodyDecoder {
 public:
  class Stage;

  BodyDecoder();
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  // A Content-Encoding value: codings in the order the server applied them,
  // ASCII case ignored, "identity" and empty items meaning nothing. False when
  // one of them is not decoded here (see decodedEncodings).
  bool start(std::string_view contentEncoding);
  // Decodes one piece of the body into out, in pieces of at most 64 KiB; false
  // when the data is corrupt, follows the end of its stream, or out said stop.
  bool write(std::string_view piece, const DecodedSink& out);
  // Every coding's stream reached its end. A body of no bytes holds no stream
  // to cut and counts as whole.
  bool ended() const;

 private:
  bool pass(std::size_t stage, std::string_view piece, const DecodedSink& out);

  std::vector<std::unique_ptr<Stage>> stages_;  // in the order they undo the codings
  bool written_ = false;
};

// The encodings this build decodes, as an Accept-Encoding value ("deflate,
// gzip, br, zstd" or fewer, never fewer than deflate and gzip).
std::string decodedEncodings();

}  // namespace vendrake
