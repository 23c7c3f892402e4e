// vnt_exact_var(HUGEINT) and vnt_exact_std(HUGEINT) -> DOUBLE: a group's sample variance and deviation (n - 1
// degrees of freedom) of integers, correctly rounded. DuckDB's var_samp and stddev_samp take each value as a
// double and update a running mean: for values past 2^53 close together (epoch nanoseconds) they lose most
// digits, for 2^62 and 2^62 - 1 all of them. Here the count, the sum and the sum of squares are exact integers,
// the variance is (n*Q - S^2) / (n(n-1)) worked out exactly, and the result is rounded once. The values come from
// int64 or uint64 columns (below 2^64 in size). Fewer than two values give NULL.
#include "frame/engine_internal.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdint>

namespace vantoracore::detail {

namespace {

// An unsigned integer of up to 640 bits, little-endian limbs: enough for n*Q (256 bits) shifted by a double's
// exponent in the comparisons below.
struct Big {
    static constexpr int kLimbs = 10;
    uint64_t w[kLimbs] = {};

    static Big of(unsigned __int128 v) {
        Big b;
        b.w[0] = static_cast<uint64_t>(v);
        b.w[1] = static_cast<uint64_t>(v >> 64);
        return b;
    }
    bool zero() const {
        for (uint64_t x : w)
            if (x) return false;
        return true;
    }
    int bits() const {
        for (int i = kLimbs - 1; i >= 0; --i)
            if (w[i]) return 64 * i + (64 - __builtin_clzll(w[i]));
        return 0;
    }
};

int compare(const Big& a, const Big& b) {
    for (int i = Big::kLimbs - 1; i >= 0; --i)
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
    return 0;
}

int used_limbs(const Big& a) {
    int n = Big::kLimbs;
    while (n > 0 && !a.w[n - 1]) --n;
    return n;
}

Big multiply(const Big& a, const Big& b) {
    Big out;
    const int la = used_limbs(a), lb = used_limbs(b);
    for (int i = 0; i < la; ++i) {
        if (!a.w[i]) continue;
        unsigned __int128 carry = 0;
        int j = 0;
        for (; j < lb && i + j < Big::kLimbs; ++j) {
            const unsigned __int128 t = static_cast<unsigned __int128>(a.w[i]) * b.w[j] + out.w[i + j] + carry;
            out.w[i + j] = static_cast<uint64_t>(t);
            carry = t >> 64;
        }
        for (; carry && i + j < Big::kLimbs; ++j) {
            const unsigned __int128 t = static_cast<unsigned __int128>(out.w[i + j]) + carry;
            out.w[i + j] = static_cast<uint64_t>(t);
            carry = t >> 64;
        }
    }
    return out;
}

Big subtract(const Big& a, const Big& b) {  // a >= b
    Big out;
    uint64_t borrow = 0;
    for (int i = 0; i < Big::kLimbs; ++i) {
        const unsigned __int128 t = static_cast<unsigned __int128>(a.w[i]) - b.w[i] - borrow;
        out.w[i] = static_cast<uint64_t>(t);
        borrow = static_cast<uint64_t>(t >> 64) ? 1 : 0;
    }
    return out;
}

Big shifted_left(const Big& a, int s) {  // the callers keep the result within the limbs
    Big out;
    const int limbs = s / 64, bits = s % 64;
    for (int i = Big::kLimbs - 1; i >= limbs; --i) {
        uint64_t v = a.w[i - limbs] << bits;
        if (bits && i - limbs - 1 >= 0) v |= a.w[i - limbs - 1] >> (64 - bits);
        out.w[i] = v;
    }
    return out;
}

double to_double(const Big& a) {  // within an ulp or so: only a first guess
    const int n = a.bits();
    if (n <= 64) return static_cast<double>(a.w[0]);
    const int s = n - 64;
    const int limbs = s / 64, bits = s % 64;
    uint64_t top = a.w[limbs] >> bits;
    if (bits) top |= a.w[limbs + 1] << (64 - bits);
    return std::ldexp(static_cast<double>(top), s);
}

long double to_long_double(const Big& a) {  // the top 64 bits, cut: within 2^-63 of a, relatively
    const int n = a.bits();
    if (n <= 64) return static_cast<long double>(a.w[0]);
    const int s = n - 64;
    const int limbs = s / 64, bits = s % 64;
    uint64_t top = a.w[limbs] >> bits;
    if (bits) top |= a.w[limbs + 1] << (64 - bits);
    return std::ldexp(static_cast<long double>(top), s);
}

// -1, 0 or 1 as num * 2^shift is below, at or above (2m + 1)^power * den * 2^(power * (e - 1)), where x = m * 2^e
// (m odd or even, 53 bits) is a positive double: the exact value against the midpoint above x, for the ratio
// num / den (power 1) or its square root (power 2).
int against_midpoint_above(const Big& num, const Big& den, double x, int power) {
    int exp = 0;
    const double f = std::frexp(x, &exp);               // x = f * 2^exp, f in [0.5, 1)
    const auto m = static_cast<uint64_t>(std::ldexp(f, 53));  // x = m * 2^(exp - 53)
    const Big mid = Big::of(2 * static_cast<unsigned __int128>(m) + 1);
    Big rhs = multiply(power == 2 ? multiply(mid, mid) : mid, den);
    const int scale = power * (exp - 53 - 1);
    Big lhs = num;
    if (scale >= 0) rhs = shifted_left(rhs, scale);
    else lhs = shifted_left(lhs, -scale);
    return compare(lhs, rhs);
}

// The double nearest the exact value (ties to the even one), from a guess within a few ulps of it.
double correctly_rounded(const Big& num, const Big& den, double guess, int power) {
    double x = guess;
    for (int step = 0; step < 64; ++step) {
        const int above = against_midpoint_above(num, den, x, power);
        uint64_t bits_x;
        std::memcpy(&bits_x, &x, sizeof x);
        if (above > 0 || (above == 0 && (bits_x & 1))) {
            x = std::nextafter(x, INFINITY);
            continue;
        }
        const double below = std::nextafter(x, 0.0);
        if (below > 0) {
            const int at_lower = against_midpoint_above(num, den, below, power);
            if (at_lower < 0 || (at_lower == 0 && (bits_x & 1))) {
                x = below;
                continue;
            }
        }
        break;
    }
    return x;
}

// `approx` (a long double within 2^-60 of the exact value in relative terms: the callers' are within about 2^-62)
// when both ends of that interval round to the same double: then it is the correctly rounded value, and the
// exact comparisons are not needed. So for all but about one value in 128; near a midpoint between two doubles
// the caller compares exactly.
bool settles(long double approx, double& out) {
    const double d = static_cast<double>(approx);
    if (!(d > 0) || !std::isfinite(d)) return false;
    const long double err = approx * 0x1p-60L;
    const long double below = (static_cast<long double>(d) + std::nextafter(d, 0.0)) / 2;
    const long double above = (static_cast<long double>(d) + std::nextafter(d, INFINITY)) / 2;
    if (!(approx - err > below && approx + err < above)) return false;
    out = d;
    return true;
}

// settles() by the long double's bits, for the z-score's every row: with a 64-bit mantissa the 11 bits a double
// drops say how far `approx` lies from the midpoint between its two doubles (0x400 of them); 2^-60 of its value
// is at most 16 of their units. False (the caller goes on to settles()) where unsure or without that format.
bool clear_of_midpoints(long double approx, double& out) {
#if defined(__x86_64__) && LDBL_MANT_DIG == 64
    uint64_t m = 0;
    std::memcpy(&m, &approx, sizeof m);
    const unsigned dropped = static_cast<unsigned>(m & 0x7ff);
    if (dropped > 0x400 - 20 && dropped < 0x400 + 20) return false;
    const double d = static_cast<double>(approx);
    if (!(d > 0) || !std::isfinite(d) || d < 0x1p-1000) return false;
    out = d;
    return true;
#else
    (void)approx;
    (void)out;
    return false;
#endif
}

// num / den (power 1) or its square root (power 2), correctly rounded; num and den above zero.
double rounded_ratio(const Big& num, const Big& den, int power) {
    long double r = to_long_double(num) / to_long_double(den);
    if (power == 2) r = std::sqrt(r);
    double out = 0.0;
    if (settles(r, out)) return out;
    const double guess = static_cast<double>(r);
    return correctly_rounded(num, den, guess > 0 ? guess : to_double(num) / to_double(den), power);
}

// The sample variance (or its root) of n >= 2 values whose sum is `sum` and sum of squares `q`, rounded once.
double spread(bool root, uint64_t n, __int128 sum, const Big& q) {
    const unsigned __int128 sum_mag = static_cast<unsigned __int128>(sum < 0 ? -sum : sum);
    const Big total = Big::of(sum_mag);
    // n*Q >= S^2 (Cauchy-Schwarz): num is never negative
    const Big num = subtract(multiply(Big::of(n), q), multiply(total, total));
    if (num.zero()) return 0.0;
    const Big den = Big::of(static_cast<unsigned __int128>(n) * (n - 1));
    return rounded_ratio(num, den, root ? 2 : 1);
}

// Plain 64-bit words: DuckDB need not align a state for an __int128.
struct SpreadState {
    uint64_t n;
    uint64_t sum[2];      // two's complement, little-endian
    uint64_t squares[3];  // the sum of squares, up to 2^192
    bool too_large;
};

__int128 sum_of(const SpreadState& s) {
    return static_cast<__int128>((static_cast<unsigned __int128>(s.sum[1]) << 64) | s.sum[0]);
}

void add_sum(SpreadState& s, __int128 v) {
    const auto t = static_cast<unsigned __int128>(sum_of(s) + v);
    s.sum[0] = static_cast<uint64_t>(t);
    s.sum[1] = static_cast<uint64_t>(t >> 64);
}

void add_squares(uint64_t* q, unsigned __int128 v, uint64_t high = 0) {
    const unsigned __int128 lo = static_cast<unsigned __int128>(q[0]) + static_cast<uint64_t>(v);
    q[0] = static_cast<uint64_t>(lo);
    const unsigned __int128 mid = static_cast<unsigned __int128>(q[1]) + static_cast<uint64_t>(v >> 64) + static_cast<uint64_t>(lo >> 64);
    q[1] = static_cast<uint64_t>(mid);
    q[2] += high + static_cast<uint64_t>(mid >> 64);
}

idx_t state_size(duckdb_function_info) { return sizeof(SpreadState); }

void init(duckdb_function_info, duckdb_aggregate_state state) { std::memset(state, 0, sizeof(SpreadState)); }

void update(duckdb_function_info, duckdb_data_chunk input, duckdb_aggregate_state* states) {
    const idx_t rows = duckdb_data_chunk_get_size(input);
    duckdb_vector v = duckdb_data_chunk_get_vector(input, 0);
    const auto* data = static_cast<const duckdb_hugeint*>(duckdb_vector_get_data(v));
    uint64_t* valid = duckdb_vector_get_validity(v);
    for (idx_t i = 0; i < rows; ++i) {
        if (valid && !duckdb_validity_row_is_valid(valid, i)) continue;
        auto* s = reinterpret_cast<SpreadState*>(states[i]);
        const duckdb_hugeint h = data[i];
        const __int128 x = static_cast<__int128>((static_cast<unsigned __int128>(static_cast<uint64_t>(h.upper)) << 64) | h.lower);
        // |x| below 2^64: every int64 and uint64
        if (h.upper != 0 && h.upper != -1) {
            s->too_large = true;
            continue;
        }
        const uint64_t mag = static_cast<uint64_t>(x < 0 ? -x : x);
        ++s->n;
        add_sum(*s, x);
        add_squares(s->squares, static_cast<unsigned __int128>(mag) * mag);
    }
}

void combine(duckdb_function_info, duckdb_aggregate_state* source, duckdb_aggregate_state* target, idx_t count) {
    for (idx_t i = 0; i < count; ++i) {
        const auto* s = reinterpret_cast<const SpreadState*>(source[i]);
        auto* t = reinterpret_cast<SpreadState*>(target[i]);
        t->n += s->n;
        add_sum(*t, sum_of(*s));
        t->too_large = t->too_large || s->too_large;
        add_squares(t->squares, (static_cast<unsigned __int128>(s->squares[1]) << 64) | s->squares[0], s->squares[2]);
    }
}

template <bool Root>
void finalize(duckdb_function_info info, duckdb_aggregate_state* source, duckdb_vector result, idx_t count, idx_t offset) {
    auto* out = static_cast<double*>(duckdb_vector_get_data(result));
    for (idx_t i = 0; i < count; ++i) {
        const auto* s = reinterpret_cast<const SpreadState*>(source[i]);
        if (s->too_large) {
            duckdb_aggregate_function_set_error(info, "a deviation of integers of 2^64 or more in size");
            return;
        }
        if (s->n < 2) {
            duckdb_vector_ensure_validity_writable(result);
            duckdb_validity_set_row_invalid(duckdb_vector_get_validity(result), offset + i);
            continue;
        }
        Big q;
        std::memcpy(q.w, s->squares, sizeof s->squares);
        out[offset + i] = spread(Root, s->n, sum_of(*s), q);
    }
}

__int128 hugeint_at(duckdb_vector v, idx_t row) {
    const duckdb_hugeint h = static_cast<const duckdb_hugeint*>(duckdb_vector_get_data(v))[row];
    return static_cast<__int128>((static_cast<unsigned __int128>(static_cast<uint64_t>(h.upper)) << 64) | h.lower);
}

// vnt_exact_spread_state(HUGEINT) -> VARCHAR: the count, the sum and the sum of squares as hexadecimal words,
// for a formula's ZSCORE: its column-wide sums are made once and every row reads them.
constexpr int kStateWords = 6;  // n, sum high and low, squares from the highest word
constexpr int kStateChars = kStateWords * 16;

void assign_state(duckdb_vector result, idx_t row, const uint64_t (&words)[kStateWords]) {
    char text[kStateChars + 1];
    for (int k = 0; k < kStateWords; ++k) std::snprintf(text + 16 * k, 17, "%016llx", static_cast<unsigned long long>(words[k]));
    duckdb_vector_assign_string_element_len(result, row, text, kStateChars);
}

void finalize_state(duckdb_function_info info, duckdb_aggregate_state* source, duckdb_vector result, idx_t count, idx_t offset) {
    for (idx_t i = 0; i < count; ++i) {
        const auto* s = reinterpret_cast<const SpreadState*>(source[i]);
        if (s->too_large) {
            duckdb_aggregate_function_set_error(info, "a deviation of integers of 2^64 or more in size");
            return;
        }
        const uint64_t words[kStateWords] = {s->n, s->sum[1], s->sum[0], s->squares[2], s->squares[1], s->squares[0]};
        assign_state(result, offset + i, words);
    }
}

bool parse_state(const char* text, uint32_t len, uint64_t* words) {
    if (len != kStateChars) return false;
    for (int k = 0; k < kStateWords; ++k) {
        uint64_t w = 0;
        for (int c = 0; c < 16; ++c) {
            const char ch = text[16 * k + c];
            const int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
            if (d < 0) return false;
            w = (w << 4) | static_cast<uint64_t>(d);
        }
        words[k] = w;
    }
    return true;
}

// What every row's z-score needs from the column: z = (n*x - S) / (n * std), and since
// std^2 = num / (n(n-1)) with num = n*Q - S^2, z^2 = (n*x - S)^2 (n - 1) / (n * num), a ratio of integers whose
// root is rounded once, as the deviation's is. `scale` approximates sqrt((n - 1) / (n * num)).
struct ZState {
    bool null = true;  // fewer than two values, or all alike (no deviation: no z-score)
    uint64_t n = 0;
    __int128 sum = 0;
    Big n_minus_1, den;  // n - 1 and n * num
    long double scale = 0;
};

ZState z_state(const uint64_t* words) {
    ZState z;
    z.n = words[0];
    z.sum = static_cast<__int128>((static_cast<unsigned __int128>(words[1]) << 64) | words[2]);
    if (z.n < 2) return z;
    Big q;
    q.w[0] = words[5];
    q.w[1] = words[4];
    q.w[2] = words[3];
    const Big total = Big::of(static_cast<unsigned __int128>(z.sum < 0 ? -z.sum : z.sum));
    const Big num = subtract(multiply(Big::of(z.n), q), multiply(total, total));
    if (num.zero()) return z;
    z.null = false;
    z.n_minus_1 = Big::of(z.n - 1);
    z.den = multiply(Big::of(z.n), num);
    z.scale = std::sqrt(static_cast<long double>(z.n - 1) / to_long_double(z.den));
    return z;
}

// The z-score of x, correctly rounded; false when n*x - S leaves 128 bits (no column holds so many rows).
bool z_of(const ZState& z, __int128 x, double& out) {
    __int128 nx = 0, d = 0;
    if (z.n < (uint64_t{1} << 62) && x == static_cast<int64_t>(x)) {
        nx = static_cast<__int128>(static_cast<int64_t>(z.n)) * static_cast<int64_t>(x);  // one multiply, within 2^125
    } else if (__builtin_mul_overflow(static_cast<__int128>(z.n), x, &nx)) {
        return false;
    }
    if (__builtin_sub_overflow(nx, z.sum, &d)) return false;
    if (d == 0) {
        out = 0.0;
        return true;
    }
    const unsigned __int128 mag = static_cast<unsigned __int128>(d < 0 ? -d : d);
    const long double approx = (mag >> 64) == 0 ? static_cast<long double>(static_cast<uint64_t>(mag)) * z.scale
                                                : static_cast<long double>(mag) * z.scale;
    double v = 0.0;
    if (!clear_of_midpoints(approx, v) && !settles(approx, v)) {
        const Big m = Big::of(mag);
        const Big num = multiply(multiply(m, m), z.n_minus_1);
        v = correctly_rounded(num, z.den, static_cast<double>(approx), 2);
    }
    out = d < 0 ? -v : v;
    return true;
}

// Row by row without a call into the engine's library: a validity bit read in place, a string's length and
// place as duckdb.h lays them out.
inline bool valid_at(const uint64_t* valid, idx_t row) { return !valid || ((valid[row / 64] >> (row % 64)) & 1); }

inline __int128 to_int128(const duckdb_hugeint& h) {
    return static_cast<__int128>((static_cast<unsigned __int128>(static_cast<uint64_t>(h.upper)) << 64) | h.lower);
}

void zscore(duckdb_function_info info, duckdb_data_chunk input, duckdb_vector output) {
    const idx_t rows = duckdb_data_chunk_get_size(input);
    duckdb_vector xs = duckdb_data_chunk_get_vector(input, 0);
    duckdb_vector shifts = duckdb_data_chunk_get_vector(input, 1);
    duckdb_vector states = duckdb_data_chunk_get_vector(input, 2);
    const uint64_t* x_valid = duckdb_vector_get_validity(xs);
    const uint64_t* c_valid = duckdb_vector_get_validity(shifts);
    const uint64_t* s_valid = duckdb_vector_get_validity(states);
    const auto* x_data = static_cast<const duckdb_hugeint*>(duckdb_vector_get_data(xs));
    const auto* c_data = static_cast<const duckdb_hugeint*>(duckdb_vector_get_data(shifts));
    const auto* state_text = static_cast<const duckdb_string_t*>(duckdb_vector_get_data(states));
    auto* out = static_cast<double*>(duckdb_vector_get_data(output));
    uint64_t* out_valid = nullptr;
    char last[kStateChars] = {};
    const char* last_at = nullptr;  // one constant vector: every row's text at the same place
    bool have = false;
    ZState z;
    for (idx_t i = 0; i < rows; ++i) {
        bool null = !valid_at(x_valid, i) || !valid_at(c_valid, i) || !valid_at(s_valid, i);
        if (!null) {
            const duckdb_string_t& st = state_text[i];
            const uint32_t len = st.value.inlined.length;
            const char* text = len <= 12 ? st.value.inlined.inlined : st.value.pointer.ptr;
            if (!have || (text != last_at && (len != kStateChars || std::memcmp(last, text, kStateChars) != 0))) {
                uint64_t words[kStateWords];
                if (!parse_state(text, len, words)) {
                    duckdb_scalar_function_set_error(info, "not a column's sums");
                    return;
                }
                z = z_state(words);
                std::memcpy(last, text, kStateChars);
                have = true;
            }
            last_at = text;
            null = z.null;
        }
        __int128 x = 0;
        if (!null && (__builtin_sub_overflow(to_int128(x_data[i]), to_int128(c_data[i]), &x) || !z_of(z, x, out[i]))) {
            duckdb_scalar_function_set_error(info, "a z-score of too many rows");
            return;
        }
        if (null) {
            if (!out_valid) {
                duckdb_vector_ensure_validity_writable(output);
                out_valid = duckdb_vector_get_validity(output);
            }
            duckdb_validity_set_row_invalid(out_valid, i);
        }
    }
}

Big big_of(__int128 v) { return Big::of(static_cast<unsigned __int128>(v)); }  // v >= 0

// vnt_exact_spread_state_of(n, S, Q) -> VARCHAR: the same text from the count, the sum and the sum of squares
// (Q >= 0) made by DuckDB's own sums, where the values are small enough (or shifted so) that each square fits
// BIGINT: those sums are exact and run at the engine's speed. Missing sums (no values) are zero.
void spread_state_of(duckdb_function_info info, duckdb_data_chunk input, duckdb_vector output) {
    const idx_t rows = duckdb_data_chunk_get_size(input);
    duckdb_vector v[3];
    uint64_t* valid[3];
    for (idx_t c = 0; c < 3; ++c) {
        v[c] = duckdb_data_chunk_get_vector(input, c);
        valid[c] = duckdb_vector_get_validity(v[c]);
    }
    const auto* counts = static_cast<const int64_t*>(duckdb_vector_get_data(v[0]));
    for (idx_t i = 0; i < rows; ++i) {
        const auto at = [&](idx_t c) -> __int128 {
            if (valid[c] && !duckdb_validity_row_is_valid(valid[c], i)) return 0;
            return c == 0 ? counts[i] : hugeint_at(v[c], i);
        };
        const __int128 n = at(0), sum = at(1), q = at(2);
        if (n < 0 || q < 0) {
            duckdb_scalar_function_set_error(info, "sums of squares below zero");
            return;
        }
        const auto uq = static_cast<unsigned __int128>(q), us = static_cast<unsigned __int128>(sum);
        const uint64_t words[kStateWords] = {static_cast<uint64_t>(n), static_cast<uint64_t>(us >> 64), static_cast<uint64_t>(us),
                                             0, static_cast<uint64_t>(uq >> 64), static_cast<uint64_t>(uq)};
        assign_state(output, i, words);
    }
}

// vnt_exact_spread_of(root, n, S, A, B, C): the same from the count, the sum and the sums A of hi^2, B of hi*lo
// and C of lo^2, where x = hi * 2^32 + lo (0 <= lo < 2^32), so that Q = A * 2^64 + B * 2^33 + C. Each is a plain
// window aggregate: the formulas' column functions run as `agg OVER ()`, where DuckDB hands an aggregate of the
// C API states it cannot address row by row. Every row holds the same arguments there: the last result is kept.
void spread_of(duckdb_function_info info, duckdb_data_chunk input, duckdb_vector output) {
    const idx_t rows = duckdb_data_chunk_get_size(input);
    duckdb_vector v[6];
    uint64_t* valid[6];
    for (idx_t c = 0; c < 6; ++c) {
        v[c] = duckdb_data_chunk_get_vector(input, c);
        valid[c] = duckdb_vector_get_validity(v[c]);
    }
    const auto* roots = static_cast<const bool*>(duckdb_vector_get_data(v[0]));
    const auto* counts = static_cast<const int64_t*>(duckdb_vector_get_data(v[1]));
    auto* out = static_cast<double*>(duckdb_vector_get_data(output));
    bool have_last = false;
    __int128 last[5] = {};
    bool last_root = false, last_null = false;
    double last_value = 0.0;
    for (idx_t i = 0; i < rows; ++i) {
        bool null = false;
        for (idx_t c = 0; c < 6; ++c)
            if (valid[c] && !duckdb_validity_row_is_valid(valid[c], i)) null = true;
        __int128 args[5] = {counts[i], 0, 0, 0, 0};
        if (!null)
            for (idx_t c = 2; c < 6; ++c) args[c - 1] = hugeint_at(v[c], i);
        const bool root = !null && roots[i];
        if (!(have_last && last_root == root && !std::memcmp(last, args, sizeof args) && last_null == null)) {
            last_null = null || args[0] < 2;
            if (!last_null) {
                if (args[2] < 0 || args[4] < 0) {
                    duckdb_scalar_function_set_error(info, "sums of squares below zero");
                    return;
                }
                // Q = A * 2^64 + C + B * 2^33, B of either sign (Q itself never below zero)
                Big q = shifted_left(big_of(args[2]), 64);
                const Big c = big_of(args[4]);
                Big sum_q;
                unsigned __int128 carry = 0;
                for (int k = 0; k < Big::kLimbs; ++k) {
                    const unsigned __int128 t = static_cast<unsigned __int128>(q.w[k]) + c.w[k] + carry;
                    sum_q.w[k] = static_cast<uint64_t>(t);
                    carry = t >> 64;
                }
                const Big b = shifted_left(big_of(args[3] < 0 ? -args[3] : args[3]), 33);
                if (args[3] >= 0) {
                    carry = 0;
                    for (int k = 0; k < Big::kLimbs; ++k) {
                        const unsigned __int128 t = static_cast<unsigned __int128>(sum_q.w[k]) + b.w[k] + carry;
                        sum_q.w[k] = static_cast<uint64_t>(t);
                        carry = t >> 64;
                    }
                } else {
                    sum_q = subtract(sum_q, b);
                }
                last_value = spread(root, static_cast<uint64_t>(args[0]), args[1], sum_q);
            }
            std::memcpy(last, args, sizeof args);
            last_root = root;
            have_last = true;
        }
        if (last_null) {
            duckdb_vector_ensure_validity_writable(output);
            duckdb_validity_set_row_invalid(duckdb_vector_get_validity(output), i);
        } else {
            out[i] = last_value;
        }
    }
}

// A scalar of the given argument kinds; `nulls_in` hands NULL arguments to the function instead of answering NULL.
void register_scalar(duckdb_connection conn, const char* name, std::initializer_list<duckdb_type> args, duckdb_type result,
                     duckdb_scalar_function_t fn, bool nulls_in = false) {
    duckdb_scalar_function f = duckdb_create_scalar_function();
    duckdb_scalar_function_set_name(f, name);
    for (duckdb_type t : args) {
        duckdb_logical_type lt = duckdb_create_logical_type(t);
        duckdb_scalar_function_add_parameter(f, lt);
        duckdb_destroy_logical_type(&lt);
    }
    duckdb_logical_type out = duckdb_create_logical_type(result);
    duckdb_scalar_function_set_return_type(f, out);
    duckdb_destroy_logical_type(&out);
    if (nulls_in) duckdb_scalar_function_set_special_handling(f);
    duckdb_scalar_function_set_function(f, fn);
    const duckdb_state st = duckdb_register_scalar_function(conn, f);
    duckdb_destroy_scalar_function(&f);
    if (st == DuckDBError)
        throw CoreError(ErrorKind::Internal, QStringLiteral("The data engine could not be started."),
                        QStringLiteral("registering %1 failed").arg(QString::fromLatin1(name)));
}

void register_spread(duckdb_connection conn, const char* name, duckdb_aggregate_finalize_t fin,
                     duckdb_type result = DUCKDB_TYPE_DOUBLE) {
    duckdb_aggregate_function f = duckdb_create_aggregate_function();
    duckdb_aggregate_function_set_name(f, name);
    duckdb_logical_type in = duckdb_create_logical_type(DUCKDB_TYPE_HUGEINT);
    duckdb_logical_type out = duckdb_create_logical_type(result);
    duckdb_aggregate_function_add_parameter(f, in);
    duckdb_aggregate_function_set_return_type(f, out);
    duckdb_destroy_logical_type(&in);
    duckdb_destroy_logical_type(&out);
    duckdb_aggregate_function_set_functions(f, state_size, init, update, combine, fin);
    const duckdb_state st = duckdb_register_aggregate_function(conn, f);
    duckdb_destroy_aggregate_function(&f);
    if (st == DuckDBError)
        throw CoreError(ErrorKind::Internal, QStringLiteral("The data engine could not be started."),
                        QStringLiteral("registering %1 failed").arg(QString::fromLatin1(name)));
}

}  // namespace

void IntSpreadSums::add(__int128 x) {
    const uint64_t mag = static_cast<uint64_t>(x < 0 ? -x : x);
    ++n;
    sum += x;
    add_squares(squares, static_cast<unsigned __int128>(mag) * mag);
}

double IntSpreadSums::std_dev() const {
    if (n < 2) return std::nan("");
    Big q;
    std::memcpy(q.w, squares, sizeof squares);
    return spread(true, n, sum, q);
}

void register_exact_spread(duckdb_connection conn) {
    register_spread(conn, kExactVar, finalize<false>);
    register_spread(conn, kExactStd, finalize<true>);
    register_spread(conn, kExactSpreadState, finalize_state, DUCKDB_TYPE_VARCHAR);
    register_scalar(conn, kExactSpreadOf,
                    {DUCKDB_TYPE_BOOLEAN, DUCKDB_TYPE_BIGINT, DUCKDB_TYPE_HUGEINT, DUCKDB_TYPE_HUGEINT, DUCKDB_TYPE_HUGEINT,
                     DUCKDB_TYPE_HUGEINT},
                    DUCKDB_TYPE_DOUBLE, spread_of);
    // a NULL sum (no values) is zero, not a NULL state
    register_scalar(conn, kExactSpreadStateOf, {DUCKDB_TYPE_BIGINT, DUCKDB_TYPE_HUGEINT, DUCKDB_TYPE_HUGEINT}, DUCKDB_TYPE_VARCHAR,
                    spread_state_of, true);
    register_scalar(conn, kExactZscore, {DUCKDB_TYPE_HUGEINT, DUCKDB_TYPE_HUGEINT, DUCKDB_TYPE_VARCHAR}, DUCKDB_TYPE_DOUBLE, zscore);
}

}  // namespace vantoracore::detail
