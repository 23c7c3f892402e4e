// libFuzzer harness for the formula compiler (AFL++ can drive the same entry point).
#include "fuzz_entry.h"
#include "fuzz_home.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vnt_fuzz::make_fuzz_home();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vnt_fuzz::FuzzResult r = vnt_fuzz::check_formula(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    if (!r.problem.isEmpty()) {
        std::fprintf(stderr, "formula defect: %s\n", r.problem.toUtf8().constData());
        std::abort();
    }
    return 0;
}
