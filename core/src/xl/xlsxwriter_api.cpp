/*
 * Loads libxlsxwriter at run time and funnels work that uses it through a single thread. A caller
 * passes a closure to on_writer_thread, which queues it and blocks until it has run; inside that
 * closure, xlsxwriter() hands out the table of function pointers. The first xlsxwriter() call
 * loads the library, so making it from within a closure ties loading and later calls to the same
 * thread.
 */
#include "xl/xlsxwriter_api.h"

#include "vantoracore/errors.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <dlfcn.h>
#include <future>
#include <mutex>
#include <thread>

namespace vantoracore::xl::detail {

namespace {

template <class F>
bool bind(void* handle, const char* name, F& fn) {
    fn = reinterpret_cast<F>(::dlsym(handle, name));
    return fn != nullptr;
}

// One long-lived thread runs every workbook write, in call order. Never destroyed: a detached thread
// waiting on its queue costs nothing at exit.
class WriterThread {
public:
    // The id is read before detach(), because a detached std::thread reports an empty id.
    WriterThread() : m_thread([this] { loop(); }) { m_id = m_thread.get_id(); m_thread.detach(); }

    void run(const std::function<void()>& work) {
        // Work that calls back into run() from the writer thread executes at once. Queued instead,
        // it would wait for a loop that is itself busy waiting for it.
        if (std::this_thread::get_id() == m_id) {
            work();
            return;
        }
        std::packaged_task<void()> task(work);
        std::future<void> done = task.get_future();
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_queue.push_back(std::move(task));
        }
        m_wake.notify_one();
        // Blocks until the task has run and rethrows what it threw, so references captured by the
        // work stay valid throughout.
        done.get();
    }

private:
    void loop() {
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::unique_lock<std::mutex> l(m_mutex);
                m_wake.wait(l, [this] { return !m_queue.empty(); });
                task = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Runs with the mutex released, so other callers can queue work during a long write.
            task();  // exceptions land in the task's future
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<void()>> m_queue;
    // Declared after the mutex, condition variable and queue: members are built in this order, and
    // the thread uses them as soon as it starts.
    std::thread m_thread;
    std::thread::id m_id;
};

}  // namespace

void on_writer_thread(const std::function<void()>& work) {
    static WriterThread* writer = new WriterThread();
    writer->run(work);
}

const XlsxWriterApi& xlsxwriter() {
    static XlsxWriterApi api{};
    static QString failure;
    static std::once_flag once;
    // A failed load returns normally, so it counts as done: later calls throw the same stored
    // failure and never retry.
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
                        bind(h, "lxw_strerror", api.lxw_strerror) &&
                        bind(h, "worksheet_write_formula_num", api.worksheet_write_formula_num) &&
                        bind(h, "worksheet_write_formula_str", api.worksheet_write_formula_str);
        if (!ok) {
            failure = QStringLiteral("a function is missing");
            // The && chain stops at the first missing name, leaving earlier pointers set; this
            // clears them, so no half-filled table remains.
            api = XlsxWriterApi{};
        }
    });
    if (!failure.isEmpty())
        throw CoreError(ErrorKind::NotConfigured, QStringLiteral("the spreadsheet writer (libxlsxwriter) could not be loaded"),
                        failure);
    return api;
}

}  // namespace vantoracore::xl::detail
