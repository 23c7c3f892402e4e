// vnt_exact_product(HUGEINT) -> VARCHAR: the exact product of a group's integers as decimal digits, so a product
// that fits BIGINT casts to it exactly and one past it casts to the correctly rounded DOUBLE (DuckDB's product()
// is a DOUBLE, which loses the last digits past 2^53). A product whose size rounds past the largest double is
// "inf" or "-inf"; a group without values gives NULL.
#include "frame/engine_internal.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vantoracore::detail {

namespace {

constexpr int kLimbs = 16;  // 1024 bits: at 2^1024 and past, a double is infinite

struct ProductState {
    bool seen;
    bool zero;
    bool infinite;  // the size reached 2^1024 (nonzero integers never shrink a product)
    bool negative;
    int n;          // limbs in use, little-endian
    uint64_t limb[kLimbs + 2];
};

// state *= b (n_b limbs). Past 2^1024 only the sign is kept.
void multiply(ProductState& s, const uint64_t* b, int nb) {
    if (s.zero || s.infinite) return;
    if (s.n + nb > kLimbs + 2) {
        s.infinite = true;
        return;
    }
    uint64_t out[2 * (kLimbs + 2)] = {};
    for (int i = 0; i < s.n; ++i) {
        unsigned __int128 carry = 0;
        for (int j = 0; j < nb; ++j) {
            const unsigned __int128 t = static_cast<unsigned __int128>(s.limb[i]) * b[j] + out[i + j] + carry;
            out[i + j] = static_cast<uint64_t>(t);
            carry = t >> 64;
        }
        out[i + nb] = static_cast<uint64_t>(carry);
    }
    int n = s.n + nb;
    while (n > 1 && out[n - 1] == 0) --n;
    if (n > kLimbs) {
        s.infinite = true;
        return;
    }
    std::memcpy(s.limb, out, sizeof(uint64_t) * static_cast<size_t>(n));
    s.n = n;
}

idx_t state_size(duckdb_function_info) { return sizeof(ProductState); }

void init(duckdb_function_info, duckdb_aggregate_state state) {
    auto* s = reinterpret_cast<ProductState*>(state);
    std::memset(s, 0, sizeof(ProductState));
    s->n = 1;
    s->limb[0] = 1;
}

void update(duckdb_function_info, duckdb_data_chunk input, duckdb_aggregate_state* states) {
    const idx_t rows = duckdb_data_chunk_get_size(input);
    duckdb_vector v = duckdb_data_chunk_get_vector(input, 0);
    const auto* data = static_cast<const duckdb_hugeint*>(duckdb_vector_get_data(v));
    uint64_t* valid = duckdb_vector_get_validity(v);
    for (idx_t i = 0; i < rows; ++i) {
        if (valid && !duckdb_validity_row_is_valid(valid, i)) continue;
        auto* s = reinterpret_cast<ProductState*>(states[i]);
        s->seen = true;
        const duckdb_hugeint h = data[i];
        if (h.upper == 0 && h.lower == 0) {
            s->zero = true;
            continue;
        }
        unsigned __int128 mag = (static_cast<unsigned __int128>(static_cast<uint64_t>(h.upper)) << 64) | h.lower;
        if (h.upper < 0) {
            s->negative = !s->negative;
            mag = ~mag + 1;
        }
        const uint64_t b[2] = {static_cast<uint64_t>(mag), static_cast<uint64_t>(mag >> 64)};
        multiply(*s, b, b[1] ? 2 : 1);
    }
}

void combine(duckdb_function_info, duckdb_aggregate_state* source, duckdb_aggregate_state* target, idx_t count) {
    for (idx_t i = 0; i < count; ++i) {
        const auto* s = reinterpret_cast<const ProductState*>(source[i]);
        auto* t = reinterpret_cast<ProductState*>(target[i]);
        if (!s->seen) continue;
        t->seen = true;
        t->zero = t->zero || s->zero;
        t->negative = t->negative != s->negative;
        if (s->infinite) t->infinite = true;
        else multiply(*t, s->limb, s->n);
    }
}

// Decimal digits of a magnitude of n limbs (consumed).
std::string digits(uint64_t* limb, int n) {
    constexpr uint64_t kChunk = 10000000000000000000ull;  // 10^19
    std::string out;
    while (n > 1 || limb[0] != 0) {
        unsigned __int128 rem = 0;
        for (int i = n - 1; i >= 0; --i) {
            const unsigned __int128 cur = (rem << 64) | limb[i];
            limb[i] = static_cast<uint64_t>(cur / kChunk);
            rem = cur % kChunk;
        }
        while (n > 1 && limb[n - 1] == 0) --n;
        std::string part = std::to_string(static_cast<uint64_t>(rem));
        const bool last = n == 1 && limb[0] == 0;
        if (!last) part.insert(0, 19 - part.size(), '0');
        out.insert(0, part);
    }
    return out.empty() ? std::string("0") : out;
}

void finalize(duckdb_function_info, duckdb_aggregate_state* source, duckdb_vector result, idx_t count, idx_t offset) {
    for (idx_t i = 0; i < count; ++i) {
        auto* s = reinterpret_cast<ProductState*>(source[i]);
        if (!s->seen) {
            duckdb_vector_ensure_validity_writable(result);
            duckdb_validity_set_row_invalid(duckdb_vector_get_validity(result), offset + i);
            continue;
        }
        std::string text;
        // 2^1024 - 2^970 and above round to infinity (halfway to 2^1024 rounds to even, past the largest double).
        const bool rounds_infinite = s->n == kLimbs && (s->limb[kLimbs - 1] >> 10) == ((uint64_t(1) << 54) - 1);
        if (s->zero) text = "0";
        else if (s->infinite || rounds_infinite) text = s->negative ? "-inf" : "inf";
        else {
            uint64_t copy[kLimbs + 2];
            std::memcpy(copy, s->limb, sizeof(copy));
            text = (s->negative ? "-" : "") + digits(copy, s->n);
        }
        duckdb_vector_assign_string_element_len(result, offset + i, text.data(), text.size());
    }
}

}  // namespace

void register_exact_product(duckdb_connection conn) {
    duckdb_aggregate_function f = duckdb_create_aggregate_function();
    duckdb_aggregate_function_set_name(f, kExactProduct);
    duckdb_logical_type in = duckdb_create_logical_type(DUCKDB_TYPE_HUGEINT);
    duckdb_logical_type out = duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
    duckdb_aggregate_function_add_parameter(f, in);
    duckdb_aggregate_function_set_return_type(f, out);
    duckdb_destroy_logical_type(&in);
    duckdb_destroy_logical_type(&out);
    duckdb_aggregate_function_set_functions(f, state_size, init, update, combine, finalize);
    const duckdb_state st = duckdb_register_aggregate_function(conn, f);
    duckdb_destroy_aggregate_function(&f);
    if (st == DuckDBError)
        throw CoreError(ErrorKind::Internal, QStringLiteral("The data engine could not be started."),
                        QStringLiteral("registering %1 failed").arg(QString::fromLatin1(kExactProduct)));
}

}  // namespace vantoracore::detail
