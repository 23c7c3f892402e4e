// libFuzzer harness for one file or text reader; VNT_FUZZ_KIND (json, xlsx, vnt, conf, autoconf or dp) picks which.
#include "fuzz_readers.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/vnt-fuzz-XXXXXX";
    if (const char* dir = ::mkdtemp(tmpl)) ::setenv("VNT_HOME", dir, 1);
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
