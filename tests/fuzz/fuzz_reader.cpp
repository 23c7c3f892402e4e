// libFuzzer harness for one file or text reader; VNT_FUZZ_KIND (json, xlsx, vnt, conf, autoconf or dp) picks which.
#include "fuzz_home.h"
#include "fuzz_readers.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vnt_fuzz::make_fuzz_home();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vnt_fuzz::ReadResult r =
        vnt_fuzz::check_reader(QStringLiteral(VNT_FUZZ_KIND), QByteArray(reinterpret_cast<const char*>(data), int(size)));
    if (!r.problem.isEmpty()) {
        std::fprintf(stderr, "%s reader defect: %s\n", VNT_FUZZ_KIND, r.problem.toUtf8().constData());
        std::abort();
    }
    return 0;
}
