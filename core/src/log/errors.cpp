/*
 * Builds the exception type's texts and its stack trace in two stages, because naming frames is
 * far costlier than recording addresses. Constructing a CoreError forms the what() text and stores
 * raw return addresses in a Trace held by shared pointer. The first call to backtrace() turns them
 * into readable lines, and later calls return the same stored lines.
 */
#include "vantoracore/errors.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace vantoracore {

QString error_kind_name(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::ValueError: return QStringLiteral("ValueError");
    case ErrorKind::KeyError: return QStringLiteral("KeyError");
    case ErrorKind::TypeError: return QStringLiteral("TypeError");
    case ErrorKind::IndexError: return QStringLiteral("IndexError");
    case ErrorKind::ZeroDivisionError: return QStringLiteral("ZeroDivisionError");
    case ErrorKind::SyntaxError: return QStringLiteral("SyntaxError");
    case ErrorKind::TimeoutError: return QStringLiteral("TimeoutError");
    case ErrorKind::FileNotFoundError: return QStringLiteral("FileNotFoundError");
    case ErrorKind::PermissionError: return QStringLiteral("PermissionError");
    case ErrorKind::OSError: return QStringLiteral("OSError");
    case ErrorKind::ModuleNotFoundError: return QStringLiteral("ModuleNotFoundError");
    case ErrorKind::NotConfigured: return QStringLiteral("NotConfigured");
    case ErrorKind::Protocol: return QStringLiteral("ProtocolError");
    case ErrorKind::Internal: return QStringLiteral("InternalError");
    }
    // Reached by a value that matches no case, so the caller still gets a usable name.
    return QStringLiteral("Error");
}

namespace {

// KeyError with message "id" gives "KeyError: id"; an empty message gives plain "KeyError" with no
// dangling colon.
std::string what_text(ErrorKind kind, const QString& message) {
    QString text = error_kind_name(kind);
    if (!message.isEmpty()) text += QStringLiteral(": ") + message;
    return text.toStdString();
}

}  // namespace

struct CoreError::Trace {
    std::vector<void*> frames;
    // A once_flag can be neither copied nor moved, so it has to live behind the shared pointer for
    // the exception to stay copyable.
    std::once_flag named;
    std::vector<std::string> lines;
};

namespace {

// Raw return addresses; this helper and the constructor are skipped when the frames are named.
[[gnu::noinline]] std::vector<void*> capture_frames() {
    void* frames[48];
    // A stack deeper than 48 keeps its innermost 48 frames, those nearest the throw.
    const int n = ::backtrace(frames, 48);
    return n > 0 ? std::vector<void*>(frames, frames + n) : std::vector<void*>{};
}

std::vector<std::string> name_frames(const std::vector<void*>& frames) {
    std::vector<std::string> out;
    // The first two frames belong to the capture itself, so two or fewer leave nothing to report.
    // Inlining the capture helper would shift this count.
    if (frames.size() <= 2) return out;
    const int n = static_cast<int>(frames.size());
    // The array and its strings come in one malloc block, so a single free of the array releases
    // all; the strings must not be freed one by one.
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames.data(), n), &std::free);
    if (!symbols) return out;
    for (int i = 2; i < n; ++i) {
        std::string line = symbols.get()[i];
        // "binary(mangled+0x12) [0x...]": demangle the symbol part when present.
        const auto open = line.find('(');
        // Searching from the parenthesis keeps a plus sign in the binary's path from matching. For
        // "app(_Z3foov+0x12)", open is 3 and plus is 11, so the 7 characters between are demangled
        // and the line becomes "app(foo()+0x12)".
        const auto plus = line.find('+', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            const std::string mangled = line.substr(open + 1, plus - open - 1);
            int status = 0;
            std::unique_ptr<char, decltype(&std::free)> dem(
                abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
            // A name that does not demangle leaves the line as it was.
            if (status == 0 && dem) line = line.substr(0, open + 1) + dem.get() + line.substr(plus);
        }
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace

// The base class is initialised before the members, so what_text reads message before it is moved
// from.
CoreError::CoreError(ErrorKind kind, QString message, QString details)
    : std::runtime_error(what_text(kind, message)),
      m_kind(kind),
      m_message(std::move(message)),
      m_details(std::move(details)),
      m_trace(std::make_shared<Trace>()) {
    m_trace->frames = capture_frames();
}

// call_once lets several threads ask at the same time: one names the frames while the others wait.
// The returned reference is valid only while some exception sharing this Trace lives.
const std::vector<std::string>& CoreError::backtrace() const {
    std::call_once(m_trace->named, [this] { m_trace->lines = name_frames(m_trace->frames); });
    return m_trace->lines;
}

}  // namespace vantoracore
