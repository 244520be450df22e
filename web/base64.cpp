#include "web/base64.h"

#include <string_view>
#include <utility>

namespace vendrake {

Text base64Encode(const ByteArray& data) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t n = data.size();
  if (n == 0) return Text();

  // The last group is read as if padded with zero bytes; the output slots those
  // bytes fill are overwritten by "=" below.
  const std::size_t remainder = n % 3;
  const std::size_t groups = (n + 2) / 3;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  ByteString out(groups * 4, '\0');
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t at = g * 3;
    const unsigned b1 = in[at];
    const unsigned b2 = at + 1 < n ? in[at + 1] : 0;
    const unsigned b3 = at + 2 < n ? in[at + 2] : 0;
    char* slot = out.data() + g * 4;
    slot[0] = alphabet[b1 >> 2];
    slot[1] = alphabet[((b1 & 3) << 4) + (b2 >> 4)];
    slot[2] = alphabet[((b2 & 15) << 2) + (b3 >> 6)];
    slot[3] = alphabet[b3 & 63];
  }
  if (remainder == 1) out[out.size() - 2] = '=';
  if (remainder >= 1) out[out.size() - 1] = '=';
  return Text(std::move(out));
}

}  // namespace vendrake
