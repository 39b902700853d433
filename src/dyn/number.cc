#include "dyn/number.h"

#include <mpfr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace zv {

struct BigNumber::Rep {
  explicit Rep(mpfr_prec_t precision) { mpfr_init2(value, precision); }
  ~Rep() { mpfr_clear(value); }
  Rep(const Rep&) = delete;
  Rep& operator=(const Rep&) = delete;

  mpfr_t value;
  // Made from a double: printed with the shortest text that reads back as
  // the same double.
  bool from_double = false;
  // Parsed from text with few significant digits: those digits (no leading
  // or trailing zeros) and the exponent E of 0.DIGITS x 10^E. They are the
  // shortest text at this precision, so printing needs no search.
  std::string digits;
  long decimal_exponent = 0;
};

namespace {

// Numbers whose binary exponent lies beyond this bound are refused when
// parsed: their plain decimal text (the only text form the wire allows)
// would run to millions of digits, so a short input could demand an
// unbounded amount of memory when printed.
constexpr long kMaxBinaryExponent = 1L << 20;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal text: optional sign, digits with an optional fraction (at least
// one digit in all), optional exponent. MPFR's own reader also accepts hex,
// "@nan@" and other forms this model must refuse, hence the check first.
bool IsDecimalText(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// "Inf", "Infinity" in any letter case, with an optional sign: the sign
// (+1 or -1), or 0 when `s` is no infinity.
int InfinitySign(std::string_view s) {
  int sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
  }
  auto equals_folded = [](std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower[i]) return false;
    }
    return true;
  };
  return equals_folded(s, "inf") || equals_folded(s, "infinity") ? sign : 0;
}

// Below this many significant digits, distinct decimals lie much further
// apart than the rounding interval of a kParsePrecisionBits number (about
// 154 digits), so the digits of the text are the shortest that identify it.
constexpr size_t kExactTextDigits = 140;

// Integer literals this short fit an int64 and need no MPFR parsing.
constexpr size_t kFastIntegerDigits = 18;

// The significant digits and decimal exponent (value = 0.DIGITS x 10^E) of
// text that IsDecimalText accepted. Exponents are clamped far beyond any
// number the parser accepts, so the arithmetic cannot overflow.
void SignificantDigits(std::string_view s, std::string* digits, long* exponent) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  long point = 0;  // digits before the decimal point, after leading zeros
  bool leading = true;
  bool fraction = false;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      fraction = true;
      continue;
    }
    if (leading && s[i] == '0') {
      if (fraction) --point;
      continue;
    }
    leading = false;
    digits->push_back(s[i]);
    if (!fraction) ++point;
  }
  long exp = 0;
  if (i < s.size()) {
    ++i;
    bool negative = s[i] == '-';
    if (s[i] == '+' || s[i] == '-') ++i;
    for (; i < s.size(); ++i) exp = std::min(exp * 10 + (s[i] - '0'), 1000000000000L);
    if (negative) exp = -exp;
  }
  while (!digits->empty() && digits->back() == '0') digits->pop_back();
  *exponent = point + exp;
}

// D x 10^k for a mantissa D of at most 19 digits and |k| <= 19 is one exact
// or one correctly rounded MPFR operation: the same number MPFR's reader
// would give, far faster. False when the text is outside that range.
bool ParseShortDecimal(const std::string& digits, long exponent, bool negative, mpfr_t out) {
  constexpr int kMaxDigits = 19;  // 10^19 < 2^64
  const long k = exponent - static_cast<long>(digits.size());
  if (digits.size() > kMaxDigits || k < -kMaxDigits || k > kMaxDigits) return false;
  uint64_t mantissa = 0;
  for (char c : digits) mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
  uint64_t scale = 1;
  for (long i = 0; i < (k < 0 ? -k : k); ++i) scale *= 10;
  mpfr_set_uj(out, mantissa, MPFR_RNDN);
  if (k >= 0) {
    mpfr_mul_ui(out, out, scale, MPFR_RNDN);  // below 10^38: exact
  } else {
    mpfr_div_ui(out, out, scale, MPFR_RNDN);
  }
  if (negative) mpfr_neg(out, out, MPFR_RNDN);
  return true;
}

