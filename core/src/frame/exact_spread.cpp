// vnt_exact_var(HUGEINT) and vnt_exact_std(HUGEINT) -> DOUBLE: a group's sample variance and deviation (n - 1
// degrees of freedom) of integers, correctly rounded. DuckDB's var_samp and stddev_samp take each value as a
// double and update a running mean: for values past 2^53 close together (epoch nanoseconds) they lose most
// digits, for 2^62 and 2^62 - 1 all of them. Here the count, the sum and the sum of squares are exact integers,
// the variance is (n*Q - S^2) / (n(n-1)) worked out exactly, and the result is rounded once. The values come from
// int64 or uint64 columns (below 2^64 in size). Fewer than two values give NULL.
#include "frame/engine_internal.h"

#include <cmath>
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

Big multiply(const Big& a, const Big& b) {
    Big out;
    for (int i = 0; i < Big::kLimbs; ++i) {
        if (!a.w[i]) continue;
        unsigned __int128 carry = 0;
        for (int j = 0; i + j < Big::kLimbs; ++j) {
            const unsigned __int128 t = static_cast<unsigned __int128>(a.w[i]) * b.w[j] + out.w[i + j] + carry;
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

// Plain 64-bit words: DuckDB need not align a state for an __int128.
// The sample variance (or its root) of n >= 2 values whose sum is `sum` and sum of squares `q`, rounded once.
double spread(bool root, uint64_t n, __int128 sum, const Big& q) {
    const unsigned __int128 sum_mag = static_cast<unsigned __int128>(sum < 0 ? -sum : sum);
    const Big total = Big::of(sum_mag);
    // n*Q >= S^2 (Cauchy-Schwarz): num is never negative
    const Big num = subtract(multiply(Big::of(n), q), multiply(total, total));
    if (num.zero()) return 0.0;
    const Big den = Big::of(static_cast<unsigned __int128>(n) * (n - 1));
    const double var = correctly_rounded(num, den, to_double(num) / to_double(den), 1);
    return root ? correctly_rounded(num, den, std::sqrt(var), 2) : var;
}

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

Big big_of(__int128 v) { return Big::of(static_cast<unsigned __int128>(v)); }  // v >= 0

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

void register_spread_of(duckdb_connection conn) {
    duckdb_scalar_function f = duckdb_create_scalar_function();
    duckdb_scalar_function_set_name(f, kExactSpreadOf);
    const duckdb_type types[6] = {DUCKDB_TYPE_BOOLEAN, DUCKDB_TYPE_BIGINT, DUCKDB_TYPE_HUGEINT,
                                  DUCKDB_TYPE_HUGEINT, DUCKDB_TYPE_HUGEINT, DUCKDB_TYPE_HUGEINT};
    for (duckdb_type t : types) {
        duckdb_logical_type lt = duckdb_create_logical_type(t);
        duckdb_scalar_function_add_parameter(f, lt);
        duckdb_destroy_logical_type(&lt);
    }
    duckdb_logical_type out = duckdb_create_logical_type(DUCKDB_TYPE_DOUBLE);
    duckdb_scalar_function_set_return_type(f, out);
    duckdb_destroy_logical_type(&out);
    duckdb_scalar_function_set_function(f, spread_of);
    const duckdb_state st = duckdb_register_scalar_function(conn, f);
    duckdb_destroy_scalar_function(&f);
    if (st == DuckDBError)
        throw CoreError(ErrorKind::Internal, QStringLiteral("The data engine could not be started."),
                        QStringLiteral("registering %1 failed").arg(QString::fromLatin1(kExactSpreadOf)));
}

void register_spread(duckdb_connection conn, const char* name, duckdb_aggregate_finalize_t fin) {
    duckdb_aggregate_function f = duckdb_create_aggregate_function();
    duckdb_aggregate_function_set_name(f, name);
    duckdb_logical_type in = duckdb_create_logical_type(DUCKDB_TYPE_HUGEINT);
    duckdb_logical_type out = duckdb_create_logical_type(DUCKDB_TYPE_DOUBLE);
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

void register_exact_spread(duckdb_connection conn) {
    register_spread(conn, kExactVar, finalize<false>);
    register_spread(conn, kExactStd, finalize<true>);
    register_spread_of(conn);
}

}  // namespace vantoracore::detail
