// Fuzz target of message formatting: the input is a translated text (after a first byte that
// chooses how many values to pass) formatted with values and its character references decoded.
// ctest label: i18n
#include <cstdint>
#include <cstdlib>
#include <string>

#include "i18n/MsgCatalog.h"
#include "i18n/MsgWithArg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const unsigned int valueCount = data[0] % 13;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    MsgWithArg message(text.c_str());
    for (unsigned int i = 0; i < valueCount; ++i)
        message.addArgument(i % 3 == 0 ? std::string("%1$s&#38;#") : std::string(i * 40, 'v'));
    std::string out;
    MsgCatalog::getMessage(message, out, false);
    if (out.size() > MsgWithArg::MAX_FORMATTED_LENGTH && valueCount > 0) std::abort();

    // The text as it stands, with every byte including NULs, through the reference decoder.
    std::string raw = text;
    MsgCatalog::translateHtmlEntities(raw);
    if (raw.size() > text.size()) std::abort();
    return 0;
}
