/*
 * Undoes a Content-Encoding list by chaining one decoder stage per coding (zlib for gzip and
 * deflate, optionally brotli and zstd). start builds the chain in reverse order of application.
 * write hands each body piece to the first stage, whose sink is pass for the next stage, and the
 * last sink is the caller's out. Every stage decodes through its own fixed buffer, so data moves
 * on in pieces of at most that size. ended asks every stage whether its stream reached its end.
 */
#include "web/body_decoding.h"

#include <zlib.h>

#include <array>

#ifdef VENDRAKE_HAVE_BROTLI_DECODER
#include <brotli/decode.h>
#endif
#ifdef VENDRAKE_HAVE_ZSTD_DECODER
#include <zstd.h>
#endif

#include "runtime/ascii.h"

namespace vendrake {

// 64 << 10 = 65536 bytes per stage buffer.
constexpr std::size_t kOutputPiece = std::size_t{64} << 10;

class BodyDecoder::Stage {
 public:
  virtual ~Stage() = default;
  virtual bool write(std::string_view in, const DecodedSink& out) = 0;
  virtual bool ended() const = 0;

 protected:
  // Reused on every decoder call; a sink must take the bytes before returning, because the next
  // round overwrites them.
  std::array<char, kOutputPiece> buffer_;
};

namespace {

// gzip, and deflate in its zlib wrapper or, as some servers send it, bare.
class ZlibStage : public BodyDecoder::Stage {
 public:
  explicit ZlibStage(bool gzip) : gzip_(gzip) {}
  ~ZlibStage() override {
    if (initialized_) inflateEnd(&stream_);
  }

  bool write(std::string_view in, const DecodedSink& out) override {
    if (!initialized_) {
      // The form of deflate shows in its first two bytes.
      pending_.append(in);
      // Deflate gathers at least two bytes before choosing its form, so a one-byte first piece
      // waits in pending_. Gzip starts at once.
      if (!gzip_ && pending_.size() < 2) return true;
      if (!initialize()) return false;
      // Moving pending_ out empties it. The local copy keeps the bytes alive while stream_ points
      // into them.
      const std::string first = std::move(pending_);
      return inflateAll(first, out);
    }
    return inflateAll(in, out);
  }
  bool ended() const override { return ended_; }

 private:
  bool initialize() {
    // 15 + 16 makes zlib expect a gzip header. 15 means the zlib wrapper, and -15 means bare
    // deflate.
    int windowBits = 15 + 16;
    if (!gzip_) {
      const auto b0 = static_cast<unsigned char>(pending_[0]);
      const auto b1 = static_cast<unsigned char>(pending_[1]);
      // The zlib header test: the low nibble is the deflate method, and the two bytes as one
      // number divide by 31. For 0x78 0x9C, 0x789C = 30876 = 31 * 996, so the body is wrapped.
      const bool wrapped = (b0 & 0x0f) == Z_DEFLATED && ((b0 << 8) | b1) % 31 == 0;
      windowBits = wrapped ? 15 : -15;
    }
    initialized_ = inflateInit2(&stream_, windowBits) == Z_OK;
    return initialized_;
  }

  bool inflateAll(std::string_view in, const DecodedSink& out) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream_.avail_in = static_cast<uInt>(in.size());
    for (;;) {
      // Input left after a stream's end is read as a further gzip member; for deflate it fails the
      // write.
      if (ended_) {
        if (stream_.avail_in == 0) return true;
        // Members of a gzip body may follow one another; nothing follows the
        // end of a deflate stream.
        if (!gzip_ || inflateReset(&stream_) != Z_OK) return false;
        ended_ = false;
      }
      stream_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
      stream_.avail_out = static_cast<uInt>(buffer_.size());
      const int result = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = buffer_.size() - stream_.avail_out;
      if (produced > 0 && !out(std::string_view(buffer_.data(), produced))) return false;
      if (result == Z_STREAM_END) {
        ended_ = true;
        continue;
      }
      if (result == Z_BUF_ERROR) return true;  // all input taken, all output given
      if (result != Z_OK) return false;
      // Input used up with room still in the buffer means inflate gave all it could. A full buffer
      // loops again for output still held back.
      if (stream_.avail_in == 0 && stream_.avail_out != 0) return true;
    }
  }

  const bool gzip_;
  bool initialized_ = false;
  bool ended_ = false;
  std::string pending_;
  z_stream stream_{};
};

#ifdef VENDRAKE_HAVE_BROTLI_DECODER
class BrotliStage : public BodyDecoder::Stage {
 public:
  BrotliStage() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliStage() override {
    if (state_ != nullptr) BrotliDecoderDestroyInstance(state_);
  }

