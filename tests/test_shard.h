#pragma once
// A long suite run as several CTest entries side by side: with VNT_TEST_SHARD="k/n" a process runs only the
// cases (function and data row) whose name hashes to k, and skips the rest in its init(). Every case lands in
// exactly one shard, so a case added later is run without any list to keep.
#include <QByteArray>
#include <QtTest>
#include <cstdint>
#include <cstdlib>

namespace vnt_test {

struct Shard {
    int index = 0;
    int count = 1;
};

inline Shard this_shard() {
    static const Shard shard = [] {
        Shard s;
        const char* v = std::getenv("VNT_TEST_SHARD");
        if (!v || !*v) return s;
        const QList<QByteArray> parts = QByteArray(v).split('/');
        bool ok_k = false, ok_n = false;
        const int k = parts.value(0).toInt(&ok_k), n = parts.value(1).toInt(&ok_n);
        if (parts.size() != 2 || !ok_k || !ok_n || n < 1 || k < 1 || k > n) {
            qFatal("VNT_TEST_SHARD must read k/n with 1 <= k <= n, not '%s'", v);
        }
        s.index = k - 1;
        s.count = n;
        return s;
    }();
    return shard;
}

// FNV-1a: stable across processes and Qt versions, unlike qHash's seeded hash.
inline int shard_of(const QByteArray& key, int count) {
    std::uint64_t h = 1469598103934665603ull;
    for (const char c : key) {
        h ^= std::uint8_t(c);
        h *= 1099511628211ull;
    }
    return int(h % std::uint64_t(count));
}

inline bool current_case_in_shard() {
    const Shard s = this_shard();
    if (s.count <= 1) return true;
    const QByteArray key = QByteArray(QTest::currentTestFunction()) + ':' + QByteArray(QTest::currentDataTag());
    return shard_of(key, s.count) == s.index;
}

}  // namespace vnt_test

// For a suite's init(): the cases of other shards are skipped before they set anything up.
#define VNT_SKIP_OTHER_SHARDS()                                              \
    do {                                                                     \
        if (!vnt_test::current_case_in_shard()) QSKIP("run by another shard"); \
    } while (false)
