#pragma once
// libxlsxwriter, loaded into a link-map namespace of its own.
//
// Debian's libxlsxwriter writes its zip through libminizip, and QuaZip (which the layer uses to read
// workbooks and to write worksheet files) exports the same minizip function names with other signatures.
// Loaded side by side in one namespace, libxlsxwriter's calls bind to QuaZip's copies and crash. dlmopen
// gives libxlsxwriter its own libminizip; only plain pointers and numbers cross the boundary, and memory
// it allocates is freed by itself.
#include <xlsxwriter.h>

#include <functional>

namespace vantoracore::xl::detail {

struct XlsxWriterApi {
    lxw_workbook* (*workbook_new_opt)(const char*, lxw_workbook_options*);
    lxw_worksheet* (*workbook_add_worksheet)(lxw_workbook*, const char*);
    lxw_format* (*workbook_add_format)(lxw_workbook*);
    lxw_error (*workbook_close)(lxw_workbook*);
    void (*format_set_num_format)(lxw_format*, const char*);
    lxw_error (*worksheet_write_string)(lxw_worksheet*, lxw_row_t, lxw_col_t, const char*, lxw_format*);
    lxw_error (*worksheet_write_number)(lxw_worksheet*, lxw_row_t, lxw_col_t, double, lxw_format*);
    lxw_error (*worksheet_write_boolean)(lxw_worksheet*, lxw_row_t, lxw_col_t, int, lxw_format*);
    lxw_error (*worksheet_set_row_opt)(lxw_worksheet*, lxw_row_t, double, lxw_format*, lxw_row_col_options*);
    lxw_error (*worksheet_set_column_opt)(lxw_worksheet*, lxw_col_t, lxw_col_t, double, lxw_format*, lxw_row_col_options*);
    lxw_error (*worksheet_autofilter)(lxw_worksheet*, lxw_row_t, lxw_col_t, lxw_row_t, lxw_col_t);
    void (*worksheet_activate)(lxw_worksheet*);
    void (*worksheet_hide)(lxw_worksheet*);
    char* (*lxw_strerror)(lxw_error);
    lxw_error (*worksheet_write_formula_num)(lxw_worksheet*, lxw_row_t, lxw_col_t, const char*, lxw_format*, double);
    lxw_error (*worksheet_write_formula_str)(lxw_worksheet*, lxw_row_t, lxw_col_t, const char*, lxw_format*, const char*);
};

// Loaded once; throws CoreError(NotConfigured) when the library cannot be loaded. Call it only inside
// on_writer_thread.
const XlsxWriterApi& xlsxwriter();

// Runs `work` on the one thread that loads and calls the library, waiting for it; an exception it throws is
// rethrown here. The namespace's private C library sets up its per-thread state only for the thread that loaded
// it, so a call from any other thread crashed (a second export from a new job thread).
void on_writer_thread(const std::function<void()>& work);

}  // namespace vantoracore::xl::detail