std::optional<int64_t> ShortInteger(std::string_view s) {
  size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  if (s.size() == i || s.size() - i > kFastIntegerDigits) return std::nullopt;
  int64_t v = 0;
  for (size_t k = i; k < s.size(); ++k) {
    if (!IsDigit(s[k])) return std::nullopt;
    v = v * 10 + (s[k] - '0');
  }
  return i == 1 ? -v : v;
}

// Places the decimal point into MPFR's digit string: `digits` (no sign,
// no trailing zeros) times 10^(exp - digits.size()).
std::string PlainDecimal(bool negative, const std::string& digits, long exp) {
  std::string out = negative ? "-" : "";
  const long len = static_cast<long>(digits.size());
  if (exp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp), '0');
    out += digits;
  } else if (exp >= len) {
    out += digits;
    out.append(static_cast<size_t>(exp - len), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exp));
    out += '.';
    out += digits.substr(static_cast<size_t>(exp));
  }
  return out;
}

}  // namespace

BigNumber::BigNumber() {
  static const std::shared_ptr<const Rep>* const zero = [] {
    auto rep = std::make_shared<Rep>(64);
    mpfr_set_zero(rep->value, 1);
    return new std::shared_ptr<const Rep>(std::move(rep));
  }();
  rep_ = *zero;
}

