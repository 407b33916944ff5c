// The SCEP client library's logging: every line goes into the application log through one sink,
// and debug output (nonces, OpenSSL error dumps, certificate dumps) only with level bit 8.
// Part of vpn/CommonCrypt/SCEP/libscep.
#pragma once

#include <openssl/x509.h>

#include <cstdarg>

// Message levels of scep_log; the logging context's level is a bit set of them.
inline constexpr int SCEP_LOG_ERROR = 1;
inline constexpr int SCEP_LOG_WARN = 2;
inline constexpr int SCEP_LOG_INFO = 4;
inline constexpr int SCEP_LOG_DEBUG = 8;

// The library's status convention: 3 success, 0 failure; the PKI-message layer fails with 8;
// the polling loop also answers 1 (still pending), 2 (the CA answered FAILURE) and 7 (nothing
// could be sent).
inline constexpr int SCEP_OK = 3;
inline constexpr int SCEP_FAIL = 0;
inline constexpr int SCEP_PENDING_END = 1;
inline constexpr int SCEP_CA_FAILURE = 2;
inline constexpr int SCEP_NOT_SENT = 7;
inline constexpr int SCEP_PKCS7_FAIL = 8;

// Creates the process's logging context with level (a second call changes nothing); always 3.
// The context lives until the process ends; it is created before any thread reads it.
int scep_logging_set(unsigned int level);
int scep_logging_unset();
int scep_logging_file_set(const char* path);
// The context's level, 0 while none exists.
unsigned int scep_logging_level();

// Formats and logs one line at level (1 error, 2 warning, 4 information, 8 debug: never logged).
void scep_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The sink: formats into 1,024 bytes (cut, always terminated) and logs "<tag> : <message>".
void log_vx(const char* function, const char* file, int line, int level, const char* format,
            va_list arguments) __attribute__((format(printf, 5, 0)));

// Logs the FIPS hint when OpenSSL's oldest error says an algorithm is not allowed; with debug
// output on, also the whole error queue (which empties it).
void scep_log_openssl_err();
// With debug output on, the certificate's description; otherwise nothing.
void scep_log_cert_info(const X509* certificate, int flags);
