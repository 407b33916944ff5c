// The SCEP client library's logging: the one sink into the application log, the logging context
// and the OpenSSL error and certificate dumps. Part of vpn/CommonCrypt/SCEP/libscep.
#include "SCEP/libscep/scep_logging.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <atomic>
#include <cstring>
#include <string>

#include "Logging/CAppLog.h"
#include "OpenSSLOwners.h"
#include "SCEP/libscep/scep_ops.h"
#include "Utility/SafeStrings.h"

namespace {

struct ScepLogContext
{
    unsigned int level;
    std::string name;
};

// Created once, never freed: the library's users log until the process ends.
std::atomic<ScepLogContext*> g_context{nullptr};

// The reason OpenSSL gives when a fetch is refused by the FIPS properties.
constexpr unsigned long FIPS_ALGORITHM_REASON = 166;
// The file name handed to the application log for every line scep_log writes, in place of the
// calling code's own file.
constexpr const char* LOGGING_FILE = "vpn/CommonCrypt/SCEP/libscep/scep_logging";

}  // namespace

// Racing first calls are settled by the compare-exchange: a thread that loses deletes its own
// context, so one context is published and the level of any later call is ignored. A failed
// allocation publishes nothing, so the level keeps reading 0 while the call still answers 3.
int scep_logging_set(unsigned int level)
{
    if (g_context.load() == nullptr) {
        auto* context = new (std::nothrow) ScepLogContext{level, "libscep"};
        ScepLogContext* expected = nullptr;
        if (context != nullptr && !g_context.compare_exchange_strong(expected, context)) delete context;
    }
    return SCEP_OK;
}

int scep_logging_unset()
{
    return SCEP_OK;
}

int scep_logging_file_set(const char*)
{
    return SCEP_OK;
}

unsigned int scep_logging_level()
{
    // The load is the only access, so a reader on another thread sees either no context (level 0)
    // or a complete one.
    const ScepLogContext* context = g_context.load();
    return context != nullptr ? context->level : 0;
}

void log_vx(const char* function, const char* file, int line, int level, const char* format,
            va_list arguments)
{
    // The buffer is zeroed and formatted before the level is tested, so a debug call still
    // consumes its arguments before it is dropped.
    char message[1024];
    std::memset(message, 0, sizeof(message));
    safe_vsnprintfA(message, sizeof(message), format, arguments);
    // Every level-8 line ends here, so nothing at debug level reaches the application log.
    if (level == SCEP_LOG_DEBUG) return;
    // A level outside the four known values keeps tag Unknown and importance 'I'.
    const char* tag = "Unknown";
    char importance = 'I';
    switch (level) {
    case SCEP_LOG_ERROR:
        tag = "Error";
        importance = 'E';
        break;
    case SCEP_LOG_WARN:
        tag = "Warn";
        importance = 'W';
        break;
    case SCEP_LOG_INFO:
        tag = "Info";
        break;
    default:
        break;
    }
    CAppLog::LogDebugMessage(function, file, static_cast<unsigned int>(line), importance, "%s : %s", tag,
                             message);
}

// This file and this line are passed rather than the caller's, so every library line has the same
// origin in the application log.
void scep_log(int level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    log_vx("scep_log", LOGGING_FILE, __LINE__, level, format, arguments);
    va_end(arguments);
}

void scep_log_openssl_err()
{
    // ERR_peek_error reads the oldest queued error without removing it, so the queue is still
    // whole for the dump below.
    const unsigned long error = ERR_peek_error();
    if (error != 0 && ERR_GET_REASON(error) == static_cast<int>(FIPS_ALGORITHM_REASON)) {
        scep_log(SCEP_LOG_ERROR,
                 "Certificate enrollment required an algorithm not supported in FIPS mode. This error "
                 "usually indicates a non-FIPS compliant ceriticate authority is being used(e.g. MS 2000 CA).");
    }
    if ((scep_logging_level() & SCEP_LOG_DEBUG) == 0) return;
    vxossl::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return;
    ERR_print_errors(bio.get());
    char* data = nullptr;
    // The memory BIO's bytes carry no terminator; the %.*s precision bounds the print to length.
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length > 0) scep_log(SCEP_LOG_DEBUG, "openssl errors: %.*s\n", static_cast<int>(length), data);
}

void scep_log_cert_info(const X509* certificate, int)
{
    if ((scep_logging_level() & SCEP_LOG_DEBUG) == 0 || certificate == nullptr) return;
    vxossl::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || scep_cert_info_bio(bio.get(), certificate, 0) != SCEP_OK) return;
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length > 0) scep_log(SCEP_LOG_DEBUG, "%ld:%s", length, data);
}
