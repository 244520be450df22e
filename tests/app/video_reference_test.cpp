/*
 * Checks avNumberOfReference against a table of typed text. Plain numbers, av and AV numbers, BV
 * codes and video addresses on the site's hosts yield the av number as text. Everything else
 * yields no value and is used as typed. Each row is converted with gbk before the call, and a
 * result is compared as a view.
 */
#include "app/video_reference.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/codepage.h"
#include "tests/support/text_print.h"

namespace vendrake {
namespace {

// The rows cover trimming spaces and tabs while keeping leading zeros, and av or AV but not Av.
// They cover BV but not bv, with exactly ten code characters. Addresses must be http or https on a
// host ending in the site's domain with no empty label, port or user. The code must follow /video/
// with nothing after it but a slash, query or fragment.
TEST(VideoReference, ReadsTheFormsPeopleCopyAndNothingElse) {
  // The BV rows are the site's published pairs; the conversion of 2^51 - 1 and
  // of 1 was checked with an independent script of the site's algorithm.
  const struct {
    const char* typed;
    // nullopt where the text is not read as a reference.
    std::optional<std::string> number;
  } rows[] = {
      {"170001", "170001"},
      {"  0042\t", "0042"},
      {"av170001", "170001"},
      {"AV2", "2"},
      {"BV17x411w7KC", "170001"},
      {"BV1Q541167Qg", "455017605"},
      {"BV1mK4y1C7Bz", "882584971"},
      {"BV1xx411c7mD", "2"},
      {"BV1mH4y1u7UA", "1054803170"},
      {"BV1JYzhYyE9w", "113560436934837"},
      {"BV1aPPTfmvQq", "2251799813685247"},
      {" BV1xx411c7mQ ", "1"},
      {"https://www.bilibili.com/video/BV17x411w7KC/?p=1", "170001"},
      {"https://www.bilibili.com/video/BV17x411w7KC", "170001"},
      {"http://bilibili.com/video/av170001?t=3", "170001"},
      {"HTTPS://M.Bilibili.COM/video/AV2#reply", "2"},
      {"https://a-1.m.bilibili.com/video/av2", "2"},
      {"https://www.bilibili.com/video/BV1Q541167Qg?spm_id_from=333.1007 中文", "455017605"},
      // Not a reference: the text goes into the address as typed.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1 2", std::nullopt},
      {"-5", std::nullopt},
      {"av", std::nullopt},
      {"Av170001", std::nullopt},
      {"av12x", std::nullopt},
      {"bv17x411w7KC", std::nullopt},
      {"BV27x411w7KC", std::nullopt},
      {"BV17x411w7K", std::nullopt},
      {"BV17x411w7KCC", std::nullopt},
      {"BV17x411w0KC", std::nullopt},  // 0 is not in the alphabet
      {"BV17x411w7KC?p=1", std::nullopt},
      {"中文", std::nullopt},
      {"www.bilibili.com/video/BV17x411w7KC", std::nullopt},
      {"ftp://www.bilibili.com/video/BV17x411w7KC", std::nullopt},
      {"https://www.bilibili.com.evil.example/video/BV17x411w7KC", std::nullopt},
      {"https://notbilibili.com/video/BV17x411w7KC", std::nullopt},
      {"https://.bilibili.com/video/BV17x411w7KC", std::nullopt},
      // Empty host labels, at the front, between two dots, before the site.
      {"https://.www.bilibili.com/video/BV17x411w7KC", std::nullopt},
      {"https://m..www.bilibili.com/video/BV17x411w7KC", std::nullopt},
      {"https://www..bilibili.com/video/BV17x411w7KC", std::nullopt},
      {"https://..bilibili.com/video/BV17x411w7KC", std::nullopt},
      {"https://www.bilibili.com:8080/video/BV17x411w7KC", std::nullopt},
      {"https://user@www.bilibili.com/video/BV17x411w7KC", std::nullopt},
      {"https://www.bilibili.com/list/BV17x411w7KC", std::nullopt},
      {"https://www.bilibili.com/video/BV17x411w7KCx", std::nullopt},
      {"https://www.bilibili.com/video/170001", std::nullopt},
      {"https://www.bilibili.com/video/", std::nullopt},
      {"https://www.bilibili.com", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    const std::optional<Text> number = avNumberOfReference(gbk(row.typed));
    // Presence is asserted first, so the value is compared only when both sides hold one.
    ASSERT_EQ(number.has_value(), row.number.has_value());
    if (number) {
      EXPECT_EQ(number->view(), *row.number);
    }
  }
}

}  // namespace
}  // namespace vendrake
