/*
 * Lower-cases valid UTF-8 text by first decoding all of it to code points and only then mapping
 * each one, so that the final-sigma rule can look at neighbours on both sides. ASCII is mapped
 * directly, and other code points go through towlower_l in a "C.UTF-8" locale, except U+0130 and
 * capital sigma, which need more than a one-to-one mapping.
 */
#include "lowercase.hpp"

#include <locale.h>
#include <wctype.h>

#include <vector>

#include "vessa/utf8.hpp"

namespace vessa_config::detail {
namespace {

locale_t utf8_locale() {
  // Created once on first use; if the locale is unavailable newlocale returns null, and non-ASCII
  // characters then stay unchanged and count as uncased.
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

char32_t simple_lower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 0x20 : cp;
  const locale_t locale = utf8_locale();
  if (locale == static_cast<locale_t>(nullptr)) return cp;
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), locale));
}

bool is_cased(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  const locale_t locale = utf8_locale();
  if (locale == static_cast<locale_t>(nullptr)) return false;
  return ::iswupper_l(static_cast<wint_t>(cp), locale) || ::iswlower_l(static_cast<wint_t>(cp), locale);
}

// Characters that the final-sigma rule looks through: apostrophes, word-inner
// punctuation, modifier letters and combining marks.
bool is_case_ignorable(char32_t cp) {
  switch (cp) {
    case U'\'': case U'.': case U':': case U'^': case U'`': case U'\x00A8': case U'\x00AD':
    case U'\x00AF': case U'\x00B4': case U'\x00B7': case U'\x00B8': case U'\x0387': case U'\x2018':
    case U'\x2019': case U'\x2024': case U'\x2027':
      return true;
    default:
      break;
  }
  return (cp >= 0x02B0 && cp <= 0x036F) || (cp >= 0x0483 && cp <= 0x0489) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
         (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x20D0 && cp <= 0x20FF) ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F);
}

// Σ at the end of a word (a cased letter before it, none after it, looking
// through case-ignorable characters) becomes ς.
bool is_final_sigma(const std::vector<char32_t>& text, std::size_t at) {
  std::size_t i = at;
  bool cased_before = false;
  // Walks left past case-ignorable characters to the nearest other one, so a sigma at the start,
  // or preceded only by ignorable characters, is never final. In ÄΣΑΣ the first Σ has a cased
  // letter after it and becomes σ, while the last has nothing after it and becomes ς.
  while (i > 0) {
    --i;
    if (is_case_ignorable(text[i])) continue;
    cased_before = is_cased(text[i]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t j = at + 1; j < text.size(); ++j) {
    if (is_case_ignorable(text[j])) continue;
    return !is_cased(text[j]);
  }
  return true;
}

}  // namespace

std::string to_lower_full(std::string_view valid_utf8) {
  std::vector<char32_t> cps;
  // Code points never outnumber bytes, so this reserve is enough; the output reserve is only a
  // starting size, since U+0130 grows from two bytes to three.
  cps.reserve(valid_utf8.size());
  for (std::size_t i = 0; i < valid_utf8.size();) {
    const vessa_base::CodePoint cp = vessa_base::decode_utf8_at(valid_utf8, i);
    cps.push_back(cp.value);
    i += cp.length;
  }
  std::string out;
  out.reserve(valid_utf8.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    if (cp == 0x0130) {  // İ lower-cases to i followed by a combining dot above
      vessa_base::append_utf8(out, U'i');
      vessa_base::append_utf8(out, 0x0307);
    } else if (cp == 0x03A3) {
      vessa_base::append_utf8(out, is_final_sigma(cps, i) ? U'\x03C2' : U'\x03C3');
    } else {
      vessa_base::append_utf8(out, simple_lower(cp));
    }
  }
  return out;
}

}  // namespace vessa_config::detail