  bool write(std::string_view in, const DecodedSink& out) override {
    // Bytes after the end of the stream, or a decoder that could not be created, fail the write.
    if (state_ == nullptr || (ended_ && !in.empty())) return false;
    auto next = reinterpret_cast<const uint8_t*>(in.data());
    std::size_t available = in.size();
    for (;;) {
      auto output = reinterpret_cast<uint8_t*>(buffer_.data());
      std::size_t room = buffer_.size();
      const BrotliDecoderResult result =
          BrotliDecoderDecompressStream(state_, &available, &next, &room, &output, nullptr);
      const std::size_t produced = buffer_.size() - room;
      if (produced > 0 && !out(std::string_view(buffer_.data(), produced))) return false;
      if (result == BROTLI_DECODER_RESULT_SUCCESS) {
        ended_ = true;
        // A stream that ends with input still unread counts as trailing data and fails.
        return available == 0;
      }
      if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return true;
      // NEEDS_MORE_OUTPUT loops with a fresh buffer; any other result is an error.
      if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return false;
    }
  }
  bool ended() const override { return ended_; }

 private:
  BrotliDecoderState* state_;
  bool ended_ = false;
};
#endif

#ifdef VENDRAKE_HAVE_ZSTD_DECODER
class ZstdStage : public BodyDecoder::Stage {
 public:
  ZstdStage() : stream_(ZSTD_createDStream()) {}
  ~ZstdStage() override { ZSTD_freeDStream(stream_); }

  // Frames may follow one another; the body ends whole at the end of one.
  bool write(std::string_view in, const DecodedSink& out) override {
    if (stream_ == nullptr) return false;
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    for (;;) {
      ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
      const std::size_t result = ZSTD_decompressStream(stream_, &output, &input);
      if (ZSTD_isError(result)) return false;
      if (output.pos > 0 && !out(std::string_view(buffer_.data(), output.pos))) return false;
      // A result of 0 means a frame finished and was flushed. A later call that starts another
      // frame sets ended_ back to false.
      ended_ = result == 0;
      if (input.pos == input.size && output.pos < output.size) return true;
    }
  }
  bool ended() const override { return ended_; }

 private:
  ZSTD_DStream* stream_;
  bool ended_ = false;
};
#endif

// Returns null for a coding this build does not decode, which makes start fail. x-gzip is treated
// as gzip.
std::unique_ptr<BodyDecoder::Stage> stageFor(std::string_view coding) {
  if (equalsIgnoringAsciiCase(coding, "gzip") || equalsIgnoringAsciiCase(coding, "x-gzip")) {
    return std::make_unique<ZlibStage>(true);
  }
  if (equalsIgnoringAsciiCase(coding, "deflate")) return std::make_unique<ZlibStage>(false);
#ifdef VENDRAKE_HAVE_BROTLI_DECODER
  if (equalsIgnoringAsciiCase(coding, "br")) return std::make_unique<BrotliStage>();
#endif
#ifdef VENDRAKE_HAVE_ZSTD_DECODER
  if (equalsIgnoringAsciiCase(coding, "zstd")) return std::make_unique<ZstdStage>();
#endif
  return nullptr;
}

}  // namespace

BodyDecoder::BodyDecoder() = default;
BodyDecoder::~BodyDecoder() = default;

// Resets any earlier chain. For example, "gzip, br" yields stages [br, gzip], and "gzip, ,
// identity" yields one gzip stage.
bool BodyDecoder::start(std::string_view contentEncoding) {
  stages_.clear();
  written_ = false;
  while (!contentEncoding.empty()) {
    const std::size_t comma = contentEncoding.find(',');
    const std::string_view coding = trimAsciiBlanks(contentEncoding.substr(0, comma));
    contentEncoding =
        comma == std::string_view::npos ? std::string_view() : contentEncoding.substr(comma + 1);
    if (coding.empty() || equalsIgnoringAsciiCase(coding, "identity")) continue;
    std::unique_ptr<Stage> stage = stageFor(coding);
    if (stage == nullptr) return false;
    // The last coding applied is the first to undo.
    stages_.insert(stages_.begin(), std::move(stage));
  }
  return true;
}

bool BodyDecoder::write(std::string_view piece, const DecodedSink& out) {
  // Empty pieces leave written_ false, so a body made only of empty pieces counts as ended.
  if (piece.empty()) return true;
  written_ = true;
  return pass(0, piece, out);
}

bool BodyDecoder::pass(std::size_t stage, std::string_view piece, const DecodedSink& out) {
  if (stage == stages_.size()) return out(piece);
  return stages_[stage]->write(
      piece, [&](std::string_view decoded) { return pass(stage + 1, decoded, out); });
}

bool BodyDecoder::ended() const {
  // With no stages and data written, the loop finds nothing unfinished and returns true.
  if (!written_) return true;
  for (const auto& stage : stages_) {
    if (!stage->ended()) return false;
  }
  return true;
}

std::string decodedEncodings() {
  std::string encodings = "deflate, gzip";
#ifdef VENDRAKE_HAVE_BROTLI_DECODER
  encodings += ", br";
#endif
#ifdef VENDRAKE_HAVE_ZSTD_DECODER
  encodings += ", zstd";
#endif
  return encodings;
}

}  // namespace vendrake
