// libFuzzer harness for the formula compiler (AFL++ can drive the same entry point).
#include "fuzz_entry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/vnt-fuzz-XXXXXX";
    if (const char* dir = ::mkdtemp(tmpl)) ::setenv("VNT_HOME", dir, 1);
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
