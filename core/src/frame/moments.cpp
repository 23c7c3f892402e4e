// vnt_skew(DOUBLE) -> DOUBLE: a group's skew as pandas gives it (the adjusted Fisher-Pearson G1 of its second
// and third moments about its mean). DuckDB's skewness() works from the raw sums of x, x^2 and x^3: values with
// a large offset (epoch seconds) lose every digit of their spread there. Here each state keeps its moments about
// its own running mean of x - ref (ref its first value), so the offset never meets a square, and the skew is
// that of exact arithmetic over the values (pandas' two passes where its mean, one double, holds the spread). NaN counts as missing (pandas skips it); a group with an
// infinity has none, nor one of fewer than three values.
#include "frame/engine_internal.h"

#include <cmath>
#include <cstring>

namespace vantoracore::detail {

namespace {

// Plain doubles: DuckDB need not align a state for more than 8 bytes.
struct SkewState {
    double n;
    double ref;   // the state's first value; the moments below are of x - ref
    double mean;  // running mean of x - ref
    double m2, m3;  // sums of the 2nd and 3rd powers of the deviations from ref + mean
    double nonfinite;  // 1 once an infinity was met
};

idx_t skew_state_size(duckdb_function_info) { return sizeof(SkewState); }

void skew_init(duckdb_function_info, duckdb_aggregate_state state) { std::memset(state, 0, sizeof(SkewState)); }

void skew_update(duckdb_function_info, duckdb_data_chunk input, duckdb_aggregate_state* states) {
    const idx_t rows = duckdb_data_chunk_get_size(input);
    duckdb_vector v = duckdb_data_chunk_get_vector(input, 0);
    const auto* xs = static_cast<const double*>(duckdb_vector_get_data(v));
    const uint64_t* valid = duckdb_vector_get_validity(v);
    for (idx_t i = 0; i < rows; ++i) {
        if (valid && !((valid[i / 64] >> (i % 64)) & 1)) continue;
        const double x = xs[i];
        if (std::isnan(x)) continue;
        auto* s = reinterpret_cast<SkewState*>(states[i]);
        if (std::isinf(x)) {
            s->nonfinite = 1;
            continue;
        }
        if (s->n == 0) s->ref = x;
        // Welford's and Terriberry's updates of the mean and the two moments
        const double n0 = s->n, n = n0 + 1;
        const double delta = (x - s->ref) - s->mean;
        const double dn = delta / n;
        const double t = delta * dn * n0;
        s->mean += dn;
        s->m3 += t * dn * (n - 2) - 3 * dn * s->m2;
        s->m2 += t;
        s->n = n;
    }
}

void skew_combine(duckdb_function_info, duckdb_aggregate_state* source, duckdb_aggregate_state* target, idx_t count) {
    for (idx_t i = 0; i < count; ++i) {
        const auto& b = *reinterpret_cast<const SkewState*>(source[i]);
        auto& a = *reinterpret_cast<SkewState*>(target[i]);
        if (b.nonfinite != 0) a.nonfinite = 1;
        if (b.n == 0) continue;
        if (a.n == 0) {
            const double flag = a.nonfinite;
            a = b;
            a.nonfinite = flag;
            continue;
        }
        // Chan's and Pebay's pairwise forms, b's moments moved onto a's reference
        const double na = a.n, nb = b.n, n = na + nb;
        const double delta = ((b.ref - a.ref) + b.mean) - a.mean;
        const double d_n = delta / n;
        a.m3 = a.m3 + b.m3 + delta * d_n * d_n * na * nb * (na - nb) + 3 * d_n * (na * b.m2 - nb * a.m2);
        a.m2 = a.m2 + b.m2 + delta * d_n * na * nb;
        a.mean += d_n * nb;
        a.n = n;
    }
}

// pandas' nanskew treats sums of powers below 1e-14 as rounding noise.
inline double zero_out_noise(double v) { return std::fabs(v) < 1e-14 ? 0.0 : v; }

// The same rule free of the values' scale: a third moment below 1e-14 of m2^1.5 (which bounds the sum of the
// cubes' sizes it cancels) is rounding noise, and the skew 0 (values symmetric about a mean far from zero leave
// a few units in the last place, which pandas' two passes may cancel exactly). The exported code keeps this rule.
constexpr double kSkewNoise = 1e-14;

void skew_finalize(duckdb_function_info, duckdb_aggregate_state* source, duckdb_vector result, idx_t count, idx_t offset) {
    auto* out = static_cast<double*>(duckdb_vector_get_data(result));
    for (idx_t i = 0; i < count; ++i) {
        const auto& s = *reinterpret_cast<const SkewState*>(source[i]);
        if (s.nonfinite != 0 || s.n < 3) {
            duckdb_vector_ensure_validity_writable(result);
            duckdb_validity_set_row_invalid(duckdb_vector_get_validity(result), offset + i);
            continue;
        }
        const double n = s.n;
        // The moments about the group's own mean, ref + mean, held far finer than any double near the offset:
        // pandas' mean (its sum over the count, one double) is off by up to half a unit there, which with a
        // spread of a few units moves the skew by tens of percent.
        const double m2 = zero_out_noise(s.m2);
        double m3 = zero_out_noise(s.m3);
        if (std::fabs(m3) <= kSkewNoise * std::pow(m2, 1.5)) m3 = 0;
        out[offset + i] = m2 == 0 ? 0.0 : (n * std::sqrt(n - 1) / (n - 2)) * (m3 / std::pow(m2, 1.5));
    }
}

}  // namespace

void register_moments(duckdb_connection conn) {
    duckdb_aggregate_function f = duckdb_create_aggregate_function();
    duckdb_aggregate_function_set_name(f, kSkew);
    duckdb_logical_type in = duckdb_create_logical_type(DUCKDB_TYPE_DOUBLE);
    duckdb_aggregate_function_add_parameter(f, in);
    duckdb_aggregate_function_set_return_type(f, in);
    duckdb_destroy_logical_type(&in);
    duckdb_aggregate_function_set_functions(f, skew_state_size, skew_init, skew_update, skew_combine, skew_finalize);
    const duckdb_state st = duckdb_register_aggregate_function(conn, f);
    duckdb_destroy_aggregate_function(&f);
    if (st == DuckDBError)
        throw CoreError(ErrorKind::Internal, QStringLiteral("The data engine could not be started."),
                        QStringLiteral("registering %1 failed").arg(QString::fromLatin1(kSkew)));
}

}  // namespace vantoracore::detail
