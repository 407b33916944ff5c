// CSWSofTokenIfc: the interface to a second kind of software token, which this system does not
// implement: it is never available. Part of vpn/Common/SDI; owned by the token-authentication
// manager.
#pragma once

#include <string>

// No state beyond its flag; used by one thread.
class CSWSofTokenIfc
{
public:
    // rc is always 0.
    explicit CSWSofTokenIfc(long& rc);
    bool IsTokenSoftwareAvailable() const { return m_available; }
    // SWSOFTOKENIFC_ERROR_NOT_IMPLEMENTED; changes nothing.
    [[nodiscard]] long GeneratePasscode(const std::string& pin, const std::string& challenge,
                                        std::string& passcode) const;

private:
    bool m_available;
};
