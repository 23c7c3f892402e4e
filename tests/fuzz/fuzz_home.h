#pragma once
// The private core home of one harness run: a fresh folder under /tmp as VNT_HOME, removed when the run
// ends (libFuzzer leaves through exit(), so the handler runs; a crash keeps the folder beside its artefact).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace vnt_fuzz {

inline std::string& fuzz_home_path() {
    static std::string path;
    return path;
}

inline void make_fuzz_home() {
    char tmpl[] = "/tmp/vnt-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    if (!dir) return;
    fuzz_home_path() = dir;
    ::setenv("VNT_HOME", dir, 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(fuzz_home_path(), ignored);
    });
}

}  // namespace vnt_fuzz
