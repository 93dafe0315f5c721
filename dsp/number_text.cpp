#include "dsp/number_text.h"

#include <cstring>

namespace kelbrin::numtext {
namespace {

// Appends to a fixed buffer and drops what does not fit.
class Writer {
 public:
  Writer(char* out, size_t size) : out_(out), room_(size - 1) {}
  void Put(char c) {
    if (length_ < room_) out_[length_++] = c;
  }
  void Put(const char* text) {
    while (*text) Put(*text++);
  }
  size_t Finish() {
    out_[length_] = '\0';
    return length_;
  }

 private:
  char* out_;
  size_t room_;
  size_t length_ = 0;
};

// Decimal digits of an unsigned 64-bit value, most significant first.
void PutDecimal(Writer& w, uint64_t v) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) w.Put(digits[--n]);
}

// Decimal digits of m * 2^shift (m < 2^53, shift <= 971): the integer part
// of a double at or above 2^53, up to 309 digits. Held as 32-bit words,
// least significant first, and divided by 10^9 until nothing is left.
void PutBigDecimal(Writer& w, uint64_t m, int shift) {
  constexpr int kWords = 34;  // 53 + 971 bits, and one to spare
  uint32_t words[kWords] = {};
  const int whole = shift / 32;
  const int bits = shift % 32;
  // m << bits spans at most three words.
  const uint64_t low = m << bits;
  const uint64_t high = bits ? m >> (64 - bits) : 0;
  words[whole] = uint32_t(low);
  words[whole + 1] = uint32_t(low >> 32);
  words[whole + 2] = uint32_t(high);
  int used = whole + 3;
  while (used > 0 && words[used - 1] == 0) --used;

  uint32_t chunks[kWords + 2];  // base 10^9, least significant first
  int count = 0;
  while (used > 0) {
    uint64_t rest = 0;
    for (int i = used - 1; i >= 0; --i) {
      const uint64_t part = (rest << 32) | words[i];
      words[i] = uint32_t(part / 1000000000u);
      rest = part % 1000000000u;
    }
    chunks[count++] = uint32_t(rest);
    while (used > 0 && words[used - 1] == 0) --used;
  }
  PutDecimal(w, chunks[count - 1]);
  for (int i = count - 2; i >= 0; --i) {
    char digits[9];
    uint32_t c = chunks[i];
    for (int k = 8; k >= 0; --k) {
      digits[k] = char('0' + c % 10);
      c /= 10;
    }
    for (const char d : digits) w.Put(d);
  }
}

}  // namespace

size_t WriteInteger(char* out, size_t size, int64_t value) {
  Writer w(out, size);
  uint64_t magnitude = uint64_t(value);
  if (value < 0) {
    w.Put('-');
    magnitude = 0 - magnitude;  // also right for the most negative value
  }
  PutDecimal(w, magnitude);
  return w.Finish();
}

size_t WriteFixed2(char* out, size_t size, double value, const char* suffix) {
  Writer w(out, size);
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = bits >> 63;
  const int biased = int((bits >> 52) & 0x7ff);
  const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);

  if (biased == 0x7ff) {
    if (negative) w.Put('-');
    w.Put(fraction ? "nan" : "inf");
    w.Put(suffix);
    return w.Finish();
  }
  if (negative) w.Put('-');
  // |value| = m * 2^e exactly.
  const uint64_t m = biased ? fraction | (uint64_t(1) << 52) : fraction;
  const int e = biased ? biased - 1075 : -1074;

  if (e >= 0) {
    PutBigDecimal(w, m, e);
    w.Put(".00");
  } else {
    // Hundredths: round(m * 100 / 2^s), ties to even; m * 100 < 2^60.
    const int s = -e;
    const uint64_t scaled = m * 100;
    uint64_t q = s < 64 ? scaled >> s : 0;
    if (s <= 60) {  // otherwise scaled < 2^60 <= half, and q stays 0
      const uint64_t rest = scaled - (q << s);
      const uint64_t half = uint64_t(1) << (s - 1);
      if (rest > half || (rest == half && (q & 1))) ++q;
    }
    PutDecimal(w, q / 100);
    w.Put('.');
    w.Put(char('0' + q / 10 % 10));
    w.Put(char('0' + q % 10));
  }
  w.Put(suffix);
  return w.Finish();
}

}  // namespace kelbrin::numtext
