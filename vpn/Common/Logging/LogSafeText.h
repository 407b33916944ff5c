// LogSafeText: the form in which text from outside (documents, URLs, gateway values) is logged.
// Part of the logging core in vpn/Common/Logging.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Stateless; callable from any thread.
class LogSafeText
{
public:
    // The text with every byte outside printable ASCII (and the backslash) written as \xNN, cut
    // after maxLength input bytes with "..." appended, so a hostile value can neither forge
    // log lines nor flood the log.
    static std::string Escape(std::string_view text, std::size_t maxLength = 256);
};
