// CAppleUnifiedLoggingLogger: the sink that writes the application log to the system log,
// cut into marked pieces. Part of the logging core in vpn/Common/Logging.
#pragma once

#include <memory>
#include <string>

#include "Logging/ILogger.h"
#include "IUnifiedLog.h"

// Stateless apart from its log object: Log may be called from many threads at once.
class CAppleUnifiedLoggingLogger final : public ILogger
{
public:
    static constexpr const char* SUBSYSTEM = "com.tovik.solvane.vpn";
    static constexpr std::size_t MAX_PIECE = 1000;

    explicit CAppleUnifiedLoggingLogger(const char* category);
    ~CAppleUnifiedLoggingLogger() override;

    // GLOBAL_ERROR_BAD_PARAMETER for a null text, 0 otherwise.
    long Log(Logging::Severity severity, const char* text, const char* name, Logging::MessageID id,
             Logging::DebugImportance importance) override;

    static vxplatform::LogEntryType getLevel(Logging::Severity severity, Logging::DebugImportance importance);

private:
    std::unique_ptr<vxplatform::IUnifiedLog> m_ownLog;  // null when the platform gave none
    vxplatform::IUnifiedLog* m_log;                     // m_ownLog or the default log object
};
