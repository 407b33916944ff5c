// Fuzz target of the posture stub's command line: the input is the ticket, group, gateway and
// client thumbprints, start URL, gateway URL, token and proxy, separated by NULs, and a last
// byte whose low bit selects start-before-logon mode.
// ctest label: connect
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConnectMgr/HxtLaunchText.h"

namespace {

bool holds(const std::vector<std::string>& tokens, const std::string& token)
{
    for (const std::string& t : tokens)
        if (t == token) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 0x10000) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size - 1);
    std::vector<std::string> fields(1);
    for (const char c : input) {
        if (c == '\0')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    fields.resize(8);
    HxtLaunchText::StubValues values;
    values.ticket = fields[0];
    values.group = fields[1];
    values.serverThumbprint = fields[2];
    values.clientThumbprint = fields[3];
    values.startUrl = fields[4];
    values.gatewayUrl = fields[5];
    values.token = fields[6];
    values.proxy = fields[7];
    values.startBeforeLogon = (data[size - 1] & 1) != 0;

    std::string line;
    const bool built = HxtLaunchText::BuildStubCommandLine(values, line);
    bool plain = values.gatewayUrl.rfind("https://", 0) == 0 && values.startUrl.rfind("https://", 0) == 0;
    for (const std::string& field : fields) plain = plain && HxtLaunchText::IsPlainValue(field);
    if (built != plain || built == line.empty()) std::abort();
    if (!built) return 0;

    // No value can add, remove or move an option: every value stays one quoted token in place.
    std::vector<std::string> tokens;
    HxtLaunchText::Split(line, " ", tokens);
    if (tokens.size() < 6 || tokens[0] != "-ticket" || tokens[1] != "\"" + values.ticket + "\"" ||
        tokens[2] != "-stub" || tokens[3] != "\"0\"" || tokens[4] != "-group" || tokens[5] != "\"" + values.group + "\"")
        std::abort();
    if (tokens.back() != "-langselen") std::abort();
    if (holds(tokens, "-server-certhash") == values.serverThumbprint.empty()) std::abort();
    if (holds(tokens, "-client-certhash") == values.clientThumbprint.empty()) std::abort();
    if (holds(tokens, "-proxy") == values.proxy.empty()) std::abort();
    if (!holds(tokens, "\"" + values.startUrl + "\"")) std::abort();
    const std::string masked = HxtLaunchText::MaskedStubCommandLine(line, values);
    if (values.ticket.size() > 3 && masked.find("\"" + values.ticket + "\"") != std::string::npos) std::abort();
    return 0;
}
