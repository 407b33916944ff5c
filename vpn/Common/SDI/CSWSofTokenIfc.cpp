// CSWSofTokenIfc: the unavailable second software token. Part of vpn/Common/SDI.
#include "SDI/CSWSofTokenIfc.h"

#include "ResultCodes.h"

CSWSofTokenIfc::CSWSofTokenIfc(long& rc) : m_available(false)
{
    rc = 0;
}

long CSWSofTokenIfc::GeneratePasscode(const std::string&, const std::string&, std::string&) const
{
    return SWSOFTOKENIFC_ERROR_NOT_IMPLEMENTED;
}