BigNumber::BigNumber(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

BigNumber BigNumber::FromInt64(int64_t v) {
  auto rep = std::make_shared<Rep>(64);
  mpfr_set_sj(rep->value, v, MPFR_RNDN);
  return BigNumber(std::move(rep));
}

BigNumber BigNumber::FromUint64(uint64_t v) {
  auto rep = std::make_shared<Rep>(64);
  mpfr_set_uj(rep->value, v, MPFR_RNDN);
  return BigNumber(std::move(rep));
}

Result<BigNumber> BigNumber::FromDouble(double v) {
  if (std::isnan(v)) return Status::Error("NaN is not a number");
  auto rep = std::make_shared<Rep>(53);
  // Negative zero is zero: the model has one zero.
  mpfr_set_d(rep->value, v == 0 ? 0.0 : v, MPFR_RNDN);
  rep->from_double = true;
  return BigNumber(std::move(rep));
}

BigNumber BigNumber::PositiveInfinity() {
  auto rep = std::make_shared<Rep>(53);
  mpfr_set_inf(rep->value, 1);
  return BigNumber(std::move(rep));
}

BigNumber BigNumber::NegativeInfinity() {
  auto rep = std::make_shared<Rep>(53);
  mpfr_set_inf(rep->value, -1);
  return BigNumber(std::move(rep));
}

Result<BigNumber> BigNumber::Parse(std::string_view text, bool allow_infinity) {
  if (allow_infinity) {
    int sign = InfinitySign(text);
    if (sign != 0) return sign > 0 ? PositiveInfinity() : NegativeInfinity();
  }
  if (auto small = ShortInteger(text)) return FromInt64(*small);
  if (!IsDecimalText(text)) return Status::Error("a number is required");
  auto rep = std::make_shared<Rep>(kParsePrecisionBits);
  SignificantDigits(text, &rep->digits, &rep->decimal_exponent);
  const bool negative = text[0] == '-';
  if (rep->digits.empty()) {
    mpfr_set_zero(rep->value, 1);
    return BigNumber(std::move(rep));
  }
  if (!ParseShortDecimal(rep->digits, rep->decimal_exponent, negative, rep->value)) {
    std::string copy(text);  // MPFR wants a terminated string
    char* end = nullptr;
    mpfr_clear_flags();
    mpfr_strtofr(rep->value, copy.c_str(), &end, 10, MPFR_RNDN);
    if (end != copy.c_str() + copy.size() || mpfr_overflow_p() || mpfr_underflow_p() ||
        !mpfr_number_p(rep->value) || mpfr_zero_p(rep->value) ||
        std::labs(mpfr_get_exp(rep->value)) > kMaxBinaryExponent) {
      return Status::Error("a number is required");
    }
  }
  if (rep->digits.size() > kExactTextDigits) rep->digits.clear();
  return BigNumber(std::move(rep));
}

bool BigNumber::IsInfinity() const { return mpfr_inf_p(rep_->value) != 0; }
bool BigNumber::IsPositiveInfinity() const {
  return IsInfinity() && mpfr_sgn(rep_->value) > 0;
}
bool BigNumber::IsNegativeInfinity() const {
  return IsInfinity() && mpfr_sgn(rep_->value) < 0;
}

bool BigNumber::IsInteger() const { return mpfr_integer_p(rep_->value) != 0; }

std::optional<int64_t> BigNumber::ToInt64() const {
  if (!IsInteger() || !mpfr_fits_intmax_p(rep_->value, MPFR_RNDN)) return std::nullopt;
  return static_cast<int64_t>(mpfr_get_sj(rep_->value, MPFR_RNDN));
}

std::optional<uint64_t> BigNumber::ToUint64() const {
  if (!IsInteger() || mpfr_sgn(rep_->value) < 0 ||
      !mpfr_fits_uintmax_p(rep_->value, MPFR_RNDN)) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(mpfr_get_uj(rep_->value, MPFR_RNDN));
}

std::optional<double> BigNumber::ToExactDouble() const {
  if (IsInfinity()) {
    return mpfr_sgn(rep_->value) > 0 ? std::numeric_limits<double>::infinity()
                                     : -std::numeric_limits<double>::infinity();
  }
  double d = mpfr_get_d(rep_->value, MPFR_RNDN);
  if (std::isinf(d) || mpfr_cmp_d(rep_->value, d) != 0) return std::nullopt;
  return d;
}

double BigNumber::ToDouble() const { return mpfr_get_d(rep_->value, MPFR_RNDN); }

int BigNumber::PrecisionBits() const {
  return static_cast<int>(mpfr_get_prec(rep_->value));
}

std::string BigNumber::ToString() const {
  const mpfr_t& x = rep_->value;
  if (mpfr_inf_p(x)) return mpfr_sgn(x) > 0 ? "+Inf" : "-Inf";
  if (mpfr_zero_p(x)) return "0";
  if (auto i = ToInt64()) return std::to_string(*i);
  if (!rep_->digits.empty()) {
    return PlainDecimal(mpfr_sgn(x) < 0, rep_->digits, rep_->decimal_exponent);
  }
  if (auto u = ToUint64()) return std::to_string(*u);  // 64-bit precision: every digit counts
  if (rep_->from_double) {
    // The shortest fixed-notation text that reads back as this double.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, mpfr_get_d(x, MPFR_RNDN),
                                   std::chars_format::fixed);
    if (ec == std::errc()) return std::string(buf, end);
  }
  // The fewest significant digits that read back (at this number's own
  // precision) as exactly this number.
  const mpfr_prec_t precision = mpfr_get_prec(x);
  const size_t max_digits = mpfr_get_str_ndigits(10, precision);
  mpfr_t back;
  mpfr_init2(back, precision);
  std::string digits;
  mpfr_exp_t exp = 0;
  for (size_t n = 1; n <= max_digits; ++n) {
    char* text = mpfr_get_str(nullptr, &exp, 10, n, x, MPFR_RNDN);
    digits = text;
    mpfr_free_str(text);
    std::string candidate = "0." + digits.substr(digits[0] == '-' ? 1 : 0) + "e" +
                            std::to_string(exp);
    mpfr_strtofr(back, candidate.c_str(), nullptr, 10, MPFR_RNDN);
    if (mpfr_sgn(x) < 0) mpfr_neg(back, back, MPFR_RNDN);
    if (mpfr_equal_p(back, x)) break;
  }
  mpfr_clear(back);
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.erase(0, 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return PlainDecimal(negative, std::move(digits), exp);
}

int BigNumber::Compare(const BigNumber& other) const {
  int c = mpfr_cmp(rep_->value, other.rep_->value);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace zv
