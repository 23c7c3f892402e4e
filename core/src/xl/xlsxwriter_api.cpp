#include "xl/xlsxwriter_api.h"

#include "vantoracore/errors.h"

#include <QString>

#include <dlfcn.h>
#include <mutex>

namespace vantoracore::xl::detail {

namespace {

template <class F>
bool bind(void* handle, const char* name, F& fn) {
    fn = reinterpret_cast<F>(::dlsym(handle, name));
    return fn != nullptr;
}

}  // namespace

const XlsxWriterApi& xlsxwriter() {
    static XlsxWriterApi api{};
    static QString failure;
    static std::once_flag once;
    std::call_once(once, [] {
        void* h = ::dlmopen(LM_ID_NEWLM, "libxlsxwriter.so." LXW_SOVERSION, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* err = ::dlerror();
            failure = err ? QString::fromLocal8Bit(err) : QStringLiteral("not found");
            return;
        }
        const bool ok = bind(h, "workbook_new_opt", api.workbook_new_opt) &&
                        bind(h, "workbook_add_worksheet", api.workbook_add_worksheet) &&
                        bind(h, "workbook_add_format", api.workbook_add_format) &&
                        bind(h, "workbook_close", api.workbook_close) &&
                        bind(h, "format_set_num_format", api.format_set_num_format) &&
                        bind(h, "worksheet_write_string", api.worksheet_write_string) &&
                        bind(h, "worksheet_write_number", api.worksheet_write_number) &&
                        bind(h, "worksheet_write_boolean", api.worksheet_write_boolean) &&
                        bind(h, "worksheet_set_row_opt", api.worksheet_set_row_opt) &&
                        bind(h, "worksheet_set_column_opt", api.worksheet_set_column_opt) &&
                        bind(h, "worksheet_autofilter", api.worksheet_autofilter) &&
                        bind(h, "worksheet_activate", api.worksheet_activate) &&
                        bind(h, "worksheet_hide", api.worksheet_hide) &&
                        bind(h, "lxw_strerror", api.lxw_strerror);
        if (!ok) {
            failure = QStringLiteral("a function is missing");
            api = XlsxWriterApi{};
        }
    });
    if (!failure.isEmpty())
        throw CoreError(ErrorKind::NotConfigured, QStringLiteral("the spreadsheet writer (libxlsxwriter) could not be loaded"),
                        failure);
    return api;
}

}  // namespace vantoracore::xl::detail
