// CAppleUnifiedLoggingLogger: entry-type mapping and the cutting of long texts into pieces.
// Part of the logging core in vpn/Common/Logging.
#include "Logging/CAppleUnifiedLoggingLogger.h"

#include <cstring>
#include <string>

#include "ResultCodes.h"

using vxplatform::LogEntryType;

// A null category becomes the empty name. If the platform returns no log object, m_log falls back
// to the default log object, so m_log is never null after construction and Log can use it
// unchecked.
CAppleUnifiedLoggingLogger::CAppleUnifiedLoggingLogger(const char* category)
    : m_ownLog(vxplatform::CreateUnifiedLog(SUBSYSTEM, category != nullptr ? category : "")),
      m_log(m_ownLog.get())
{
    if (m_log == nullptr) {
        m_log = &vxplatform::DefaultUnifiedLog();
        if (m_log->IsTypeEnabled(LogEntryType::Fault))
            m_log->Write(LogEntryType::Fault, "Tovik Solvane failed to create custom log object.");
    }
}

// Destroys only m_ownLog. The default log object is never owned here.
CAppleUnifiedLoggingLogger::~CAppleUnifiedLoggingLogger() = default;

// Severity 0 maps to Fault, 1 to 3 to Error, and 4 to 6 to Default. From 7 up, the importance
// letter decides. For example, the catalogue's debug entries carry severity 7, so one logged
// through VX_LOG_ERROR ('E') is written as Error, while the same entry through VX_LOG_INFO is
// written as Default.
LogEntryType CAppleUnifiedLoggingLogger::getLevel(Logging::Severity severity,
                                                  Logging::DebugImportance importance)
{
    if (severity == 0) return LogEntryType::Fault;
    if (severity <= 3) return LogEntryType::Error;
    if (severity <= 6) return LogEntryType::Default;
    return importance == 'E' ? LogEntryType::Error : LogEntryType::Default;
}

long CAppleUnifiedLoggingLogger::Log(Logging::Severity severity, const char* text, const char* /*name*/,
                                     Logging::MessageID /*id*/, Logging::DebugImportance importance)
{
    if (text == nullptr) return GLOBAL_ERROR_BAD_PARAMETER;
    const std::size_t length = std::strlen(text);
    if (length == 0) return 0;

    const LogEntryType type = getLevel(severity, importance);
    // Checked once, before any copying, so a disabled type costs no cutting.
    if (!m_log->IsTypeEnabled(type)) return 0;

    // Long entries are cut at the last blank or line break of each 1000 characters, and the
    // pieces marked so that a reader can join them again.
    std::size_t position = 0;
    bool first = true;
    std::string piece;
    while (position < length) {
        std::size_t end;
        std::size_t next;
        // Once at most MAX_PIECE characters remain, the rest goes out as the final piece.
        if (position + MAX_PIECE >= length) {
            end = next = length;
        } else {
            end = position + MAX_PIECE;
            next = end;
            // Searches backwards from the 1000th character for a blank or line break. The break
            // character itself is dropped, and the next piece starts just after it. Without one,
            // the cut falls exactly at MAX_PIECE characters, even inside a word. Example: 2500
            // characters with no blanks produce pieces 0–999 with " -->", then "<-- " with
            // 1000–1999 and " -->", then "<-- " with 2000–2499.
            for (std::size_t i = position + MAX_PIECE; i > position; --i) {
                if (text[i - 1] == ' ' || text[i - 1] == '\n') {
                    end = i - 1;
                    next = i;
                    break;
                }
            }
        }
        piece.clear();
        if (!first) piece += "<-- ";
        piece.append(text + position, end - position);
        if (next < length) piece += " -->";
        // Line breaks left inside a piece become blanks, so every written piece is a single line.
        for (char& c : piece)
            if (c == '\n') c = ' ';
        m_log->Write(type, piece.c_str());
        first = false;
        position = next;
    }
    return 0;
}
